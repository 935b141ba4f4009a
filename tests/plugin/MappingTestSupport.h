/*
 * Shared helpers for tests of ParameterMidiMapping. Each free function packs one MIDI channel
 * message from a 1-based channel number. MappingFixture builds a TreeProcessor and a mapping over
 * its parameter tree. Tests push bytes through send, which passes them to handleMidiMessage in
 * device slot 0 by default, and they read or set parameters by ParamIndex through parameterIds.
 * learn and learnShift each start a learn from host MIDI, send one message, and assert that the
 * learn has ended, so neither may be called while a learn is already running.
 */
#pragma once

#include "plugin/ParameterMidiMapping.h"
#include "plugin/Parameters.h"
#include "support/TreeProcessor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace mappingtest
{
    using TreeProcessor = ::TreeProcessor;

    using Bytes = std::vector<uint8_t>;

    /* The status byte puts the message type in the high nibble and the 0-based channel in the low
       nibble, so channel 1 gives 0x90 and channel 16 gives 0x9F; callers must keep channel within
       1..16. */
    inline Bytes noteOn (int channel, int note, int velocity) { return { uint8_t (0x90 | (channel - 1)), uint8_t (note), uint8_t (velocity) }; }
    inline Bytes noteOff (int channel, int note)              { return { uint8_t (0x80 | (channel - 1)), uint8_t (note), 0 }; }
    inline Bytes cc (int channel, int number, int value)      { return { uint8_t (0xB0 | (channel - 1)), uint8_t (number), uint8_t (value) }; }
    inline Bytes polyPressure (int channel, int note, int v)  { return { uint8_t (0xA0 | (channel - 1)), uint8_t (note), uint8_t (v) }; }
    inline Bytes channelPressure (int channel, int v)         { return { uint8_t (0xD0 | (channel - 1)), uint8_t (v) }; }
    /* The 14-bit value is split into its low 7 bits first and its high 7 bits second, the order
       MIDI pitch-wheel data uses; for example, 8192 gives 0x00 then 0x40. */
    inline Bytes pitchWheel (int channel, int value14)        { return { uint8_t (0xE0 | (channel - 1)), uint8_t (value14 & 0x7f), uint8_t (value14 >> 7) }; }

    /** One engine on the real parameter tree, with helpers to play MIDI into it. */
    struct MappingFixture : public ::testing::Test
    {
        TreeProcessor processor;
        /* Declared after processor so that member order builds the parameter tree before the
           mapping binds to it. */
        ParameterMidiMapping mapping { processor.parameters };

        bool send (const Bytes& bytes, int deviceSlot = 0)
        {
            return mapping.handleMidiMessage (bytes.data(), (int) bytes.size(), deviceSlot);
        }

        /* index is a ParamIndex position into parameterIds, and the result is dereferenced
           directly, so it must name a parameter that exists in the tree. */
        juce::RangedAudioParameter& parameter (int index) { return *processor.parameters.getParameter (parameterIds[(size_t) index]); }
        float value (int index) { return parameter (index).getValue(); }
        void setValue (int index, float v) { parameter (index).setValueNotifyingHost (v); }

        /** Learns a binding from host MIDI. */
        void learn (int parameterIndex, const Bytes& bytes, bool shifted = false)
        {
            /* An empty identifier and an empty name select host MIDI, which send delivers in slot
               0. */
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
