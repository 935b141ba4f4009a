#pragma once

// fastTanh over arrays, written once over xsimd batches and compiled once per instruction set
// (FastTanh.cpp, FastTanhAvx2.cpp; neither contracts into FMA). Each lane rounds exactly as the
// scalar function does, in double precision. Internal linkage, as in VoiceKernelImpl.h.

#include "engine/FastTanh.h"

#include <xsimd/xsimd.hpp>

namespace
{
namespace tanhLanes
{
    template <class Doubles>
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

    /** Four floats at a time: widened to double in two halves (SSE2) or at once (AVX2). */
    inline __attribute__ ((always_inline)) __m128 magnitudeOfFour (__m128 x) noexcept
    {
#if defined(__AVX2__)
        using Doubles = xsimd::batch<double, xsimd::avx2>;
        return _mm256_cvtpd_ps (magnitudeOf (Doubles (_mm256_cvtps_pd (x))));
#else
        using Doubles = xsimd::batch<double, xsimd::sse2>;
        const __m128 low = _mm_cvtpd_ps (magnitudeOf (Doubles (_mm_cvtps_pd (x))));
        const __m128 high = _mm_cvtpd_ps (magnitudeOf (Doubles (_mm_cvtps_pd (_mm_movehl_ps (x, x)))));
        return _mm_movelh_ps (low, high);
#endif
    }

    /** The float steps around it in plain intrinsics: an xsimd SSE2 batch here would instantiate
        its (shared, weak) member functions in the AVX2 file too, and the linker may keep either. */
    inline __attribute__ ((always_inline)) void fourAt (const float* in, float* out, float gain) noexcept
    {
        const __m128 x = _mm_mul_ps (_mm_loadu_ps (in), _mm_set1_ps (gain));
        const __m128 magnitude = magnitudeOfFour (x);
        const __m128 negative = _mm_cmplt_ps (x, _mm_setzero_ps());
        const __m128 y = _mm_xor_ps (magnitude, _mm_and_ps (negative, _mm_set1_ps (-0.0f))); // x < 0 ? -m : m
        _mm_storeu_ps (out, _mm_div_ps (y, _mm_set1_ps (gain)));
    }

    void fastTanhInto (const float* in, float* out, int n, float gain) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            fourAt (in + i, out + i, gain);

        // The last few through the lanes as well, padded: calling the inline scalar fastTanh here
        // would compile a second, AVX2 copy of it in the AVX2 file, and the linker may keep either.
        if (i < n)
        {
            float tail[4] {};
            for (int j = 0; i + j < n; ++j)
                tail[j] = in[i + j];
            fourAt (tail, tail, gain);
            for (int j = 0; i + j < n; ++j)
                out[i + j] = tail[j];
        }
    }
} // namespace tanhLanes
} // namespace
