/*
 * Drives the two-position lever switch and the tempo-sync toggle with synthetic press, drag and
 * release events on real processor parameters. Each test binds a widget to one named parameter. It
 * then reads back the value, the lever's drawn position and a GestureLog of begin, value and end
 * events, so the number of host gestures each pointer action produces is pinned down as well.
 */
#include "editor/widgets/NimbraSwitch2.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

TEST (NimbraSwitch2, ClickTogglesAsOneGesture)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "lfoandor");
    // With true as the last argument, lever up means on (1.0), as the first click below shows.
    NimbraSwitch2 sw (p, "AND", "OR", true);
    sw.setSize (60, 90);
    GestureLog log (p);

    // The press starts from the off default at the vertical centre, 45 of 90. The release counts
    // as a click, so it toggles to 1.0 inside one gesture.
    press (sw, { 30.0f, 45.0f });
    drag (sw, { 30.0f, 45.0f }, { 32.0f, 47.0f });   // within 3 px: still a click
    release (sw, { 30.0f, 45.0f }, { 32.0f, 47.0f });
    EXPECT_EQ (p.getValue(), 1.0f);
    EXPECT_TRUE (sw.isLeverUp());
    EXPECT_EQ (log.joined(), "begin 1.0000 end");

    log.clear();
    // A click toggles whichever half it lands in: this one is in the upper half, which means on
    // here, yet it turns the switch off.
    press (sw, { 30.0f, 10.0f });
    release (sw, { 30.0f, 10.0f }, { 30.0f, 10.0f });
    EXPECT_EQ (p.getValue(), 0.0f);
    EXPECT_EQ (log.joined(), "begin 0.0000 end");
}

TEST (NimbraSwitch2, DragFollowsThePointersHalfAndNeverTogglesOnRelease)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "dlyself");
    NimbraSwitch2 sw (p, "SELF", "LFO", true);
    sw.setSize (60, 90);
    GestureLog log (p);

    const juce::Point<float> start (30.0f, 60.0f);
    press (sw, start);
    drag (sw, start, { 30.0f, 20.0f });   // upper half: up, which is "on" here
    drag (sw, start, { 30.0f, 25.0f });   // same half: nothing new
    drag (sw, start, { 30.0f, 70.0f });   // lower half
    drag (sw, start, { 30.0f, 10.0f });
    // The final true marks this as a drag release, so the switch keeps what the last drag set
    // instead of toggling.
    release (sw, start, { 30.0f, 10.0f }, true);

    EXPECT_EQ (p.getValue(), 1.0f);
    EXPECT_EQ (log.joined(), "begin 1.0000 end begin 0.0000 end begin 1.0000 end");

    // Dragging back to where it started counts as a drag too: no toggle on release.
    log.clear();
    press (sw, start);
    drag (sw, start, { 30.0f, 20.0f });
    // The value was left at 1.0, so the move into the upper half writes nothing. Only the return
    // to y 60, below the middle at 45, writes 0.0, which gives the single gesture.
    drag (sw, start, start);
    release (sw, start, start, true);
    EXPECT_EQ (p.getValue(), 0.0f);   // it follows the lower half, where the pointer ended
    EXPECT_EQ (log.joined(), "begin 0.0000 end");
}

TEST (NimbraSwitch2, UpStateFalseShowsTheLeverDownWhileOn)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "fast12");
    // With false, the drawing is inverted: on shows the lever down and off shows it up.
    NimbraSwitch2 sw (p, "SLOW", "FAST", false);
    sw.setSize (70, 40);

    EXPECT_FALSE (sw.getToggleState());
    EXPECT_TRUE (sw.isLeverUp());
    p.setValueNotifyingHost (1.0f);
    EXPECT_TRUE (sw.getToggleState());
    EXPECT_FALSE (sw.isLeverUp());

    // Dragging into the upper half sets the state that puts the lever up: off.
    const juce::Point<float> start (12.0f, 35.0f);
    press (sw, start);
    drag (sw, start, { 12.0f, 5.0f });
    release (sw, start, { 12.0f, 5.0f }, true);
    // The switch started on, so this drag really writes a new value.
    EXPECT_EQ (p.getValue(), 0.0f);
}

TEST (NimbraSwitch2, TooltipsAndIdentity)
{
    auto processor = makeProcessor();
    // Labels may be empty. The fmstruct tooltip explains both lever positions, while vibrato gets
    // only the generic usage line after its name.
    NimbraSwitch2 fm (param (*processor, "fmstruct"), "", "", true);
    NimbraSwitch2 vib (param (*processor, "vibrato"), "ON", "OFF", true);

    EXPECT_EQ (fm.getTooltip(), "FM Structure\nUp: 34 to 56 and 78 to 12, joining all voices into one FM loop.\n"
                                "Down: two separate loops. Click to toggle; drag to set.");
    EXPECT_EQ (vib.getTooltip(), "Vibrato\nClick to toggle; drag up or down to set.");
    // The component ID and the parameterID property both carry the parameter's ID, and the name is
    // its display name.
    EXPECT_EQ (vib.getComponentID(), "vibrato");
    EXPECT_EQ (vib.getProperties()["parameterID"].toString(), "vibrato");
    EXPECT_EQ (vib.getName(), "Vibrato");
    EXPECT_FALSE (vib.getWantsKeyboardFocus());
}

TEST (TempoSyncSwitch, FollowsItsParameterAndExplainsItself)
{
    auto processor = makeProcessor();
    auto& a = param (*processor, "lfosynca");
    // The given label becomes the component name, and a click toggles the state directly.
    TempoSyncSwitch syncA (a, "SYNC A");
    TempoSyncSwitch syncB (param (*processor, "lfosyncb"), "SYNC B");

    EXPECT_EQ (syncA.getName(), "SYNC A");
    EXPECT_EQ (syncA.getComponentID(), "lfosynca");
    EXPECT_TRUE (syncA.getClickingTogglesState());
    const juce::String common = "\nOn: one LFO cycle per host beat. Off: use the FREQ dial's remembered free-running rate."
                                "\nIf host BPM is unavailable, the free-running rate continues until tempo returns.";
    EXPECT_EQ (syncA.getTooltip(), "LFO Sync A" + common);
    EXPECT_EQ (syncB.getTooltip(), "LFO Sync B" + common + "\nLINK modulation of B is bypassed while B is locked to host tempo.");

    a.setValueNotifyingHost (1.0f);
    EXPECT_TRUE (syncA.getToggleState());

    GestureLog log (a);
    // A synchronous state change goes through the same write as a click, giving one full gesture
    // back to 0.0.
    syncA.setToggleState (false, juce::sendNotificationSync);   // what a click ends in
    EXPECT_EQ (log.joined(), "begin 0.0000 end");
}
