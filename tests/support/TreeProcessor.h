/*
 * A minimal AudioProcessor that only hosts an AudioProcessorValueTreeState built from
 * createParameterLayout(), so tests can inspect the real parameter tree without the engine. Every
 * audio, program and state override does nothing or returns a fixed value.
 */
#pragma once

#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The smallest processor that carries the real parameter tree. */
class TreeProcessor : public juce::AudioProcessor
{
public:
    /* The state registers its parameters with this processor, has no undo manager and names its
       tree "PARAMETERS". */
    TreeProcessor() : parameters (*this, nullptr, "PARAMETERS", createParameterLayout()) {}

    const juce::String getName() const override { return "tree"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};
