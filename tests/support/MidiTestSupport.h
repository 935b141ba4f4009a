#pragma once

#include "engine/MidiInputState.h"
#include "engine/ParameterPointers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <vector>

/** A mapping hook that hands every offered message to a test callback and consumes it when the
    callback says so. */
struct TestMappingHook : MidiMappingHook
{
    std::function<bool (const uint8_t* data, int numBytes, int deviceSlot)> onMessage;

    bool handleMidiMessage (const uint8_t* data, int numBytes, int deviceSlot) noexcept override
    {
        return onMessage != nullptr && onMessage (data, numBytes, deviceSlot);
    }
};

/** 70 raw parameter values owned by the test, for the engine without a processor. All start at 0. */
struct TestParameters
{
    std::array<std::atomic<float>, ParamIndex::numParameters> raw {};
    ParameterPointers pointers;

    TestParameters()
    {
        for (size_t i = 0; i < raw.size(); ++i)
        {
            raw[i].store (0.0f);
            pointers.values[i] = &raw[i];
        }
    }

    void set (int index, float value) { raw[(size_t) index].store (value); }
};

/** MIDI bytes as one event list: {{position, {bytes...}}, ...}. */
struct TimedBytes
{
    int position;
    std::vector<uint8_t> bytes;
};

inline juce::MidiBuffer makeMidi (std::initializer_list<TimedBytes> events)
{
    juce::MidiBuffer midi;
    for (const auto& e : events)
        midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.position);
    return midi;
}
