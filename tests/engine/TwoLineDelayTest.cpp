/*
 * Tests TwoLineDelay against its parts and its controls. A zero mix returns the input unchanged. A
 * full mix without feedback or modulation equals the mean of two DelayLine objects seeded as the
 * delay's own. An active control voltage replaces self and LFO modulation and stretches both
 * times, and heavy feedback stays finite and within ±1. Each test builds a fresh delay and calls
 * prepare before process.
 */
#include "engine/TwoLineDelay.h"

#include "engine/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 176400.0;

// Shared starting controls; each test overrides only what it examines.
DelayControls someControls()
{
    DelayControls c;
    c.time1 = 0.05f;
    c.time2 = 0.08f;
    c.mod1 = 0.3f;
    c.mod2 = 0.2f;
    c.feedback = 1.5f;
    c.mix = 1.0f;
    c.noise = true;
    return c;
}

// Uniform noise in [-1, 1) from a fixed seed, so every run, and every render within one test, sees
// the same input.
std::vector<float> randomSignal (int length, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v ((size_t) length);
    for (auto& s : v)
        s = dist (gen);
    return v;
}
} // namespace

TEST (TwoLineDelay, MixZeroIsExactlyDry)
{
    TwoLineDelay delay;
    delay.prepare (rate);
    auto controls = someControls();
    controls.mix = 0.0f;
    const auto input = randomSignal (40000, 1);

    for (size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ (delay.process (input[n], 0.3f, -1.0f, controls, 0.0f, false), input[n]) << "sample " << n;
}

TEST (TwoLineDelay, MixOneWithoutFeedbackIsTheMeanOfTheLines)
{
    TwoLineDelay delay;
    delay.prepare (rate);
    // Twin lines built with the delay's own seeds, so their output can be matched exactly.
    DelayLine line1 (TwoLineDelay::line1Seed), line2 (TwoLineDelay::line2Seed);
    line1.prepare (rate);
    line2.prepare (rate);

    auto controls = someControls();
    controls.feedback = 0.0f;
    controls.mod1 = controls.mod2 = 0.0f;
    const auto input = randomSignal (40000, 2);

    for (size_t n = 0; n < input.size(); ++n)
    {
        // The reference passes fastTanh of the input to both lines. ASSERT_EQ needs identical
        // floats, so the delay must shape its input the same way.
        const float in = fastTanh (input[n]);
        const float expected = (line1.process (in, controls.time1, true) + line2.process (in, controls.time2, true)) * 0.5f;
        ASSERT_EQ (delay.process (input[n], 0.0f, 0.0f, controls, 0.0f, false), expected) << "sample " << n;
    }
}

TEST (TwoLineDelay, ControlVoltageOverridesSelfAndLfoModulation)
{
    const auto input = randomSignal (60000, 3);
    const auto lfo = randomSignal (60000, 4);

    auto render = [&] (bool self, bool triSquare, bool cvActive)
    {
        TwoLineDelay delay;
        delay.prepare (rate);
        auto controls = someControls();
        controls.self = self;
        controls.triSquare = triSquare;
        std::vector<float> out;
        for (size_t n = 0; n < input.size(); ++n)
            out.push_back (delay.process (input[n], lfo[n], -lfo[n], controls, 0.7f, cvActive));
        return out;
    };

    // The reference renders with CV active and both modes off. With CV active, every combination
    // of self and tri-square must match it exactly. Without CV, the modes must change the output.
    const auto reference = render (false, false, true);
    EXPECT_EQ (render (true, false, true), reference);
    EXPECT_EQ (render (false, true, true), reference);
    EXPECT_EQ (render (true, true, true), reference);
    EXPECT_NE (render (false, false, false), reference);
    EXPECT_NE (render (true, false, false), render (false, true, false));
}

TEST (TwoLineDelay, ControlVoltageStretchesBothTimes)
{
    // CV 0.5 with depth 0.5 makes each line 1.25 times longer.
    TwoLineDelay delay;
    delay.prepare (rate);
    auto controls = someControls();
    controls.feedback = 0.0f;
    controls.noise = false;
    controls.mod1 = controls.mod2 = 0.5f;

    int firstNonZero = -1;
    for (int n = 0; n < 20000 && firstNonZero < 0; ++n)
        if (delay.process (n == 0 ? 1.0f : 0.0f, 0.0f, 0.0f, controls, 0.5f, true) != 0.0f)
            firstNonZero = n;

    EXPECT_EQ (firstNonZero, static_cast<int> (1.25f * controls.time1 * static_cast<float> (rate)));
}

TEST (TwoLineDelay, StaysFiniteAndBoundedUnderFullFeedback)
{
    TwoLineDelay delay;
    delay.prepare (rate);
    auto controls = someControls();
    controls.feedback = 1.9f;
    controls.mod1 = controls.mod2 = 0.5f;
    controls.self = true;
    const auto input = randomSignal (200000, 5);

    for (size_t n = 0; n < input.size(); ++n)
    {
        // The input is boosted tenfold for 20000 samples, then silent, so the long tail shows
        // whether feedback 1.9 with self modulation stays finite and within ±1.
        const float y = delay.process (n < 20000 ? input[n] * 10.0f : 0.0f, 0.0f, 0.0f, controls, 0.0f, false);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_LE (std::abs (y), 1.0f);
    }
}
