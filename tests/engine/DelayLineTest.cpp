/*
 * Checks DelayLine at a fixed 176.4 kHz rate: it is silent before prepare, and an impulse arrives
 * after the delay time clamped to 0.001 to 2 s. Its damping cut-off falls as the delay grows,
 * measured against two poles at that cut-off and two at 6 kHz. Hiss appears only when the third
 * argument of process is true and repeats exactly after reset.
 */
#include "engine/DelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
constexpr double rate = 176400.0;

/** Index of the first non-zero output after a unit impulse. */
int arrivalOfImpulse (float time, int maxSamples)
{
    DelayLine line (1);
    line.prepare (rate);

    // Feeds a 1 at n = 0 and zeros after, and returns the first n with any output, or -1 if none
    // comes within maxSamples. A delay of 0.25 s gives 44100.
    for (int n = 0; n < maxSamples; ++n)
        if (line.process (n == 0 ? 1.0f : 0.0f, time, false) != 0.0f)
            return n;

    return -1;
}

// Magnitude of c / (1 - (1 - c) e^(-jω)), the one-pole low-pass from onePoleCoefficient, at the
// given frequency.
double onePoleGain (float cutoffHz, double frequency)
{
    const double c = onePoleCoefficient (cutoffHz, rate);
    const std::complex<double> z = std::exp (std::complex<double> (0.0, -2.0 * M_PI * frequency / rate));
    return std::abs (c / (1.0 - (1.0 - c) * z));
}

/** Amplitude of a small steady sine at `frequency` after the line. */
double measuredGain (float time, double frequency)
{
    DelayLine line (1);
    line.prepare (rate);
    constexpr double amplitude = 0.001;
    const double w = 2.0 * M_PI * frequency / rate;
    // Skips the delay plus 20000 samples, then correlates one second of output with e^(-jωn).
    // Twice the magnitude over the count is the output sine's amplitude, and dividing by the input
    // amplitude gives the gain.
    const int settle = static_cast<int> (time * rate) + 20000;
    const int count = 176400;
    std::complex<double> sum;

    for (int n = 0; n < settle + count; ++n)
    {
        const float y = line.process (static_cast<float> (amplitude * std::sin (w * n)), time, false);
        if (n >= settle)
            sum += static_cast<double> (y) * std::exp (std::complex<double> (0.0, -w * n));
    }

    return 2.0 * std::abs (sum) / count / amplitude;
}
} // namespace

TEST (DelayLine, SilentBeforePrepare)
{
    DelayLine line (145809);
    EXPECT_EQ (line.process (1.0f, 0.5f, true), 0.0f);
}

TEST (DelayLine, ImpulseArrivesAfterTimeTimesRateWithClampedTimes)
{
    struct Case { float time; float effective; };
    // Times under 0.001 s, negative ones included, arrive as 0.001 s, which is 176 samples. 5 s
    // arrives as 2 s, or 352800 samples, within the 400000 searched.
    const Case cases[] = { { 0.25f, 0.25f }, { 0.01f, 0.01f }, { 0.0001f, 0.001f }, { -1.0f, 0.001f },
                           { 1.5f, 1.5f }, { 5.0f, 2.0f } };

    for (const auto& c : cases)
        EXPECT_EQ (arrivalOfImpulse (c.time, 400000), static_cast<int> (c.effective * static_cast<float> (rate)))
            << "time " << c.time;
}

TEST (DelayLine, DampingCutoffFallsWithDelayTime)
{
    // Two damping poles at the cut-off, then two 6 kHz tone poles.
    struct Case { float time; float cutoffHz; };
    const Case cases[] = { { 0.7f, 1000.0f }, { 0.01f, 15000.0f }, { 1.5f, 600.0f } };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (DelayLine::dampingCutoffHz (c.time), c.cutoffHz);
        // The expected gain is taken at the cut-off frequency itself. For 0.01 s all four poles
        // are evaluated at 15 kHz, and the measured gain must come within 1 % of it.
        const double expected = std::pow (onePoleGain (c.cutoffHz, c.cutoffHz) * onePoleGain (6000.0f, c.cutoffHz), 2.0);
        EXPECT_NEAR (measuredGain (c.time, c.cutoffHz) / expected, 1.0, 0.01) << "time " << c.time;
    }
}

TEST (DelayLine, HissOnlyWhenAskedAndRepeatableAfterReset)
{
    DelayLine line (145809);
    line.prepare (rate);

    for (int n = 0; n < 10000; ++n)
        ASSERT_EQ (line.process (0.0f, 0.5f, false), 0.0f);

    line.reset();
    std::vector<float> first;
    for (int n = 0; n < 10000; ++n)
        first.push_back (line.process (0.0f, 0.5f, true));

    line.reset();
    for (int n = 0; n < 10000; ++n)
        ASSERT_EQ (line.process (0.0f, 0.5f, true), first[(size_t) n]);

    double sumSquares = 0.0;
    for (auto v : first)
        sumSquares += double (v) * v;
    const double rms = std::sqrt (sumSquares / double (first.size()));
    EXPECT_GT (rms, 1.0e-5);  // -60 dB gain at 0.5 s, before the tone stages
    EXPECT_LT (rms, 1.0e-3);
}
