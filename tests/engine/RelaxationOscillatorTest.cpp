#include "engine/RelaxationOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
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
