#pragma once

#include "plugin/NimbraProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

/** Small helpers shared by the processor-level tests. Everything runs on the test's thread,
    which is JUCE's message thread (TestMain creates the initialiser there). */
namespace ProcessorTest
{
    /** A legal plain value of parameter i that differs from its default. */
    inline float nonDefaultValue (juce::RangedAudioParameter& param, int i)
    {
        const auto& range = param.getNormalisableRange();
        const float defaultPlain = param.convertFrom0to1 (param.getDefaultValue());
        if (param.isBoolean())
            return defaultPlain >= 0.5f ? 0.0f : 1.0f;

        const float fraction = 0.05f + 0.9f * (float) ((i * 37) % 70) / 70.0f;
        float plain = range.snapToLegalValue (range.start + (range.end - range.start) * fraction);
        if (plain == defaultPlain)
            plain = plain == range.start ? range.end : range.start;
        return plain;
    }

    /** Moves all 70 parameters away from their defaults. */
    inline void moveEveryParameter (NimbraProcessor& p)
    {
        for (int i = 0; i < ParamIndex::numParameters; ++i)
        {
            auto& parameter = param (p, parameterIds[(size_t) i]);
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (nonDefaultValue (parameter, i)));
        }
    }

    inline std::vector<float> rawValues (NimbraProcessor& p)
    {
        std::vector<float> values;
        for (const auto* id : parameterIds)
            values.push_back (rawValue (p, id));
        return values;
    }

    inline juce::MemoryBlock saveState (NimbraProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    inline void restoreState (NimbraProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    /** The blob of an XML document, framed as the host would store it. */
    inline juce::MemoryBlock blobOf (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    inline juce::MemoryBlock blobOf (const juce::ValueTree& tree)
    {
        return blobOf (*tree.createXml());
    }

    /** Framing around arbitrary text: magic, little-endian length, the bytes, a trailing zero. */
    inline juce::MemoryBlock framedText (const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return block;
    }

    /** A mapping document with one controller binding (volume on CC 7, channel 1). */
    inline juce::String oneBindingMappingDocument()
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QUILLMAR_MIDI version=\"2\">\r\n"
               "  <MAP parameter=\"volume\" kind=\"11\" channel=\"1\" number=\"7\"/>\r\n</QUILLMAR_MIDI>\r\n";
    }

    /** Records every host notification of a processor. */
    struct NotificationRecorder : juce::AudioProcessorListener
    {
        explicit NotificationRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~NotificationRecorder() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            programChanges += details.programChanged ? 1 : 0;
            nonParameterChanges += details.nonParameterStateChanged ? 1 : 0;
            ++total;
        }

        juce::AudioProcessor& processor;
        int programChanges = 0, nonParameterChanges = 0, total = 0;
    };

    /** Runs one block of the given length with the given MIDI, as the host's audio thread would. */
    inline void processBlock (NimbraProcessor& p, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
    {
        juce::MidiBuffer copy (midi);
        buffer.clear();
        p.processBlock (buffer, copy);
    }

    /** One block that carries a note-on at sample 0. */
    inline void playNote (NimbraProcessor& p, int note, int samples = 64)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        processBlock (p, buffer, midi);
    }
}
