/*
 * Checks NimbraLookAndFeel in five areas: knob faces rendered once per diameter and kind and kept
 * in a cache, the face's conical colour ramp, tooltip sizing and placement, the colours of a
 * pressed or toggled text button, and the default colours and fonts. paintOf takes pictures by
 * painting a component offscreen at scale 1. channelDistance compares colours so that small
 * antialiasing differences still pass. Each test that sets the look-and-feel on a component clears
 * it again before the end.
 */
#include "editor/widgets/DrawingHelpers.h"
#include "editor/widgets/NimbraKnob.h"
#include "editor/widgets/NimbraLookAndFeel.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editortest;

namespace
{
    juce::Image paintOf (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    // Returns the sum of the absolute red, green and blue differences, from 0 to 765. Alpha is
    // ignored.
    int channelDistance (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
             + std::abs (a.getBlue() - b.getBlue());
    }
}

TEST (NimbraLookAndFeel, KnobFacesAreRenderedOncePerDiameterAndKind)
{
    auto processor = makeProcessor();
    NimbraLookAndFeel laf;
    juce::Component host;
    // The knobs take the look-and-feel from host, their parent, instead of having it set one by
    // one.
    host.setLookAndFeel (&laf);

    NimbraKnob mix (param (*processor, "dlymix"), "MIX", 48);
    NimbraKnob volume (param (*processor, "volume"), "VOLUME", 48);
    NimbraKnob tune (param (*processor, "tune1"), "TUNE", 48);
    for (auto* k : { &mix, &volume, &tune })
    {
        k->setSize (80, 100);
        host.addAndMakeVisible (k);
    }

    paintOf (mix);
    paintOf (volume);
    paintOf (tune);
    // The cache is keyed by diameter and a flag. The tune knob gets the true entry, while dlymix
    // and volume share the false one, so three knobs give two entries.
    const auto& cache = laf.getKnobFaceCache();
    ASSERT_EQ (cache.size(), 2u);
    const auto plainFace = cache.at ({ 48, false });
    const auto tuneFace = cache.at ({ 48, true });
    EXPECT_EQ (plainFace.getWidth(), 192);   // rendered at four times the diameter

    paintOf (mix);
    paintOf (tune);
    EXPECT_EQ (cache.size(), 2u);
    // The same pixel data means the face was reused on the second paint rather than rendered
    // again.
    EXPECT_EQ (cache.at ({ 48, false }).getPixelData(), plainFace.getPixelData());
    EXPECT_EQ (cache.at ({ 48, true }).getPixelData(), tuneFace.getPixelData());

    // The editor resizes a knob: one more face, the old one stays for the others.
    mix.getProperties().set ("diameter", 58);
    paintOf (mix);
    EXPECT_EQ (cache.size(), 3u);
    // 58 × 4 = 232 px, following the same four-times rule as the 48 px face.
    EXPECT_EQ (cache.at ({ 58, false }).getWidth(), 232);
    EXPECT_EQ (cache.at ({ 48, false }).getPixelData(), plainFace.getPixelData());

    host.setLookAndFeel (nullptr);
}

TEST (NimbraLookAndFeel, KnobFaceIsAConicalRampInsideACircle)
{
    // These faces are rendered directly at 200 px, without going through the cache.
    const int n = 200;
    const auto plain = NimbraLookAndFeel::renderKnobFace (n, false);
    const auto tune = NimbraLookAndFeel::renderKnobFace (n, true);

    EXPECT_EQ (plain.getPixelAt (0, 0).getAlpha(), 0);           // outside the circle
    EXPECT_EQ (plain.getPixelAt (n / 2, n / 2).getAlpha(), 255);  // inside

    // Just right of 12 o'clock is stop 0; at 3 o'clock (a quarter turn) stop 2 of the plain face
    // and half way from stop 1 to stop 2 of the tune face.
    EXPECT_LE (channelDistance (plain.getPixelAt (n / 2, 10), juce::Colour (0xff2a2c33)), 6);
    EXPECT_LE (channelDistance (plain.getPixelAt (n - 10, n / 2), juce::Colour (0xff202227)), 6);
    // The tune face at a quarter turn lies halfway between two stops, so it is compared with the
    // midpoint of the two colours and allowed slightly more slack, 8 instead of 6.
    EXPECT_LE (channelDistance (tune.getPixelAt (n - 10, n / 2),
                                juce::Colour (0xfff3f4f6).interpolatedWith (juce::Colour (0xff9ca3af), 0.5f)), 8);
    EXPECT_LE (channelDistance (tune.getPixelAt (n / 2, 10), juce::Colour (0xffd1d5db)), 6);
}

TEST (NimbraLookAndFeel, TooltipBoundsShrinkWrapAndStayInside)
{
    NimbraLookAndFeel laf;
    const juce::Rectangle<int> screen (0, 0, 1000, 800);

    const juce::String shortTip ("Delay Mix: 12:00");
    // The natural text width is measured by laying the text out at a width it can never reach.
    const int textWidth = (int) std::ceil (layoutTooltipText (shortTip, 10000).getWidth());
    auto bounds = laf.getTooltipBounds (shortTip, { 100, 100 }, screen);
    // The panel is the text's size plus fixed padding of 22 px across and 16 px down. It sits 12
    // px right of and 18 px below the given point, so (100,100) gives (112,118).
    EXPECT_EQ (bounds.getWidth(), textWidth + 22);
    EXPECT_EQ (bounds.getPosition(), juce::Point<int> (112, 118));
    EXPECT_EQ (bounds.getHeight(), (int) std::ceil (layoutTooltipText (shortTip, 10000).getHeight()) + 16);

    const juce::String longTip = juce::String::repeatedString ("Pressure travels along the plate and into the voice. ", 6);
    bounds = laf.getTooltipBounds (longTip, { 100, 100 }, screen);
    // Six repeats of a long sentence wrap at no more than 400 px. The width lands between 360 and
    // 400, and several lines give a height above 60 px.
    EXPECT_LE (bounds.getWidth(), 400);
    EXPECT_GT (bounds.getWidth(), 360);
    EXPECT_GT (bounds.getHeight(), 60);   // wrapped onto several lines

    // Too tall for a short parent at 380 px: re-wrapped at the whole width.
    const juce::Rectangle<int> lowScreen (0, 0, 1000, 80);
    bounds = laf.getTooltipBounds (longTip, { 100, 10 }, lowScreen);
    EXPECT_EQ (bounds.getWidth(), 1000);
    EXPECT_TRUE (lowScreen.contains (bounds.getTopLeft()));

    // Near the corner the panel is moved inside, not clipped.
    bounds = laf.getTooltipBounds (shortTip, { 990, 790 }, screen);
    EXPECT_EQ (bounds.getWidth(), textWidth + 22);
    // Placing the panel at (990,790) would overflow the screen, so the panel is shifted left and
    // up until its right and bottom edges meet the screen's.
    EXPECT_EQ (bounds.getRight(), 1000);
    EXPECT_EQ (bounds.getBottom(), 800);
}

TEST (NimbraLookAndFeel, ToggledTextButtonLooksPressed)
{
    NimbraLookAndFeel laf;
    juce::TextButton button;   // no text, so only the background shows
    button.setLookAndFeel (&laf);
    button.setSize (80, 30);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::magenta);   // never used

    struct Case { const char* what; bool toggled; juce::Button::ButtonState state; juce::uint32 fill, outline; };
    const Case cases[] = {
        { "normal", false, juce::Button::buttonNormal, 0xff232528, 0xff404246 },
        { "over", false, juce::Button::buttonOver, 0xff303237, 0xff404246 },
        { "down", false, juce::Button::buttonDown, 0xff4c3824, 0xffff9829 },
        { "toggled on", true, juce::Button::buttonNormal, 0xff4c3824, 0xffff9829 },
    };
    for (const auto& c : cases)
    {
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setState (c.state);
        const auto image = paintOf (button);
        // Each state is checked at two pixels: the centre of the 80x30 button for the fill, and
        // its top edge for the outline. A toggled button in its normal state must match the
        // pressed state.
        EXPECT_EQ (image.getPixelAt (40, 15).getARGB(), c.fill) << c.what;
        EXPECT_EQ (image.getPixelAt (40, 0).getARGB(), c.outline) << c.what;
    }
    button.setLookAndFeel (nullptr);
}

TEST (NimbraLookAndFeel, FontsAndColours)
{
    NimbraLookAndFeel laf;
    EXPECT_EQ (laf.findColour (juce::ComboBox::textColourId).getARGB(), 0xffffc17au);
    EXPECT_EQ (laf.findColour (juce::Slider::textBoxTextColourId).getARGB(), 0xff38e89fu);
    EXPECT_EQ (laf.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff614323u);

    const auto plain = plainFont (13.0f);
    EXPECT_EQ (plain.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (plain.getHeight(), 13.0f);

    const auto bold = boldFont (17.0f);
    EXPECT_TRUE (bold.isBold());
    EXPECT_EQ (bold.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (bold.getExtraKerningFactor(), 0.07f);
    // A zero height is raised to 0.1, the smallest height boldFont gives.
    EXPECT_FLOAT_EQ (boldFont (0.0f).getHeight(), 0.1f);

    juce::TextButton button;
    // Text buttons use 11 px text whatever the 40 px button height passed in.
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (button, 40).getHeight(), 11.0f);
}
