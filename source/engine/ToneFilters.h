#pragma once

#include <juce_dsp/juce_dsp.h>

/** Sets up the output tone filters at rate R and resets them: lowShelf lifts
    +2.5 dB below 150 Hz, highShelf cuts 3 dB above 6 kHz (both Q 1/sqrt 2).
    The engine runs lowShelf, then highShelf. Allocates the coefficients, so
    call it only while preparing. */
void prepareToneFilters (juce::dsp::IIR::Filter<float>& lowShelf,
                         juce::dsp::IIR::Filter<float>& highShelf,
                         double sampleRate);
