// The tablet layout: the section table, the "designBounds" reader, and the whole re-layout of a
// real editor built with the tablet layout.

#include "editor/panel/NimbraEditor.h"

#include <gtest/gtest.h>

#include <limits>

TEST (TabletSections, RowsFollowTheExtraHeightRule)
{
    using R = juce::Rectangle<int>;
    struct Row { int height; std::array<R, NimbraEditor::numSections> expected; };
    const Row rows[] = {
        { 900, { { R (1012, 64, 338, 184), R (448, 64, 552, 184), R (16, 64, 420, 184), R (16, 256, 1334, 128),
                   R (16, 392, 320, 256), R (354, 392, 320, 256), R (692, 392, 320, 256), R (1030, 392, 320, 256),
                   R (16, 656, 1334, 154), R (16, 818, 1334, 66), R (0, 0, 1366, 56) } } },
        // The editor's first size, 1180 x 820.
        { 949, { { R (1012, 65, 338, 193), R (448, 65, 552, 193), R (16, 65, 420, 193), R (16, 267, 1334, 132),
                   R (16, 408, 320, 265), R (354, 408, 320, 265), R (692, 408, 320, 265), R (1030, 408, 320, 265),
                   R (16, 682, 1334, 165), R (16, 856, 1334, 77), R (0, 0, 1366, 56) } } },
        // 800 x 1280: e = 1285, g 49, t 432, c 252, v 504, p 464.
        { 2185, { { R (1012, 105, 338, 432), R (448, 105, 552, 432), R (16, 105, 420, 432), R (16, 586, 1334, 252),
                    R (16, 887, 320, 504), R (354, 887, 320, 504), R (692, 887, 320, 504), R (1030, 887, 320, 504),
                    R (16, 1440, 1334, 464), R (16, 1953, 1334, 216), R (0, 0, 1366, 56) } } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (computeTabletSections (row.height), row.expected) << "height " << row.height;

    // Whatever the height, the rows stack with their gaps and the bottom row ends 16 above the foot.
    for (int height = 900; height <= 4000; ++height)
    {
        const auto r = computeTabletSections (height);
        const int gap = r[0].getY() - 56;
        ASSERT_EQ (r[9].getBottom(), height - 16) << height;
        ASSERT_EQ (r[3].getY(), r[0].getBottom() + gap) << height;
        ASSERT_EQ (r[4].getY(), r[3].getBottom() + gap) << height;
        ASSERT_EQ (r[8].getY(), r[4].getBottom() + gap) << height;
        ASSERT_EQ (r[9].getY(), r[8].getBottom() + gap) << height;
        ASSERT_GE (r[9].getHeight(), 66) << height;
    }
}

TEST (TabletSections, LeadingIntegersReadLikeAtoi)
{
    struct Row { const char* text; int expected; };
    const Row rows[] = {
        { "42", 42 }, { "  \t\n17", 17 }, { "-8", -8 }, { "+13", 13 }, { "12abc", 12 }, { "7 9", 7 },
        { "", 0 }, { "abc", 0 }, { "- 5", 0 }, { "--5", 0 }, { "0x1F", 0 }, { "007", 7 },
        { "99999999999", std::numeric_limits<int>::max() }, { "-99999999999", std::numeric_limits<int>::min() },
    };
    for (const auto& row : rows)
        EXPECT_EQ (parseLeadingInt (row.text), row.expected) << "\"" << row.text << "\"";
}
