#pragma once

// The voice stage written once over xsimd batches and compiled once per instruction set (one
// translation unit each, see VoiceKernelSse2.cpp and VoiceKernelAvx2.cpp). Everything here has
// internal linkage so that no function compiled for AVX2 can stand in for its SSE2 twin at link
// time. The arithmetic follows the scalar voice model operation for operation, in the same order,
// and the kernel files are built without floating-point contraction: the lanes then differ from
// the scalar model only where a vector expm1, log or power replaces the library's.

#include "engine/VoiceKernel.h"

#include <xsimd/xsimd.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{
namespace lanes
{
    // float <-> double for the saturator and the envelope power, which run in double.
    inline void widen (xsimd::batch<float, xsimd::sse2> v, xsimd::batch<double, xsimd::sse2>& lo,
                       xsimd::batch<double, xsimd::sse2>& hi) noexcept
    {
        lo = _mm_cvtps_pd (v);
        hi = _mm_cvtps_pd (_mm_movehl_ps (v, v));
    }

    inline xsimd::batch<float, xsimd::sse2> narrow (xsimd::batch<double, xsimd::sse2> lo,
                                                    xsimd::batch<double, xsimd::sse2> hi) noexcept
    {
        return _mm_movelh_ps (_mm_cvtpd_ps (lo), _mm_cvtpd_ps (hi));
    }

#if defined(__AVX2__) && defined(__FMA__)
    using Avx2 = xsimd::fma3<xsimd::avx2>;

    inline void widen (xsimd::batch<float, Avx2> v, xsimd::batch<double, Avx2>& lo,
                       xsimd::batch<double, Avx2>& hi) noexcept
    {
        lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (v));
        hi = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
    }

    inline xsimd::batch<float, Avx2> narrow (xsimd::batch<double, Avx2> lo, xsimd::batch<double, Avx2> hi) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (lo)), _mm256_cvtpd_ps (hi), 1);
    }
#endif

    template <class A> using Floats = xsimd::batch<float, A>;
    template <class A> using Doubles = xsimd::batch<double, A>;

    /** x < lo ? lo : (x > hi ? hi : x), as the scalar model clamps (NaN passes). */
    template <class A>
    inline Floats<A> clampTo (Floats<A> x, Floats<A> lo, Floats<A> hi) noexcept
    {
        return xsimd::select (x < lo, lo, xsimd::select (x > hi, hi, x));
    }

    /** a < b ? b : a, which is std::max (a, b). */
    template <class A>
    inline Floats<A> maxOf (Floats<A> a, Floats<A> b) noexcept
    {
        return xsimd::select (a < b, b, a);
    }

    /** The engine's saturator, lane by lane: the same double-precision Padé and double-angle
        steps as the scalar fastTanh, so the lanes match it bit for bit. */
    template <class A>
    inline Doubles<A> tanhHalfPade (Doubles<A> a) noexcept
    {
        using D = Doubles<A>;
        const D h = a * D (0.5);
        const D q = h * h;
        const D n = h * (((q + D (378.0)) * q + D (17325.0)) * q + D (135135.0));
        const D d = ((D (28.0) * q + D (3150.0)) * q + D (62370.0)) * q + D (135135.0);
        const D t = D (2.0) * n * d / (d * d + n * n);
        return xsimd::select (t > D (1.0), D (1.0), xsimd::select (a >= D (9.0), D (1.0), t));
    }

    template <class A>
    inline Floats<A> fastTanh (Floats<A> x) noexcept
    {
        Doubles<A> lo, hi;
        widen (x, lo, hi);
        const Floats<A> magnitude = narrow (tanhHalfPade<A> (xsimd::abs (lo)), tanhHalfPade<A> (xsimd::abs (hi)));
        return xsimd::select (x < Floats<A> (0.0f), -magnitude, magnitude);
    }

    /** x^1.6 for the envelope, rounded once to float from a double result that is good to about
        1e-9, so within an ulp of the exact power. x = 2^e m is split in float (m in [0.707, 1.414));
        log2 m and 2^f run in double with short series; 0 and values below the normal floats give 0. */
    template <class A>
    inline Floats<A> envelopeCurve (Floats<A> x) noexcept
    {
        using F = Floats<A>;
        using I = xsimd::batch<int32_t, A>;
        using D = Doubles<A>;

        constexpr int32_t oneBits = 0x3f800000, rootHalfBits = 0x3f3504f3; // 1 and sqrt(1/2)
        const I shifted = xsimd::bitwise_cast<I> (x) + I (oneBits - rootHalfBits);
        const F e = xsimd::to_float ((shifted >> 23) - I (127));
        const F m = xsimd::bitwise_cast<F> ((shifted & I (0x007fffff)) + I (rootHalfBits));

        D mLo, mHi, eLo, eHi;
        widen (m, mLo, mHi);
        widen (e, eLo, eHi);

        // z = 1.6 log2 x, with log2 m = (2 / ln 2) atanh s, s = (m - 1) / (m + 1), |s| < 0.172.
        const auto scaledLog = [] (D mantissa, D exponent)
        {
            const D s = (mantissa - D (1.0)) / (mantissa + D (1.0));
            const D s2 = s * s;
            const D series = D (2.8853900817779268) + s2 * (D (0.9617966939259757) + s2 * (D (0.5770780163555853)
                             + s2 * (D (0.41219858311113244) + s2 * (D (0.3205988979753252) + s2 * D (0.2623081892525388)))));
            return D (static_cast<double> (1.6f)) * (exponent + s * series);
        };
        const D zLo = scaledLog (mLo, eLo), zHi = scaledLog (mHi, eHi);

        // 2^z = 2^n 2^f with n = round (z) (picked in float, exact as an integer) and |f| <= 0.5.
        const F magic (12582912.0f); // 1.5 * 2^23: adding and subtracting it rounds to an integer
        const F n = (narrow (zLo, zHi) + magic) - magic;
        D nLo, nHi;
        widen (n, nLo, nHi);
        const auto exp2Fraction = [] (D f)
        {
            return D (1.0) + f * (D (0.6931471805599453) + f * (D (0.2402265069591007) + f * (D (0.055504108664821576)
                   + f * (D (0.009618129107628477) + f * (D (0.0013333558146428441) + f * (D (0.00015403530393381606)
                   + f * (D (1.5252733804059838e-05) + f * D (1.3215486790144305e-06))))))));
        };
        const F fraction = narrow (exp2Fraction (zLo - nLo), exp2Fraction (zHi - nHi));

        // Two exact power-of-two steps keep every n down to -202 within the float exponents.
        const I whole = xsimd::to_int (n);
        const I half = whole >> 1;
        const auto powerOfTwo = [] (I k) { return xsimd::bitwise_cast<F> ((k + I (127)) << 23); };
        const F result = fraction * powerOfTwo (half) * powerOfTwo (whole - half);

        const F smallestNormal (std::numeric_limits<float>::min());
        return xsimd::select (x >= smallestNormal, result,
                              xsimd::select (x >= F (0.0f), F (0.0f), F (std::numeric_limits<float>::quiet_NaN())));
    }

    /** sin theta for theta in -pi/2..pi/2: Taylor series up to theta^11. */
    template <class A>
    inline Floats<A> taylorSine (Floats<A> t) noexcept
    {
        using F = Floats<A>;
        const F t2 = t * t;
        return t * (F (1.0f) + t2 * (F (-0.16666667f) + t2 * (F (0.008333334f) + t2 * (F (-0.0001984127f)
                    + t2 * (F (2.7557319e-6f) - t2 / F (39916800.0f))))));
    }

    /** Value after time t of dx/dt = k (target - x) + b, starting at start. */
    template <class A>
    inline Floats<A> approach (Floats<A> start, Floats<A> target, Floats<A> k, Floats<A> b, Floats<A> t) noexcept
    {
        using F = Floats<A>;
        const F relaxed = start - xsimd::expm1 (-k * t) * ((target - start) + b / k);
        return xsimd::select (k <= F (0.0f), start + b * t, relaxed);
    }

    /** One sample of eight relaxation oscillators with at most one threshold crossing each; the
        time to the crossing (and its logarithm) is worked out only when some lane crossed. */
    template <class A>
    inline Floats<A> advance (Floats<A>& value, Floats<A>& charging, Floats<A> k, Floats<A> b, Floats<A> step) noexcept
    {
        using F = Floats<A>;
        const F zero (0.0f);
        const auto isCharging = charging > F (0.5f);
        const F target = charging;
        F x = approach<A> (value, target, k, b, step);

        const F threshold = xsimd::select (isCharging, F (0.59f), F (0.39f));
        const auto crossed = (isCharging && x >= threshold) || (! isCharging && x <= threshold);

        if (xsimd::any (crossed))
        {
            const F g = b / k + target;
            const F r = (threshold - g) / (value - g);
            const F tauRelaxed = xsimd::select (r > zero, -xsimd::log (r) / k, zero);
            const F tauLinear = xsimd::select (b != zero, (threshold - value) / b, zero);
            F tau = xsimd::select (k > zero, tauRelaxed, tauLinear);
            tau = xsimd::select (! (tau > zero), zero, xsimd::select (tau > step, step, tau));

            const F flipped = F (1.0f) - charging;
            const F after = approach<A> (threshold, flipped, k, b, step - tau);
            x = xsimd::select (crossed, after, x);
            charging = xsimd::select (crossed, flipped, charging);
        }

        value = clampTo<A> (x, F (-0.3f), F (1.3f));
        return value;
    }

    template <class A>
    void voiceStage (VoiceLanes& v, const VoiceInputs& in) noexcept
    {
        using F = Floats<A>;
        const F zero (0.0f), one (1.0f);
        const F rate (v.rate), step (v.step), vibAmount (in.vibratoAmount);

        for (std::size_t i = 0; i < (std::size_t) VoiceLanes::count; i += F::size)
        {
            const F s = F::load_aligned (in.sensor + i);

            // Vibrato: a Taylor sine, -1 at phase 0 and +1 at 0.5.
            F phase = F::load_aligned (v.vibratoPhase + i) + F::load_aligned (v.vibratoIncrement + i);
            phase = xsimd::select (phase >= one, phase - one, phase);
            const F theta = (one - F (4.0f) * xsimd::abs (phase - F (0.5f))) * F (1.5707964f);
            const F vib = clampTo<A> (taylorSine<A> (theta), F (-1.0f), one);
            phase.store_aligned (v.vibratoPhase + i);
            vib.store_aligned (v.vibratoValue + i);

            const F f = F::load_aligned (in.tune + i);

            // Pressure, hold and the envelope's Euler step.
            const F pressed = clampTo<A> (maxOf<A> (s, F::load_aligned (in.midiPressure + i)), zero, one);
            const F pressure = xsimd::select (F::load_aligned (in.latched + i) > F (0.5f), one, pressed);
            const F h = clampTo<A> (F::load_aligned (in.hold + i), zero, one);
            const F m = maxOf<A> (h, pressure);
            const F decay = xsimd::select (F::load_aligned (in.fast + i) > F (0.5f),
                                           F::load_aligned (v.fastDecay + i), F::load_aligned (v.slowDecay + i));
            const F u = F::load_aligned (v.envelope + i);
            const F m2 = m * m;
            const F pull = h - u;
            const F next = u + (F (4.0f) * (pressure * pressure) * (one - u) - decay * u
                                + F (2.0f) * xsimd::select (pull < zero, zero, pull) + (decay + F (0.025f)) * (m2 * m2)) / rate;
            const F envelope = clampTo<A> (next, zero, one);
            envelope.store_aligned (v.envelope + i);

            // Oscillator.
            const F oscRate = ((one + F (0.015f) * envelope) * (f * F::load_aligned (in.pitch + i)))
                              * (one + vibAmount * vib) * F (0.8112776f);
            F value = F::load_aligned (v.value + i);
            F charging = F::load_aligned (v.charging + i);
            advance<A> (value, charging, oscRate, F::load_aligned (in.modInput + i), step);
            value.store_aligned (v.value + i);
            charging.store_aligned (v.charging + i);

            // Shaping.
            const F w = (value - F (0.48999998f)) * F (10.000001f);
            w.store_aligned (v.wave + i);
            const F y = fastTanh<A> (w * F::load_aligned (in.sharp + i));
            const F shaped = (y + F (0.1f) * y * y) * envelopeCurve<A> (envelope) * F (1.5f);
            (fastTanh<A> (shaped) / F (1.5f)).store_aligned (v.output + i);
        }
    }

    template <class A, Floats<A> (*Fn) (Floats<A>) noexcept>
    void overArray (const float* in, float* out, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; i += Floats<A>::size)
            Fn (Floats<A>::load_unaligned (in + i)).store_unaligned (out + i);
    }

    template <class A> inline Floats<A> expm1Of (Floats<A> x) noexcept { return xsimd::expm1 (x); }
    template <class A> inline Floats<A> logOf (Floats<A> x) noexcept { return xsimd::log (x); }

    template <class A>
    VoiceKernel makeKernel (const char* name) noexcept
    {
        return { name, &voiceStage<A>, &overArray<A, &expm1Of<A>>, &overArray<A, &logOf<A>>,
                 &overArray<A, &envelopeCurve<A>>, &overArray<A, &fastTanh<A>> };
    }
} // namespace lanes
} // namespace
