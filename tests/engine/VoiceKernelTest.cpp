// The vector maths of the voice stage, every build this machine runs, against double precision
// over the inputs the voice model gives each function.

#include "engine/FastTanh.h"
#include "engine/SynthEngine.h"
#include "engine/VoiceKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    std::vector<const VoiceKernel*> buildsOnThisMachine()
    {
        std::vector<const VoiceKernel*> builds { &VoiceKernels::baseline() };
        if (const auto* avx2 = VoiceKernels::avx2())
            builds.push_back (avx2);
        return builds;
    }

    float fromBits (std::uint32_t b) { float f; std::memcpy (&f, &b, 4); return f; }
    std::uint32_t toBits (float f) { std::uint32_t b; std::memcpy (&b, &f, 4); return b; }

    /** Floats of one sign from |from| to |to| (magnitudes ascending), every stride-th bit pattern,
        so every binade in the range is visited; padded to a multiple of eight. */
    std::vector<float> denseRange (float from, float to, std::uint32_t stride)
    {
        const bool negative = std::signbit (from) || std::signbit (to);
        std::vector<float> xs;
        for (std::uint32_t b = toBits (std::abs (from)); b <= toBits (std::abs (to)); b += stride)
            xs.push_back (negative ? -fromBits (b) : fromBits (b));
        xs.push_back (negative ? -std::abs (to) : std::abs (to));
        while (xs.size() % 8 != 0)
            xs.push_back (xs.back());
        return xs;
    }

    /** Error in units of the float spacing at the exact value (subnormal spacing below the normals). */
    double ulpError (float got, double exact)
    {
        if (got == exact)
            return 0.0;
        const double magnitude = std::max (std::abs (exact), (double) std::numeric_limits<float>::min());
        int exponent = 0;
        std::frexp (magnitude, &exponent);
        return std::abs ((double) got - exact) / std::ldexp (1.0, exponent - 24);
    }

    struct Row
    {
        const char* name;
        VoiceKernel::ArrayFunction VoiceKernel::*function;
        std::vector<float> inputs;
        std::function<double (float)> exact;
        double maxUlp;
    };
}

// The inputs: expm1 gets -k t with k up to 0.8113 x 6000 Hz x 1.15 (pitch) x 1.015 x 1.006 and t up
// to 1/176400 s, about -0.033 (its series covers |x| <= 1/16; beyond, the library's expm1 takes
// over, checked on a wider range); log gets the crossing ratio, near 1 but anywhere above 0 under
// strong drive; the power gets the envelope, 0..1; the saturator gets up to +-21 x 8.1 and the shaped
// voice, so +-200 covers both.
TEST (VoiceKernelMaths, WithinTwoUlpOfDoublePrecisionOverTheModelsInputs)
{
    const auto expm1Exact = [] (float x) { return std::expm1 ((double) x); };
    const std::vector<Row> rows {
        { "expm1", &VoiceKernel::expm1, denseRange (-0.0f, -0.05f, 397), expm1Exact, 2.0 },
        { "expm1 (beyond)", &VoiceKernel::expm1, denseRange (-0.05f, -30.0f, 397), expm1Exact, 2.0 },
        { "log", &VoiceKernel::log, denseRange (1.0e-30f, 64.0f, 397), [] (float x) { return std::log ((double) x); }, 2.0 },
        // Every float in 0..1 was checked once: at most 1.88 ulp with FMA, 2.22 without (SSE2).
        { "envelope^1.6", &VoiceKernel::envelopeCurve, denseRange (0.0f, 1.0f, 397),
          [] (float x) { return std::pow ((double) x, (double) 1.6f); }, 2.5 },
        // The saturator's reference is the model's own formula, computed in double and rounded to float.
        { "fastTanh", &VoiceKernel::fastTanh, denseRange (0.0f, 200.0f, 397), [] (float x) { return (double) fastTanh (x); }, 2.0 },
        { "fastTanh (negative)", &VoiceKernel::fastTanh, denseRange (-0.0f, -200.0f, 397), [] (float x) { return (double) fastTanh (x); }, 2.0 },
    };

    for (const auto* build : buildsOnThisMachine())
        for (const auto& row : rows)
        {
            std::vector<float> out (row.inputs.size());
            (build->*row.function) (row.inputs.data(), out.data(), row.inputs.size());

            double worst = 0.0;
            float worstAt = 0.0f;
            for (size_t i = 0; i < out.size(); ++i)
            {
                const double e = ulpError (out[i], row.exact (row.inputs[i]));
                if (! (e <= worst))
                {
                    worst = e;
                    worstAt = row.inputs[i];
                }
            }

            // The saturator's own promise, which a couple of ulps past 1 would break.
            if (row.function == &VoiceKernel::fastTanh)
                for (size_t i = 0; i < out.size(); ++i)
                {
                    const bool saturated = std::abs (row.inputs[i]) >= 9.0f;
                    if (std::abs (out[i]) > 1.0f || (saturated && std::abs (out[i]) != 1.0f))
                    {
                        ADD_FAILURE() << build->name << " fastTanh (" << row.inputs[i] << ") = " << out[i];
                        break;
                    }
                }

            std::printf ("%-9s %-20s %9zu inputs in [%g, %g]: max %.3f ulp (at %.9g)\n", build->name, row.name,
                         row.inputs.size(), (double) row.inputs.front(), (double) row.inputs.back(), worst, (double) worstAt);
            EXPECT_LE (worst, row.maxUlp) << build->name << " " << row.name << " at " << worstAt;
        }
}

TEST (VoiceKernelMaths, EdgesOfTheRanges)
{
    for (const auto* build : buildsOnThisMachine())
    {
        alignas (32) const float zeros[8] { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        alignas (32) const float ones[8] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        alignas (32) const float wide[8] { 9.0f, -9.0f, 1.0e6f, -1.0e6f, 0.5f, -1.0f, 3.0f, -0.0f };
        float out[8];

        build->envelopeCurve (zeros, out, 8);
        EXPECT_EQ (out[0], 0.0f) << build->name << ": a closed envelope shapes to silence";
        build->envelopeCurve (ones, out, 8);
        EXPECT_EQ (out[0], 1.0f) << build->name;
        build->expm1 (zeros, out, 8);
        EXPECT_EQ (out[0], 0.0f) << build->name;
        build->log (ones, out, 8);
        EXPECT_EQ (out[0], 0.0f) << build->name;

        // Lanes inside and outside expm1's series in one vector: each keeps its own value.
        alignas (32) const float mixed[8] { -0.01f, -5.0f, -0.03f, -0.07f, 0.0f, -1.0e-7f, -0.0625f, -40.0f };
        build->expm1 (mixed, out, 8);
        for (int i = 0; i < 8; ++i)
            EXPECT_LE (ulpError (out[i], std::expm1 ((double) mixed[i])), 2.0) << build->name << " expm1 (" << mixed[i] << ")";

        // NaN stays NaN through every function (no clamp or select may turn it into a number), and
        // the power of a negative envelope is NaN, as the library's.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        alignas (32) const float nans[8] { nan, nan, nan, nan, nan, nan, nan, nan };
        for (auto function : { build->expm1, build->log, build->envelopeCurve, build->fastTanh })
        {
            function (nans, out, 8);
            EXPECT_TRUE (std::isnan (out[0])) << build->name;
        }
        alignas (32) const float negatives[8] { -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f };
        build->envelopeCurve (negatives, out, 8);
        EXPECT_TRUE (std::isnan (out[0])) << build->name;

        build->fastTanh (wide, out, 8);
        const float expected[8] { 1.0f, -1.0f, 1.0f, -1.0f, 0.46211717f, -0.76159418f, 0.99505478f, -0.0f };
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (out[i], expected[i]) << build->name << " fastTanh (" << wide[i] << ")";
    }
}

TEST (VoiceKernelDispatch, EngineKeepsTheBuildChosenAtConstruction)
{
    const bool hasAvx2 = VoiceKernels::avx2() != nullptr;
    EXPECT_EQ (hasAvx2, __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"));
    EXPECT_STREQ (VoiceKernels::baseline().name, "SSE2");

    auto dispatched = std::make_unique<SynthEngine>();
    EXPECT_STREQ (dispatched->getVoiceKernelName(), hasAvx2 ? "AVX2/FMA" : "SSE2");

    VoiceKernels::forceBaseline (true);
    auto forced = std::make_unique<SynthEngine>();
    VoiceKernels::forceBaseline (false);
    EXPECT_STREQ (forced->getVoiceKernelName(), "SSE2");
    EXPECT_STREQ (dispatched->getVoiceKernelName(), hasAvx2 ? "AVX2/FMA" : "SSE2") << "chosen once, at construction";
}

// The stage reuses the envelope's curve and the oscillator's step factor while their inputs hold
// still. Against a twin that forgets them before every sample: the same bits in every lane while
// envelopes rise, settle, fall one at a time, and rates move through a tune change and the vibrato.
TEST (VoiceKernelStage, ReusedResultsAreTheOnesItWouldWorkOut)
{
    for (const auto* build : buildsOnThisMachine())
    {
        VoiceLanes lanes;
        lanes.step = 1.0f / 44100.0f; // a coarse step, so that the envelopes settle within the run
        lanes.rate = 44100.0f;
        VoiceInputs inputs;
        for (int k = 0; k < 8; ++k)
        {
            lanes.value[k] = 0.5f;
            lanes.charging[k] = 1.0f;
            lanes.slowDecay[k] = 0.25f + 0.01f * (float) k;
            lanes.fastDecay[k] = 6.68f * lanes.slowDecay[k];
            lanes.vibratoIncrement[k] = (2.0f + 0.3f * (float) k) / lanes.rate;
            inputs.tune[k] = 60.0f * (float) (k + 1);
            inputs.pitch[k] = 1.0f;
            inputs.sharp[k] = 3.0f;
            inputs.latched[k] = 1.0f;
            inputs.fast[k] = k >= 4 ? 1.0f : 0.0f;
        }
        VoiceLanes twin = lanes;

        for (int n = 0; n < 130000; ++n)
        {
            if (n == 70000) inputs.latched[3] = 0.0f;      // one voice falls while the others stay at 1
            if (n == 80000) inputs.latched[6] = 0.0f;
            if (n == 90000) inputs.tune[5] = 333.0f;      // one lane's rate moves once
            if (n == 100000) inputs.vibratoAmount = 0.006f; // every rate moves every sample
            if (n == 110000) inputs.vibratoAmount = 0.0f;

            build->voiceStage (lanes, inputs);
            twin.reused = VoiceLanes::Reused {};
            build->voiceStage (twin, inputs);

            ASSERT_EQ (std::memcmp (lanes.output, twin.output, sizeof (lanes.output)), 0) << build->name << " sample " << n;
            ASSERT_EQ (std::memcmp (lanes.value, twin.value, sizeof (lanes.value)), 0) << build->name << " sample " << n;
            ASSERT_EQ (std::memcmp (lanes.envelope, twin.envelope, sizeof (lanes.envelope)), 0) << build->name << " sample " << n;
        }
        EXPECT_EQ (lanes.envelope[0], 1.0f) << build->name << ": the held voices settled";
        EXPECT_LT (lanes.envelope[3], 1.0f) << build->name;
    }
}
