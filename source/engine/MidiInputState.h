#pragma once

#include "engine/ControlSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

/** Whatever may take a MIDI message before it plays the pads: the controller-mapping engine.
    Called on the audio thread (device slot 0 = host MIDI); must not allocate or lock. */
class MidiMappingHook
{
public:
    virtual ~MidiMappingHook() = default;

    /** Returns true when the message was consumed. */
    virtual bool handleMidiMessage (const uint8_t* data, int numBytes, int deviceSlot) noexcept = 0;
};

/** Host MIDI as pad presses: notes from the base note press pads 1-8 with velocity and
    aftertouch, the eight keys an octave below toggle the latches, CC 64 sustains, CC 11 scales the
    hold levels, CC 120/123 release a channel. Audio thread only (inside SynthEngine::render);
    reset runs while no block renders. */
class MidiInputState
{
public:
    struct PadEntry
    {
        bool held = false;       // the key is down
        bool sustained = false;  // the pedal keeps the pad after its key was released
        float velocity = 0.0f;   // note-on velocity / 127, the floor for channel pressure
        float pressure = 0.0f;   // 0..1, this channel's current pressure on the pad
    };

    MidiMappingHook* mapping = nullptr;
    PadEntry channels[16][8] {};
    bool sustainPedal[16] {};
    int baseNote = 60;

    MidiInputState() noexcept { initChannels(); }

    /** Zeroes every pad entry. */
    void initChannels() noexcept;

    /** Releases every pad and pedal; the snapshot's MIDI pressures go to 0, its expression gain
        to 1. The base note and the mapping stay. */
    void reset (ControlSnapshot& snapshot) noexcept;

    /** A new base note releases every pad and pedal but keeps the expression gain. */
    void setBaseNote (int note, ControlSnapshot& snapshot) noexcept;

    /** Handles one host MIDI event at its sample position. */
    void handleMidiEvent (const juce::MidiMessageMetadata& event, ControlSnapshot& snapshot,
                          std::atomic<uint32_t>& pendingLatchToggles) noexcept;

    /** The same for raw bytes (tests and the metadata overload). */
    void handleMidiBytes (const uint8_t* data, int numBytes, ControlSnapshot& snapshot,
                          std::atomic<uint32_t>& pendingLatchToggles) noexcept;

private:
    /** A note-off (or velocity-0 note-on) of a held pad key, or a pedal-up while the channel's
        pedal is down: a release whose press reached the pads. */
    bool releasesHeldPress (const uint8_t* data, int numBytes) const noexcept;

    void publish (ControlSnapshot& snapshot) const noexcept;
};
