/*
 * Paints one titled section of the panel in two separate passes. paintBackground, called from
 * outside with the origin at the section's top-left, draws the body, border, top highlight and
 * title; a title starting with "VOICES" also gets an orange dot and two divider lines. paint draws
 * only a peak lamp, and only for the section titled "DISTORTION". The owner steers both passes
 * through component properties: "transparent" skips the background, and "outputPeak" drives the
 * lamp.
 */
#include "editor/widgets/SectionFrame.h"

#include "editor/widgets/DrawingHelpers.h"

namespace
{
    const juce::Identifier transparentProperty ("transparent");
    const juce::Identifier outputPeakProperty ("outputPeak");
}

SectionFrame::SectionFrame (juce::String titleText)
    : title (std::move (titleText))
{
    // The frame itself never takes a click, so clicks on its empty area fall through, while its
    // children still get theirs.
    setInterceptsMouseClicks (false, true);
}

void SectionFrame::paintBackground (juce::Graphics& g)
{
    if ((bool) getProperties().getWithDefault (transparentProperty, false))
        return;

    const int w = getWidth(), h = getHeight();
    // The rectangle is inset by half a pixel so that the 1 px border falls on pixel centres. jmax
    // keeps the size non-negative for a component of zero size.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xcc17191c), 0.0f, 0.0f,
                                             juce::Colour (0xe60d0e10), 0.0f, (float) juce::jmax (h - 1, 0) + 0.5f, false));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (juce::Colour (0xff303237));
    g.drawRoundedRectangle (r, 8.0f, 1.0f);

    // The highlight is drawn only when more than 8 px lie between the insets, that is, when the
    // width is above 16.
    if (w - 8 > 8)
    {
        g.setColour (juce::Colour (0x06ffffff));
        g.drawHorizontalLine (1, 8.0f, (float) (w - 8));
    }

    const bool isVoices = title.startsWith ("VOICES");
    if (isVoices)
    {
        g.setColour (NimbraColours::orange);
        g.fillEllipse (13.0f, 18.0f, 7.0f, 7.0f);

        if (w - 14 > 14)
        {
            g.setColour (juce::Colour (0xff292b2e));
            g.drawHorizontalLine (74, 14.0f, (float) (w - 14));
            g.drawHorizontalLine (286, 14.0f, (float) (w - 14));
        }
    }

    if (title.isNotEmpty())
    {
        // A "VOICES" title starts further right to clear the dot and leaves 130 px free at the
        // right instead of 32. For example, a width of 400 gives a text box 270 px wide at x 29.
        const int x0 = isVoices ? 29 : 16;
        const int w0 = isVoices ? 130 : 32;
        g.setFont (boldFont (17.0f));
        g.setColour (juce::Colour (0xffc5c9d1));
        g.drawText (title, juce::Rectangle<int> (x0, 12, w - w0, 20), juce::Justification::centredLeft, true);
    }
}

void SectionFrame::paint (juce::Graphics& g)
{
    if (title != "DISTORTION")
        return;

    // A peak above 0.99 lights red. Otherwise the green alpha is 3 × peak, clamped to 0.15..1: a
    // peak of 0.2 gives 0.6, and a peak of 0.02 gives the 0.15 floor, so the lamp is never fully
    // dark.
    const float peak = (float) (double) getProperties().getWithDefault (outputPeakProperty, 0.0);
    g.setColour (peak > 0.99f ? NimbraColours::red
                              : NimbraColours::green.withAlpha (juce::jlimit (0.15f, 1.0f, 3.0f * peak)));
    g.fillEllipse ((float) getWidth() - 26.0f, 18.0f, 6.0f, 6.0f);
}
