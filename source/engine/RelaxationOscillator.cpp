#include "engine/RelaxationOscillator.h"

#include <cmath>

float RelaxationOscillator::approach (float start, float target, float k, float b, float t) noexcept
{
    if (k <= 0.0f)
        return start + b * t;

    return start - expm1f (-k * t) * ((target - start) + b / k);
}

float RelaxationOscillator::advance (float k, float b) noexcept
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
