#pragma once

// The voice stage written once over xsimd batches and compiled once per instruction set (one
// translation unit each, see VoiceKernelSse2.cpp and VoiceKernelAvx2.cpp). Everything here has
// internal linkage so that no function compiled for AVX2 can stand in for its SSE2 twin at link
// time. The arithmetic follows the scalar voice model step by step, all in float lanes: short
// polynomials stand in for the library's expm1 and power and for the saturator's double-precision
// formula, each within a couple of ulps of the double-precision value (tests/engine/VoiceKernelTest.cpp
// measures every one of them); tests/oracle holds the engine to the scalar model's sound.

#include "engine/VoiceKernel.h"

#include <xsimd/xsimd.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__GNUC__)
    #define QUILLMAR_LANES_INLINE inline __attribute__ ((always_inline))
#else
    #define QUILLMAR_LANES_INLINE inline
#endif

namespace
{
namespace lanes
{
#if defined(__AVX2__) && defined(__FMA__)
    using Avx2 = xsimd::fma3<xsimd::avx2>;
#endif

    template <class A> using Floats = xsimd::batch<float, A>;
    template <class A> using Ints = xsimd::batch<int32_t, A>;

    /** An input the engine writes in the sample loop four lanes at a time (VoiceInputs::setPairs
        and setQuads): read in the same four-lane pieces, so that each read is served straight from
        the pending store. One eight-lane read of two such stores would wait until both reach the
        cache. The reads are volatile so that the compiler cannot merge them into one. */
    QUILLMAR_LANES_INLINE Floats<xsimd::sse2> loadWritten (const float* p, xsimd::sse2) noexcept
    {
        return *reinterpret_cast<const volatile __m128*> (p);
    }

#if defined(__AVX2__) && defined(__FMA__)
    QUILLMAR_LANES_INLINE Floats<Avx2> loadWritten (const float* p, Avx2) noexcept
    {
        const __m128 low = *reinterpret_cast<const volatile __m128*> (p);
        const __m128 high = *reinterpret_cast<const volatile __m128*> (p + 4);
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
    }
#endif

    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> loadWritten (const float* p) noexcept
    {
        return loadWritten (p, A {});
    }

    /** a b + c: one rounding where the build has FMA, two on SSE2. */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> mulAdd (Floats<A> a, Floats<A> b, Floats<A> c) noexcept
    {
        return xsimd::fma (a, b, c);
    }

    // maxps (a, b) is a > b ? a : b and minps (a, b) is a < b ? a : b, the second operand whenever
    // one is NaN: with the operands in this order they are the model's comparisons exactly.

    /** x < lo ? lo : (x > hi ? hi : x), as the scalar model clamps (NaN passes). */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> clampTo (Floats<A> x, Floats<A> lo, Floats<A> hi) noexcept
    {
        return xsimd::max (lo, xsimd::min (hi, x));
    }

    /** a < b ? b : a, which is std::max (a, b). */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> maxOf (Floats<A> a, Floats<A> b) noexcept
    {
        return xsimd::max (b, a);
    }

    /** The engine's saturator (FastTanh.h) in float lanes. With h = |x|/2, q = h^2 and the Padé
        pair n = h N(q), d = D(q), the model's value is t = 2nd / (d^2 + n^2). Both forms below are
        that value rewritten so that float rounding stays small: below |x| = 1 as
        t = |x| - |x| q (d E + N^2) / (d^2 + n^2) with d - N = q E, a small correction to |x|;
        above as t = 1 - (d - n)^2 / (d^2 + n^2), a small correction to 1 that never lets t pass 1.
        One division serves both; from |x| >= 9 on the result is exactly +-1, as in the model.
        The cubics take p = x^2 = 4q (their coefficients scaled by powers of 4, exactly) and are
        evaluated in two halves, which keeps the chain from x to the division short. */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> fastTanh (Floats<A> x) noexcept
    {
        using F = Floats<A>;
        const F signBit (-0.0f);
        const F p = x * x;
        const F p2 = p * p;
        const F a = xsimd::abs (x);
        // N = q^3 + 378 q^2 + 17325 q + 135135, D = 28 q^3 + 3150 q^2 + 62370 q + 135135,
        // E = 27 q^2 + 2772 q + 45045.
        const F bigN = mulAdd<A> (mulAdd<A> (F (1.0f / 64.0f), p, F (23.625f)), p2, mulAdd<A> (F (4331.25f), p, F (135135.0f)));
        const F d = mulAdd<A> (mulAdd<A> (F (0.4375f), p, F (196.875f)), p2, mulAdd<A> (F (15592.5f), p, F (135135.0f)));
        const F e = mulAdd<A> (F (1.6875f), p2, mulAdd<A> (F (693.0f), p, F (45045.0f)));
        const F quarterP = p * F (0.25f); // q
        const F denominator = mulAdd<A> (quarterP * bigN, bigN, d * d); // d^2 + n^2

        const auto small = a < F (1.0f);
        const F fromSmall = (a * quarterP) * mulAdd<A> (d, e, bigN * bigN);
        // d - n; below |x| = 2 (h < 1) as q E + N (1 - h), free of the cancellation in d - n.
        const F h = a * F (0.5f);
        const F gap = xsimd::select (h < F (1.0f), mulAdd<A> (quarterP, e, bigN * (F (1.0f) - h)), d - h * bigN);
        const F correction = xsimd::select (small, fromSmall, gap * gap) / denominator;
        const F t = xsimd::select (small, a, F (1.0f)) - correction;

        const F magnitude = xsimd::select (a >= F (9.0f), F (1.0f), t);
        return magnitude | (x & signBit);
    }

    /** x^1.6 (1.6 as a float) for the envelope, x in 0..1. x = 2^e m with m in [0.707, 1.414);
        1.6 log2 m = s P(s^2) with s = (m - 1) / (m + 1), |s| <= 0.1716; z = 1.6 (e + log2 m) is
        split into n = round (z) and |f| <= 0.5 without rounding 1.6 e (1.6 is taken as an exact
        15-bit high part plus its remainder), and 2^z = 2^n 2^f. 0 and values below the normal
        floats give 0, 1 gives 1 exactly. */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> envelopeCurve (Floats<A> x) noexcept
    {
        using F = Floats<A>;
        using I = Ints<A>;

        constexpr int32_t oneBits = 0x3f800000, rootHalfBits = 0x3f3504f3; // 1 and sqrt(1/2)
        const I shifted = xsimd::bitwise_cast<I> (x) + I (oneBits - rootHalfBits);
        const F e = xsimd::to_float ((shifted >> 23) - I (127));
        const F m = xsimd::bitwise_cast<F> ((shifted & I (0x007fffff)) + I (rootHalfBits));

        // P (w) = 1.6 (2 / ln 2) atanh (sqrt w) / sqrt w, fitted at Chebyshev nodes on w in
        // [0, 0.02944]: relative error 1.4e-8. Its leading coefficient is a float pair, so that the
        // main term s P(0) carries a single rounding.
        const F s = (m - F (1.0f)) / (m + F (1.0f));
        const F s2 = s * s;
        const F leading (4.61662436f);
        const F tail = mulAdd<A> (mulAdd<A> (mulAdd<A> (F (0.690751553f), s2, F (0.922744215f)), s2, F (1.5388782f)),
                                  s2, F (-1.55678421e-7f));

        // 1.6f = 26214 / 16384 + 2.44379044e-5: the high part times any e down to -127 is exact.
        const F powerHigh (1.5999755859375f), powerLow (2.44379044e-5f);
        const F whole = powerHigh * e;
        const F magic (12582912.0f); // 1.5 * 2^23: adding and subtracting it rounds to an integer
        const F rounded = (mulAdd<A> (s, leading, whole) + magic) - magic;
        const F f = mulAdd<A> (s, leading, whole - rounded) + mulAdd<A> (powerLow, e, s * tail);

        // 2^f = 1 + f Q(f) for |f| <= 0.5001 (degree 7, fitted at Chebyshev nodes): relative error
        // 3.2e-9. Q in pairs joined by f^2 and f^4, for a shorter chain; 1 + f Q rounds once.
        const F f2 = f * f;
        const F q01 = mulAdd<A> (F (0.240226507f), f, F (0.693147182f));
        const F q23 = mulAdd<A> (F (0.00961802527f), f, F (0.0555041097f));
        const F q45 = mulAdd<A> (F (0.000154697555f), f, F (0.00133334787f));
        const F q6 = mulAdd<A> (f2, F (1.53037217e-05f), q45);
        const F fraction = mulAdd<A> (f, mulAdd<A> (f2 * f2, q6, mulAdd<A> (f2, q23, q01)), F (1.0f));

        // Two exact power-of-two steps keep every n down to -202 within the float exponents.
        const I wholePower = xsimd::to_int (rounded);
        const I half = wholePower >> 1;
        const auto powerOfTwo = [] (I k) { return xsimd::bitwise_cast<F> ((k + I (127)) << 23); };
        const F result = fraction * powerOfTwo (half) * powerOfTwo (wholePower - half);

        const F smallestNormal (std::numeric_limits<float>::min());
        return xsimd::select (x >= smallestNormal, result,
                              xsimd::select (x >= F (0.0f), F (0.0f), F (std::numeric_limits<float>::quiet_NaN())));
    }

    /** expm1 x and (expm1 x) / x together (the second is 1 at 0). The oscillator's steps give
        |x| <= 0.034, where a short series is exact to float; should any lane fall outside
        |x| <= 1/16, the library's expm1 and a division take over for the whole vector. */
    template <class A>
    struct Relaxation
    {
        Floats<A> expm1;
        Floats<A> ratio;
    };

    template <class A>
    QUILLMAR_LANES_INLINE Relaxation<A> relaxation (Floats<A> x) noexcept
    {
        using F = Floats<A>;
        if (xsimd::any (xsimd::abs (x) > F (0.0625f)))
        {
            const F e = xsimd::expm1 (x);
            return { e, xsimd::select (x == F (0.0f), F (1.0f), e / x) };
        }

        // expm1 x = x + x^2 (1/2 + x/6 + x^2/24 + x^3/120): the next term is below 2^-29 of x.
        const F x2 = x * x;
        const F tail = mulAdd<A> (x2, mulAdd<A> (F (1.0f / 120.0f), x, F (1.0f / 24.0f)), mulAdd<A> (F (1.0f / 6.0f), x, F (0.5f)));
        return { mulAdd<A> (x2, tail, x), mulAdd<A> (x, tail, F (1.0f)) };
    }

    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> expm1Of (Floats<A> x) noexcept
    {
        return relaxation<A> (x).expm1;
    }

    /** sin theta for theta in -pi/2..pi/2: the model's Taylor series up to theta^11, its terms
        taken in pairs joined by theta^4 and theta^8 (the vibrato feeds the oscillator's rate, so
        its chain should be short). */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> taylorSine (Floats<A> t) noexcept
    {
        using F = Floats<A>;
        const F t2 = t * t;
        const F t4 = t2 * t2;
        const F c01 = mulAdd<A> (F (-0.16666667f), t2, F (1.0f));
        const F c23 = mulAdd<A> (F (-0.0001984127f), t2, F (0.008333334f));
        const F c45 = mulAdd<A> (F (-1.0f / 39916800.0f), t2, F (2.7557319e-6f));
        return t * mulAdd<A> (t4, mulAdd<A> (t4, c45, c23), c01);
    }

    /** Value after time t of dx/dt = k (target - x) + b, starting at start, given kt = -k t:
        start - expm1 (-k t) (target - start + b / k), with the b / k term written as
        b t (expm1 (-k t) / (-k t)) so that no division is needed. */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> approach (Floats<A> start, Floats<A> target, Floats<A> k, Floats<A> b, Floats<A> t,
                                              const Relaxation<A>& r) noexcept
    {
        using F = Floats<A>;
        const F relaxed = mulAdd<A> (-r.expm1, target - start, mulAdd<A> (b * t, r.ratio, start));
        // A branch rather than a blend: no sounding voice has k <= 0, and a predicted branch keeps
        // the value's chain from waiting for the rate (which waits for the envelope).
        if (xsimd::any (k <= F (0.0f)))
            return xsimd::select (k <= F (0.0f), start + b * t, relaxed);
        return relaxed;
    }

    /** One sample of eight relaxation oscillators with at most one threshold crossing each; the
        time to the crossing (and its logarithm) is worked out only when some lane crossed.
        overStep is relaxation (-k step), worked out by the caller. */
    template <class A>
    QUILLMAR_LANES_INLINE void advance (Floats<A>& value, Floats<A>& charging, Floats<A> k, const Relaxation<A>& overStep,
                                        Floats<A> b, Floats<A> step) noexcept
    {
        using F = Floats<A>;
        const F zero (0.0f);
        const auto isCharging = charging > F (0.5f);
        const F target = charging;
        F x = approach<A> (value, target, k, b, step, overStep);

        const F threshold = xsimd::select (isCharging, F (0.59f), F (0.39f));
        // At or past the threshold in the direction of travel (charging is exactly 0 or 1).
        const auto crossed = (x - threshold) * (charging + charging - F (1.0f)) >= zero;

        if (xsimd::any (crossed))
        {
            const F g = b / k + target;
            const F r = (threshold - g) / (value - g);
            const F tauRelaxed = xsimd::select (r > zero, -xsimd::log (r) / k, zero);
            const F tauLinear = xsimd::select (b != zero, (threshold - value) / b, zero);
            F tau = xsimd::select (k > zero, tauRelaxed, tauLinear);
            tau = xsimd::select (! (tau > zero), zero, xsimd::select (tau > step, step, tau));

            const F flipped = F (1.0f) - charging;
            const F rest = step - tau;
            const F after = approach<A> (threshold, flipped, k, b, rest, relaxation<A> (-k * rest));
            x = xsimd::select (crossed, after, x);
            charging = xsimd::select (crossed, flipped, charging);
        }

        value = clampTo<A> (x, F (-0.3f), F (1.3f));
    }

    /** True when every lane of a holds the same bits as the row at key (so +0 and -0 differ, and
        a NaN matches only itself). */
    template <class A>
    QUILLMAR_LANES_INLINE bool sameBits (Floats<A> a, const float* key) noexcept
    {
        using I = Ints<A>;
        return xsimd::all (xsimd::bitwise_cast<I> (a) == I::load_aligned (reinterpret_cast<const int32_t*> (key)));
    }

    /** 1.5 envelope^1.6, reused while no lane's envelope has moved. */
    template <class A>
    QUILLMAR_LANES_INLINE Floats<A> envelopeGain (Floats<A> envelope, VoiceLanes::Reused& reused, std::size_t i) noexcept
    {
        using F = Floats<A>;
        if (sameBits<A> (envelope, reused.envelope + i))
            return F::load_aligned (reused.gain + i);

        const F gain = envelopeCurve<A> (envelope) * F (1.5f);
        envelope.store_aligned (reused.envelope + i);
        gain.store_aligned (reused.gain + i);
        return gain;
    }

    /** relaxation (kStep), reused while no lane's rate has moved. */
    template <class A>
    QUILLMAR_LANES_INLINE Relaxation<A> relaxationOverStep (Floats<A> kStep, VoiceLanes::Reused& reused, std::size_t i) noexcept
    {
        using F = Floats<A>;
        if (sameBits<A> (kStep, reused.kStep + i))
            return { F::load_aligned (reused.expm1 + i), F::load_aligned (reused.ratio + i) };

        const auto r = relaxation<A> (kStep);
        kStep.store_aligned (reused.kStep + i);
        r.expm1.store_aligned (reused.expm1 + i);
        r.ratio.store_aligned (reused.ratio + i);
        return r;
    }

    template <class A>
    void voiceStage (VoiceLanes& v, const VoiceInputs& in) noexcept
    {
        using F = Floats<A>;
        const F zero (0.0f), one (1.0f);
        const F step (v.step), vibAmount (in.vibratoAmount);

        for (std::size_t i = 0; i < (std::size_t) VoiceLanes::count; i += F::size)
        {
            const F s = F::load_aligned (in.sensor + i);

            // Vibrato: a Taylor sine, -1 at phase 0 and +1 at 0.5. The phases always run; the sine
            // is only needed while the vibrato is on (off, its factor below is exactly 1).
            F phase = F::load_aligned (v.vibratoPhase + i) + F::load_aligned (v.vibratoIncrement + i);
            phase = xsimd::select (phase >= one, phase - one, phase);
            phase.store_aligned (v.vibratoPhase + i);
            F vib = zero;
            if (in.vibratoAmount != 0.0f)
            {
                const F theta = mulAdd<A> (F (-4.0f), xsimd::abs (phase - F (0.5f)), one) * F (1.5707964f);
                vib = clampTo<A> (taylorSine<A> (theta), F (-1.0f), one);
                vib.store_aligned (v.vibratoValue + i);
            }

            const F f = F::load_aligned (in.tune + i);

            // Pressure, hold and the envelope's Euler step (times 1 / R rather than over R).
            const F pressed = clampTo<A> (maxOf<A> (s, F::load_aligned (in.midiPressure + i)), zero, one);
            const F pressure = xsimd::select (F::load_aligned (in.latched + i) > F (0.5f), one, pressed);
            const F h = clampTo<A> (loadWritten<A> (in.hold + i), zero, one);
            const F m = maxOf<A> (h, pressure);
            const F decay = xsimd::select (F::load_aligned (in.fast + i) > F (0.5f),
                                           F::load_aligned (v.fastDecay + i), F::load_aligned (v.slowDecay + i));
            // The terms are summed as a tree, so that the chain through the envelope stays short.
            const F u = F::load_aligned (v.envelope + i);
            const F m2 = m * m;
            const F charge = F (4.0f) * (pressure * pressure);
            const F sustain = (decay + F (0.025f)) * (m2 * m2);
            const F rise = mulAdd<A> (charge, one - u, F (2.0f) * maxOf<A> (h - u, zero));
            const F next = mulAdd<A> (rise + mulAdd<A> (-decay, u, sustain), step, u);
            const F envelope = clampTo<A> (next, zero, one);
            envelope.store_aligned (v.envelope + i);

            // Oscillator: rate = (1 + 0.015 envelope) f pitch (1 + vibrato) 0.8112776, the factors
            // that wait for the vibrato and the envelope last.
            const F fixedRate = (f * loadWritten<A> (in.pitch + i)) * F (0.8112776f);
            const F vibrato = mulAdd<A> (vibAmount, vib, one);
            const F opening = mulAdd<A> (F (0.015f), envelope, one);
            const F oscRate = (fixedRate * vibrato) * opening;
            const F kStep = ((fixedRate * -step) * vibrato) * opening; // -rate / R
            F value = F::load_aligned (v.value + i);
            F charging = F::load_aligned (v.charging + i);
            advance<A> (value, charging, oscRate, relaxationOverStep<A> (kStep, v.reused, i), loadWritten<A> (in.modInput + i), step);
            value.store_aligned (v.value + i);
            charging.store_aligned (v.charging + i);

            // Shaping: ((y + 0.1 y^2) envelope^1.6 1.5) as (y 1.5 envelope^1.6) (1 + 0.1 y); the
            // last division by 1.5 is a product with the float nearest 1 / 1.5.
            const F centred = value - F (0.48999998f);
            (centred * F (10.000001f)).store_aligned (v.wave + i);
            const F y = fastTanh<A> (centred * (F (10.000001f) * loadWritten<A> (in.sharp + i)));
            const F gain = envelopeGain<A> (envelope, v.reused, i);
            const F shaped = (y * gain) * mulAdd<A> (F (0.1f), y, one);
            (fastTanh<A> (shaped) * F (0.6666667f)).store_aligned (v.output + i);
        }
    }

    template <class A, Floats<A> (*Fn) (Floats<A>) noexcept>
    void overArray (const float* in, float* out, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; i += Floats<A>::size)
            Fn (Floats<A>::load_unaligned (in + i)).store_unaligned (out + i);
    }

    template <class A> inline Floats<A> logOf (Floats<A> x) noexcept { return xsimd::log (x); }
    template <class A> inline Floats<A> envelopeCurveOf (Floats<A> x) noexcept { return envelopeCurve<A> (x); }
    template <class A> inline Floats<A> fastTanhOf (Floats<A> x) noexcept { return fastTanh<A> (x); }
    template <class A> inline Floats<A> relaxationExpm1Of (Floats<A> x) noexcept { return expm1Of<A> (x); }

    template <class A>
    VoiceKernel makeKernel (const char* name) noexcept
    {
        return { name, &voiceStage<A>, &overArray<A, &relaxationExpm1Of<A>>, &overArray<A, &logOf<A>>,
                 &overArray<A, &envelopeCurveOf<A>>, &overArray<A, &fastTanhOf<A>> };
    }
} // namespace lanes
} // namespace

#undef QUILLMAR_LANES_INLINE
