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

    /** advance (k, 0), for the LFOs. Their k t stays far below 1/32, where a short series gives
        e^x - 1 within an ulp of expm1f at a fraction of its cost; larger steps still use expm1f. */
    float advanceUndriven (float k) noexcept { return advanceUndriven (k, expm1Small (-k * step)); }

    /** advanceUndriven (k), given stepFactor = expm1Small (-k step): a caller whose k rarely
        moves can keep the factor. */
    float advanceUndriven (float k, float stepFactor) noexcept;

    /** e^x - 1: the series up to x^5 for |x| < 1/32 (its first omitted term is below 1e-10 of
        the result), else expm1f. */
    static float expm1Small (float x) noexcept
    {
        if (! (x > -0.03125f && x < 0.03125f))
            return expm1f (x);
        return x + (x * x) * (0.5f + x * (0.16666667f + x * (0.041666668f + x * 0.008333334f)));
    }

    /** A crossing time kept within the sample: 0 for NaN or negative, at most step. */
    float withinStep (float tau) const noexcept
    {
        if (! (tau > 0.0f))
            return 0.0f;
        return tau > step ? step : tau;
    }

    /** Stores x clamped to minValue..maxValue as the new value and returns it. */
    float settle (float x) noexcept
    {
        if (x < minValue)
            x = minValue;
        else if (x > maxValue)
            x = maxValue;

        value = x;
        return value;
    }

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

[[gnu::always_inline]] inline float RelaxationOscillator::advanceUndriven (float k, float stepFactor) noexcept
{
    // advance's steps with b = 0 (so b / k = 0 and g = target) and the series for expm1f.
    const float target = charging ? 1.0f : 0.0f;
    float x = k <= 0.0f ? value : value - stepFactor * (target - value);

    const float threshold = charging ? upperThreshold : lowerThreshold;
    if (charging ? (x >= threshold) : (x <= threshold))
    {
        float tau = 0.0f;
        if (k > 0.0f)
        {
            const float r = (threshold - target) / (value - target);
            tau = r > 0.0f ? -logf (r) / k : 0.0f;
        }

        tau = withinStep (tau);

        charging = ! charging;
        const float flipped = charging ? 1.0f : 0.0f;
        x = k <= 0.0f ? threshold : threshold - expm1Small (-k * (step - tau)) * (flipped - threshold);
    }

    return settle (x);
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

        tau = withinStep (tau);

        charging = ! charging;
        x = approach (threshold, charging ? 1.0f : 0.0f, k, b, step - tau);
    }

    return settle (x);
}
