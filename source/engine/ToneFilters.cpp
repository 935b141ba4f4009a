#include "engine/ToneFilters.h"

void prepareToneFilters (juce::dsp::IIR::Filter<float>& lowShelf,
                         juce::dsp::IIR::Filter<float>& highShelf,
                         double sampleRate)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    constexpr float q = 0.70710677f;

    lowShelf.coefficients = Coefficients::makeLowShelf (sampleRate, 150.0f, q,
                                                        juce::Decibels::decibelsToGain (2.5f));
    highShelf.coefficients = Coefficients::makeHighShelf (sampleRate, 6000.0f, q,
                                                          juce::Decibels::decibelsToGain (-3.0f));
    lowShelf.reset();
    highShelf.reset();
}
