/*
 * Drawing helpers shared by the widgets: a sliding lever, centred caption text, the editor's two
 * fonts and the tooltip layout.
 */
#include "editor/widgets/DrawingHelpers.h"

void drawToggleLever (juce::Graphics& g, float centreX, float top, float position)
{
    const juce::Rectangle<float> slot (centreX - 6.5f, top, 13.0f, 32.0f);
    g.setColour (juce::Colour (0xff090a0b));
    g.fillRoundedRectangle (slot, 6.0f);
    g.setColour (juce::Colour (0xff424449));
    g.drawRoundedRectangle (slot, 6.0f, 1.0f);

    // The cap travels 16 px inside the 32 px slot. Position 0 puts its top at top + 2 and position
    // 1 at top + 18, leaving 2 px below the 12 px cap either way.
    const float capY = top + 2.0f + 16.0f * position;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff7f7f7), 0.0f, capY,
                                             juce::Colour (0xff8c9199), 0.0f, capY + 12.0f, false));
    g.fillRoundedRectangle (centreX - 5.0f, capY, 10.0f, 12.0f, 5.0f);
    g.setColour (juce::Colour (0x4cffffff));
    g.drawRoundedRectangle (centreX - 4.5f, capY + 0.5f, 9.0f, 11.0f, 5.0f, 0.7f);
}

void drawCentredText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      float height, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (plainFont (height));
    g.drawText (text, area.toFloat(), juce::Justification::centred, false);
}

juce::Font boldFont (float height)
{
    // The height is clamped to 0.1 to 10000, so a zero or negative size still gives a usable font.
    return juce::Font (juce::jlimit (0.1f, 10000.0f, height), juce::Font::bold)
        .withExtraKerningFactor (0.07f);
}

juce::Font plainFont (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

juce::TextLayout layoutTooltipText (const juce::String& text, int maxWidth)
{
    juce::AttributedString attributed;
    attributed.append (text, plainFont (13.0f), NimbraColours::orange);

    juce::TextLayout layout;
    // maxWidth is raised to 1, so a zero or negative width still gives a layout.
    layout.createLayout (attributed, (float) juce::jmax (maxWidth, 1));
    return layout;
}
