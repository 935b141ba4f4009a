#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The HYPER LFO section's small oscilloscope: the last 30 LFO output values on a scan-line
    screen. The editor's 100 ms refresh pushes one value per tick. Message thread only. */
class SignalDisplay : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    SignalDisplay();

    /** Sets every history value to v; the caller resets writeIndex, lastValue and idleFrames. */
    void fillHistory (float v);

    /** Starts the trace afresh, flat at v (the chart has just been switched on), and repaints. */
    void restart (float v);

    /** Appends the newest value v (one per refresh tick). A trace that stays flat (changes below
        0.001) is repainted on its first 30 unchanged ticks, then left alone until it moves. */
    void push (float v);

    void paint (juce::Graphics&) override;

    static constexpr size_t historySize = 30;

    const std::array<float, historySize>& getHistory() const noexcept { return history; }
    float getLastValue() const noexcept { return lastValue; }
    size_t getWriteIndex() const noexcept { return writeIndex; }

private:
    std::array<float, historySize> history;   // LFO output samples in -1..1
    float lastValue = -1.0f;                   // last sample pushed
    int idleFrames = 0;                        // refreshes in a row with a change below 0.001
    size_t writeIndex = 0;                     // slot of the next (and the oldest) sample
    juce::Path trace;   // kept between paints so that repainting reuses its storage

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignalDisplay)
};
