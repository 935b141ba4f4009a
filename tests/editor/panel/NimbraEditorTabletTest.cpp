// The tablet layout: the section table, the "designBounds" reader, and the whole re-layout of a
// real editor built with the tablet layout.

#include "editor/panel/NimbraEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Checks the editor's tablet layout in three steps. computeTabletSections turns a design height
// into eleven section rectangles on a 1366-wide design. parseLeadingInt reads integers the way
// designBounds texts are read. A fixture then builds a real editor in tablet layout, resizes it,
// and inspects the viewport, its content, the scaled canvas, every section and every section
// child. layoutFingerprint turns all of those bounds into one text, so whole layouts can be
// compared across sizes, repeated layouts and LFO chart switches.
TEST (TabletSections, RowsFollowTheExtraHeightRule)
{
    using R = juce::Rectangle<int>;
    // One design height with the eleven rectangles expected for it, in section index order; index
    // 10 is the header band at the top, 56 high across the full 1366.
    struct Row { int height; std::array<R, NimbraEditor::numSections> expected; };
    // At 900 the gap is 64 − 56 = 8: the top row ends at 248 and the next starts at 256, on down
    // to the last row, whose foot 818 + 66 = 884 is 900 − 16. At 949 the gap is 9 and the same
    // chain ends at 933.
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
    // Exact rectangles for each tabled height; the streamed text names the height that failed.
    for (const auto& row : rows)
        EXPECT_EQ (computeTabletSections (row.height), row.expected) << "height " << row.height;

    // Whatever the height, the rows stack with their gaps and the bottom row ends 16 above the foot.
    for (int height = 900; height <= 4000; ++height)
    {
        // Every height from 900 to 4000 must keep the stacking rules, not only the tabled ones.
        const auto r = computeTabletSections (height);
        // The gap is read back from the first row's top below the 56-high header, so the checks
        // hold for whatever gap the rule picks at this height.
        const int gap = r[0].getY() - 56;
        ASSERT_EQ (r[9].getBottom(), height - 16) << height;
        // Rows stack in the order 0, 3, 4, 8, 9, each one gap below the previous; sections 1, 2
        // and 5 to 7 share their row's top, as the table shows.
        ASSERT_EQ (r[3].getY(), r[0].getBottom() + gap) << height;
        ASSERT_EQ (r[4].getY(), r[3].getBottom() + gap) << height;
        ASSERT_EQ (r[8].getY(), r[4].getBottom() + gap) << height;
        ASSERT_EQ (r[9].getY(), r[8].getBottom() + gap) << height;
        // The bottom row never shrinks below the 66 it has at 900.
        ASSERT_GE (r[9].getHeight(), 66) << height;
    }
}

// parseLeadingInt skips leading whitespace and takes one optional sign. It reads decimal digits up
// to the first other character and gives 0 when no digit follows. So "0x1F" stops at the x, "- 5"
// and "--5" give 0, and a value beyond the int range saturates at that limit.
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

//==================================================================================================
struct TabletTag;

// Specialising the access template on this file's own tag gives these tests direct reach to the
// editor's tablet viewport, its content, canvas and sections, and its layout and refresh methods.
template <>
struct NimbraEditorTestAccess<TabletTag>
{
    static juce::Viewport& viewport (NimbraEditor& e)   { return e.tabletViewport; }
    static juce::Component& content (NimbraEditor& e)   { return e.viewportContent; }
    static juce::Component& canvas (NimbraEditor& e)    { return e.canvas; }
    static SectionFrame& section (NimbraEditor& e, int i) { return *e.sections[i]; }
    static void layout (NimbraEditor& e)                { e.layoutTablet(); }
    static void refresh (NimbraEditor& e)               { e.refreshFromProcessor(); }
};

namespace
{
    using Access = NimbraEditorTestAccess<TabletTag>;

    // processor is declared before editor, so it is built first and destroyed last; the editor
    // refers to it and must not outlive it.
    struct TabletEditorTest : public ::testing::Test
    {
        NimbraProcessor processor { juce::PluginHostType::UnknownHost, {} };
        NimbraEditor editor { processor, NimbraEditor::Layout::tablet };

        // Sections by index, the same order computeTabletSections uses.
        SectionFrame& section (int i) { return Access::section (editor, i); }

        // Searches only the direct children of each section. When no ID matches, it records a
        // failure without stopping the test and returns the editor itself, so callers still get a
        // reference and their later checks fail visibly.
        juce::Component& controlWithID (const juce::String& id)
        {
            for (int i = 0; i < NimbraEditor::numSections; ++i)
                for (auto* child : section (i).getChildren())
                    if (child->getComponentID() == id)
                        return *child;
            ADD_FAILURE() << "no control " << id;
            return editor;
        }

        /** Everything the layout sets, as one text: viewport, content, canvas, sections, controls. */
        juce::String layoutFingerprint() { return layoutFingerprint (editor); }

        // One line per component: its bounds and its "diameter" property (empty text when absent).
        // A further line holds the canvas's x scale and whether the vertical bar shows. Two
        // editors with equal texts therefore match in everything the tablet layout sets.
        static juce::String layoutFingerprint (NimbraEditor& editor)
        {
            juce::String text;
            auto add = [&text] (juce::Component& c) {
                text << c.getBounds().toString() << " " << c.getProperties()["diameter"].toString() << "\n";
            };
            add (Access::viewport (editor));
            add (Access::content (editor));
            add (Access::canvas (editor));
            text << Access::canvas (editor).getTransform().mat00 << " "
                 << (Access::viewport (editor).isVerticalScrollBarShown() ? "bar" : "nobar") << "\n";
            // Sections go in index order, each followed by its children in child order, so a
            // reordering also changes the text.
            for (int i = 0; i < NimbraEditor::numSections; ++i)
            {
                add (Access::section (editor, i));
                for (auto* child : Access::section (editor, i).getChildren())
                    add (*child);
            }
            return text;
        }
    };
}

// The rows fit a design height of the window height × 1366 / width rounded down, never below 900:
// 820 × 1366 / 1180 = 949.3 gives 949, and 1280 × 1366 / 800 = 2185.6 gives 2185. At 1600 x 600
// that would be 512, so the design stays 900, which is taller than the window. A vertical bar then
// appears, the scale becomes (1600 − bar) / 1366, and the content takes the scaled height rounded
// up.
TEST_F (TabletEditorTest, WindowSizesGiveTheirScaleDesignHeightAndScrollBar)
{
    // The bar's thickness comes from the viewport, because the scrolling row's scale and content
    // width depend on it.
    const int t = Access::viewport (editor).getScrollBarThickness();
    struct Row { int w, h; bool scroll; float scale; int designHeight; int contentW, contentH; };
    const Row rows[] = {
        { 1366, 900, false, 1.0f, 900, 1366, 900 },
        { 1180, 820, false, 1180.0f / 1366.0f, 949, 1180, 820 },
        { 1600, 600, true, (1600.0f - (float) t) / 1366.0f, 900, 1600 - t, (int) std::ceil (900.0f * (1600.0f - (float) t) / 1366.0f) },
        { 800, 1280, false, 800.0f / 1366.0f, 2185, 800, 1280 },
    };

    // The first size is the editor's own.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1180, 820));
    for (const auto& row : rows)
    {
        // setSize alone must run the whole re-layout; no explicit layout call follows.
        editor.setSize (row.w, row.h);
        const auto where = juce::String (row.w) + " x " + juce::String (row.h);
        EXPECT_EQ (Access::viewport (editor).getBounds(), juce::Rectangle<int> (0, 0, row.w, row.h)) << where;
        EXPECT_EQ (Access::viewport (editor).isVerticalScrollBarShown(), row.scroll) << where;
        EXPECT_FALSE (Access::viewport (editor).isHorizontalScrollBarShown()) << where;
        EXPECT_FLOAT_EQ (Access::canvas (editor).getTransform().mat00, row.scale) << where;
        EXPECT_FLOAT_EQ (Access::canvas (editor).getTransform().mat11, row.scale) << where;
        // The canvas keeps design units; only its transform scales it.
        EXPECT_EQ (Access::canvas (editor).getBounds(), juce::Rectangle<int> (0, 0, 1366, row.designHeight)) << where;
        EXPECT_EQ (Access::content (editor).getWidth(), row.contentW) << where;
        EXPECT_EQ (Access::content (editor).getHeight(), row.contentH) << where;
        const auto expected = computeTabletSections (row.designHeight);
        for (int i = 0; i < NimbraEditor::numSections; ++i)
            EXPECT_EQ (section (i).getBounds(), expected[(size_t) i]) << where << ", section " << i;
    }

    // Scrolling shows the whole design: the content reaches the scaled canvas's foot.
    editor.setSize (1600, 600);
    // With an 8-pixel bar, 900 × 1592 / 1366 = 1048.9 is rounded up to 1049.
    if (t == 8)
        EXPECT_EQ (Access::content (editor).getHeight(), 1049);
    else
        ADD_FAILURE() << "scroll-bar thickness " << t << ", the look-and-feel's is 8";
    auto& viewport = Access::viewport (editor);
    // A position far past the end is clamped to the last scroll position.
    viewport.setViewPosition (0, 100000);
    const auto canvasFoot = Access::canvas (editor).getBoundsInParent().getBottom();
    EXPECT_EQ (viewport.getViewPositionY() + viewport.getViewHeight(), Access::content (editor).getHeight());
    // Because the content height is the scaled canvas height rounded up, the canvas foot lies at
    // most one pixel above the content's end.
    EXPECT_LE (canvasFoot, Access::content (editor).getHeight());
    EXPECT_GE (canvasFoot, Access::content (editor).getHeight() - 1);

    // Back to a size without a bar: the view returns to the top.
    editor.setSize (1366, 900);
    // Once the bar is gone no stale scroll offset remains.
    EXPECT_EQ (viewport.getViewPositionY(), 0);
}

// A control's bounds scale per axis by its section's size over the section's design size, then
// round. At 1366 x 900: 13 × 338/284 = 15.5 gives 15, 38 × 0.92 = 34.96 gives 35, 88 × 1.19 =
// 104.7 gives 105, and 76 × 0.92 = 69.9 gives 70.
TEST_F (TabletEditorTest, ControlsScaleWithTheirSectionAndKnobsKeepTheDiameterRule)
{
    editor.setSize (1366, 900);
    // "DRIVE" sits at (13, 38, 88, 76) in its section; DISTORTION grows by 338/284 and 184/200.
    auto& drive = controlWithID ("distdrive");
    EXPECT_EQ (drive.getProperties()["designBounds"].toString(), "13 38 88 76");
    EXPECT_EQ (drive.getBounds(), juce::Rectangle<int> (15, 35, 105, 70));
    EXPECT_EQ ((int) drive.getProperties()["diameter"], 30) << "70 high: 70 - 40";

    // A knob's face: its height minus 40, at least 20, never above its design diameter.
    struct Row { const char* designBounds; int designDiameter; int height; int diameter; };
    // The last row shows the floor of 20 winning even over the control's own height of 9.
    const Row rows[] = {
        { "13 38 88 54", 38, 50, 20 },    // 54 x 0.92 = 49.68 -> 50 high: max (10, 20)
        { "13 38 88 109", 58, 100, 58 },  // 100 high: 60, capped at 58
        { "13 38 88 109", 70, 100, 60 },
        { "13 38 88 10", 38, 9, 20 },
    };
    for (const auto& row : rows)
    {
        // The layout re-reads both properties on every pass, so rewriting them and laying out
        // again is enough.
        drive.getProperties().set ("designBounds", row.designBounds);
        drive.getProperties().set ("designDiameter", row.designDiameter);
        Access::layout (editor);
        EXPECT_EQ (drive.getHeight(), row.height) << row.designBounds;
        EXPECT_EQ ((int) drive.getProperties()["diameter"], row.diameter) << row.designBounds << " / " << row.designDiameter;
    }
}

// Section 10 is the header: x and width scale by 1366/1240, while y and height stay as written.
TEST_F (TabletEditorTest, DesignBoundsTextsWithOddSeparatorsAndMissingNumbers)
{
    editor.setSize (1366, 900);
    // The header section: 1240 design units become 1366, the height stays 56.
    auto& header = section (10);
    // A local probe in the header is laid out like any other section child, from its own
    // designBounds text.
    juce::Component probe;
    header.addAndMakeVisible (probe);
    const float sx = 1366.0f / 1240.0f;
    auto scaled = [sx] (int x, int y, int w, int h) {
        return juce::Rectangle<int> (juce::roundToInt ((float) x * sx), y, juce::roundToInt ((float) w * sx), h);
    };

    struct Row { const char* text; juce::Rectangle<int> expected; };
    // Spaces, tabs, line breaks, commas and semicolons all separate numbers, and a run of them
    // counts as one. Each token is read by the leading-integer rule, so "abc" gives 0 and "7x"
    // gives 7. Missing numbers are 0, and a fifth number is ignored.
    const Row rows[] = {
        { "100 20 30 40", scaled (100, 20, 30, 40) },
        { "100,20;30\t40", scaled (100, 20, 30, 40) },
        { "\r\n  100 ;, 20\n\n30,,;40  ", scaled (100, 20, 30, 40) },
        { "100 20", scaled (100, 20, 0, 0) },
        { "", {} },
        { "abc 5 7x 9", scaled (0, 5, 7, 9) },
        { "-12 +4 30 40 99", scaled (-12, 4, 30, 40) },
    };
    for (const auto& row : rows)
    {
        probe.getProperties().set ("designBounds", row.text);
        Access::layout (editor);
        EXPECT_EQ (probe.getBounds(), row.expected) << "\"" << row.text << "\"";
    }

    // A child without the property at all is placed at the origin, empty.
    probe.getProperties().remove ("designBounds");
    Access::layout (editor);
    EXPECT_EQ (probe.getBounds(), juce::Rectangle<int>());
    // The probe is detached before it goes out of scope, so the header keeps only its own
    // children.
    header.removeChildComponent (&probe);
}

// A size's layout must depend neither on how often layout runs nor on the size before it; 320 x
// 240 is smaller than any size tested elsewhere.
TEST_F (TabletEditorTest, RepeatedLayoutsGiveTheSameResult)
{
    for (const auto& [w, h] : { std::pair<int, int> { 1180, 820 }, { 1600, 600 }, { 800, 1280 }, { 320, 240 } })
    {
        editor.setSize (w, h);
        const auto first = layoutFingerprint();
        Access::layout (editor);
        Access::layout (editor);
        EXPECT_EQ (layoutFingerprint(), first) << w << " x " << h;

        // Through another size and back.
        editor.setSize (1366, 2000);
        // A detour through a much taller design must leave nothing behind once the size returns.
        editor.setSize (w, h);
        EXPECT_EQ (layoutFingerprint(), first) << w << " x " << h << " after another size";
    }
}

// Switching the LFO chart moves the rate knobs to their other design rectangles; the tablet lays the
// whole panel out again at once, just as an editor opened with the chart in that state is laid out.
TEST_F (TabletEditorTest, SwitchingTheLfoChartLaysThePanelOutAgain)
{
    editor.setSize (1180, 820);
    for (const bool chart : { true, false })
    {
        // The current tooltip preference is passed back unchanged, so only the chart setting
        // moves.
        processor.setUiPreferences (processor.tooltipsEnabled.load(), chart);
        // One refresh must pick up the new chart setting and lay the panel out again.
        Access::refresh (editor);

        // The reference is a fresh editor built while the processor already holds the new setting;
        // its setSize lays it out.
        NimbraEditor opened { processor, NimbraEditor::Layout::tablet };
        opened.setSize (1180, 820);
        EXPECT_EQ (layoutFingerprint(), layoutFingerprint (opened)) << (chart ? "chart on" : "chart off");
    }
}
