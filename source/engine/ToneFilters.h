#pragma once

#include <juce_dsp/juce_dsp.h>

/** Sets up the output tone filters at rate R and resets them: lowShelf lifts
    +2.5 dB below 150 Hz, highShelf cuts 3 dB above 6 kHz (both Q 1/sqrt 2).
    The engine runs lowShelf, then highShelf. Allocates the coefficients, so
    call it only while preparing. */
void prepareToneFilters (juce::dsp::IIR::Filter<float>& lowShelf,
                         juce::dsp::IIR::Filter<float>& highShelf,
                         double sampleRate);

/** One of the tone filters run inline, exactly as juce::dsp::IIR::Filter<float> runs a second-order
    section (transposed direct form II, the same operations in the same order), without its
    per-sample order check and call: the tone filters run every oversampled sample. */
struct ToneBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f; // normalised by a0
    float s1 = 0.0f, s2 = 0.0f;

    /** Takes a prepared filter's coefficients (second order) and clears the state. */
    void copyCoefficients (const juce::dsp::IIR::Filter<float>& filter) noexcept
    {
        jassert (filter.coefficients != nullptr && filter.coefficients->getFilterOrder() == 2);
        const float* c = filter.coefficients->getRawCoefficients();
        b0 = c[0]; b1 = c[1]; b2 = c[2]; a1 = c[3]; a2 = c[4];
        reset();
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float process (float x) noexcept
    {
        const float y = (b0 * x) + s1;
        s1 = (b1 * x) - (a1 * y) + s2;
        s2 = (b2 * x) - (a2 * y);
        return y;
    }
};
