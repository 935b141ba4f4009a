#pragma once

#include "engine/MidiInputState.h"
#include "engine/ParameterIds.h"
#include "plugin/BindingKey.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** MIDI-controller mapping engine: lets MIDI controllers drive the 70 parameters.

    Every parameter has two binding slots, one in the normal layer (slot = parameter index) and
    one in the Shift layer (slot = parameter index + 70); a Shift control (a note or a controller)
    selects the Shift layer while it is held. Host MIDI arrives on the audio thread (device slot 0),
    MIDI from the engine's own input ports on their callback threads (device slots 1-70).

    Lock-free protocol between those MIDI threads and the message thread:
    - A slot word is {generation (bits 32-63), BindingKey (bits 0-31)}. The message thread replaces
      a binding only by compare-and-swap that advances the generation, so a MIDI thread that read
      an older word can tell that its binding is gone.
    - The Shift word is {Shift key (bits 32-63), 2 x sequence + held (bits 0-31)}; every change
      advances the sequence.
    - MIDI threads only record into pending words, tagged with (generation + Shift sequence): a
      value is applied only under the very binding generation and Shift sequence it was recorded
      under. Each write re-checks the slot word and the Shift word first.
    - Edge words remember, per generation, whether a note or button is down and whether a
      momentary note press was accepted; release words queue "return the parameter to 0".
    - Learn targets are taken by compare-and-swap, so exactly one message wins a learn.
    Parameters, pickup state and ports belong to the message thread; it moves pending values onto
    the parameters in applyPendingValues, which the processor's 33 ms work calls: its own timer,
    or the editor's display frames while an editor is on screen (NimbraProcessor::runTimerWork). */
class ParameterMidiMapping : public MidiMappingHook
{
public:
    static constexpr int numParameters = ParamIndex::numParameters;
    static constexpr int numSlots = 2 * numParameters;
    static constexpr int maxDevices = 70;
    static constexpr int shiftTarget = 255;

    /** Message thread: resolves the 70 parameters of the tree. */
    explicit ParameterMidiMapping (juce::AudioProcessorValueTreeState& state);
    /** Message thread: stops and deletes every port before the tables go. */
    ~ParameterMidiMapping() override;

    static constexpr int slotIndex (int parameter, bool shifted) noexcept { return parameter + (shifted ? numParameters : 0); }

    //==============================================================================================
    /** Audio thread (device slot 0) and MIDI device threads (slots 1-70): offers one message; true
        when it was used (a learn, the Shift control, or a binding matched). Lock- and
        allocation-free. */
    bool handleMidiMessage (const uint8_t* data, int numBytes, int deviceSlot) noexcept override;

    /** Message thread: applies releases, pickup, button steps and values; refreshes ports when
        something changed which devices are in use. */
    void applyPendingValues();

    //==============================================================================================
    // Editing, message thread.
    /** Arms learn for target 1-140 (slot + 1) or 255 (Shift control) from the given device (empty
        identifier = host MIDI). */
    juce::Result startLearn (int target, const juce::String& deviceIdentifier, const juce::String& deviceName);
    juce::Result startParameterLearn (int parameter, const juce::String& deviceIdentifier,
                                      const juce::String& deviceName, bool shifted);
    juce::Result startShiftLearn (const juce::String& deviceIdentifier, const juce::String& deviceName);
    void cancelLearn();
    void clearBinding (int parameter, bool shifted);
    void clearShift();
    /** Message thread, or the host's state thread through state restore: removes every binding
        and the Shift control. */
    void clearAll();
    void setButtonMode (int parameter, bool button, bool shifted);

    //==============================================================================================
    // Queries, message thread.
    bool isLearning() const noexcept;
    bool isLearningShift() const noexcept;
    int getLearnParameterIndex() const noexcept;
    bool isSwitchParameter (int parameter) const noexcept;
    bool canUseButtonMode (int parameter, bool shifted) const noexcept;
    bool isButtonMode (int parameter, bool shifted) const noexcept;
    bool isShiftHeld() const noexcept;
    uint32_t getBindingKey (int parameter, bool shifted) const noexcept;
    /** The slot word's generation: advanced by every rebinding and clear, also of an empty slot. */
    uint32_t getSlotGeneration (int parameter, bool shifted) const noexcept;
    uint32_t getShiftKey() const noexcept;
    juce::String describeBinding (uint32_t key) const;
    juce::String describeParameterBinding (int parameter, bool shifted) const;
    juce::String describeShiftBinding() const;

    //==============================================================================================
    // Device ports (MidiDevicePorts.cpp), message thread.
    /** Device slot of the identifier (0 for empty = host MIDI), registering it when new; -1 when
        the table is full. Also the host's state thread, through loadFromText in a state restore. */
    int registerDevice (const juce::String& identifier, const juce::String& name);
    /** Opens the ports of the devices in use and closes the others; sets the status text. */
    void refreshPorts();
    /** Closes every port, releases Shift and held notes, then reopens what is in use. */
    void refreshInputs();
    juce::String getStatusMessage() const;
    bool isPortOpen (int deviceSlot) const;

    //==============================================================================================
    // Mapping document (MappingDocument.cpp), message thread. saveToText and loadFromText are also
    // called by getStateInformation and setStateInformation, on whatever thread the host uses for
    // state (the message thread in the usual hosts).
    /** The document of the current bindings, as text. */
    juce::String saveToText() const;
    /** Validates a whole document and publishes it, or changes nothing and returns the message. */
    juce::Result loadFromText (const juce::String& text);
    juce::Result saveToFile (const juce::File& file) const;
    juce::Result loadFromFile (const juce::File& file);
    /** The extension of mapping files (the file operations themselves take any name). */
    static constexpr const char* fileExtension = ".quillmarmidi";

    //==============================================================================================
    /** One opened MIDI input device feeding the engine with its device slot. */
    struct Port : public juce::MidiInputCallback
    {
        Port (ParameterMidiMapping& o, int slot) noexcept : owner (&o), deviceSlot (slot) {}
        /** Stops the input before deleting it, so no callback runs afterwards. */
        ~Port() override;
        /** The device's MIDI thread. */
        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

        ParameterMidiMapping* owner;
        int deviceSlot;
        std::unique_ptr<juce::MidiInput> input;
    };

    /** Fetch-added after every published change of bindings, button flags or the Shift key;
        read by the processor's timer (relaxed) to tell the host. A document load or clearAll that
        leaves every binding and the Shift key as they were does not step it: a host told of a
        change marks its session or preset as edited, and restoring a state brings its mappings
        back whether or not they differ. */
    std::atomic<int> changeCounter { 0 };

private:
    struct PickupState
    {
        uint64_t seenSlotWord = 0;
        uint64_t seenShiftWord = 0;
        float lastControllerValue = -1.0f; // proportion; -1 = none
        float lastParameterValue = -1.0f;  // normalised; -1 = none
        bool pickedUp = false;
    };

    juce::AudioProcessorValueTreeState& valueTreeState;
    std::array<juce::RangedAudioParameter*, numParameters> parameterObjects {};

    // All word operations are sequentially consistent (the default).
    std::atomic<uint64_t> slotWords[numSlots];    // CAS by the message thread (generation + 1); loaded by MIDI threads
    std::atomic<uint64_t> pendingWords[numSlots]; // CAS loops by MIDI threads; exchanged by both sides
    std::atomic<uint64_t> edgeWords[numSlots];    // CAS loops by MIDI threads; exchanged by CC 120/123
    std::atomic<uint64_t> releaseWords[numSlots]; // set by MIDI threads and rebinding; exchanged by apply
    std::array<int, numParameters> stepCounts {}; // constant after construction
    std::atomic<bool> buttonPreferences[numSlots];// written by the message thread, read by MIDI threads
    PickupState pickupStates[numSlots];           // message thread only
    std::atomic<uint64_t> shiftWord { 0 };        // CAS loops by both sides

    // Device table (MidiDevicePorts.cpp): deviceLock guards the ids, names, status and the ports
    // while they are refreshed. Taken on the message thread and, through the document functions
    // that state save and restore call, on the host's state thread; never on a MIDI thread.
    juce::String deviceIds[maxDevices];
    juce::String deviceNames[maxDevices];
    std::unique_ptr<Port> ports[maxDevices];
    juce::CriticalSection deviceLock;
    juce::String statusMessage;

    std::atomic<int> learnTarget { 0 };    // bits 0-7 target, bits 8+ device slot; consumed by CAS
    std::atomic<bool> portsDirty { false }; // set by edits and learns; exchanged by applyPendingValues

    void applySlotEvent (int slot, uint64_t word, uint64_t shift, int value, bool active, bool learnedNow) noexcept;
    void recordPending (int slot, uint64_t word, uint64_t shift, int value, bool button) noexcept;
    void assignLearnedBinding (int slot, uint32_t key, bool releaseHeld) noexcept;
    void setShiftWord (uint32_t key, bool held) noexcept;
    void releaseChannel (uint32_t messageKey) noexcept;
    void resetButtonPreference (int slot) noexcept;
    /** Whether the published words hold exactly these slot keys and this Shift key. */
    bool holdsKeys (const uint32_t (&keys)[numSlots], uint32_t shiftKey) const noexcept;
    void deleteAllPorts();
    /** "MIDI input unavailable: ..." for the device in this slot (1-70). */
    juce::String unavailableMessage (int deviceSlot) const;
    void writeBindingAttributes (juce::XmlElement& element, uint32_t key) const;

    static void setParameterWithGesture (juce::RangedAudioParameter& parameter, float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterMidiMapping)
};
