#pragma once

#include <cmath>

/** The output's soft limiter: transparent up to 0.8, then a tanh knee that
    approaches +-1 without reaching it. Uses the library tanhf; it runs only
    on the rare samples above 0.8. */
inline float softLimit (float x) noexcept
{
    constexpr float knee = 0.8f;
    constexpr float headroom = 0.19999999f; // 1 - 0.8 in float, so the knee tops out just below 1

    const float a = std::abs (x);
    if (a <= knee)
        return x;

    // In float, 0.8 + 0.19999999 * tanhf(...) rounds to exactly 1 once tanhf is within an ulp of
    // 1 (from about 2.4 on), so the knee is capped at the largest float below 1.
    constexpr float belowOne = 0.99999994f;
    float limited = knee + headroom * tanhf ((a - knee) / headroom);
    if (limited > belowOne)
        limited = belowOne;
    return x < 0.0f ? -limited : limited;
}
