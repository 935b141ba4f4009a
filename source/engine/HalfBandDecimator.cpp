// Built with -ffp-contract=off and no FMA: a fused multiply-add would round once where JUCE's
// down-sampling rounds twice, and the output would no longer be JUCE's bit for bit.

#include "engine/HalfBandDecimator.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    // JUCE's integer-latency delay line holds up to eight samples; its fractional delay is kept at
    // or above this so that the Thiran filter's pole stays well inside the unit circle.
    constexpr float juceDelayCapacity = 8.0f;
    constexpr float juceMinimumFraction = 0.618f;
}

void HalfBandDecimator::prepare (const std::vector<HalfBandStageDesign>& designs, int maxHostOutput)
{
    maxHostSamples = std::max (maxHostOutput, 1);
    stages.clear();
    stages.resize (designs.size());

    // The latency JUCE adds up over its stages: (up order + down order) / 2 at each stage's rate.
    float latency = 0.0f;
    size_t rateFactor = 1;
    for (size_t j = 0; j < designs.size(); ++j)
    {
        const auto& design = designs[j];
        using Design = juce::dsp::FilterDesign<float>;
        const auto up = Design::designFIRLowpassHalfBandEquirippleMethod (design.widthUp, design.stopbandUpDb);
        const auto down = Design::designFIRLowpassHalfBandEquirippleMethod (design.widthDown, design.stopbandDownDb);

        rateFactor *= 2;
        latency += static_cast<float> (up->getFilterOrder() + down->getFilterOrder()) * 0.5f
                   / static_cast<float> (rateFactor);

        // A half-band filter of odd length 4n + 3: the sums read only even state positions, and
        // every odd coefficient but the centre is zero.
        const auto length = (int) down->getFilterOrder() + 1;
        jassert (length % 4 == 3);
        const float* fir = down->getRawCoefficients();
        auto& stage = stages[j];
        stage.halfOrder = length / 2;
        stage.centreDelay = length / 4 + 1;
        stage.taps.clear();
        for (int k = 0; k < stage.halfOrder; k += 2)
            stage.taps.push_back (fir[k]);
        stage.centreTap = fir[stage.halfOrder];

        const int outputs = maxHostSamples << j;
        stage.even.assign ((size_t) (stage.halfOrder + outputs), 0.0f);
        stage.odd.assign ((size_t) (stage.centreDelay + outputs), 0.0f);
    }
    scratch.assign (designs.size() > 1 ? (size_t) maxHostSamples << (designs.size() - 1) : 0, 0.0f);

    // JUCE's Oversampling::updateDelayLine and DelayLine<float, Thiran>::setDelay, step by step.
    float fractional = 1.0f - (latency - std::floor (latency));
    if (fractional == 1.0f)
        fractional = 0.0f;
    else if (fractional < juceMinimumFraction)
        fractional += 1.0f;

    auto& d = outputDelay;
    d.delay = juce::jlimit (0.0f, juceDelayCapacity, fractional);
    int whole = static_cast<int> (std::floor (d.delay));
    d.fraction = d.delay - (float) whole;
    if (d.fraction < juceMinimumFraction && whole >= 1)
    {
        d.fraction++;
        whole--;
    }
    jassert (whole == 0); // the delay is below 1.618 samples, so all of it goes into the fraction
    d.alpha = (1 - d.fraction) / (1 + d.fraction);

    reset();
}

void HalfBandDecimator::reset() noexcept
{
    for (auto& stage : stages)
    {
        std::fill (stage.even.begin(), stage.even.end(), 0.0f);
        std::fill (stage.odd.begin(), stage.odd.end(), 0.0f);
    }
    outputDelay.previousInput = outputDelay.previousOutput = 0.0f;
}

void HalfBandDecimator::process (const float* input, float* output, int numHostSamples) noexcept
{
    jassert (numHostSamples <= maxHostSamples);
    if (numHostSamples <= 0)
        return;

    if (stages.empty())
    {
        if (input != output)
            std::memmove (output, input, sizeof (float) * (size_t) numHostSamples);
        return;
    }

    // From the top rate down; each stage reads all its input before it writes, so the stages
    // between the top and the host rate work in place in the scratch buffer.
    const float* in = input;
    for (int j = numStages() - 1; j >= 0; --j)
    {
        float* out = j == 0 ? output : scratch.data();
        stages[(size_t) j].run (in, out, numHostSamples << j);
        in = out;
    }

    if (outputDelay.delay > 0.0f)
        outputDelay.process (output, numHostSamples);
}

void HalfBandDecimator::Stage::run (const float* input, float* output, int numOutputs) noexcept
{
    float* const e = even.data();
    float* const o = odd.data();
    int t = 0;
   #if defined (__SSE2__)
    for (; t + 4 <= numOutputs; t += 4)
    {
        const __m128 first = _mm_loadu_ps (input + 2 * t), second = _mm_loadu_ps (input + 2 * t + 4);
        _mm_storeu_ps (e + halfOrder + t, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (o + centreDelay + t, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
    }
   #endif
    for (; t < numOutputs; ++t)
    {
        e[halfOrder + t] = input[2 * t];
        o[centreDelay + t] = input[2 * t + 1];
    }

    // Output i sums (e[i + j] + e[i + halfOrder - j]) * taps[j] for j = 0, 1, ... in that order,
    // from 0, then adds the centre tap's o[i] * centreTap: JUCE's sequence, with the older sample
    // of each pair first. e[halfOrder + i] is output i's newest even input.
    const int numTaps = (int) taps.size();
    const float* const c = taps.data();
    int i = 0;

   #if defined (__SSE2__)
    const __m128 centre = _mm_set1_ps (centreTap);
    for (; i + 16 <= numOutputs; i += 16)
    {
        __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps(), acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
        const float* older = e + i;
        const float* newer = e + i + halfOrder;
        for (int j = 0; j < numTaps; ++j)
        {
            const __m128 tap = _mm_set1_ps (c[j]);
            const float* a = older + j;
            const float* b = newer - j;
            acc0 = _mm_add_ps (acc0, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (a), _mm_loadu_ps (b)), tap));
            acc1 = _mm_add_ps (acc1, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (a + 4), _mm_loadu_ps (b + 4)), tap));
            acc2 = _mm_add_ps (acc2, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (a + 8), _mm_loadu_ps (b + 8)), tap));
            acc3 = _mm_add_ps (acc3, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (a + 12), _mm_loadu_ps (b + 12)), tap));
        }
        const float* mid = o + i;
        _mm_storeu_ps (output + i,      _mm_add_ps (acc0, _mm_mul_ps (_mm_loadu_ps (mid), centre)));
        _mm_storeu_ps (output + i + 4,  _mm_add_ps (acc1, _mm_mul_ps (_mm_loadu_ps (mid + 4), centre)));
        _mm_storeu_ps (output + i + 8,  _mm_add_ps (acc2, _mm_mul_ps (_mm_loadu_ps (mid + 8), centre)));
        _mm_storeu_ps (output + i + 12, _mm_add_ps (acc3, _mm_mul_ps (_mm_loadu_ps (mid + 12), centre)));
    }
    for (; i + 4 <= numOutputs; i += 4)
    {
        __m128 acc = _mm_setzero_ps();
        for (int j = 0; j < numTaps; ++j)
            acc = _mm_add_ps (acc, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (e + i + j), _mm_loadu_ps (e + i + halfOrder - j)),
                                               _mm_set1_ps (c[j])));
        _mm_storeu_ps (output + i, _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (o + i), centre)));
    }
   #endif

    for (; i < numOutputs; ++i)
    {
        float acc = 0.0f;
        for (int j = 0; j < numTaps; ++j)
            acc += (e[i + j] + e[i + halfOrder - j]) * c[j];
        output[i] = acc + o[i] * centreTap;
    }

    std::memmove (e, e + numOutputs, sizeof (float) * (size_t) halfOrder);
    std::memmove (o, o + numOutputs, sizeof (float) * (size_t) centreDelay);
}

void HalfBandDecimator::OutputDelay::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float y = fraction == 0.0f ? x : previousInput + alpha * (x - previousOutput);
        previousInput = x;
        previousOutput = y;
        samples[i] = y;
    }
}
