#pragma once

#include <cstddef>
#include <type_traits>

/** True when none of the values is a NaN or an infinity, for the engine's once-per-block checks of
    its feedback state: x - x is 0 for every finite x and NaN otherwise, so the sum of the
    differences is 0 exactly when all are finite, with no branch per value. */
template <typename... Values>
inline bool allFinite (Values... values) noexcept
{
    static_assert ((std::is_floating_point_v<Values> && ...), "an array goes through allFiniteIn");
    return ((values - values) + ... + 0.0f) == 0.0f;
}

/** The same over the first count values of an array. A name of its own, so that a pointer and a
    count can never be taken for two values by the variadic form. */
inline bool allFiniteIn (const float* values, int count) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
        sum += values[i] - values[i];
    return sum == 0.0f;
}
