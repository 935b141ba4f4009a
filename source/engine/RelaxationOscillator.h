#pragma once

#include <cmath>

/** The oscillator behind every voice and both LFOs: a value that relaxes
    exponentially towards 1 while charging and towards 0 while discharging,
    flipping direction at 0.59 (going up) and 0.39 (going down).

    With no drive one cycle lasts about 0.8112776 / k seconds, so callers drive
    it with k = oscillatorRatePerHz * f to run it at f Hz. The drive b adds a
    constant slope, which is how the voices are frequency modulated. */
struct RelaxationOscillator
{
    /** k that makes one undriven cycle last 1/f seconds, per Hz of f. */
    static constexpr float oscillatorRatePerHz = 0.8112776f;
    static constexpr float upperThreshold = 0.59f;
    static constexpr float lowerThreshold = 0.39f;
    static constexpr float minValue = -0.3f;
    static constexpr float maxValue = 1.3f;

    float value = 0.5f;
    float step = 0.0f;   // seconds per sample, 1 / R
    bool charging = true;

    /** Value after time t of dx/dt = k (target - x) + b, starting at start. */
    static float approach (float start, float target, float k, float b, float t) noexcept;

    /** Advances one sample with rate k (1/s) and drive b (1/s); handles at most
        one threshold crossing and returns the new value. */
    float advance (float k, float b) noexcept;

    /** The value mapped so that the thresholds 0.39 and 0.59 become -1 and +1. */
    float normalised() const noexcept { return (value - 0.48999998f) * 10.000001f; }
};

// Defined here so the voice loop can inline them: ten of these run every oversampled sample.

inline float RelaxationOscillator::approach (float start, float target, float k, float b, float t) noexcept
{
    if (k <= 0.0f)
        return start + b * t;

    return start - expm1f (-k * t) * ((target - start) + b / k);
}

inline float RelaxationOscillator::advance (float k, float b) noexcept
{
    const float target = charging ? 1.0f : 0.0f;
    float x = approach (value, target, k, b, step);

    const float threshold = charging ? upperThreshold : lowerThreshold;
    const bool crossed = charging ? (x >= threshold) : (x <= threshold);

    if (crossed)
    {
        // Time from the start of the sample to the crossing, so the rest of the
        // sample is spent moving the new way: keeps the period exact between
        // sample boundaries.
        float tau = 0.0f;

        if (k > 0.0f)
        {
            const float g = b / k + target;
            const float r = (threshold - g) / (value - g);
            tau = r > 0.0f ? -logf (r) / k : 0.0f;
        }
        else if (b != 0.0f)
        {
            tau = (threshold - value) / b;
        }

        if (! (tau > 0.0f))
            tau = 0.0f;
        else if (tau > step)
            tau = step;

        charging = ! charging;
        x = approach (threshold, charging ? 1.0f : 0.0f, k, b, step - tau);
    }

    if (x < minValue)
        x = minValue;
    else if (x > maxValue)
        x = maxValue;

    value = x;
    return value;
}
