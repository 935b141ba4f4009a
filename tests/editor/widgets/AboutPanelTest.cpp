/*
 * Checks the about overlay. Its card is centred and scaled to fit the panel, and Escape or the
 * card's Close button each hide the panel and run onClose once. The card carries the expected
 * title, credit and description labels, and the panel has the expected ID and focus settings.
 * Children are found by component ID, so those IDs are part of what these tests fix.
 */
#include "editor/widgets/AboutPanel.h"

#include <gtest/gtest.h>

namespace
{
    // Returns the card's bounds in the panel's coordinates. The card must exist under the ID
    // aboutCard, because the lookup result is used directly.
    juce::Rectangle<int> cardBounds (AboutPanel& about)
    {
        auto* card = about.findChildWithID ("aboutCard");
        return card->getBoundsInParent();
    }
}

TEST (AboutPanel, CardIsCentredAndScaledToFit)
{
    AboutPanel about;

    struct Case { int w, h; juce::Rectangle<int> expected; };
    // The card's full size is 640x260 inside a 20 px margin, scaled by the smaller of the width
    // and height ratios. At 680x300 it fits exactly at (20,20). At 600x300 the scale is
    // (600-40)/640 = 0.875, giving 560x227.5 centred near y = 36. At 100x50 the scale stops at
    // 0.1, giving 64x26 at (18,12).
    const Case cases[] = {
        { 1000, 898, { 180, 319, 640, 260 } },
        { 680, 300, { 20, 20, 640, 260 } },
        { 600, 300, { 20, 36, 560, 227 } },     // scale 0.875
        { 100, 50, { 18, 12, 64, 26 } },       // never below a tenth
    };
    for (const auto& c : cases)
    {
        about.setSize (c.w, c.h);
        const auto b = cardBounds (about);
        // Each edge is allowed one pixel of slack for rounding the scaled card, for example its
        // height of 227.5.
        EXPECT_NEAR (b.getX(), c.expected.getX(), 1) << c.w << "x" << c.h;
        EXPECT_NEAR (b.getY(), c.expected.getY(), 1) << c.w << "x" << c.h;
        EXPECT_NEAR (b.getWidth(), c.expected.getWidth(), 1) << c.w << "x" << c.h;
        EXPECT_NEAR (b.getHeight(), c.expected.getHeight(), 1) << c.w << "x" << c.h;
    }
}

TEST (AboutPanel, EscapeAndCloseHideItAndReport)
{
    AboutPanel about;
    about.setSize (1000, 898);
    int closes = 0;
    about.onClose = [&] { ++closes; };

    about.setVisible (true);
    // A key other than Escape is not consumed and leaves the panel showing.
    EXPECT_FALSE (about.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (about.isVisible());
    EXPECT_TRUE (about.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (about.isVisible());
    EXPECT_EQ (closes, 1);

    about.setVisible (true);
    // The Close button sits inside the card rather than directly in the panel, so it is looked up
    // through the card.
    auto* close = dynamic_cast<juce::TextButton*> (about.findChildWithID ("aboutCard")->findChildWithID ("aboutClose"));
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->getButtonText(), "Close");
    // onClick is called directly instead of simulating a mouse click, and it counts as the second
    // close.
    close->onClick();
    EXPECT_FALSE (about.isVisible());
    EXPECT_EQ (closes, 2);
}

TEST (AboutPanel, LabelsAndFocus)
{
    AboutPanel about;
    auto* card = about.findChildWithID ("aboutCard");
    auto* title = dynamic_cast<juce::Label*> (card->findChildWithID ("aboutTitle"));
    auto* credit = dynamic_cast<juce::Label*> (card->findChildWithID ("aboutCredit"));
    ASSERT_NE (title, nullptr);
    ASSERT_NE (credit, nullptr);
    EXPECT_EQ (title->getText(), "QUILLMAR");
    EXPECT_TRUE (credit->getText().startsWith ("Quillmar by "));
    EXPECT_TRUE (credit->getText().endsWith (" (Fenwright)"));
    EXPECT_NE (card->findChildWithID ("aboutDescription"), nullptr);
    EXPECT_EQ (about.getComponentID(), "about");
    EXPECT_TRUE (about.getWantsKeyboardFocus());
    EXPECT_TRUE (about.isKeyboardFocusContainer());
}
