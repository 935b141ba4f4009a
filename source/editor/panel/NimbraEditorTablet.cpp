// The tablet layout: the same panel flowed onto a design 1366 units wide and at least 900 high,
// scaled to the editor's width inside a vertically scrolling viewport. Every control is placed
// again from its desktop design rectangle ("designBounds"), so the layout keeps no state of its own.

#include "editor/panel/NimbraEditor.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
    constexpr int tabletWidth = 1366;
    constexpr int minTabletHeight = 900;

    juce::Rectangle<int> readDesignBounds (const juce::var& property)
    {
        juce::StringArray tokens;
        tokens.addTokens (property.toString().trimStart(), ",; \t\r\n", {});
        tokens.removeEmptyStrings();   // a run of separators ("10, 20") parts two numbers, not three
        auto number = [&tokens] (int i) { return i < tokens.size() ? parseLeadingInt (tokens[i]) : 0; };
        return { number (0), number (1), number (2), number (3) };
    }
}

std::array<juce::Rectangle<int>, NimbraEditor::numSections> computeTabletSections (int height)
{
    // Of every 124 units of extra height, 4 go to each of the five gaps, 24 to the top row, 12 to
    // the cross-modulation row, 24 to the voices and 30 to the pads; the bottom row takes the rest.
    const int e = juce::jmax (0, height - minTabletHeight);
    const int g = 8 + 4 * e / 124;
    const int t = 184 + 24 * e / 124;
    const int c = 128 + 12 * e / 124;
    const int v = 256 + 24 * e / 124;
    const int p = 154 + 30 * e / 124;
    const int y1 = 56 + g, y2 = y1 + t + g, y3 = y2 + c + g, y4 = y3 + v + g, y5 = y4 + p + g;

    return { {
        { 1012, y1, 338, t }, { 448, y1, 552, t }, { 16, y1, 420, t },
        { 16, y2, 1334, c },
        { 16, y3, 320, v }, { 354, y3, 320, v }, { 692, y3, 320, v }, { 1030, y3, 320, v },
        { 16, y4, 1334, p },
        { 16, y5, 1334, height - y5 - 16 },
        { 0, 0, tabletWidth, 56 },
    } };
}

int parseLeadingInt (const juce::String& text)
{
    // Read as atoi reads (its own white space, a sign, digits), but through strtol clamped to the
    // int range: atoi leaves a number too large for int undefined.
    const long value = std::strtol (text.trimStart().toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit ((long) std::numeric_limits<int>::min(), (long) std::numeric_limits<int>::max(), value);
}

void NimbraEditor::layoutTablet()
{
    const int w = getWidth(), h = getHeight();
    tabletViewport.setBounds (0, 0, w, h);

    float s = (float) w / (float) tabletWidth;
    const bool scroll = s * (float) minTabletHeight > (float) h;
    const int thickness = tabletViewport.getScrollBarThickness();
    int designH = minTabletHeight;
    if (scroll)
        s = juce::jmax (0.1f, (float) (w - thickness) / (float) tabletWidth);
    else
    {
        s = juce::jmax (0.1f, s);
        designH = juce::jmax (minTabletHeight, (int) ((float) h / s));
    }

    tabletViewport.setScrollBarsShown (scroll, false);
    canvas.setTransform ({});
    canvas.setBounds (0, 0, tabletWidth, designH);

    const auto rects = computeTabletSections (designH);
    for (int i = 0; i < numSections; ++i)
    {
        auto* section = sections[i].get();
        if (section == nullptr)
            continue;
        section->setBounds (rects[(size_t) i]);
        // Each control scales from its section's desktop design size.
        const float sx = (float) section->getWidth() / (float) panel::sections[i].bounds.getWidth();
        const float sy = (float) section->getHeight() / (float) panel::sections[i].bounds.getHeight();

        for (auto* child : section->getChildren())
        {
            auto& props = child->getProperties();
            const auto design = readDesignBounds (props["designBounds"]);
            child->setBounds (juce::roundToInt ((float) design.getX() * sx), juce::roundToInt ((float) design.getY() * sy),
                              juce::roundToInt ((float) design.getWidth() * sx), juce::roundToInt ((float) design.getHeight() * sy));

            if (props.contains ("designDiameter"))
            {
                // Knob faces never grow past their design size, and keep a 20-unit minimum.
                const int diameter = juce::jmin (juce::jmax (child->getHeight() - 40, 20), (int) props["designDiameter"]);
                props.set ("diameter", diameter);
            }
        }
    }

    canvas.setTransform (juce::AffineTransform::scale (s));

    if (scroll)
        viewportContent.setSize (w - thickness, (int) std::ceil ((float) minTabletHeight * s));
    else
    {
        viewportContent.setSize (w, h);
        tabletViewport.setViewPosition (0, 0);
    }
}
