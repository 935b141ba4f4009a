/*
 * Renders section frames and a panel canvas into offscreen ARGB images and checks single pixels,
 * so any change to geometry or palette fails as an exact colour mismatch. One helper paints only
 * the background. The other stores an output peak in the component's properties and then paints
 * the full frame, which is how the lamp is driven. The tests fix which titles get extra
 * decoration.
 */
#include "editor/widgets/DrawingHelpers.h"
#include "editor/widgets/NimbraLookAndFeel.h"
#include "editor/widgets/PanelCanvas.h"
#include "editor/widgets/SectionFrame.h"

#include <gtest/gtest.h>

namespace
{
    juce::Image backgroundOf (SectionFrame& section)
    {
        // The image starts fully transparent, so a pixel whose alpha is still zero was never
        // painted.
        juce::Image image (juce::Image::ARGB, section.getWidth(), section.getHeight(), true);
        juce::Graphics g (image);
        section.paintBackground (g);
        return image;
    }

    juce::Colour lampOf (SectionFrame& section, double peak)
    {
        // The frame reads its peak from this property when it paints, so the property is set
        // first.
        section.getProperties().set ("outputPeak", peak);
        juce::Image image (juce::Image::ARGB, section.getWidth(), section.getHeight(), true);
        juce::Graphics g (image);
        section.paint (g);
        return image.getPixelAt (section.getWidth() - 23, 21);
    }
}

TEST (SectionFrame, VoicesSectionsGetTheDotAndDividers)
{
    SectionFrame voices ("VOICES 1 - 2");
    voices.setSize (300, 420);
    const auto image = backgroundOf (voices);

    EXPECT_EQ (image.getPixelAt (16, 21).getARGB(), 0xffff9829u);        // the dot
    // Rows 74 and 286 match the divider colour while row 200 does not, so the dividers are lines
    // at fixed rows.
    EXPECT_EQ (image.getPixelAt (150, 74).getARGB(), 0xff292b2eu);       // dividers
    EXPECT_EQ (image.getPixelAt (150, 286).getARGB(), 0xff292b2eu);
    EXPECT_NE (image.getPixelAt (150, 200).getARGB(), 0xff292b2eu);
    EXPECT_EQ (image.getPixelAt (150, 0).getARGB(), 0xff303237u);        // border

    SectionFrame other ("MOD DELAY");
    other.setSize (300, 420);
    const auto plain = backgroundOf (other);
    // A title like MOD DELAY gets neither the dot nor the dividers.
    EXPECT_NE (plain.getPixelAt (16, 21).getARGB(), 0xffff9829u);
    EXPECT_NE (plain.getPixelAt (150, 74).getARGB(), 0xff292b2eu);
}

TEST (SectionFrame, TransparentSectionsDrawNoBackground)
{
    SectionFrame header ("HEADER");
    header.setSize (200, 60);
    header.getProperties().set ("transparent", true);
    const auto image = backgroundOf (header);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

    // Both flags start opposite to the expected results, so the checks prove that the call wrote
    // each one.
    bool self = true, children = false;
    header.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_TRUE (children);
}

TEST (SectionFrame, PeakLampIsDimGreenOrRed)
{
    SectionFrame distortion ("DISTORTION");
    distortion.setSize (240, 200);

    const auto silent = lampOf (distortion, 0.0);
    EXPECT_EQ (silent.getAlpha(), 0x26);
    EXPECT_NEAR (silent.getRed(), 0x38, 8);    // stored premultiplied: the hue comes back approximately
    EXPECT_NEAR (silent.getGreen(), 0xe8, 8);
    EXPECT_NEAR (silent.getBlue(), 0x9f, 8);
    // At a peak of 0.1, the alpha rises above the silent level. From one third up to 0.99, the
    // lamp is fully opaque in the same colour, and at 0.995 it switches to the red one.
    EXPECT_EQ (lampOf (distortion, 0.1).getAlpha(), juce::Colour().withAlpha (0.3f).getAlpha());
    EXPECT_EQ (lampOf (distortion, 1.0 / 3.0).getARGB(), 0xff38e89fu);
    EXPECT_EQ (lampOf (distortion, 0.99).getARGB(), 0xff38e89fu);
    EXPECT_EQ (lampOf (distortion, 0.995).getARGB(), 0xffe05c5cu);

    SectionFrame delay ("MOD DELAY");   // only DISTORTION has a lamp
    delay.setSize (240, 200);
    EXPECT_EQ (lampOf (delay, 1.0).getAlpha(), 0);
}

TEST (PanelCanvas, PaintsWhatItIsGiven)
{
    PanelCanvas canvas;
    canvas.setSize (20, 20);
    auto blank = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (blank.getPixelAt (10, 10).getAlpha(), 0);

    // The canvas paints only through this callback, so assigning it changes the next snapshot.
    canvas.painter = [] (juce::Graphics& g) { g.fillAll (NimbraColours::panel); };
    auto painted = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (painted.getPixelAt (10, 10).getARGB(), 0xff18191du);
}
