/*
 * Exercises the pressure pad that drives a sensor parameter and a latch parameter from mouse,
 * multi-pointer and key input. The fixture builds pad 1 with an atomic input level and logs the
 * gestures of both parameters. The tests trace how the sensor value follows the largest pressure
 * among the held pointers and the key, inside one gesture from the first touch to the last
 * release. Further tests cover the latch box and its click variants, the live tooltip, and how
 * polling the level chooses between repainting the whole pad and repainting only its meter.
 */
#include "editor/widgets/SensorPad.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    // Pad 1 at 120 x 300: top margin T 28, span S 242, so the drag band runs from y 28 to y 270.
    struct PadFixture : public ::testing::Test
    {
        std::unique_ptr<NimbraProcessor> processor = makeProcessor();
        juce::RangedAudioParameter& sensor = param (*processor, "sensor1");
        juce::RangedAudioParameter& latch = param (*processor, "latch1");
        std::atomic<float> level { 0.0f };
        // Members are initialised in declaration order, so the parameters and the level exist
        // before the pad that is handed references to them.
        std::unique_ptr<SensorPad> pad = std::make_unique<SensorPad> (sensor, latch, level, 1);
        GestureLog sensorLog { sensor };
        GestureLog latchLog { latch };

        PadFixture() { pad->setSize (120, 300); }
        // The pad is reset in the body, ahead of member destruction, because the logs are declared
        // after it and would otherwise be destroyed before the pad sends its closing gesture.
        ~PadFixture() override { pad.reset(); }
    };

    const juce::Point<float> centre (60.0f, 150.0f);

    // Stands in for the pad's image buffer and records what each repaint invalidates.
    struct RepaintRecorder : public juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>> areas;   // an empty rectangle: the whole pad

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.push_back ({}); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return false; }
        void releaseResources() override {}
    };
}

TEST_F (PadFixture, PressHoldsThePressureInsideOneGesture)
{
    press (*pad, centre);
    // A plain press gives 0.75 and a shift press gives 0.35. Each release writes 0.0 before ending
    // the gesture.
    EXPECT_EQ (sensor.getValue(), 0.75f);
    EXPECT_EQ (pad->getSensorValue(), 0.75f);
    release (*pad, centre, centre);
    EXPECT_EQ (sensorLog.joined(), "begin 0.7500 0.0000 end");

    sensorLog.clear();
    press (*pad, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    release (*pad, centre, centre);
    EXPECT_EQ (sensorLog.joined(), "begin 0.3500 0.0000 end");
    // Touches never write the latch parameter.
    EXPECT_TRUE (latchLog.events.empty());
}

TEST_F (PadFixture, DragSetsPressureFromThePointersHeight)
{
    struct Case { float y; float expected; };
    // Pressure falls linearly from 1.0 at y 28 to 0.2 at y 270 and is clamped outside that band.
    // For example, y 149 is 121 of the 242 px down, so the value is 1.0 - 0.5 * 0.8 = 0.6.
    const Case cases[] = {
        { 28.0f, 1.0f }, { -40.0f, 1.0f }, { 270.0f, 0.2f }, { 400.0f, 0.2f }, { 149.0f, 0.6f },
    };

    press (*pad, centre);
    for (const auto& c : cases)
    {
        drag (*pad, centre, { 60.0f, c.y });
        EXPECT_NEAR (sensor.getValue(), c.expected, 1e-6) << c.y;
    }
    // The release writes zero wherever the drag ended, and the drags share a single gesture.
    release (*pad, centre, { 60.0f, 149.0f }, true);
    EXPECT_EQ (sensor.getValue(), 0.0f);
    EXPECT_EQ (sensorLog.count ("begin"), 1);
    EXPECT_EQ (sensorLog.count ("end"), 1);
}

TEST_F (PadFixture, SeveralPointersGiveTheirMaximum)
{
    // Pointer numbers select slots directly, and true selects the light 0.35 pressure.
    pad->pressPointer (0, false);   // 0.75
    pad->pressPointer (3, true);    // 0.35
    // The parameter holds the maximum over the held pointers, so the lighter second touch writes
    // nothing.
    EXPECT_EQ (sensor.getValue(), 0.75f);
    pad->dragPointer (3, 28.0f);    // full pressure
    EXPECT_EQ (sensor.getValue(), 1.0f);
    pad->releasePointer (3);
    // Releasing the strongest pointer drops the value to the maximum of those still held.
    EXPECT_EQ (sensor.getValue(), 0.75f);
    pad->releasePointer (0);
    EXPECT_EQ (sensor.getValue(), 0.0f);
    EXPECT_EQ (sensorLog.joined(), "begin 0.7500 1.0000 0.7500 0.0000 end");
}

TEST_F (PadFixture, TheSeventeenthPointerIsIgnored)
{
    for (int i = 0; i < SensorPad::maxTouches; ++i)
        pad->pressPointer (i, true);
    // Every slot is taken, so this press and the drag after it cannot raise the maximum.
    pad->pressPointer (16, false);   // would be 0.75
    pad->dragPointer (16, 28.0f);    // would be 1.0
    EXPECT_EQ (sensor.getValue(), 0.35f);

    for (int i = 0; i < SensorPad::maxTouches - 1; ++i)
        pad->releasePointer (i);
    // Slot 15 still holds 0.35, so the value stays until that pointer is released too.
    EXPECT_EQ (sensor.getValue(), 0.35f);
    pad->releasePointer (15);
    EXPECT_EQ (sensor.getValue(), 0.0f);
    EXPECT_EQ (sensorLog.count ("begin"), 1);
    EXPECT_EQ (sensorLog.count ("end"), 1);

    // A pointer that presses again keeps its one slot.
    pad->pressPointer (7, false);
    // A second press by the same pointer replaces its pressure in its own slot, so one release
    // frees it and the value returns to 0.
    pad->pressPointer (7, true);
    pad->releasePointer (7);
    EXPECT_EQ (sensor.getValue(), 0.0f);
}

TEST_F (PadFixture, KeyAndTouchShareOneGesture)
{
    // The key pressure counts as one more input to the maximum. The key's 0.35 opens the gesture,
    // the touch raises it to 0.75, the release falls back to 0.35, and only clearing the key ends
    // the gesture.
    pad->setKeyPressure (0.35f);
    press (*pad, centre);
    release (*pad, centre, centre);
    EXPECT_EQ (sensor.getValue(), 0.35f);
    pad->setKeyPressure (0.0f);
    EXPECT_EQ (sensorLog.joined(), "begin 0.3500 0.7500 0.3500 0.0000 end");
}

TEST_F (PadFixture, ReleaseAllSendsNothingWhenIdleAndClosesAnOpenGesture)
{
    pad->releaseAll();
    EXPECT_TRUE (sensorLog.events.empty());

    pad->setKeyPressure (0.75f);
    press (*pad, centre);
    // Key and pointer are cleared together with one 0.0 write. Before that, the touch wrote
    // nothing because it matched the key's 0.75.
    pad->releaseAll();
    EXPECT_EQ (sensorLog.joined(), "begin 0.7500 0.0000 end");

    sensorLog.clear();
    press (*pad, centre);
    pad.reset();   // the destructor lets go too
    EXPECT_EQ (sensorLog.joined(), "begin 0.7500 0.0000 end");
}

TEST_F (PadFixture, LatchBoxRightClickAndAltClickToggleTheLatch)
{
    // At width 120, the box is 18 px square at (93, 9), which leaves 9 px on its right.
    const auto box = pad->getLatchBox();
    EXPECT_EQ (box, juce::Rectangle<int> (93, 9, 18, 18));

    press (*pad, box.getCentre().toFloat());
    EXPECT_TRUE (pad->isLatched());
    // A right-click anywhere toggles the latch, as does an Alt-left-click, and each toggle is its
    // own gesture on the latch parameter.
    press (*pad, centre, juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (pad->isLatched());
    press (*pad, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    EXPECT_TRUE (pad->isLatched());
    EXPECT_EQ (latchLog.joined(), "begin 1.0000 end begin 0.0000 end begin 1.0000 end");

    drag (*pad, centre, { 60.0f, 30.0f });   // the latch click owns no slot
    release (*pad, centre, centre);
    EXPECT_TRUE (sensorLog.events.empty());

    // Tablet mode enlarges the box, and the new geometry applies only after resized runs.
    pad->tabletMode = true;
    pad->resized();
    EXPECT_EQ (pad->getLatchBox(), juce::Rectangle<int> (72, 2, 44, 36));
}

TEST_F (PadFixture, TooltipShowsTheLivePressure)
{
    const juce::String usage = "\nClick or key 1: touch. Shift: light touch. Drag vertically: pressure. "
                               "L button or Right/Option-click: latch.";
    // The tooltip shows the sensor value as a percentage with one decimal place.
    EXPECT_EQ (pad->getTooltip(), "Sensor 1: 0.0 %" + usage);
    press (*pad, centre);
    EXPECT_EQ (pad->getTooltip(), "Sensor 1: 75.0 %" + usage);
    release (*pad, centre, centre);
    latch.setValueNotifyingHost (1.0f);
    // When latched, the tooltip still shows the sensor parameter's 0.0 and appends a note about
    // full pressure.
    EXPECT_EQ (pad->getTooltip(), "Sensor 1: 0.0 % (latched at full pressure)" + usage);
    EXPECT_EQ (pad->getName(), "Sensor 1");
    EXPECT_EQ (pad->getComponentID(), "sensor1");
    EXPECT_EQ (pad->getProperties()["latchParameterID"].toString(), "latch1");
}

TEST_F (PadFixture, PollLevelReportsStepChanges)
{
    // The first poll reports a change even though the level is still 0.
    EXPECT_TRUE (pad->pollLevel());    // first look
    EXPECT_FALSE (pad->pollLevel());
    level.store (0.001f);               // below half a step
    EXPECT_FALSE (pad->pollLevel());
    level.store (0.5f);
    EXPECT_TRUE (pad->pollLevel());
    level.store (7.0f);                 // clamped to full scale
    EXPECT_TRUE (pad->pollLevel());
    // A level of 1.0 equals the clamped 7.0, so nothing changes.
    level.store (1.0f);
    EXPECT_FALSE (pad->pollLevel());
}

TEST_F (PadFixture, PollLevelRepaintsOnlyTheMeterWhileThePadIsLitAnyway)
{
    pad->setVisible (true);
    auto* recorder = new RepaintRecorder();
    pad->setCachedComponentImage (recorder);   // the pad owns it from here
    const juce::Rectangle<int> meter (7, 268, 106, 9);
    const juce::Rectangle<int> whole;

    struct Case { const char* what; float level; float sensor; bool latched; juce::Rectangle<int> expected; };
    // An empty rectangle means a whole-pad repaint, and each case starts from the state the
    // previous one left. When the pad is unlatched and the level was above the pressure or becomes
    // so, the whole pad repaints; in every other case only the meter does.
    const Case cases[] = {
        { "idle pad, level rises", 0.3f, 0.0f, false, whole },
        { "latched", 0.5f, 0.0f, true, meter },
        { "pressed harder than the level", 0.2f, 0.75f, false, meter },
        { "level above the pressure", 0.9f, 0.75f, false, whole },
        { "falling back below the pressure from above it", 0.4f, 0.75f, false, whole },
        { "below the pressure both before and after", 0.3f, 0.75f, false, meter },
    };

    for (const auto& c : cases)
    {
        sensor.setValueNotifyingHost (c.sensor);
        latch.setValueNotifyingHost (c.latched ? 1.0f : 0.0f);
        level.store (c.level);
        recorder->areas.clear();
        // Each case moves the level by more than half a step, so the poll must report a change and
        // invalidate exactly one area.
        ASSERT_TRUE (pad->pollLevel()) << c.what;
        ASSERT_EQ (recorder->areas.size(), 1u) << c.what;
        EXPECT_EQ (recorder->areas[0], c.expected) << c.what;
    }
    pad->setCachedComponentImage (nullptr);
}

TEST_F (PadFixture, StartsFromTheParametersCurrentValues)
{
    latch.setValueNotifyingHost (1.0f);
    sensor.setValueNotifyingHost (0.5f);
    // The second pad reads the current parameter values in its constructor and does not wait for a
    // change.
    SensorPad second (sensor, latch, level, 2);
    EXPECT_TRUE (second.isLatched());
    EXPECT_EQ (second.getSensorValue(), 0.5f);
}
