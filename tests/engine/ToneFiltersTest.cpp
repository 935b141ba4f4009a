#include "engine/ToneFilters.h"

#include <gtest/gtest.h>

TEST (ToneFilters, LiftTheBassAndCutTheTop)
{
    for (const double rate : { 176400.0, 192000.0 })
    {
        juce::dsp::IIR::Filter<float> lowShelf, highShelf;
        prepareToneFilters (lowShelf, highShelf, rate);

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
