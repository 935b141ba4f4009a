/*
 * Tests the one-pole filter in two ways. Its coefficient must equal -expm1f(-omega/rate) bit for
 * bit for each folded 2πf constant at 176.4 and 192 kHz. A sine at the cutoff must also come out
 * about 3 dB down.
 */
#include "engine/OnePole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

TEST (OnePole, CoefficientUsesTheFoldedConstants)
{
    // 2 pi f as the engine's fixed filters fold it.
    struct Case { float cutoffHz; float omega; };
    const Case cases[] = {
        { 2.0f, 12.566371f }, { 30.0f, 188.49556f }, { 700.0f, 4398.23f }, { 2000.0f, 12566.371f },
        { 4500.0f, 28274.334f }, { 5000.0f, 31415.928f }, { 6000.0f, 37699.113f },
    };

    for (const double rate : { 176400.0, 192000.0 })
        for (const auto& c : cases)
            EXPECT_EQ (onePoleCoefficient (c.cutoffHz, rate), -expm1f (-c.omega / static_cast<float> (rate)))
                << c.cutoffHz << " Hz at " << rate;
}

TEST (OnePole, LowPassIsThreeDecibelsDownAtItsCutoff)
{
    constexpr double rate = 176400.0;
    constexpr double cutoff = 1000.0;
    OnePole filter;
    filter.coefficient = onePoleCoefficient (static_cast<float> (cutoff), rate);

    const double w = 2.0 * M_PI * cutoff / rate;
    std::complex<double> sum;
    // At 176.4 kHz a 1000 Hz sine has a period of 176.4 samples, so 17640 samples hold 100 whole
    // periods and the one-bin correlation picks up nothing else. The 20000 settling samples come
    // first so the filter's start-up transient is not measured. After that, 2|sum|/count is the
    // output amplitude, which should be √0.5.
    const int settle = 20000, count = 17640; // 100 whole periods

    for (int n = 0; n < settle + count; ++n)
    {
        const float y = filter.process (static_cast<float> (std::sin (w * n)));
        if (n >= settle)
            sum += static_cast<double> (y) * std::exp (std::complex<double> (0.0, -w * n));
    }

    EXPECT_NEAR (2.0 * std::abs (sum) / count, std::sqrt (0.5), 0.01);
}
