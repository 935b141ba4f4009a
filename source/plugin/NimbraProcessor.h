#pragma once

#include "engine/ControlSnapshot.h"
#include "engine/MidiInputState.h"
#include "engine/ParameterPointers.h"
#include "engine/SynthEngine.h"
#include "plugin/FactoryPrograms.h"
#include "plugin/ParameterMidiMapping.h"
#include "plugin/Parameters.h"
#include "plugin/PresetLibrary.h"
#include "plugin/PresetRecord.h"
#include "plugin/ProcessorState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The instrument's audio processor: owns the parameter tree, the engine, the host-MIDI pad
    state and the controller mapping for its whole life.

    Latch-toggle protocol: a host-MIDI latch note flips the audio thread's latch flag at once and
    XORs its bit into pendingLatchToggles; the message thread later applies the bits to the latch
    parameters. Every message-thread writer of latch parameters and pendingLatchToggles brackets
    its work with two increments of programChangeCounter (odd while it works). The audio thread's
    per-block latch snapshot reads the counter before and after reading the bits and parameters,
    and keeps the previous block's latch states unless both reads show the same even count, so it
    never sees a parameter flipped while its pending bit is still set.

    Editor surface. The editor holds a reference to the processor for its whole life and uses only
    the items below (everything else here is for the host, the wrappers and the tests):
    - parameters: the tree its controls attach to. Message thread (attachments, gestures).
    - Live values the editor's refresh polls on the message thread; each is written by the audio
      thread and read with a relaxed load: hostBpm (0 without a tempo), outputPeak,
      engine.voiceLevels (pad levels), engine.lfoDisplayValue (the LFO display value, written
      while engine.lfoDisplayEnabled is set; the editor exchanges that flag on the message thread).
    - Preferences: tooltipsEnabled and lfoChartVisible, read with a load on the message thread;
      changed only through setUiPreferences (message thread).
    - Preset identity and programs: currentProgram (load, any thread), getUserPresetInfo,
      setCurrentProgram and the user-preset operations below (message thread); presetLibrary
      (message thread).
    - MIDI mapping: midiMapping's editing, query and document functions (message thread).
    - Latch requests: applyPendingLatchToggles (message thread).

    Latch-flip hand-over: MIDI latch flips wait in pendingLatchToggles until the message thread
    applies them. While no editor exists, the processor's own 33 ms timer applies them. As soon as
    an editor exists (getActiveEditor() is not null) the processor's timer stops doing so and the
    editor's 100 ms timer must call applyPendingLatchToggles() while the editor is showing; while
    an editor exists but is hidden, flips stay pending until it shows again or until
    getStateInformation runs on the message thread, which applies them first. */
class NimbraProcessor : public juce::AudioProcessor,
                        private juce::Timer
{
public:
    NimbraProcessor (juce::PluginHostType::HostType hostType, juce::String presetFolderOverride);
    ~NimbraProcessor() override;

    //==============================================================================================
    const juce::String getName() const override { return "Quillmar"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    /** Audio thread, while the host's bypass is on: JUCE's pass-through, after the host is told
        the values a program change or state restore replaced (see announceValuesToHost). */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return std::numeric_limits<double>::infinity(); }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 5; }
    int getCurrentProgram() override { return currentProgram.load (std::memory_order_relaxed); }
    /** Message thread (or the host's program thread): loads factory program 0..4 inside the
        sequence counter, drops pending MIDI latch requests and ends any user-preset identity.
        Editor surface (the preset menu's program choice). */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    /** Host's state thread: the state blob; on the message thread pending latch flips are applied first. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Host's state thread: restores a state blob; a blob that cannot be read changes nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================================
    /** Message thread: writes MIDI latch requests onto the latch parameters inside the sequence
        counter. Called by the processor's timer while no editor exists, by the editor's timer
        while it shows, and by getStateInformation on the message thread. Editor surface. */
    void applyPendingLatchToggles();

    /** Message thread: one round of the 33 ms timer's work. An editor on screen, whose display
        frames wake the message thread anyway, runs it from those frames every 33 ms and stands the
        timer down meanwhile (standDownTimer (true)), which spares the process 30 wake-ups a
        second; it stands the timer up again (false) as soon as its frames may stop. Editor surface. */
    void runTimerWork();
    void standDownTimer (bool down);

    /** Message thread: sets both UI preferences and tells the host the state changed. Editor surface. */
    void setUiPreferences (bool tooltips, bool lfoChart);

    /** Message thread: a free copy of the tree that getStateInformation would store. */
    juce::ValueTree getCurrentStateTree();

    /** Message thread: makes the record the current user preset, its tree's values the baseline. */
    void setUserPresetIdentity (const PresetRecord& record);

    /** Message thread, or the host's program thread through setCurrentProgram: no user preset is
        current any more. Notifies nobody. */
    void clearUserPresetIdentity();

    /** Message thread: the current user preset and whether a parameter moved more than 1e-6 from
        its baseline. Editor surface. */
    UserPresetInfo getUserPresetInfo();

    //==============================================================================================
    // User presets (editor surface): message thread only. Each returns the library's result
    // unchanged and changes nothing in the instance when it failed.

    /** Stores the current patch as a new preset (existingId empty) or over the preset existingId,
        and makes it the current user preset with the saved values as baseline. */
    juce::Result saveUserPreset (const juce::String& name, const juce::String& existingId);

    /** Loads the user preset id into the instance (applyPresetState). */
    juce::Result loadUserPreset (const juce::String& id);

    /** Stores the preset file as a new user preset and loads it into the instance. */
    juce::Result importPreset (const juce::File& file);

    /** Writes the current patch to file, named after the current user preset or else the factory program. */
    juce::Result exportPreset (const juce::File& file);

    /** Renames the user preset id; the current identity follows when it is that preset. */
    juce::Result renameUserPreset (const juce::String& id, const juce::String& newName);

    /** Deletes the user preset id; the current identity stays, also when it was that preset. */
    juce::Result deleteUserPreset (const juce::String& id);

    /** Replaces every parameter and the factory program from a validated preset record, keeping
        this instance's UI preferences and MIDI mappings, then makes the record the current user preset. */
    void applyPresetState (const PresetRecord& record);

    /** The output peak of a block: the largest absolute sample of channel 0; 0 for a block with no
        channel, no sample or marked as cleared. Pure; audio thread. */
    static float measureOutputPeak (const juce::AudioBuffer<float>& out) noexcept;

    //==============================================================================================
    // Members in construction order.
    juce::AudioProcessorValueTreeState parameters;
    ParameterPointers parameterPointers;
    ParameterMidiMapping midiMapping;             // editor surface: learn, bindings, documents (message thread)
    std::atomic<bool> tooltipsEnabled { true };   // editor surface; exchanged by state restore and setUiPreferences; loaded on any thread
    std::atomic<bool> lfoChartVisible { false };  // editor surface; exchanged by state restore and setUiPreferences; loaded on any thread
    /** Bit i: a flip of latch i+1 requested by host MIDI, not yet on the parameter. The audio
        thread fetch-xors; the message thread exchanges it with 0 inside the sequence counter. */
    std::atomic<uint32_t> pendingLatchToggles { 0 };
    std::atomic<double> hostBpm { 0.0 };          // editor surface; stored by the audio thread per block (relaxed); 0 without a tempo
    std::atomic<float> outputPeak { 0.0f };       // editor surface; stored by the audio thread per block (relaxed)

private:
    int lastMappingChangeCount = 0;               // message thread only
    /** Non-zero after a program change or state restore made off the message thread: incremented
        there, exchanged with 0 by the next block, which announces the values (seq_cst, rare). */
    std::atomic<int> valuesForNextBlock { 0 };
    /** Set with valuesForNextBlock; cleared by the block that announces them; exchanged by the
        timer, which announces them itself when no block came (seq_cst, rare). */
    std::atomic<bool> valuesForTimer { false };
    /** Millisecond counter when valuesForTimer was last set; stored before it (relaxed), read by the timer. */
    std::atomic<juce::uint32> valuesForTimerSince { 0 };
    /** How long the timer leaves the announcement to the blocks, in ms: 0 while not prepared
        (no block is coming). Stored by prepareToPlay and releaseResources, loaded by the timer (relaxed). */
    std::atomic<int> blockAnnounceWaitMs { 0 };

public:
    SynthEngine engine;                           // editor surface: voiceLevels, lfoDisplayEnabled, lfoDisplayValue only
    ControlSnapshot controlSnapshot;              // audio thread only while blocks run
    MidiInputState midiInputState;                // audio thread only while blocks run

    /** Sequence counter of the latch protocol: fetch-added (seq_cst) before and after each
        message-thread writer; loaded twice by the audio thread's latch snapshot. */
    std::atomic<int> programChangeCounter { 0 };
    std::atomic<int> currentProgram { 0 };        // editor surface; exchanged by program changes and state restore; loaded on any thread

    /** The user preset store (editor surface: the preset menu lists it, dialogs read its folder). Message thread only. */
    PresetLibrary presetLibrary;

private:
    // User-preset identity: every access under userPresetLock, taken on the message thread and on
    // the host's state or program thread (get/setStateInformation, setCurrentProgram), never on
    // the audio thread. Invariant: id and name are both empty, or both pass the preset id and
    // name rules.
    juce::CriticalSection userPresetLock;
    juce::String userPresetId, userPresetName;
    float userPresetBaseline[ParamIndex::numParameters] {};   // plain values in parameter-ID order
    bool baselineValid = false;                               // baseline belongs to the preset, all finite

    const bool isAbletonLive;

    void timerCallback() override;
    void initParameterPointers();
    /** Any thread: tells the host that a program change or state restore replaced the values. */
    void notifyProgramChanged();
    /** Audio thread, first thing in every block: tells the host every parameter's value once
        after a program change or state restore made off the message thread. */
    void announceValuesToHost();
    /** Message thread (timer): the same, for a host that runs no block for a while. */
    void announceValuesWithoutBlocks();

protected:
    /** Audio thread: latch parameters XOR pending bits into controlSnapshot, unless a writer was busy. */
    void updateLatchSnapshot() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraProcessor)
};
