/*
 * Tests the shelving pair that prepareToneFilters sets up: its combined response at high host
 * rates, its stability at rates far below normal, and that ToneBiquad, after copying each filter's
 * coefficients, produces the same samples as the JUCE filters.
 */
#include "engine/ToneFilters.h"

#include <gtest/gtest.h>

TEST (ToneFilters, LiftTheBassAndCutTheTop)
{
    for (const double rate : { 176400.0, 192000.0 })
    {
        juce::dsp::IIR::Filter<float> lowShelf, highShelf;
        prepareToneFilters (lowShelf, highShelf, rate);

        // The two sections run in series, so their magnitudes at a frequency multiply before the
        // conversion to decibels.
        auto gainDb = [&] (double frequency)
        {
            return juce::Decibels::gainToDecibels (lowShelf.coefficients->getMagnitudeForFrequency (frequency, rate)
                                                   * highShelf.coefficients->getMagnitudeForFrequency (frequency, rate));
        };

        EXPECT_NEAR (gainDb (20.0), 2.5, 0.1) << rate;
        EXPECT_NEAR (gainDb (1000.0), 0.0, 0.5) << rate;
        EXPECT_NEAR (gainDb (40000.0), -3.0, 0.1) << rate;
    }
}

TEST (ToneFilters, StayStableWhenTheRateIsFarBelowNormal)
{
    // Host rates under about 190 Hz leave the engine below 12 kHz, where 6 kHz is past Nyquist.
    for (const double rate : { 6400.0, 11000.0 })
    {
        juce::dsp::IIR::Filter<float> lowShelf, highShelf;
        prepareToneFilters (lowShelf, highShelf, rate);

        // An impulse goes through both sections. Any non-finite sample fails at once, and the peak
        // of the last thousand of 20000 samples must fall below 1e-6, so a response that does not
        // decay cannot pass.
        float tail = 0.0f;
        for (int n = 0; n < 20000; ++n)
        {
            const float y = highShelf.processSample (lowShelf.processSample (n == 0 ? 1.0f : 0.0f));
            ASSERT_TRUE (std::isfinite (y)) << rate << " Hz, sample " << n;
            if (n >= 19000)
                tail = std::max (tail, std::abs (y));
        }
        EXPECT_LT (tail, 1.0e-6f) << rate;
    }
}

TEST (ToneFilters, InlineSectionsRunExactlyAsJuceFilters)
{
    juce::dsp::IIR::Filter<float> lowShelf, highShelf;
    prepareToneFilters (lowShelf, highShelf, 192000.0);
    ToneBiquad inlineLow, inlineHigh;
    inlineLow.copyCoefficients (lowShelf);
    inlineHigh.copyCoefficients (highShelf);

    juce::Random random (3);
    for (int n = 0; n < 100000; ++n)
    {
        const float x = n < 50000 ? random.nextFloat() * 2.0f - 1.0f : 0.0f; // then the decay
        const float expected = highShelf.processSample (lowShelf.processSample (x));
        // ASSERT_EQ demands identical floats, so the inline sections must do the same arithmetic
        // in the same order as the JUCE filters, through the noise and its decay alike.
        ASSERT_EQ (inlineHigh.process (inlineLow.process (x)), expected) << "sample " << n;
    }
}
