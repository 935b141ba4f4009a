#include "editor/widgets/SignalDisplay.h"

#include <gtest/gtest.h>

namespace
{
    // The row where the opaque trace crosses the middle column.
    int traceRowAtCentre (SignalDisplay& display)
    {
        const auto image = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
        const int x = display.getWidth() / 2 + 3;   // beside the vertical crosshair
        int best = -1, bestGreen = -1;
        for (int y = 10; y < image.getHeight() - 10; ++y)   // the plot area, inside the screen's rim
        {
            const int green = image.getPixelAt (x, y).getGreen();
            if (green > bestGreen)
            {
                bestGreen = green;
                best = y;
            }
        }
        return best;
    }
}

TEST (SignalDisplay, FlatTraceSitsAt38PercentBelowTheCentre)
{
    SignalDisplay display;
    display.setSize (200, 100);   // plot 180 x 80 from (10, 10): centre line y 50

    EXPECT_EQ (display.getWriteIndex(), 0u);
    EXPECT_EQ (display.getLastValue(), -1.0f);
    EXPECT_EQ (traceRowAtCentre (display), 80);   // 50 + 0.38 * 80 = 80.4

    display.fillHistory (0.0f);
    const int row = traceRowAtCentre (display);
    EXPECT_TRUE (row == 49 || row == 50) << row;

    display.fillHistory (1.0f);
    EXPECT_EQ (traceRowAtCentre (display), 19);   // 50 - 30.4
}

TEST (SignalDisplay, TraceRunsOldestFirstFromTheWriteIndex)
{
    SignalDisplay display;
    display.setSize (300, 100);
    // The newest sample sits just before the write index; a spike pushed last is drawn at the right end.
    display.restart (-1.0f);
    for (int i = 0; i < 4; ++i)
        display.push (-1.0f);
    display.push (1.0f);
    ASSERT_EQ (display.getWriteIndex(), 5u);

    const auto image = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
    EXPECT_GT (image.getPixelAt (10 + 280 - 1, 20).getGreen(), 150);   // right end high
    EXPECT_LT (image.getPixelAt (12, 20).getGreen(), 60);             // left end still low
}
