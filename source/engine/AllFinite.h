#pragma once

#include <cstddef>

/** True when none of the values is a NaN or an infinity, for the engine's once-per-block checks of
    its feedback state: x - x is 0 for every finite x and NaN otherwise, so the sum of the
    differences is 0 exactly when all are finite, with no branch per value. */
template <typename... Values>
inline bool allFinite (Values... values) noexcept
{
    return ((values - values) + ... + 0.0f) == 0.0f;
}

/** The same over the first count values of an array. */
inline bool allFinite (const float* values, int count) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
        sum += values[i] - values[i];
    return sum == 0.0f;
}
