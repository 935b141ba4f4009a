/*
 * Draws a ring buffer of the last 30 values as a polyline on a dark screen with scan lines and a
 * centre cross. push writes at writeIndex and then advances it, so writeIndex always names the
 * oldest value, and paint starts there to put the oldest value at the left and the newest at the
 * right. idleFrames counts pushes in a row that barely changed, so a flat trace stops repainting
 * until it moves again. restart resets the buffer, the index and that count together.
 */
#include "editor/widgets/SignalDisplay.h"

#include "editor/widgets/DrawingHelpers.h"

#include <cmath>

namespace
{
    constexpr float traceScale = 0.38f;   // a full-scale value reaches 38 % of the plot height
}

SignalDisplay::SignalDisplay()
{
    // -1 matches lastValue's start, so the first paint shows a flat line at the lowest point, 0.38
    // × ph below the centre.
    history.fill (-1.0f);
    setTooltip ("Live Hyper LFO voice output. Approximately 3 seconds of history, sampled at the editor "
                "refresh rate. Fast LFOs may alias in this display.");
    setInterceptsMouseClicks (true, false);
    setWantsKeyboardFocus (false);
}

void SignalDisplay::fillHistory (float v)
{
    history.fill (v);
}

void SignalDisplay::restart (float v)
{
    fillHistory (v);
    lastValue = v;
    writeIndex = 0;
    idleFrames = 0;
    repaint();
}

void SignalDisplay::push (float v)
{
    // idleFrames is capped at 31, and repaints happen only at 30 or below, so the 31st flat push
    // in a row is the first one skipped. Each value is compared with the one before it, so a drift
    // below 0.001 per tick also counts as idle.
    idleFrames = std::abs (v - lastValue) < 0.001f ? juce::jmin (idleFrames + 1, 31) : 0;
    lastValue = v;
    history[writeIndex] = v;
    writeIndex = (writeIndex + 1) % historySize;
    if (idleFrames <= 30)
        repaint();
}

void SignalDisplay::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    const float w4 = (float) juce::jmax (width - 4, 0), h4 = (float) juce::jmax (height - 4, 0);

    const juce::Rectangle<float> screen (2.0f, 2.0f, w4, h4);
    g.setColour (juce::Colour (0xff06110b));
    g.fillRoundedRectangle (screen, 4.0f);
    g.setColour (juce::Colour (0x4038e89f));
    g.drawRoundedRectangle (screen, 4.0f, 1.5f);

    if (width - 5 > 5)
    {
        g.setColour (juce::Colour (0x4c000000));
        // The scan lines are drawn every 3 px inside the screen.
        for (int y = 6; y < height - 6; y += 3)
            g.drawHorizontalLine (y, 5.0f, (float) (width - 5));
    }

    // The plot sits 8 px inside the screen, 10 px from the component's edge.
    const float pw = juce::jmax (w4 - 16.0f, 0.0f), ph = juce::jmax (h4 - 16.0f, 0.0f);
    const float centreY = 10.0f + ph / 2.0f;

    g.setColour (juce::Colour (0x1f38e89f));
    if (pw > 0.0f)
        g.drawHorizontalLine (juce::roundToInt (centreY), 10.0f, 10.0f + pw);
    if (ph > 0.0f)
        g.drawVerticalLine (juce::roundToInt (10.0f + pw / 2.0f), 10.0f, 10.0f + ph);

    trace.clear();
    for (size_t i = 0; i < historySize; ++i)
    {
        const float x = 10.0f + (float) i * pw / (float) (historySize - 1);
        // Reading from writeIndex gives the oldest value first. A value of 1 rises 0.38 × ph above
        // the centre, so with ph = 100 a value of 0.5 sits 19 px above it.
        const float y = centreY - ph * history[(writeIndex + i) % historySize] * traceScale;
        if (i == 0)
            trace.startNewSubPath (x, y);
        else
            trace.lineTo (x, y);
    }

    const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
    g.setColour (juce::Colour (0x1f38e89f));
    // Two wide, faint strokes under the thin green one give the trace its glow.
    g.strokePath (trace, juce::PathStrokeType (7.0f, curved));
    g.strokePath (trace, juce::PathStrokeType (4.0f, curved));
    g.setColour (NimbraColours::green);
    g.strokePath (trace, juce::PathStrokeType (1.5f, curved));
}
