#pragma once

#include "engine/ControlSnapshot.h"
#include "engine/MidiInputState.h"
#include "engine/ParameterPointers.h"
#include "engine/SynthEngine.h"
#include "plugin/FactoryPrograms.h"
#include "plugin/HostValueAnnouncer.h"
#include "plugin/ParameterMidiMapping.h"
#include "plugin/Parameters.h"
#include "plugin/PresetLibrary.h"
#include "plugin/PresetRecord.h"
#include "plugin/ProcessorState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>

/** The instrument's audio processor: owns the parameter tree, the engine, the host-MIDI pad
    state and the controller mapping for its whole life.

    Latch-toggle protocol: a host-MIDI latch note flips the audio thread's latch flag at once and
    XORs its bit into pendingLatchToggles; the message thread later applies the bits to the latch
    parameters. The latch states that sound are each latch parameter XOR its pending bit. Every
    writer of latch parameters and pendingLatchToggles (message thread, or the host's program
    thread) runs inside a LatchWriteScope: latchWritersAtWork counts it for as long as it works,
    programChangeCounter steps once as it begins and once as it ends, and its thread is marked as
    writing this processor. Writers may overlap (one nested in another's notification, or a host's
    program thread beside the message thread's apply), so the count, not the counter's parity,
    tells whether one is at work. The audio thread's per-block latch snapshot reads the counter,
    finds no writer at work, reads the bits and parameters and reads the counter again; it keeps
    the previous block's latch states unless both reads show the same count, so it never sees a
    parameter flipped while its pending bit is still set. Applying a flip clears its bit just
    before writing its parameter, so between writes, and in every notification a write sends, one
    plain read of the parameters and bits gives the latches that sound. A state save
    (readLatchesToSave) never waits for a writer on its own thread (the save comes from inside the
    writer's notification, and the writer cannot go on until the save returns): it reads once. On
    another thread it tries for a clean read for as long as a writer normally takes
    (latchWriterWaitMs), then reads once.

    Editor surface. The editor holds a reference to the processor for its whole life and uses only
    the items below; the other public members are the juce::AudioProcessor interface for the host
    and the wrappers and the pure measureOutputPeak, and everything else is private (tests reach it
    through ProcessorInternals):
    - parameters: the tree its controls link to. Message thread (gestures, and each control's
      value, read on the editor's ticks and heard at once only from message-thread changes).
      The audio thread tells the parameters' listeners of host automation and of every value after
      an off-thread program change or restore (the host-value announcer); a listener the editor keeps
      must therefore do nothing off the message thread, not even post a message.
    - Live values the editor's refresh polls on the message thread; each is written by the audio
      thread and read with a relaxed load: hostBpm (0 without a tempo), outputPeak,
      getVoiceLevel (pad levels), getLfoDisplayValue (the LFO display value, written while
      setLfoDisplayEnabled has switched it on; the editor switches it on the message thread).
    - Preferences: tooltipsEnabled and lfoChartVisible, read with a load on the message thread;
      changed only through setUiPreferences (message thread).
    - Preset identity and programs: currentProgram (load, any thread), getUserPresetInfo,
      setCurrentProgram and the user-preset operations below (message thread); presetLibrary
      (message thread).
    - MIDI mapping: midiMapping's editing, query and document functions (message thread).
    - The processor's periodic work: runTimerWork and standDownTimer (message thread), with which
      an editor on screen carries that work on its display frames.

    Latch-flip hand-over: MIDI latch flips wait in pendingLatchToggles until the message thread
    applies them, which every round of the 33 ms timer work does (runTimerWork, on the processor's
    own timer or on an editor's display frames), whatever the editor's state: none, showing or
    hidden (hosts hide a closed plug-in window and keep its editor). getStateInformation applies
    them first on the message thread (unless it runs inside a latch writer there); otherwise it
    saves the latch states that sound, the pending bits folded into the saved latch values
    without applying them. */
class NimbraProcessor : public juce::AudioProcessor,
                        public juce::VST3ClientExtensions,
                        private juce::Timer,
                        private juce::AsyncUpdater,
                        private HostValueAnnouncer::Processor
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
    /** Audio thread, while the host's bypass is on: EXT IN reaches the outputs as the instrument
        would play it (a mono EXT IN on every output, a stereo one side by side, or its mean on a
        mono output), delayed by the reported latency (the host compensates for it either way);
        the outputs are silent when EXT IN is off or carries CV (mainInputIsCv). First the host is
        told the values a program change, a state restore or a refused value replaced (the
        blocks' announcement of hostValues). */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return std::numeric_limits<double>::infinity(); }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return numFactoryPrograms; }
    int getCurrentProgram() override { return currentProgram.load (std::memory_order_relaxed); }
    /** Message thread (or the host's program thread): loads factory program 0..4 inside the
        sequence counter, drops pending MIDI latch requests and ends any user-preset identity.
        Editor surface (the preset menu's program choice). */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    /** Any thread (the host's state thread, or the message thread): the state blob, whose latch
        values are the latch states that sound (readLatchesToSave); on the message thread pending
        latch flips are applied first, unless the save comes from inside a latch writer there. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Host's state thread: restores a state blob; a blob that cannot be read changes nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    /** Host's thread, from JUCE's VST3 wrapper as it connects the controller: the host's
        component handler (null elsewhere), kept (referenced) for telling Ardour that its preset is
        the program. */
    void setIComponentHandler (Steinberg::FUnknown* handler) override { hostValues.setComponentHandler (handler); }
    /** Host's thread, from JUCE's VST3 wrapper as it connects the controller: the host's
        application, asked for its name (Ardour's headless session runner has a process name of
        its own, but calls itself Ardour too). */
    void setIHostApplication (Steinberg::FUnknown* host) override { hostValues.setHostApplication (host); }

    //==============================================================================================
    /** Message thread: writes MIDI latch requests onto the latch parameters inside the sequence
        counter. Called by every round of the timer work and by getStateInformation on the message
        thread; does nothing when called from inside a latch writer of this processor on the same
        thread (a listener of that writer), which leaves the requests for the next round. */
    void applyPendingLatchToggles();

    /** Message thread: one round of the 33 ms timer's work. An editor on screen, whose display
        frames wake the message thread anyway, runs it from those frames every 33 ms and stands the
        timer down meanwhile (standDownTimer (true)), which spares the process 30 wake-ups a
        second; it stands the timer up again (false) as soon as its frames may stop. Editor surface. */
    void runTimerWork();
    /** Message thread: stops (true) or restarts (false) the processor's own 33 ms timer. Editor surface. */
    void standDownTimer (bool down);
    /** The period of the timer's work, whether the timer or an editor's frames run it. */
    static constexpr int timerWorkPeriodMs = 33;

    /** Message thread: sets both UI preferences and tells the host the state changed. Editor surface. */
    void setUiPreferences (bool tooltips, bool lfoChart);

    /** Message thread: voice (0..7)'s display level, stored by the audio thread after each block
        (read it relaxed). Editor surface: the pads hold it for their life. */
    const std::atomic<float>& getVoiceLevel (int voice) const noexcept { return engine.voiceLevels[voice]; }

    /** Message thread: whether the audio thread publishes the LFO display value (exchanged, so
        that the audio thread's relaxed load sees the latest switch). Editor surface. */
    void setLfoDisplayEnabled (bool enabled) noexcept { engine.lfoDisplayEnabled.exchange (enabled); }

    /** Message thread: the LFO display value the audio thread last published (relaxed). Editor surface. */
    float getLfoDisplayValue() const noexcept { return engine.lfoDisplayValue.load (std::memory_order_relaxed); }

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

    /** The output peak of a block: the largest absolute sample of channel 0; 0 for a block with no
        channel, no sample or marked as cleared. Pure; audio thread. */
    static float measureOutputPeak (const juce::AudioBuffer<float>& out) noexcept;

    //==============================================================================================
    // Members in construction order.
private:
    /** Raised by a parameter that refused a non-finite value, on whichever thread set it; exchanged
        by the block or timer round that tells the host every value again (seq_cst, rare). Before
        the parameters, which hold it. */
    std::atomic<bool> refusedValue { false };
public:
    juce::AudioProcessorValueTreeState parameters;
private:
    ParameterPointers parameterPointers;
public:
    ParameterMidiMapping midiMapping;             // editor surface: learn, bindings, documents (message thread)
    std::atomic<bool> tooltipsEnabled { true };   // editor surface; exchanged by state restore and setUiPreferences; loaded on any thread
    std::atomic<bool> lfoChartVisible { false };  // editor surface; exchanged by state restore and setUiPreferences; loaded on any thread
private:
    /** Bit i: a flip of latch i+1 requested by host MIDI, not yet on the parameter. The audio
        thread fetch-xors; a program change (inside a LatchWriteScope) and a state restore exchange
        it with 0; applying the flips (inside one too) clears each bit just before its parameter turns. */
    std::atomic<uint32_t> pendingLatchToggles { 0 };
public:
    std::atomic<double> hostBpm { 0.0 };          // editor surface; stored by the audio thread per block (relaxed); 0 without a tempo
    std::atomic<float> outputPeak { 0.0f };       // editor surface; stored by the audio thread per block (relaxed)

private:
    int lastMappingChangeCount = 0;               // message thread only
    /** A program chosen on the message thread waits for its notice to the host (handleAsyncUpdate).
        Message thread only. */
    bool programChosenOnMessageThread = false;

    juce::AudioBuffer<float> bypassDelay;         // the bypass pass-through's latency, sized by prepareToPlay; audio thread while blocks run
    int bypassDelayPosition = 0;                  // audio thread while blocks run

    SynthEngine engine;                           // the editor reaches only its display atomics, through the functions above
    ControlSnapshot controlSnapshot;              // audio thread only while blocks run
    MidiInputState midiInputState;                // audio thread only while blocks run

    /** Sequence counter of the latch protocol: fetch-added (seq_cst) by LatchWriteScope as each
        writer begins and ends, so it is even while no writer works; loaded twice by every reader
        (the audio thread's latch snapshot, a state save, the value announcement). */
    std::atomic<int> programChangeCounter { 0 };

    /** How many LatchWriteScopes are open, on any thread, nested or side by side: fetch-added
        (seq_cst) before the counter's first step and fetch-subtracted after its second; a reader
        loads it after its first counter load and refuses to read while it is not 0. */
    std::atomic<int> latchWritersAtWork { 0 };

    /** How long a state save waits for a writer on another thread to finish, in ms: a program
        change or latch apply takes well under this; one held longer (a host blocking in its
        notification) leaves the save to read the latches once. Set before the processor is used
        (tests lengthen it so that a wait cannot hide); read by the saving thread. */
    int latchWriterWaitMs = 10;

    /** Message thread or the host's program thread: counts one writer of latch parameters or
        pendingLatchToggles in latchWritersAtWork, brackets it with two increments of
        programChangeCounter, and marks the calling thread as writing this processor for as long
        as it lives. Nests, and overlaps with writers on other threads. */
    class LatchWriteScope
    {
    public:
        explicit LatchWriteScope (NimbraProcessor& p) noexcept;
        ~LatchWriteScope() noexcept;

        /** Any thread but the audio thread: whether the calling thread is inside a
            LatchWriteScope of p. */
        static bool isOpenOnThisThread (const NimbraProcessor& p) noexcept;

    private:
        NimbraProcessor& processor;
        const LatchWriteScope* const outer;
        // Per thread, so writers on two threads never see each other's marks.
        static thread_local const LatchWriteScope* innermost;

        JUCE_DECLARE_NON_COPYABLE (LatchWriteScope)
    };
public:
    std::atomic<int> currentProgram { 0 };        // editor surface; exchanged by program changes and state restore; loaded on any thread

    /** The user preset store (editor surface: the preset menu lists it, dialogs read its folder). Message thread only. */
    PresetLibrary presetLibrary;

private:
    friend struct ProcessorInternals;             // the tests' view of everything below the surfaces

    /** Message thread: a free copy of the tree that getStateInformation would store. */
    juce::ValueTree getCurrentStateTree();

    /** Message thread: makes the record the current user preset, its tree's values the baseline. */
    void setUserPresetIdentity (const PresetRecord& record);

    /** Message thread, or the host's program thread through setCurrentProgram: no user preset is
        current any more. Notifies nobody. */
    void clearUserPresetIdentity();

    /** Replaces every parameter and the factory program from a validated preset record, keeping
        this instance's UI preferences and MIDI mappings, then makes the record the current user preset. */
    void applyPresetState (const PresetRecord& record);

    // User-preset identity: every access under userPresetLock, taken on the message thread and on
    // the host's state or program thread (get/setStateInformation, setCurrentProgram), never on
    // the audio thread. Invariant: id and name are both empty, or both pass the preset id and
    // name rules.
    juce::CriticalSection userPresetLock;
    juce::String userPresetId, userPresetName;
    float userPresetBaseline[ParamIndex::numParameters] {};   // plain values in parameter-ID order
    bool baselineValid = false;                               // baseline belongs to the preset, all finite

    const bool isAbletonLive;
    /** Tells the host the values that a program change, a state restore or a refused value
        replaced where it could not follow; the blocks and the timer work call it. */
    HostValueAnnouncer hostValues;

    void timerCallback() override;
    void initParameterPointers();
    /** Audio thread: whether EXT IN carries CV rather than audio this block: in Ableton Live,
        while EXT IN is on and a CV source switch is. The block and the bypassed block both ask
        here, so that they never disagree. */
    bool mainInputIsCv (int extInChannels) const noexcept;
    /** Message thread, from the message loop: the programChanged notice that a program change or
        state restore made on the message thread left for after the host's call. A host calls
        setCurrentProgram and setStateInformation holding locks that its restart handler takes
        (Ardour 7.3 hangs), so nothing is sent from inside those calls. */
    void handleAsyncUpdate() override;

    // What the host-value announcer asks of the processor.
    std::optional<int> latchSequenceAtRest() const noexcept override { return latchWriteSequenceAtRest(); }
    int latchSequence() const noexcept override { return programChangeCounter.load(); }
    bool holdsTheCurrentProgram() override { return holdsFactoryProgram (currentProgram.load(), parameters); }
    int currentProgramIndex() const noexcept override { return currentProgram.load(); }

protected:
    /** Audio thread: latch parameters XOR pending bits into controlSnapshot, unless a writer was busy. */
    void updateLatchSnapshot() noexcept;

    /** Any thread: the sequence count to read under, or nothing while any latch writer is at work. */
    std::optional<int> latchWriteSequenceAtRest() const noexcept;

    /** Any thread: the latch states that sound (each latch parameter XOR its pending bit), read
        between two loads of the sequence counter. False when a writer was busy or ran meanwhile:
        the parameters and the bits may then disagree, and states holds nothing to use. */
    bool readSoundingLatches (bool (&states)[8]) const noexcept;

    /** Any thread: one read of each latch parameter XOR its pending bit, whatever a writer is
        doing; the parameters first, so a parameter seen written comes with its bit seen cleared. */
    void readLatchesOnce (bool (&states)[8]) const noexcept;

    /** Any thread but the audio thread: the latch states a state save stores. Inside a writer on
        this thread it reads once; elsewhere it waits up to latchWriterWaitMs for a clean read,
        then reads once. Every state it fills is read, never left over. */
    void readLatchesToSave (bool (&states)[8]) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraProcessor)
};
