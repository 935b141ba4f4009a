/*
 * Checks the labelled boxes that bind a control to one processor parameter: a choice box that
 * lists the parameter's options, and an integer stepper for the MIDI base note. Each test first
 * reads how the control is set up. It then moves the parameter and checks that the control
 * follows, then moves the control and checks that the parameter follows.
 */
#include "editor/widgets/BoundBoxes.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

TEST (BoundChoice, ListsTheChoicesAndFollowsTheParameter)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "cvvoices");
    BoundChoice box (p, "CV VOICES", {});
    box.setSize (120, 52);

    auto& combo = box.getComboBox();
    // cvvoices has two choices. Combo IDs start at 1, so the choice at index 1 has ID 2, and a
    // normalised value of 1.0 selects it.
    EXPECT_EQ (combo.getNumItems(), 2);
    EXPECT_EQ (combo.getItemText (1), "Sidechain L");
    EXPECT_EQ (combo.getTooltip(), "CV Voices Source");   // empty tooltip: the parameter's name
    // In a 120x52 box the control takes 28 px starting at y = 22, leaving the space above it to
    // the caption.
    EXPECT_EQ (combo.getBounds(), juce::Rectangle<int> (0, 22, 120, 28));
    EXPECT_EQ (box.getComponentID(), "cvvoices");
    EXPECT_FALSE (combo.getWantsKeyboardFocus());

    p.setValueNotifyingHost (1.0f);
    EXPECT_EQ (combo.getSelectedId(), 2);
    combo.setSelectedId (1, juce::sendNotificationSync);
    // Selecting ID 1 with a synchronous notification writes the first choice back as normalised 0.
    EXPECT_EQ (p.getValue(), 0.0f);

    BoundChoice withTip (param (*processor, "cvdelay"), "CV DELAY", "Where the delay's CV comes from.");
    EXPECT_EQ (withTip.getComboBox().getTooltip(), "Where the delay's CV comes from.");
}

TEST (BoundInteger, BindsMidiBase)
{
    auto processor = makeProcessor();
    auto& p = param (*processor, "midibase");
    BoundInteger box (p);
    box.setSize (120, 52);

    auto& slider = box.getSlider();
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::IncDecButtons);
    // The slider shows the parameter's real value, not the normalised one: 60 here, with 115 as
    // its maximum.
    EXPECT_EQ (slider.getValue(), 60.0);
    EXPECT_EQ (slider.getMaximum(), 115.0);
    EXPECT_EQ (slider.getTooltip(), "MIDI sensor base note. MIDI triggers sensors; it does not set oscillator pitch.");
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (0, 22, 120, 28));

    slider.setValue (72.0, juce::sendNotificationSync);
    // The parameter stores 72 as a normalised value, so it is converted back to the real range
    // before the comparison.
    EXPECT_EQ (juce::roundToInt (p.convertFrom0to1 (p.getValue())), 72);
}
