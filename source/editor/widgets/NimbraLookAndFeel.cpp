/*
 * Sets the editor's dark colours for the standard widgets and draws buttons, tooltips and rotary
 * knobs. For a knob, drawRotarySlider reads the face diameter from the slider's "diameter"
 * property and centres the face above the caption band. It then layers a shadow, an optional ring,
 * the metal face, an optional hub and the pointer. drawKnobFace renders each face once per rounded
 * diameter and kind through renderKnobFace, at four times its size, and keeps it in knobFaceCache,
 * which is shared across every knob drawn with this look-and-feel. getTooltipBounds and
 * drawTooltip both lay out the text 20 px narrower than the box, so the box size and the drawn
 * line breaks agree.
 */
#include "editor/widgets/NimbraLookAndFeel.h"

#include "editor/widgets/DrawingHelpers.h"

#include <array>
#include <cmath>

namespace
{
    // Conical ramp stops from 12 o'clock clockwise; the last equals the first so the ramp has no seam.
    const std::array<juce::uint32, 7> tuneFaceStops { 0xffd1d5db, 0xfff3f4f6, 0xff9ca3af, 0xfff9fafb,
                                                      0xff9ca3af, 0xffe5e7eb, 0xffd1d5db };
    // The plain face's ramp has nine stops, so eight segments of 45 degrees each, where the tune
    // ramp has six of 60 degrees; its last stop also repeats the first.
    const std::array<juce::uint32, 9> plainFaceStops { 0xff2a2c33, 0xff4a4e58, 0xff202227, 0xff525763, 0xff1d1f24,
                                                       0xff4c505b, 0xff23252a, 0xff4a4e58, 0xff2a2c33 };

    constexpr int knobCaptionBand = 36;   // px under the face reserved for the knob's caption and value
    const juce::Identifier diameterProperty ("diameter");
}

// Colours set here are defaults for every widget drawn with this look-and-feel; a colour set on a
// component itself still takes precedence.
NimbraLookAndFeel::NimbraLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff0b0d0e));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff34363a));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffffc17a));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff737b89));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff18191d));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffe4e7ec));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff614323));
    setColour (juce::ToggleButton::textColourId, juce::Colour (0xffff9829));
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xffff9829));
    setColour (juce::TooltipWindow::textColourId, juce::Colour (0xffff9829));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffc5c9d1));
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff38e89f));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff0b0d0e));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff34363a));
}

NimbraLookAndFeel::~NimbraLookAndFeel() = default;

//==================================================================================================
void NimbraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool highlighted, bool down)
{
    // The half-pixel inset puts the 1 px outline on pixel centres, and jmax keeps a zero-sized
    // button from getting a negative rectangle.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (button.getWidth() - 1, 0),
                                    (float) juce::jmax (button.getHeight() - 1, 0));
    // A toggled-on button is drawn like a held-down one, so a latched button stays lit after
    // release.
    const bool pressed = down || button.getToggleState();

    g.setColour (pressed ? juce::Colour (0xff4c3824)
                         : highlighted ? juce::Colour (0xff303237) : juce::Colour (0xff232528));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (pressed ? NimbraColours::orange : juce::Colour (0xff404246));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

juce::Font NimbraLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return plainFont (11.0f);
}

juce::Font NimbraLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return plainFont (15.0f);
}

// Labels keep whatever font their owner gave them instead of a look-and-feel default.
juce::Font NimbraLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

//==================================================================================================
void NimbraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPosProportional, float rotaryStartAngle,
                                          float rotaryEndAngle, juce::Slider& slider)
{
    // A slider without the "diameter" property draws with diameter 0, so its face comes out as an
    // empty cached image.
    const int d = (int) slider.getProperties().getWithDefault (diameterProperty, 0);
    const float r = (float) d / 2.0f;
    const float cx = (float) x + (float) width / 2.0f;
    // The face is centred in the area above the caption band: with y = 0 and height 100, cy = (100
    // - 36) / 2 = 32.
    const float cy = (float) y + (float) (height - knobCaptionBand) / 2.0f;
    const juce::Rectangle<float> face (cx - r, cy - r, (float) d, (float) d);

    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    const auto& id = slider.getComponentID();
    // IDs starting with "tune" get the light face, the hub and a dark pointer; the accent only
    // tints the pointer of every other knob, green for "volume", red for "distdrive" and orange
    // otherwise.
    const bool isTune = id.startsWith ("tune");
    const juce::Colour accent = id == "volume" ? NimbraColours::green
                              : id == "distdrive" ? NimbraColours::red : NimbraColours::orange;

    // Soft shadow 3 px below the face, fading out over 3.6 px beyond its edge.
    for (int i = 1; i <= 6; ++i)
    {
        // The first pass is the widest and faintest (s = 3.6, alpha 0.035), the last the narrowest
        // and darkest (s = 0.6, alpha 0.21), so the stacked fills darken toward the face.
        const float s = 0.6f * (float) (7 - i);
        const float size = juce::jmax (0.0f, (float) d + 2.0f * s);
        g.setColour (juce::Colours::black.withAlpha (0.035f * (float) i));
        g.fillEllipse (cx - r - s, cy - r - s + 3.0f, size, size);
    }

    // These two knobs get an extra thin ring 1.8 px outside the face.
    if (id == "dlyfb" || id == "distmix")
    {
        g.setColour (juce::Colour (0x8cff9829));
        g.drawEllipse (cx - r - 1.8f, cy - r - 1.8f, (float) d + 3.6f, (float) d + 3.6f, 1.0f);
    }

    // The face is drawn after the shadow and ring so it covers their inner parts.
    drawKnobFace (g, face, isTune);

    if (isTune)
    {
        g.setColour (juce::Colour (0xff1d2024));
        // The hub is inset by 0.52 r on each side, a disc of radius 0.48 r: for d = 60, r = 30,
        // the disc is 28.8 px across.
        g.fillEllipse (cx - r + 0.52f * r, cy - r + 0.52f * r, (float) d - 1.04f * r, (float) d - 1.04f * r);
        g.setColour (NimbraColours::orange);
        g.fillEllipse (cx - 3.0f, cy - 3.0f, 6.0f, 6.0f);
    }

    // The tune pointer starts at 0.5 r, just beyond the hub's 0.48 r radius, so it stays visible
    // outside the hub.
    const float ri = isTune ? 0.5f * r : 0.57f * r;
    const float ro = 0.86f * r;
    // With x = sin and y = -cos, angle 0 points straight up and larger angles turn clockwise,
    // because screen y grows downward.
    const float sinA = std::sin (angle), cosA = std::cos (angle);
    g.setColour (isTune ? juce::Colour (0xff202328) : accent.interpolatedWith (juce::Colours::white, 0.3f));
    g.drawLine (cx + ri * sinA, cy - ri * cosA, cx + ro * sinA, cy - ro * cosA, isTune ? 2.8f : 2.0f);
}

juce::Image NimbraLookAndFeel::renderKnobFace (int n, bool isTune)
{
    // Image needs a positive size, so n <= 0 yields a cleared 1 x 1 image.
    juce::Image image (juce::Image::ARGB, juce::jmax (n, 1), juce::jmax (n, 1), true);
    if (n <= 0)
        return image;

    const juce::uint32* stops = isTune ? tuneFaceStops.data() : plainFaceStops.data();
    const int segments = isTune ? (int) tuneFaceStops.size() - 1 : (int) plainFaceStops.size() - 1;
    const float half = (float) n / 2.0f;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < n; ++j)
        {
            // Each pixel is measured from its own centre relative to the image centre.
            const float dx = (float) j + 0.5f - half;
            const float dy = (float) i + 0.5f - half;
            // Coverage is how far the pixel centre lies inside the rim, clamped to 0..1: a centre
            // 0.3 px inside the edge gets alpha 0.3, giving a one-pixel anti-aliased edge.
            const float coverage = juce::jlimit (0.0f, 1.0f, half - std::sqrt (dx * dx + dy * dy));
            if (coverage <= 0.0f)
                continue;   // the image starts cleared

            // atan2 (dx, -dy) is 0 at 12 o'clock and grows clockwise; the wrap maps it into 0..2
            // pi.
            float theta = std::atan2 (dx, -dy);
            if (theta < 0.0f)
                theta += twoPi;
            // u counts segments around the circle: on the tune face (six segments) a pixel at 3
            // o'clock has theta = pi/2, so u = 1.5, k = 1, and the colour is halfway between stops
            // 1 and 2.
            const float u = theta / twoPi * (float) segments;
            // The clamp keeps k + 1 inside the stop array when theta rounds to exactly 2 pi.
            const int k = juce::jlimit (0, segments - 1, (int) std::floor (u));
            const auto colour = juce::Colour (stops[k]).interpolatedWith (juce::Colour (stops[k + 1]), u - (float) k);
            pixels.setPixelColour (j, i, colour.withAlpha (coverage));
        }
    }
    return image;
}

void NimbraLookAndFeel::drawKnobFace (juce::Graphics& g, juce::Rectangle<float> area, bool isTune)
{
    // operator[] inserts a null image for a new key, so the first draw of a size renders it and
    // later draws reuse it; a 48 px face is rendered at 192 px and scaled down.
    auto& image = knobFaceCache[{ juce::roundToInt (area.getWidth()), isTune }];
    if (image.isNull())
        image = renderKnobFace (juce::roundToInt (4.0f * area.getWidth()), isTune);

    const float cx = area.getCentreX(), cy = area.getCentreY(), r = area.getWidth() / 2.0f;

    // The shadow and ring left a translucent colour in the context, and the image is drawn with
    // the context's opacity, so it is reset first.
    g.setOpacity (1.0f);
    g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);

    // A lighter upper-left to darker lower-right wash over the face; tune faces get a stronger
    // highlight.
    g.setGradientFill (juce::ColourGradient (juce::Colour (isTune ? 0x38ffffffu : 0x21ffffffu), cx - 0.3f * r, cy - 0.6f * r,
                                             juce::Colour (0x4c000000), cx + r, cy + r, false));
    g.fillEllipse (area);

    g.setColour (juce::Colour (isTune ? 0xff626970 : 0xff52565f));
    g.drawEllipse (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (area.getWidth() - 1.0f, 0.0f),
                   juce::jmax (area.getHeight() - 1.0f, 0.0f), 1.0f);

    juce::Path arc;
    // Angles run clockwise from 12 o'clock, so -1 to 0.8 rad is a highlight arc across the top of
    // the rim.
    arc.addCentredArc (cx, cy, r - 1.0f, r - 1.0f, 0.0f, -1.0f, 0.8f, true);
    g.setColour (juce::Colour (0x33ffffff));
    g.strokePath (arc, juce::PathStrokeType (1.0f));
}

//==================================================================================================
juce::Rectangle<int> NimbraLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    // The 20 px kept back is the box's horizontal padding; the floor of 1 keeps a tiny parent from
    // giving a zero or negative width.
    const int avail = juce::jmax (parentArea.getWidth() - 20, 1);
    int w = juce::jmin (avail, 380);

    // A short tip shrinks to its text: text laid out 150 px wide gives w = 152, and no tip is
    // wider than 380 px or the available width.
    w = juce::jmin ((int) std::ceil (layoutTooltipText (tipText, w).getWidth()) + 2, w);
    float h = layoutTooltipText (tipText, w).getHeight();

    // A tall tip uses the whole width before it is allowed to overflow.
    if (h + 16.0f > (float) parentArea.getHeight() && w < avail)
    {
        w = avail;
        h = layoutTooltipText (tipText, w).getHeight();
    }

    // The box sits 12 px right of and 18 px below the pointer, padded 20 px across and 16 px down
    // to match drawTooltip's 10 and 8 px insets, and is moved inside the parent area if it would
    // stick out.
    return juce::Rectangle<int> (screenPos.x + 12, screenPos.y + 18, w + 20, (int) std::ceil (h) + 16)
        .constrainedWithin (parentArea);
}

void NimbraLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (NimbraColours::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
    g.setColour (NimbraColours::brownOutline);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 5.0f, 1.0f);

    // The layout width, width - 20, matches the one getTooltipBounds measured with, so the text
    // breaks into the same lines it was sized for.
    layoutTooltipText (text, width - 20)
        .draw (g, juce::Rectangle<float> (10.0f, 8.0f, (float) (width - 20), (float) (height - 16)));
}
