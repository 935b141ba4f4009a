/*
 * Tests the three-position switch that maps a choice parameter's indices 2, 1 and 0 to lever up,
 * middle and down. Clicks at chosen points fix the hit zones around the middle, which are narrower
 * over the lever than over the labels. A GestureLog checks that each tested press is wrapped in
 * exactly one begin/end pair, including when a second press arrives or the switch is destroyed
 * while held.
 */
#include "editor/widgets/NimbraSwitch3.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    int choiceIndex (juce::RangedAudioParameter& p)
    {
        // Denormalises the 0..1 value back to a choice index and rounds it, so float error cannot
        // fall between indices.
        return juce::roundToInt (p.convertFrom0to1 (p.getValue()));
    }
}

TEST (NimbraSwitch3, ClickSelectsByPointWithWiderMarginsOnTheLabels)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "modsrc12");
    NimbraSwitch3 sw (p);
    sw.setSize (90, 60);   // middle at y 30

    struct Case { float x, y; int expected; };
    // With the middle at 30, the lever column (x 12) selects the middle from y 26 up to just under
    // 34, and the label column (x 50) from y 22 up to just under 38. A point above that range
    // selects 2 and one below selects 0. The last pair puts the column border at x 26.
    const Case cases[] = {
        { 12.0f, 25.9f, 2 }, { 12.0f, 26.0f, 1 }, { 12.0f, 33.9f, 1 }, { 12.0f, 34.0f, 0 },   // lever: 4 px
        { 50.0f, 21.9f, 2 }, { 50.0f, 22.0f, 1 }, { 50.0f, 37.9f, 1 }, { 50.0f, 38.0f, 0 },   // labels: 8 px
        { 25.9f, 23.0f, 2 }, { 26.0f, 23.0f, 1 },
    };

    for (const auto& c : cases)
    {
        const juce::Point<float> at (c.x, c.y);
        press (sw, at);
        release (sw, at, at);
        EXPECT_EQ (choiceIndex (p), c.expected) << c.x << ", " << c.y;
        EXPECT_EQ (sw.getPosition(), c.expected) << c.x << ", " << c.y;
    }
}

TEST (NimbraSwitch3, EveryPressIsOneGestureEvenWithoutAChange)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "modsrc34");
    NimbraSwitch3 sw (p);
    sw.setSize (90, 60);
    ASSERT_EQ (sw.getPosition(), 1);   // the parameter's default, "Off"
    GestureLog log (p);

    const juce::Point<float> middle (12.0f, 30.0f);
    // Clicking the position that is already selected still opens and closes a gesture, with no
    // value between them.
    press (sw, middle);
    release (sw, middle, middle);
    EXPECT_EQ (log.joined(), "begin end");

    // A small wobble selects nothing new; a real drag keeps selecting inside the one gesture.
    log.clear();
    press (sw, middle);
    drag (sw, middle, { 12.0f, 27.5f });   // 2.5 px: not yet a drag, and no re-selection
    // Past the threshold, y 5 selects 2 and then y 55 selects 0, both inside the same gesture.
    drag (sw, middle, { 12.0f, 5.0f });
    drag (sw, middle, { 12.0f, 55.0f });
    release (sw, middle, { 12.0f, 55.0f }, true);
    EXPECT_EQ (log.count ("begin"), 1);
    EXPECT_EQ (log.count ("end"), 1);
    EXPECT_EQ (log.events.size(), 4u);   // begin, up, down, end
    EXPECT_EQ (choiceIndex (p), 0);
}

TEST (NimbraSwitch3, ASecondPressBeforeReleaseKeepsGesturesBalanced)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "modsrc12");
    NimbraSwitch3 sw (p);
    sw.setSize (90, 60);
    GestureLog log (p);

    press (sw, { 12.0f, 5.0f });
    // This press comes without a release. It re-selects 0 but opens no second gesture, so the
    // single end balances the single begin.
    press (sw, { 12.0f, 55.0f });
    release (sw, { 12.0f, 55.0f }, { 12.0f, 55.0f });
    EXPECT_EQ (log.joined(), "begin 1.0000 0.0000 end");
}

TEST (NimbraSwitch3, DestroyedMidPressClosesTheGesture)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "modsrc56");
    GestureLog log (p);
    {
        // Leaving this scope destroys the switch while it is pressed, and the destructor must
        // still send the closing end.
        NimbraSwitch3 sw (p);
        sw.setSize (90, 60);
        press (sw, { 12.0f, 5.0f });
    }
    ASSERT_FALSE (log.events.empty());
    EXPECT_EQ (log.events.front(), "begin");
    EXPECT_EQ (log.events.back(), "end");
}

TEST (NimbraSwitch3, FollowsTheHostAndDescribesItself)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "modsrc78");
    NimbraSwitch3 sw (p);

    p.setValueNotifyingHost (p.convertTo0to1 (2.0f));
    EXPECT_EQ (sw.getPosition(), 2);
    EXPECT_EQ (sw.getComponentID(), "modsrc78");
    EXPECT_EQ (sw.getTooltip(), "Mod Source 78\nUp: Voices. Middle: Off. Down: LFO/CV. "
                                "Click a position or its label to select directly; drag to select.");
}
