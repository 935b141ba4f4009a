// The engine's smoothers as the voice model reads them: one value slot per smoother, filled once
// per block, and a short list of the smoothers that are ramping, advanced per sample. A smoother
// at rest therefore costs nothing per sample.

#include "engine/SynthEngine.h"

SynthEngine::SynthEngine()
{
    int n = 0;
    const auto bind = [this, &n] (Smoother& s, float& value) { smootherSlots[n++] = { &s, &value }; };

    for (int k = 0; k < 8; ++k)
    {
        bind (tuneHz[k], voiceInputs.tune[k]);
        bind (sensorLevel[k], voiceInputs.sensor[k]);
    }
    for (int p = 0; p < 4; ++p)
    {
        bind (sharpGain[p], smoothed.sharpGain[p]);
        bind (modDepth[p], smoothed.modDepth[p]);
    }
    for (int q = 0; q < 2; ++q)
    {
        bind (holdLevel[q], smoothed.holdLevel[q]);
        bind (pitchRatio[q], smoothed.pitchRatio[q]);
    }
    bind (volumeGain, smoothed.volumeGain);
    bind (holdGate, smoothed.holdGate);
    bind (lfoRateA, smoothed.lfoRateA);
    bind (lfoRateB, smoothed.lfoRateB);
    bind (delayTime1, smoothed.delayTime1);
    bind (delayTime2, smoothed.delayTime2);
    bind (delayMod1, smoothed.delayMod1);
    bind (delayMod2, smoothed.delayMod2);
    bind (delayFeedback, smoothed.delayFeedback);
    bind (delayMix, smoothed.delayMix);
    bind (extInGain, smoothed.extInGain);
    bind (driveGain, smoothed.driveGain);
    bind (distMix, smoothed.distMix);
    jassert (n == numSmoothers);

    // Which smoother each continuous parameter drives, for updateParameters.
    {
        using namespace ParamIndex;
        for (int k = 0; k < numVoices; ++k)
        {
            parameterSmoothers[(size_t) tune (k)] = &tuneHz[k];
            parameterSmoothers[(size_t) sensor (k)] = &sensorLevel[k];
        }
        for (int p = 0; p < numPairs; ++p)
        {
            parameterSmoothers[(size_t) sharp (p)] = &sharpGain[p];
            parameterSmoothers[(size_t) mod (p)] = &modDepth[p];
        }
        for (int q = 0; q < numQuads; ++q)
        {
            parameterSmoothers[(size_t) hold (q)] = &holdLevel[q];
            parameterSmoothers[(size_t) pitch (q)] = &pitchRatio[q];
        }
        const std::pair<int, Smoother*> singles[] {
            { volume, &volumeGain }, { holdgate, &holdGate }, { lfofreqa, &lfoRateA }, { lfofreqb, &lfoRateB },
            { dlytime1, &delayTime1 }, { dlytime2, &delayTime2 }, { dlymod1, &delayMod1 }, { dlymod2, &delayMod2 },
            { dlyfb, &delayFeedback }, { dlymix, &delayMix }, { extingain, &extInGain }, { distdrive, &driveGain },
            { distmix, &distMix }
        };
        for (const auto& [index, smoother] : singles)
            parameterSmoothers[(size_t) index] = smoother;
    }
}

void SynthEngine::collectRampingSmoothers() noexcept
{
    numRampingSmoothers = 0;
    for (const auto& slot : smootherSlots)
    {
        if (slot.smoother->isSmoothing())
            rampingSmoothers[numRampingSmoothers++] = slot;
        else
            *slot.value = slot.smoother->getTargetValue(); // what getNextValue returns at rest
    }
}

void SynthEngine::advanceRampingSmoothers() noexcept
{
    for (int i = 0; i < numRampingSmoothers;)
    {
        auto& slot = rampingSmoothers[i];
        *slot.value = slot.smoother->getNextValue();
        if (slot.smoother->isSmoothing())
            ++i;
        else
            slot = rampingSmoothers[--numRampingSmoothers];
    }
}
