#pragma once

#include "plugin/NimbraProcessor.h"

/** What the tests reach inside a processor below its host and editor surfaces (the processor
    befriends this struct): the engine, the audio thread's snapshot and MIDI state, the latch
    protocol's words and the state code's own steps. */
struct ProcessorInternals
{
    explicit ProcessorInternals (NimbraProcessor& p) noexcept
        : engine (p.engine), controlSnapshot (p.controlSnapshot), midiInputState (p.midiInputState),
          parameterPointers (p.parameterPointers), pendingLatchToggles (p.pendingLatchToggles),
          programChangeCounter (p.programChangeCounter), latchWriterWaitMs (p.latchWriterWaitMs), processor (p)
    {
    }

    SynthEngine& engine;
    ControlSnapshot& controlSnapshot;
    MidiInputState& midiInputState;
    ParameterPointers& parameterPointers;
    std::atomic<uint32_t>& pendingLatchToggles;
    std::atomic<int>& programChangeCounter;
    int& latchWriterWaitMs;

    juce::ValueTree getCurrentStateTree() { return processor.getCurrentStateTree(); }
    void setUserPresetIdentity (const PresetRecord& record) { processor.setUserPresetIdentity (record); }
    void clearUserPresetIdentity() { processor.clearUserPresetIdentity(); }
    /** False when a latch writer was at work: the read is refused. */
    bool readSoundingLatches (bool (&states)[8]) const { return processor.readSoundingLatches (states); }

private:
    NimbraProcessor& processor;
};

/** The processor's internals, for one expression or held for a test's length. */
inline ProcessorInternals internals (NimbraProcessor& processor) noexcept { return ProcessorInternals (processor); }
