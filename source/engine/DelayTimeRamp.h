#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

/** A host moves a parameter once per block. Reaching each new delay time within the smoother's
    2 ms would turn a slow sweep into one jump of the read position per block, a click at the block
    rate; ramping over the whole block draws a continuous line instead. Short blocks keep 2 ms.

    Call at the start of each block: when s has a new target since the last call (noted in
    rampedTarget) and is ramping, its ramp is restarted from where it is, over
    max (shortestSteps, blockSteps) samples. A jump after a reset stays a jump. */
inline void stretchDelayTimeRamp (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& s,
                                  float& rampedTarget, int shortestSteps, int blockSteps) noexcept
{
    const float target = s.getTargetValue();
    if (target == rampedTarget)
        return;

    rampedTarget = target;
    if (! s.isSmoothing())
        return;

    const float current = s.getCurrentValue();
    s.reset (std::max (shortestSteps, blockSteps)); // sets the ramp length, but also jumps to the target...
    s.setCurrentAndTargetValue (current);
    s.setTargetValue (target); // ...so start again from where the ramp was
}

/** The two delay times' ramps: the targets they were last stretched for. */
struct DelayTimeRamps
{
    float rampedTargets[2] { -1.0f, -1.0f };

    void reset() noexcept { rampedTargets[0] = rampedTargets[1] = -1.0f; }

    /** At a block's start: each time's new ramp runs over at least blockSteps samples, and never
        under shortestSeconds at the oversampled rate (see stretchDelayTimeRamp). */
    void stretch (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& time1,
                  juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& time2,
                  double shortestSeconds, double oversampledRate, int blockSteps) noexcept
    {
        const int shortest = juce::roundToInt (shortestSeconds * oversampledRate);
        stretchDelayTimeRamp (time1, rampedTargets[0], shortest, blockSteps);
        stretchDelayTimeRamp (time2, rampedTargets[1], shortest, blockSteps);
    }
};
