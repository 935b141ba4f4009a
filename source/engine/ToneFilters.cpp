#include "engine/ToneFilters.h"

#include <algorithm>

void prepareToneFilters (juce::dsp::IIR::Filter<float>& lowShelf,
                         juce::dsp::IIR::Filter<float>& highShelf,
                         double sampleRate)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    constexpr float q = 0.70710677f;

    // The engine normally runs at 176.4 kHz or more. Only absurd host rates (below about 190 Hz,
    // where the oversampling stops at 64 times) would put a corner near or above Nyquist, and a
    // biquad designed there is unstable; keep the corners below 0.4 R.
    const auto highestCorner = static_cast<float> (0.4 * sampleRate);
    const float lowCorner = std::min (150.0f, highestCorner);
    const float highCorner = std::min (6000.0f, highestCorner);

    lowShelf.coefficients = Coefficients::makeLowShelf (sampleRate, lowCorner, q,
                                                        juce::Decibels::decibelsToGain (2.5f));
    highShelf.coefficients = Coefficients::makeHighShelf (sampleRate, highCorner, q,
                                                          juce::Decibels::decibelsToGain (-3.0f));
    lowShelf.reset();
    highShelf.reset();
}
