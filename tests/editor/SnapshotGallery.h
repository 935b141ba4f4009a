/*
 * Renders components offscreen into named image tiles and lays them out on one contact sheet with
 * a caption above each tile, for writing as PNG files. A Gallery collects tiles through add or
 * addImage. contactSheet then places the tiles in rows, and write saves any image.
 */
#pragma once

#include "editor/widgets/DrawingHelpers.h"
#include "editor/widgets/NimbraLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

// PNG snapshots of offscreen components under <build>/snapshots/, and contact sheets of them.
namespace editortest
{
    inline juce::File snapshotFolder()
    {
        // The test program lives in <build>/tests/.
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
            .getParentDirectory().getParentDirectory().getChildFile ("snapshots");
    }

    struct Gallery
    {
        std::vector<std::pair<juce::String, juce::Image>> tiles;

        /** The component as painted over the panel colour, the way the editor shows it. */
        void add (const juce::String& name, juce::Component& c, juce::Colour background = NimbraColours::panel)
        {
            // The image starts cleared to transparent, and the background colour is filled over
            // all of it before the snapshot is drawn on top.
            juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
            {
                juce::Graphics g (image);
                g.fillAll (background);
                g.drawImageAt (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), 0, 0);
            }
            tiles.emplace_back (name, image);
        }

        void addImage (const juce::String& name, const juce::Image& image) { tiles.emplace_back (name, image); }

        static bool write (const juce::Image& image, const juce::File& file)
        {
            // JUCE's FileOutputStream appends to an existing file, so the old file is deleted
            // first to keep stale bytes from following the new image.
            file.deleteFile();
            juce::FileOutputStream out (file);
            if (! out.openedOk())   // the PNG writer reports success even without a file
                return false;
            return juce::PNGImageFormat().writeImageToStream (image, out);
        }

        juce::Image contactSheet() const
        {
            // Tiles fill rows left to right. Each tile takes at least 90 pixels so that its
            // caption fits. For example, three 600-wide tiles go at x = 10 and x = 620; the third
            // would end at 1840, past 1800, so it wraps to x = 10 one row down.
            constexpr int maxWidth = 1800, gap = 10, caption = 16;
            int x = gap, y = gap, rowHeight = 0, sheetWidth = 0;
            std::vector<juce::Point<int>> positions;
            std::vector<juce::Image> shown;   // the large about panel at half size
            for (const auto& [name, original] : tiles)
            {
                const auto image = original.getWidth() > 700
                                     ? original.rescaled (original.getWidth() / 2, original.getHeight() / 2)
                                     : original;
                shown.push_back (image);
                const int w = juce::jmax (image.getWidth(), 90);
                // The x > gap test keeps a tile that starts a row on that row, so a tile wider
                // than maxWidth still gets a place and does not wrap forever.
                if (x + w + gap > maxWidth && x > gap)
                {
                    x = gap;
                    y += rowHeight + caption + gap;
                    rowHeight = 0;
                }
                positions.emplace_back (x, y);
                x += w + gap;
                rowHeight = juce::jmax (rowHeight, image.getHeight());
                sheetWidth = juce::jmax (sheetWidth, x);
            }

            // Height is the last row's top plus its tallest image, the caption strip and the
            // bottom gap. Width is the furthest right edge reached, including its trailing gap.
            juce::Image sheet (juce::Image::ARGB, sheetWidth, y + rowHeight + caption + gap, true);
            juce::Graphics g (sheet);
            g.fillAll (juce::Colour (0xff0b0c0e));
            for (size_t i = 0; i < tiles.size(); ++i)
            {
                const auto p = positions[i];
                // Each image sits below its caption strip. The caption is centred over the tile's
                // width, with 90 pixels at the least.
                g.drawImageAt (shown[i], p.x, p.y + caption);
                drawCentredText (g, tiles[i].first, { p.x, p.y, juce::jmax (shown[i].getWidth(), 90), caption },
                                 10.0f, juce::Colour (0xff8a8f98));
            }
            return sheet;
        }
    };
}
