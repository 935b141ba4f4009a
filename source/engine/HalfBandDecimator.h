#pragma once

#include <vector>

/** One 2x stage's two half-band filters as juce::dsp::Oversampling::addOversamplingStage takes
    them: normalised transition widths and stop-band levels in dB. */
struct HalfBandStageDesign
{
    float widthUp = 0.0f, stopbandUpDb = 0.0f, widthDown = 0.0f, stopbandDownDb = 0.0f;
};

/** The down-sampling half of juce::dsp::Oversampling<float> built from half-band equiripple FIR
    stages with integer latency: the same filters, the same order of float operations per output
    sample and the same fractional delay at the end, so its output is bit for bit JUCE's.

    It differs in how it keeps the filter state: JUCE shifts the whole FIR state by two for every
    output sample; here each stage keeps a linear history of its even input samples that moves once
    per block, and four output samples are computed side by side in SIMD lanes, each lane running
    the scalar sequence of multiplies and adds unchanged. The odd input samples meet only the
    centre tap, through a short delay.

    prepare allocates; reset and process do not (audio thread). */
class HalfBandDecimator
{
public:
    /** Designs the stages (stages[0] is the one nearest the host rate, as in JUCE's stage list; an
        empty list passes the signal through) for blocks of up to maxHostSamples output samples,
        then resets. */
    void prepare (const std::vector<HalfBandStageDesign>& stages, int maxHostSamples);

    /** Silence in every stage and in the output delay. */
    void reset() noexcept;

    /** Filters numHostSamples << numStages() samples of input down to numHostSamples samples of
        output (numHostSamples at most prepare's maxHostSamples). */
    void process (const float* input, float* output, int numHostSamples) noexcept;

    int numStages() const noexcept { return (int) stages.size(); }

private:
    struct Stage
    {
        std::vector<float> taps;     // the filter's even-indexed coefficients up to the centre
        float centreTap = 0.0f;
        int halfOrder = 0;           // the filter's order / 2: the oldest even input a sum reads
        int centreDelay = 0;         // output samples an odd input waits before the centre tap
        std::vector<float> even;     // halfOrder past even inputs, then the block's
        std::vector<float> odd;      // centreDelay past odd inputs, then the block's

        void run (const float* input, float* output, int numOutputs) noexcept;
    };

    /** JUCE's first-order Thiran fractional delay of under two samples (its whole part is 0). */
    struct OutputDelay
    {
        float delay = 0.0f, fraction = 0.0f, alpha = 0.0f;
        float previousInput = 0.0f, previousOutput = 0.0f;

        void process (float* samples, int numSamples) noexcept;
    };

    std::vector<Stage> stages;       // nearest the host rate first
    std::vector<float> scratch;      // the stages' outputs between the host rate and the top
    OutputDelay outputDelay;
    int maxHostSamples = 0;
};
