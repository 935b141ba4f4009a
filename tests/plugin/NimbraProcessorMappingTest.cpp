// The processor's side of the mapping: host MIDI in processBlock, the 33 ms timer, host updates.

#include "plugin/NimbraProcessor.h"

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
    EXPECT_EQ (processor.controlSnapshot.expressionGain, 1.0f);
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
    EXPECT_NEAR (processor.controlSnapshot.expressionGain, 64.0f / 127.0f, 1e-6f);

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
    EXPECT_FALSE (processor.midiInputState.channels[0][0].held);
    EXPECT_EQ (processor.controlSnapshot.midiPressures[0], 0.0f);
    tick (processor);
    EXPECT_NEAR (processor.parameters.getParameter ("sensor4")->getValue(), 100.0f / 127.0f, 1e-6f);

    processWithMidi (processor, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    EXPECT_TRUE (processor.midiInputState.channels[0][1].held) << "other notes still play";
}
