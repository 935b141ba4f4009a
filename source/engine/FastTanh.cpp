#include "engine/FastTanh.h"

#include <xsimd/xsimd.hpp>

// Plain SSE2, no FMA in this build: every lane rounds exactly as the scalar fastTanh does.
namespace
{
using Doubles = xsimd::batch<double, xsimd::sse2>;
using Floats = xsimd::batch<float, xsimd::sse2>;

inline __attribute__ ((always_inline)) Doubles magnitudeOf (Doubles x) noexcept
{
    const Doubles a = xsimd::abs (x);
    const Doubles h = a * Doubles (0.5);
    const Doubles q = h * h;
    const Doubles n = h * (((q + Doubles (378.0)) * q + Doubles (17325.0)) * q + Doubles (135135.0));
    const Doubles d = ((Doubles (28.0) * q + Doubles (3150.0)) * q + Doubles (62370.0)) * q + Doubles (135135.0);
    const Doubles t = Doubles (2.0) * n * d / (d * d + n * n);
    return xsimd::select (a >= Doubles (9.0), Doubles (1.0), xsimd::select (t > Doubles (1.0), Doubles (1.0), t));
}
} // namespace

void fastTanhInto (const float* in, float* out, int n, float gain) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Floats x = Floats::load_unaligned (in + i) * Floats (gain);
        const __m128 low = _mm_cvtpd_ps (magnitudeOf (Doubles (_mm_cvtps_pd (x))));
        const __m128 high = _mm_cvtpd_ps (magnitudeOf (Doubles (_mm_cvtps_pd (_mm_movehl_ps (x, x)))));
        const Floats magnitude (_mm_movelh_ps (low, high));
        const Floats y = xsimd::select (x < Floats (0.0f), -magnitude, magnitude);
        (y / Floats (gain)).store_unaligned (out + i);
    }

    for (; i < n; ++i)
        out[i] = fastTanh (gain * in[i]) / gain;
}
