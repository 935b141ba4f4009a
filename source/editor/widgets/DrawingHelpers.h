#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's named accent colours (ARGB). */
namespace NimbraColours
{
    const juce::Colour orange { 0xffff9829 };
    const juce::Colour green { 0xff38e89f };
    const juce::Colour red { 0xffe05c5c };
    const juce::Colour panel { 0xff18191d };
    const juce::Colour brownOutline { 0xff614323 };
    const juce::Colour grey { 0xff999da5 };
}

/** Draws the 13 x 32 lever slot with its sliding cap; position 0 puts the cap at the top, 1 at the
    bottom, 0.5 in the middle. Message thread. */
void drawToggleLever (juce::Graphics& g, float centreX, float top, float position);

/** One line of text in the plain font of the given height, centred in the area, never elided. */
void drawCentredText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      float height, juce::Colour colour);

/** JUCE's default typeface in bold, with 7 % of the height added between letters. */
juce::Font boldFont (float height);

/** JUCE's default monospaced typeface, plain style. */
juce::Font plainFont (float height);

/** The tooltip text in orange, plain 13, word-wrapped at maxWidth (at least 1). */
juce::TextLayout layoutTooltipText (const juce::String& text, int maxWidth);
