#include "engine/RelaxationOscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr float rate = 176400.0f;

RelaxationOscillator makeOscillator()
{
    RelaxationOscillator osc;
    osc.step = 1.0f / rate;
    return osc;
}
} // namespace

TEST (RelaxationOscillator, RunsAtTheRequestedFrequency)
{
    // At 100 Hz a full cycle (two flips) is 0.01 s = 1764 samples; the rise
    // (0.39 to 0.59 towards 1) is a little shorter than the fall, so the flips
    // average 0.005 s apart without being evenly spaced.
    auto osc = makeOscillator();
    const float k = RelaxationOscillator::oscillatorRatePerHz * 100.0f;
    std::vector<int> flips;
    bool wasCharging = osc.charging;

    for (int n = 0; n < 176400; ++n)
    {
        osc.advance (k, 0.0f);
        if (osc.charging != wasCharging)
            flips.push_back (n);
        wasCharging = osc.charging;
    }

    ASSERT_GE (flips.size(), 199u);
    ASSERT_LE (flips.size(), 201u);

    for (size_t i = 2; i < flips.size(); ++i)
        EXPECT_NEAR (flips[i] - flips[i - 2], 1764, 1) << "cycle ending at flip " << i;

    const double meanSpacing = double (flips.back() - flips.front()) / double (flips.size() - 1);
    EXPECT_NEAR (meanSpacing, 882.0, 0.5);

    const int rise = flips[2] - flips[1];  // first flip is down, so flips[1] starts a rise
    EXPECT_NEAR (rise, 0.3973 / k * rate, 1.5);
}

TEST (RelaxationOscillator, StandsStillWithoutRateOrDrive)
{
    auto osc = makeOscillator();

    for (int n = 0; n < 1000; ++n)
        osc.advance (0.0f, 0.0f);

    EXPECT_EQ (osc.value, 0.5f);
    EXPECT_TRUE (osc.charging);
}

TEST (RelaxationOscillator, ConstantDriveClimbsFlipsOnceAndSticksAtTheClamp)
{
    auto osc = makeOscillator();
    const float perSample = 100.0f / rate;
    int flips = 0;
    float previous = osc.value;

    for (int n = 0; n < 3000; ++n)
    {
        const bool wasCharging = osc.charging;
        const float v = osc.advance (0.0f, 100.0f);

        if (wasCharging != osc.charging)
        {
            ++flips;
            // The flip happens part-way through the sample; the rest of the
            // sample continues at the same slope, so the step is unchanged.
            EXPECT_GE (previous, 0.59f - perSample - 1e-6f);
            EXPECT_GE (v, 0.59f);
        }

        if (v < RelaxationOscillator::maxValue)
        {
            ASSERT_NEAR (v - previous, perSample, 1e-6f) << "sample " << n;
        }

        previous = v;
    }

    EXPECT_EQ (flips, 1);
    EXPECT_FALSE (osc.charging);
    EXPECT_EQ (osc.value, 1.3f);
}

TEST (RelaxationOscillator, ClampsAStrongNegativeDrive)
{
    auto osc = makeOscillator();

    for (int n = 0; n < 1000; ++n)
        osc.advance (50.0f, -1.0e6f);

    EXPECT_EQ (osc.value, -0.3f);
}

TEST (RelaxationOscillator, NormalisedMapsThresholdsToPlusMinusOne)
{
    RelaxationOscillator osc;
    osc.value = 0.39f;
    EXPECT_NEAR (osc.normalised(), -1.0f, 1e-5f);
    osc.value = 0.59f;
    EXPECT_NEAR (osc.normalised(), 1.0f, 1e-5f);
    osc.value = 0.48999998f;
    EXPECT_EQ (osc.normalised(), 0.0f);
}

TEST (RelaxationOscillator, ApproachFollowsTheClosedForm)
{
    EXPECT_FLOAT_EQ (RelaxationOscillator::approach (0.5f, 1.0f, 0.0f, 2.0f, 0.25f), 1.0f);
    // k > 0: x0 + (1 - e^-kt)(target + b/k - x0)
    const double expected = 0.2 + (1.0 - std::exp (-3.0 * 0.1)) * (1.0 + 1.5 / 3.0 - 0.2);
    EXPECT_NEAR (RelaxationOscillator::approach (0.2f, 1.0f, 3.0f, 1.5f, 0.1f), expected, 1e-6);
}

TEST (RelaxationOscillator, SeriesExpm1StaysWithinAnUlpAcrossItsRange)
{
    // Every 251st float of each sign in 0..1/16 (so every binade, both sides of the switch to
    // expm1f), and the floats next to the switch, against double precision.
    std::vector<float> xs;
    for (std::uint32_t bits = 0; bits <= 0x3d800000u; bits += 251)
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        xs.push_back (x);
        xs.push_back (-x);
    }
    for (float edge : { 0.03125f, -0.03125f })
        for (float x = edge, i = 0; i < 64; ++i, x = std::nextafter (x, 0.0f))
            xs.push_back (x);

    double worst = 0.0;
    for (float x : xs)
    {
        const double exact = std::expm1 ((double) x);
        int exponent = 0;
        std::frexp (std::max (std::abs (exact), (double) std::numeric_limits<float>::min()), &exponent);
        worst = std::max (worst, std::abs ((double) RelaxationOscillator::expm1Small (x) - exact) / std::ldexp (1.0, exponent - 24));
    }
    EXPECT_LE (worst, 1.0);
    EXPECT_EQ (RelaxationOscillator::expm1Small (0.0f), 0.0f);
    EXPECT_TRUE (std::isnan (RelaxationOscillator::expm1Small (std::numeric_limits<float>::quiet_NaN())));
}

TEST (RelaxationOscillator, UndrivenAdvanceKeepsTheDrivenModelsTiming)
{
    // Over ten seconds of LFO cycles at 176.4 kHz, the series-based step flips on the same samples
    // as advance (k, 0), from 0.05 Hz up to 400 Hz.
    for (float hz : { 0.05f, 3.0f, 40.0f, 400.0f })
    {
        RelaxationOscillator exact, fast;
        exact.step = fast.step = 1.0f / 176400.0f;
        const float k = RelaxationOscillator::oscillatorRatePerHz * hz;
        int flipsApart = 0;
        float largestDifference = 0.0f;
        for (int n = 0; n < 176400 * 10; ++n)
        {
            exact.advance (k, 0.0f);
            fast.advanceUndriven (k);
            flipsApart += exact.charging != fast.charging;
            largestDifference = std::max (largestDifference, std::abs (fast.value - exact.value));
        }
        EXPECT_EQ (flipsApart, 0) << hz << " Hz";
        EXPECT_LE (largestDifference, 1.0e-5f) << hz << " Hz";
    }
}
