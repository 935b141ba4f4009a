#pragma once

#include "plugin/ParameterMidiMapping.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace mappingtest
{
    /** The smallest processor that carries the real parameter tree. */
    class TreeProcessor : public juce::AudioProcessor
    {
    public:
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

    using Bytes = std::vector<uint8_t>;

    inline Bytes noteOn (int channel, int note, int velocity) { return { uint8_t (0x90 | (channel - 1)), uint8_t (note), uint8_t (velocity) }; }
    inline Bytes noteOff (int channel, int note)              { return { uint8_t (0x80 | (channel - 1)), uint8_t (note), 0 }; }
    inline Bytes cc (int channel, int number, int value)      { return { uint8_t (0xB0 | (channel - 1)), uint8_t (number), uint8_t (value) }; }
    inline Bytes polyPressure (int channel, int note, int v)  { return { uint8_t (0xA0 | (channel - 1)), uint8_t (note), uint8_t (v) }; }
    inline Bytes channelPressure (int channel, int v)         { return { uint8_t (0xD0 | (channel - 1)), uint8_t (v) }; }
    inline Bytes pitchWheel (int channel, int value14)        { return { uint8_t (0xE0 | (channel - 1)), uint8_t (value14 & 0x7f), uint8_t (value14 >> 7) }; }

    /** One engine on the real parameter tree, with helpers to play MIDI into it. */
    struct MappingFixture : public ::testing::Test
    {
        TreeProcessor processor;
        ParameterMidiMapping mapping { processor.parameters };

        bool send (const Bytes& bytes, int deviceSlot = 0)
        {
            return mapping.handleMidiMessage (bytes.data(), (int) bytes.size(), deviceSlot);
        }

        juce::RangedAudioParameter& parameter (int index) { return *processor.parameters.getParameter (parameterIds[(size_t) index]); }
        float value (int index) { return parameter (index).getValue(); }
        void setValue (int index, float v) { parameter (index).setValueNotifyingHost (v); }

        /** Learns a binding from host MIDI. */
        void learn (int parameterIndex, const Bytes& bytes, bool shifted = false)
        {
            ASSERT_TRUE (mapping.startParameterLearn (parameterIndex, {}, {}, shifted).wasOk());
            ASSERT_TRUE (send (bytes));
            ASSERT_FALSE (mapping.isLearning());
        }

        void learnShift (const Bytes& bytes)
        {
            ASSERT_TRUE (mapping.startShiftLearn ({}, {}).wasOk());
            ASSERT_TRUE (send (bytes));
            ASSERT_FALSE (mapping.isLearning());
        }
    };
}
