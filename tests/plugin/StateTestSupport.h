#pragma once

#include "plugin/NimbraProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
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

    //==============================================================================================
    // Latch states, and a save made from inside a latch writer.

    /** The latch values of a saved state, latch1 first. */
    inline std::array<bool, 8> savedLatches (const juce::MemoryBlock& block)
    {
        std::array<bool, 8> latches {};
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        EXPECT_NE (xml, nullptr);
        if (xml != nullptr)
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                for (int k = 0; k < 8; ++k)
                    if (child->getStringAttribute ("id") == "latch" + juce::String (k + 1))
                        latches[(size_t) k] = child->getDoubleAttribute ("value") >= 0.5;
        return latches;
    }

    /** The latch states of the audio thread's last block, latch1 first. */
    inline std::array<bool, 8> soundingLatches (NimbraProcessor& p)
    {
        std::array<bool, 8> latches {};
        const auto& snapshot = internals (p).controlSnapshot;
        std::copy (std::begin (snapshot.latchStates), std::end (snapshot.latchStates), latches.begin());
        return latches;
    }

    /** A state save and how long it took. */
    struct TimedSave
    {
        juce::MemoryBlock block;
        double milliseconds = 0.0;
    };

    inline TimedSave timedSave (NimbraProcessor& p)
    {
        TimedSave save;
        const auto start = std::chrono::steady_clock::now();
        p.getStateInformation (save.block);
        save.milliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        return save;
    }

    /** Runs an action inside the first parameter notification the processor sends while it
        listens, on the thread that sends it, as a host's listener (or its performEdit) would:
        the writer sending it stays where it is until the action returns. */
    class InsideFirstNotification : public juce::AudioProcessorListener
    {
    public:
        InsideFirstNotification (juce::AudioProcessor& p, std::function<void()> actionToRun)
            : processor (p), action (std::move (actionToRun))
        {
            processor.addListener (this);
        }

        ~InsideFirstNotification() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (! fired.exchange (true))
                action();
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::atomic<bool> fired { false };

    private:
        juce::AudioProcessor& processor;
        std::function<void()> action;
    };

    /** A latch writer whose first parameter notification a host uses to save: latches set up,
        then either a program change or the message thread applying the keys' pending flips. */
    struct LatchWriterCase
    {
        const char* name;
        unsigned latchParameters;   // bit i: latch i+1's parameter on
        unsigned latchKeys;         // bit i: latch i+1's key played afterwards, its flip pending
        bool programChange;         // else applyPendingLatchToggles
    };

    // A program change drops pending flips as it starts, so its cases have none.
    inline const LatchWriterCase latchWriterCases[] = {
        { "program change, all latches on", 0xffu, 0x00u, true },
        { "program change, mixed latches", 0x4du, 0x00u, true },
        { "latch apply, held at the first of three flips", 0x4du, 0x83u, false },
    };

    /** Prepares p, sets up c's latches and returns the states that then sound (checked against c). */
    inline std::array<bool, 8> prepareLatches (NimbraProcessor& p, const LatchWriterCase& c)
    {
        p.prepareToPlay (48000.0, 64);
        for (int k = 0; k < 8; ++k)
            setPlainValue (p, "latch" + juce::String (k + 1), ((c.latchParameters >> k) & 1u) != 0 ? 1.0f : 0.0f);
        juce::AudioBuffer<float> buffer (2, 64);
        processBlock (p, buffer, {});
        for (int k = 0; k < 8; ++k)
            if (((c.latchKeys >> k) & 1u) != 0)
                playNote (p, 48 + k);   // latch keys an octave below the base note 60

        const auto sounding = soundingLatches (p);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (sounding[(size_t) k], (((c.latchParameters ^ c.latchKeys) >> k) & 1u) != 0) << c.name << ", latch " << k + 1;
        EXPECT_EQ (internals (p).pendingLatchToggles.load(), c.latchKeys) << c.name;
        return sounding;
    }

    /** Runs c's writer on the calling thread. */
    inline void runLatchWriter (NimbraProcessor& p, const LatchWriterCase& c)
    {
        if (c.programChange)
            p.setCurrentProgram (1);
        else
            p.applyPendingLatchToggles();
    }
}
