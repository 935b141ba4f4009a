#pragma once

#include "engine/MidiInputState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** MIDI-controller mapping engine: learned bindings from controllers to parameters.
    For now it knows no bindings and lets every message through to the pads. */
class ParameterMidiMapping : public MidiMappingHook
{
public:
    explicit ParameterMidiMapping (juce::AudioProcessorValueTreeState& state) : parameters (state) {}

    /** Audio thread (slot 0) and MIDI device threads: true when a binding took the message. */
    bool handleMidiMessage (const uint8_t*, int, int) noexcept override { return false; }

    /** Message thread, on the processor's timer: moves pending controller values onto parameters. */
    void applyPendingValues() {}

    /** Message thread: the mapping document of the current bindings (empty document for now). */
    juce::String saveToText() const { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QUILLMAR_MIDI version=\"2\"/>\r\n"; }

    /** Message thread: validates a mapping document and publishes all of it, or nothing. */
    juce::Result loadFromText (const juce::String&) { return juce::Result::ok(); }

    /** Message thread: removes every binding and the Shift control. */
    void clearAll() {}

    /** Raised by every thread that publishes a mapping change; read on the message thread. */
    std::atomic<int> changeCounter { 0 };

private:
    juce::AudioProcessorValueTreeState& parameters;
};
