#pragma once

#include <cmath>

/** A tanh saturator cheap enough for the per-sample paths.

    Works in double: a Padé approximant of tanh(|x|/2), widened with the
    double-angle rule tanh a = 2u / (1 + u^2). The result never exceeds 1 in
    magnitude, and from |x| >= 9 on it is exactly +-1. */
inline float fastTanh (float x) noexcept
{
    const double a = std::abs (static_cast<double> (x));

    if (a >= 9.0)
        return x < 0.0f ? -1.0f : 1.0f;

    const double h = a * 0.5;
    const double q = h * h;
    const double n = h * (((q + 378.0) * q + 17325.0) * q + 135135.0);
    const double d = ((28.0 * q + 3150.0) * q + 62370.0) * q + 135135.0;
    double t = 2.0 * n * d / (d * d + n * n);

    if (t > 1.0)
        t = 1.0;

    const auto result = static_cast<float> (t);
    return x < 0.0f ? -result : result;
}

/** Fills out[i] = fastTanh (gain * in[i]) / gain for i < n, bit for bit as the scalar function
    above (and its float product and quotient) computes it, a vector of lanes at a time. For the
    delay lines' writes, which wait in small batches. */
using FastTanhArray = void (*) (const float* in, float* out, int n, float gain) noexcept;

namespace FastTanhArrays
{
/** Two double lanes (SSE2): runs on every x86-64 CPU. */
FastTanhArray baseline() noexcept;

/** The build that goes with the voice stage VoiceKernels::chosen() picks: four double lanes
    (AVX2) where that is the AVX2 one. */
FastTanhArray chosen() noexcept;
} // namespace FastTanhArrays
