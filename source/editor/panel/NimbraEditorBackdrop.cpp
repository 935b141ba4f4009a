/*
 * Paints the editor's fixed backdrop (panel fill, dot grid, header strip, border, title, version
 * text, screws and each section's background) into one cached image, and each canvas paint draws
 * only that image. paintCanvas rebuilds the image only when its pixel size changes, drawing
 * through drawBackdrop at the physical pixel scale. A change of canvas size or of display scale
 * therefore both force a redraw.
 */
#include "editor/panel/NimbraEditor.h"

#include "editor/widgets/DrawingHelpers.h"

void NimbraEditor::paintCanvas (juce::Graphics& g)
{
    // The backdrop is rendered at the physical pixel scale (canvas transform times display scale)
    // once per size, so each canvas paint is a single image draw.
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Example: a canvas 620 units wide on a 2x display gives w = 1240; jmax keeps a zero-size
    // canvas at one pixel so the Image can still be made.
    const int w = juce::jmax (1, juce::roundToInt ((float) canvas.getWidth() * s));
    const int h = juce::jmax (1, juce::roundToInt ((float) canvas.getHeight() * s));

    if (backdropImage.isNull() || backdropImage.getWidth() != w || backdropImage.getHeight() != h)
    {
        // An RGB image without alpha is enough, and it needs no clearing, because drawBackdrop
        // begins by filling the whole image opaquely.
        backdropImage = juce::Image (juce::Image::RGB, w, h, false);
        juce::Graphics ig (backdropImage);
        ig.addTransform (juce::AffineTransform::scale (s));
        drawBackdrop (ig);
    }

    g.setOpacity (1.0f);
    // Scaling by 1 / s maps the physical-pixel image back onto canvas units, so each image pixel
    // lands on one device pixel.
    g.drawImageTransformed (backdropImage, juce::AffineTransform::scale (1.0f / s));
}

void NimbraEditor::drawBackdrop (juce::Graphics& g)
{
    const int w = canvas.getWidth(), h = canvas.getHeight();
    const float fw = (float) w, fh = (float) h;

    g.fillAll (juce::Colour (0xff0a0a0c));
    g.saveState();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1f2127), 620.0f, 80.0f,
                                             juce::Colour (0xff0a0a0c), 1220.0f, 1100.0f, true));
    g.fillRoundedRectangle (0.0f, 0.0f, fw, fh, 9.0f);

    // Dot grid every 8 units, only where the clip lets it show.
    const auto clip = g.getClipBounds();
    g.setColour (juce::Colour (0x06ffffff));
    // Starts at the clip's top rounded down to a multiple of 8, which keeps the dots on the same
    // grid whatever the clip, and never above y = 64, below the 56-unit header; e.g. a clip top of
    // 70 gives 70 - 6 = 64.
    for (int y = juce::jmax (64, clip.getY() - juce::negativeAwareModulo (clip.getY(), 8));
         y < juce::jmin (h - 3, clip.getBottom()); y += 8)
        for (int x = juce::jmax (8, clip.getX() - juce::negativeAwareModulo (clip.getX(), 8));
             x < juce::jmin (w - 8, clip.getRight()); x += 8)
            g.fillEllipse ((float) x, (float) y, 1.0f, 1.0f);

    g.setColour (juce::Colour (0xff17181c));
    g.fillRect (0, 0, w, 56);

    g.setColour (juce::Colour (0xff303237));
    if (w > 0)
        g.drawHorizontalLine (55, 0.0f, fw);
    g.drawRoundedRectangle (0.5f, 0.5f, fw - 1.0f, fh - 1.0f, 9.0f, 1.0f);

    g.setColour (juce::Colour (0xffe4e7ec));
    g.setFont (boldFont (24.0f));
    g.drawText ("QUILLMAR", juce::Rectangle<int> (28, 10, 144, 34), juce::Justification::centredLeft, true);

    drawCentredText (g, "v0.1.0 / 64-bit", { 185, 14, 220, 28 }, 13.0f, juce::Colour (0xffb8b8b8));

    const juce::Point<float> screws[] = { { 14.0f, 64.0f }, { fw - 14.0f, 64.0f },
                                          { 14.0f, fh - 12.0f }, { fw - 14.0f, fh - 12.0f } };
    for (auto c : screws)
    {
        g.setColour (juce::Colour (0xff282b2f));
        g.fillEllipse (c.x - 5.0f, c.y - 5.0f, 10.0f, 10.0f);
        g.setColour (juce::Colour (0xff0e1012));
        g.drawLine (c.x - 3.0f, c.y - 2.0f, c.x + 3.0f, c.y + 2.0f, 2.0f);
    }

    // Every entry of sections must already exist (buildPanel) before the first paint; the origin
    // shift lets each frame paint in its own coordinates, and the scoped state undoes it before
    // the next section.
    for (auto& section : sections)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (section->getPosition());
        section->paintBackground (g);
    }

    // Pairs with the saveState above, leaving the Graphics as it came in.
    g.restoreState();
}
