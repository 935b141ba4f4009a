/*
 * Holds fastTanh to tanh at known values, with exactly ±1 from |x| = 9 outward. Across -12 to 12
 * the error stays under 2e-7 and |y| never exceeds 1. The array kernels, the SSE2 baseline always
 * and AVX2 when the CPU has it, must match the scalar function bit for bit, with and without a
 * gain.
 */
#include "engine/FastTanh.h"
#include "engine/VoiceKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

TEST (FastTanh, MatchesKnownValues)
{
    struct Case { float x; float expected; };
    const Case cases[] = {
        { 0.0f, 0.0f },
        { 0.5f, 0.46211717f },
        { 1.0f, 0.76159418f },
        { -1.0f, -0.76159418f },
        { 3.0f, 0.99505478f },
        { 9.0f, 1.0f },
        { -9.0f, -1.0f },
        { 1.0e6f, 1.0f },
        { -1.0e30f, -1.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (fastTanh (c.x), c.expected) << "x = " << c.x;

    // At ±9 the result must be exactly ±1, not just within the few ulps that EXPECT_FLOAT_EQ
    // allows.
    EXPECT_EQ (fastTanh (9.0f), 1.0f);
    EXPECT_EQ (fastTanh (-9.0f), -1.0f);
}

TEST (FastTanh, StaysCloseToTanhAndNeverExceedsOne)
{
    for (float x = -12.0f; x <= 12.0f; x += 0.001f)
    {
        const float y = fastTanh (x);
        ASSERT_LE (std::abs (y), 1.0f) << "x = " << x;
        ASSERT_NEAR (y, std::tanh (static_cast<double> (x)), 2.0e-7) << "x = " << x;
    }
}

TEST (FastTanh, ArrayFormIsTheScalarFunctionBitForBit)
{
    // Dense over the range that matters, both boundaries at +-9, huge values, signed zeros; an
    // odd length so that the scalar tail runs too.
    std::vector<float> in;
    for (float x = -12.0f; x <= 12.0f; x += 0.0007f)
        in.push_back (x);
    for (float x : { 9.0f, -9.0f, std::nextafter (9.0f, 0.0f), std::nextafter (-9.0f, 0.0f), 0.0f, -0.0f,
                     1.0e-30f, -1.0e-30f, 3.0e38f, -3.0e38f, 7.5f })
        in.push_back (x);
    ASSERT_NE (in.size() % 4, 0u);

    VoiceKernels::forceBaseline (false);
    std::vector<std::pair<const char*, FastTanhArray>> builds { { "SSE2", FastTanhArrays::baseline() } };
    // chosen() is checked only when avx2() reports a kernel; otherwise only the baseline is
    // compared.
    if (VoiceKernels::avx2() != nullptr)
        builds.push_back ({ "AVX2", FastTanhArrays::chosen() });
    else
        std::printf ("this CPU has no AVX2/FMA: only the SSE2 build is checked\n");

    for (const auto& [build, saturate] : builds)
    {
        for (float gain : { 1.0f, 1.2f })
        {
            std::vector<float> out (in.size());
            saturate (in.data(), out.data(), (int) in.size(), gain);
            for (size_t i = 0; i < in.size(); ++i)
            {
                // With a gain, each kernel must give fastTanh (gain * x) / gain, so x = 9 at gain
                // 1.2 gives 1 / 1.2. memcmp also tells -0 from +0, which == would not.
                const float expected = fastTanh (gain * in[i]) / gain;
                ASSERT_EQ (std::memcmp (&out[i], &expected, sizeof expected), 0)
                    << build << ", x = " << in[i] << ", gain " << gain << ": " << out[i] << " vs " << expected;
            }
        }
    }
}
