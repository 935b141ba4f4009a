// The processor's side of the mapping: host MIDI in processBlock, the 33 ms timer, host updates.

#include "plugin/NimbraProcessor.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    struct Recorder : public juce::AudioProcessorListener, public juce::AudioProcessorParameter::Listener
    {
        std::vector<juce::String> events;
        int stateChanges = 0;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++stateChanges;
        }
        void parameterValueChanged (int, float value) override { events.push_back ("value " + juce::String (value, 4)); }
        void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    };

    /** One timer tick. The timer base is private; a C-style cast reaches it without widening the
        processor's interface for a test. */
    void tick (NimbraProcessor& processor) { ((juce::Timer&) processor).timerCallback(); }

    void processWithMidi (NimbraProcessor& processor, const juce::MidiMessage& message)
    {
        juce::AudioBuffer<float> buffer (4, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (message, 10);
        processor.processBlock (buffer, midi);
    }
}

TEST (NimbraProcessorMapping, HostMidiMovesALearnedParameterOnTheNextTick)
{
    NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
    ((juce::Timer&) processor).stopTimer(); // ticks are driven by hand below
    processor.prepareToPlay (44100.0, 256);

    auto& mod12 = *processor.parameters.getParameter ("mod12");
    Recorder recorder;
    processor.addListener (&recorder);
    mod12.addListener (&recorder);

    // CC 11 would otherwise scale the hold levels: a consumed event must not reach the pads.
    ASSERT_TRUE (processor.midiMapping.startParameterLearn (ParamIndex::mod (0), {}, {}, false).wasOk());
    processWithMidi (processor, juce::MidiMessage::controllerEvent (1, 11, 0));
    ASSERT_FALSE (processor.midiMapping.isLearning());
    processWithMidi (processor, juce::MidiMessage::controllerEvent (1, 11, 64));
    EXPECT_EQ (internals (processor).controlSnapshot.expressionGain, 1.0f);
    EXPECT_EQ (mod12.getValue(), 0.0f) << "nothing moves before the timer";

    tick (processor);
    EXPECT_NEAR (mod12.getValue(), 64.0f / 127.0f, 1e-6f);
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "begin", "value " + juce::String (64.0f / 127.0f, 4), "end" }));
    EXPECT_EQ (recorder.stateChanges, 1) << "the learn was one mapping change";

    tick (processor);
    tick (processor);
    EXPECT_EQ (recorder.stateChanges, 1);

    processor.midiMapping.clearBinding (ParamIndex::mod (0), false);
    processor.midiMapping.clearShift();
    tick (processor);
    EXPECT_EQ (recorder.stateChanges, 2) << "two edits between ticks: one report";

    // Unconsumed now: the pads see CC 11.
    processWithMidi (processor, juce::MidiMessage::controllerEvent (1, 11, 64));
    EXPECT_NEAR (internals (processor).controlSnapshot.expressionGain, 64.0f / 127.0f, 1e-6f);

    mod12.removeListener (&recorder);
    processor.removeListener (&recorder);
}

TEST (NimbraProcessorMapping, AConsumedNoteDoesNotPressItsPad)
{
    NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
    ((juce::Timer&) processor).stopTimer(); // ticks are driven by hand below
    processor.prepareToPlay (44100.0, 256);

    ASSERT_TRUE (processor.midiMapping.startParameterLearn (ParamIndex::sensor (3), {}, {}, false).wasOk());
    processWithMidi (processor, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)); // pad 1 at base note 60
    EXPECT_FALSE (internals (processor).midiInputState.channels[0][0].held);
    EXPECT_EQ (internals (processor).controlSnapshot.midiPressures[0], 0.0f);
    tick (processor);
    EXPECT_NEAR (processor.parameters.getParameter ("sensor4")->getValue(), 100.0f / 127.0f, 1e-6f);

    processWithMidi (processor, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    EXPECT_TRUE (internals (processor).midiInputState.channels[0][1].held) << "other notes still play";
}

TEST (NimbraProcessorMapping, AReleaseWhosePressReachedThePadsStillReachesThem)
{
    // Pad 1 is note 60 on channel 1, pad 2 note 61. A binding that appears while a key or the
    // pedal is held must not keep the pad pressed: the release goes to the pads as well. A press
    // that the binding took never reached the pads, so neither does its release.
    using juce::MidiMessage;
    const auto noteBinding = "<QUILLMAR_MIDI version=\"2\"><MAP parameter=\"mod12\" kind=\"9\" channel=\"1\" number=\"60\"/></QUILLMAR_MIDI>";
    const float pressed = 100.0f / 127.0f;

    struct Row
    {
        const char* label;
        bool pedal;          // bind the sustain pedal (by learning it) instead of note 60 (by a document)
        bool pressFirst;     // the press reaches the pads before the binding exists
        MidiMessage release; // for notes: note-off or note-on with velocity 0
    };
    const Row rows[] {
        { "note held, then bound, note-off", false, true, MidiMessage::noteOff (1, 60) },
        { "note held, then bound, velocity-0 note-on", false, true, MidiMessage::noteOn (1, 60, (juce::uint8) 0) },
        { "note bound, then pressed", false, false, MidiMessage::noteOff (1, 60) },
        { "pedal down, then learned by its release", true, true, {} },
        { "pedal learned, then used", true, false, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
        ((juce::Timer&) processor).stopTimer();
        processor.prepareToPlay (44100.0, 256);
        const auto& pressures = internals (processor).controlSnapshot.midiPressures;
        auto& mapping = processor.midiMapping;

        if (! row.pedal)
        {
            if (row.pressFirst)
            {
                processWithMidi (processor, MidiMessage::noteOn (1, 60, (juce::uint8) 100));
                ASSERT_NEAR (pressures[0], pressed, 1e-6f);
            }
            ASSERT_TRUE (mapping.loadFromText (noteBinding).wasOk());
            if (! row.pressFirst)
            {
                processWithMidi (processor, MidiMessage::noteOn (1, 60, (juce::uint8) 100));
                EXPECT_EQ (pressures[0], 0.0f) << "the binding takes the press";
            }
            processWithMidi (processor, row.release);
            EXPECT_EQ (pressures[0], 0.0f);
            continue;
        }

        // The pedal: pad 2 held under it, then released by its key.
        if (row.pressFirst)
            processWithMidi (processor, MidiMessage::controllerEvent (1, 64, 127));
        processWithMidi (processor, MidiMessage::noteOn (1, 61, (juce::uint8) 100));
        processWithMidi (processor, MidiMessage::noteOff (1, 61));
        EXPECT_NEAR (pressures[1], row.pressFirst ? pressed : 0.0f, 1e-6f);

        ASSERT_TRUE (mapping.startParameterLearn (ParamIndex::mod (0), {}, {}, false).wasOk());
        processWithMidi (processor, MidiMessage::controllerEvent (1, 64, row.pressFirst ? 0 : 127));
        ASSERT_FALSE (mapping.isLearning()) << "the pedal message was learned";
        EXPECT_EQ (pressures[1], 0.0f) << "pedal up releases the sustained pad";

        // Later pads on the channel are not held by a pedal the voices still think is down.
        processWithMidi (processor, MidiMessage::controllerEvent (1, 64, 127));
        processWithMidi (processor, MidiMessage::noteOn (1, 62, (juce::uint8) 100));
        processWithMidi (processor, MidiMessage::noteOff (1, 62));
        processWithMidi (processor, MidiMessage::controllerEvent (1, 64, 0));
        EXPECT_EQ (pressures[2], 0.0f);
    }
}
