/*
 * Checks NimbraKnob, a rotary control bound to one processor parameter. The tests cover the short
 * value text it derives from the parameter's own text, its ID, name and tooltip, and the
 * tempo-sync mode that disables it and shows a beat count. They also cover how drags,
 * double-clicks and the mouse wheel become host gestures. Parameters come from makeProcessor,
 * except TextParameter, which returns a fixed text so the bracket rule can be tested alone. The
 * press, drag, release and mouseEvent helpers simulate mouse input, and GestureLog records the
 * begin, value and end calls a gesture makes on the parameter.
 */
#include "editor/widgets/NimbraKnob.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    // One row of the value-text table: a parameter ID, the normalised value to set, and the text
    // the knob must show.
    struct KnobTextCase
    {
        const char* id;
        float value;   // normalised; negative: the parameter's default
        const char* expected;
    };

    // A parameter outside the processor whose text exercises the bracket rule's corner cases.
    class TextParameter : public juce::AudioParameterFloat
    {
    public:
        // The range is 0 to 1 with a default of 0.5, so whenever the bracket rule finds nothing,
        // the fallback percentage is 50%.
        explicit TextParameter (juce::String textToShow)
            : juce::AudioParameterFloat (juce::ParameterID { "textparam", 1 }, "Text Param", 0.0f, 1.0f, 0.5f),
              text (std::move (textToShow)) {}

        // Returns the same text for every value, so only the string decides what the knob shows.
        juce::String getText (float, int) const override { return text; }

    private:
        juce::String text;
    };

    // Builds one discrete wheel notch with no smooth or inertial scrolling, so each call is a
    // single step.
    juce::MouseWheelDetails wheel (float deltaY, float deltaX = 0.0f, bool reversed = false)
    {
        juce::MouseWheelDetails details;
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        details.isReversed = reversed;
        details.isSmooth = false;
        details.isInertial = false;
        return details;
    }
}

TEST (NimbraKnob, ValueTextsFollowTheParameter)
{
    auto processor = makeProcessor();
    const KnobTextCase cases[] = {
        { "volume", 0.0f, "-INF dB" },
        { "volume", 0.5f, "-20.0 dB" },
        { "volume", 1.0f, "0.0 dB" },
        { "distdrive", 0.0f, "0.0 dB" },
        { "distdrive", 1.0f, "32.3 dB" },
        { "dlyfb", 0.0f, "0%" },
        { "dlyfb", 0.5f, "95%" },
        { "dlyfb", 1.0f, "190%" },
        { "tune1", -1.0f, "65.40 Hz" },      // text "10:12 (65.40 Hz)": the bracket part
        { "dlymix", 0.5f, "50%" },           // no brackets: the normalised value in percent
        { "dlymix", 0.378125f, "37.8125%" }, // not rounded to whole percent
        { "sharp12", 0.0f, "0%" },
    };

    for (const auto& c : cases)
    {
        auto& p = param (*processor, c.id);
        // A new knob is built for each row before the value is set, so its text must follow the
        // parameter's update rather than being read only at construction.
        NimbraKnob knob (p, "X", 48);
        // A negative value in the row selects the parameter's default, which is how tune1 is
        // checked.
        p.setValueNotifyingHost (c.value < 0.0f ? p.getDefaultValue() : c.value);
        EXPECT_EQ (knob.getValueText(), juce::String (c.expected)) << c.id << " at " << c.value;
    }
}

TEST (NimbraKnob, BracketRuleTakesFirstOpenToLastClose)
{
    // The text runs from the first ( to the last ). An unclosed bracket takes everything after the
    // (. Nested brackets stay whole and the tail after the last ) is dropped. Text with no ( falls
    // back to the default 0.5 shown as 50%.
    const std::pair<const char*, const char*> cases[] = {
        { "7:00 (open", "open" },
        { "12:00 (a (b) c) tail", "a (b) c" },
        { "3:00", "50%" },
    };

    for (const auto& [text, expected] : cases)
    {
        TextParameter p (text);
        NimbraKnob knob (p, "X", 30);
        EXPECT_EQ (knob.getValueText(), juce::String (expected)) << text;
    }
}

TEST (NimbraKnob, IsBoundAndDescribedByItsParameter)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "dlymix");
    NimbraKnob knob (p, "MIX", 46);

    // The component ID and the parameterID property come from the parameter, the diameter property
    // comes from the constructor, and the name is the parameter's full name rather than the
    // caption MIX.
    EXPECT_EQ (knob.getComponentID(), "dlymix");
    EXPECT_EQ (knob.getProperties()["parameterID"].toString(), "dlymix");
    EXPECT_EQ ((int) knob.getProperties()["diameter"], 46);
    EXPECT_EQ (knob.getName(), "Delay Mix");
    EXPECT_FALSE (knob.getWantsKeyboardFocus());
    // The tooltip is the name, the parameter's full text, then the drag hint on a line of its own.
    EXPECT_EQ (knob.getTooltip(), "Delay Mix: " + p.getCurrentValueAsText() + "\nDrag to adjust. Shift-drag for fine control.");

    p.setValueNotifyingHost (0.9f);   // host automation reaches the knob and its tooltip
    EXPECT_NEAR (knob.getValue(), 0.9, 1e-6);
    EXPECT_TRUE (knob.getTooltip().startsWith ("Delay Mix: " + p.getCurrentValueAsText() + "\n"));
}

TEST (NimbraKnob, TempoSyncDisablesTheKnobAndShowsTheBeat)
{
    auto processor = makeProcessor();
    auto& rate = param (*processor, "lfofreqa");
    auto& sync = param (*processor, "lfosynca");
    NimbraKnob knob (rate, "FREQ A", 58);
    // Binds the sync switch and the processor's hostBpm, which the knob reads again each time
    // updateTempoSync runs.
    knob.setTempoSync (sync, processor->hostBpm);

    EXPECT_TRUE (knob.isEnabled());
    EXPECT_FALSE (knob.getValueText().endsWith ("BPM"));

    sync.setValueNotifyingHost (1.0f);   // no tempo yet
    EXPECT_FALSE (knob.isEnabled());
    EXPECT_EQ (knob.getValueText(), "NO BPM");
    EXPECT_EQ (knob.getTooltip(), "LFO Freq A: waiting for host BPM.\n"
                                  "Using the remembered free-running rate until host tempo is available.");

    // One beat at 120 BPM is 120 / 60 = 2 per second, hence the 2.000 Hz in the tooltip.
    processor->hostBpm.store (120.0);
    knob.updateTempoSync();               // the editor's timer
    EXPECT_EQ (knob.getValueText(), "1 BEAT");
    EXPECT_EQ (knob.getTooltip(), "LFO Freq A: 1 beat (2.000 Hz)\n"
                                  "Synced to host 120.0 BPM. Turn SYNC off to adjust the free-running rate.");

    processor->hostBpm.store (9000.0);    // the rate is capped at 120 Hz
    // One beat at 9000 BPM would be 150 Hz, so the tooltip shows the 120.000 Hz cap while still
    // reporting the host's 9000.0 BPM.
    knob.updateTempoSync();
    EXPECT_EQ (knob.getTooltip(), "LFO Freq A: 1 beat (120.000 Hz)\n"
                                  "Synced to host 9000.0 BPM. Turn SYNC off to adjust the free-running rate.");

    // A NaN tempo counts as no tempo, so the text goes back to NO BPM.
    processor->hostBpm.store (std::numeric_limits<double>::quiet_NaN());
    knob.updateTempoSync();
    EXPECT_EQ (knob.getValueText(), "NO BPM");

    // Turning sync off re-enables the knob at once, without calling updateTempoSync, and the text
    // returns to the bracket part of the rate's own text.
    sync.setValueNotifyingHost (0.0f);
    EXPECT_TRUE (knob.isEnabled());
    EXPECT_EQ (knob.getValueText(), rate.getCurrentValueAsText().fromFirstOccurrenceOf ("(", false, false)
                                                                 .upToLastOccurrenceOf (")", false, false));
    EXPECT_TRUE (knob.getTooltip().endsWith ("\nDrag to adjust. Shift-drag for fine control."));
}

TEST (NimbraKnob, DragIsOneGestureAndShiftIsTenTimesFiner)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "dlymix");

    // The same 100 px upward drag runs with and without shift. Without shift the value rises by
    // 0.25, from 0.4 to 0.65. With shift it rises by a tenth of that, 0.025, ending at 0.425.
    for (const bool shift : { false, true })
    {
        NimbraKnob knob (p, "MIX", 46);
        knob.setSize (80, 100);
        p.setValueNotifyingHost (0.4f);
        GestureLog log (p);

        const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                              | (shift ? juce::ModifierKeys::shiftModifier : 0));
        const juce::Point<float> start (40.0f, 40.0f), end (40.0f, -60.0f);   // 100 px up
        press (knob, start, mods);
        // The drag goes in two steps, the first to y = 0, so the knob sees an intermediate move.
        // The log must still show exactly one begin and one end.
        drag (knob, start, { 40.0f, 0.0f }, mods);
        drag (knob, start, end, mods);
        release (knob, start, end, true);

        EXPECT_NEAR (p.getValue(), shift ? 0.425f : 0.65f, 1e-4) << "shift " << shift;
        EXPECT_EQ (log.events.front(), "begin");
        EXPECT_EQ (log.events.back(), "end");
        EXPECT_EQ (log.count ("begin"), 1);
        EXPECT_EQ (log.count ("end"), 1);
    }
}

TEST (NimbraKnob, DoubleClickKeepsTheValue)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "dlymix");
    NimbraKnob knob (p, "MIX", 46);
    knob.setSize (80, 100);
    p.setValueNotifyingHost (0.9f);

    // A double-click must leave the value at 0.9 rather than changing it.
    knob.mouseDoubleClick (mouseEvent (knob, { 40.0f, 40.0f }));
    EXPECT_NEAR (p.getValue(), 0.9f, 1e-6);
}

TEST (NimbraKnob, WheelStepsInsideAGestureAndIsIgnoredWhenItMustBe)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "dlymix");
    NimbraKnob knob (p, "MIX", 46);
    knob.setSize (80, 100);
    const juce::Point<float> at (40.0f, 40.0f);
    const auto none = juce::ModifierKeys();

    struct WheelCase
    {
        const char* what;
        juce::ModifierKeys mods;
        juce::MouseWheelDetails details;
        float expectedChange;
    };
    // One notch of 0.5 moves the value by 0.025 of the range, and shift moves it by a tenth of
    // that. A reversed wheel, or one with only horizontal movement, moves the value down. A wheel
    // turned with a mouse button held changes nothing and opens no gesture.
    const WheelCase cases[] = {
        { "notch up", none, wheel (0.5f), 0.025f },
        { "shift is ten times finer", juce::ModifierKeys::shiftModifier, wheel (0.5f), 0.0025f },
        { "reversed", none, wheel (0.5f, 0.0f, true), -0.025f },
        { "horizontal only", none, wheel (0.0f, 0.5f), -0.025f },
        { "button held", juce::ModifierKeys::leftButtonModifier, wheel (0.5f), 0.0f },
    };

    for (const auto& c : cases)
    {
        p.setValueNotifyingHost (0.4f);
        GestureLog log (p);
        knob.mouseWheelMove (mouseEvent (knob, at, c.mods), c.details);
        EXPECT_NEAR (p.getValue() - 0.4f, c.expectedChange, 1e-5) << c.what;
        // A wheel step is one whole gesture: begin, the new value to four decimal places, then
        // end.
        if (c.expectedChange != 0.0f)
            EXPECT_EQ (log.joined(), "begin " + juce::String (p.getValue(), 4) + " end") << c.what;
        else
            EXPECT_TRUE (log.events.empty()) << c.what;
    }

    // Disabled through a parent, and disabled by tempo sync.
    juce::Component parent;
    // Inside a disabled parent the knob counts as disabled itself, so the wheel must leave 0.4
    // untouched.
    parent.addChildComponent (knob);
    parent.setEnabled (false);
    p.setValueNotifyingHost (0.4f);
    knob.mouseWheelMove (mouseEvent (knob, at, none), wheel (0.5f));
    EXPECT_FLOAT_EQ (p.getValue(), 0.4f);
    parent.removeChildComponent (&knob);

    NimbraKnob rateKnob (param (*processor, "lfofreqb"), "FREQ B", 36);
    rateKnob.setTempoSync (param (*processor, "lfosyncb"), processor->hostBpm);
    // With sync on, the rate knob is disabled, so the wheel must not change the free-running rate.
    param (*processor, "lfosyncb").setValueNotifyingHost (1.0f);
    const float before = param (*processor, "lfofreqb").getValue();
    rateKnob.mouseWheelMove (mouseEvent (rateKnob, at, none), wheel (0.5f));
    EXPECT_FLOAT_EQ (param (*processor, "lfofreqb").getValue(), before);
}
