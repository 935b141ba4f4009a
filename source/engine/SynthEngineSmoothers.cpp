// The engine's smoothers as the voice model reads them: one value slot per smoother, filled once
// per block, and a short list of the smoothers that are ramping, advanced per sample. A smoother
// at rest therefore costs nothing per sample.

#include "engine/SynthEngine.h"

SynthEngine::SynthEngine()
{
    // Each continuous parameter drives one smoother (for updateParameters), whose value the voice
    // model reads from one slot.
    using namespace ParamIndex;
    int n = 0;
    const auto bind = [this, &n] (int parameter, Smoother& s, float& value)
    {
        parameterSmoothers[(size_t) parameter] = &s;
        smootherSlots[n++] = { &s, &value };
    };

    for (int k = 0; k < numVoices; ++k)
    {
        bind (tune (k), tuneHz[k], voiceInputs.tune[k]);
        bind (sensor (k), sensorLevel[k], voiceInputs.sensor[k]);
    }
    for (int p = 0; p < numPairs; ++p)
    {
        bind (sharp (p), sharpGain[p], smoothed.sharpGain[p]);
        bind (mod (p), modDepth[p], smoothed.modDepth[p]);
    }
    for (int q = 0; q < numQuads; ++q)
    {
        bind (hold (q), holdLevel[q], smoothed.holdLevel[q]);
        bind (pitch (q), pitchRatio[q], smoothed.pitchRatio[q]);
    }
    bind (volume, volumeGain, smoothed.volumeGain);
    bind (holdgate, holdGate, smoothed.holdGate);
    bind (lfofreqa, lfoRateA, smoothed.lfoRateA);
    bind (lfofreqb, lfoRateB, smoothed.lfoRateB);
    bind (dlytime1, delayTime1, smoothed.delayTime1);
    bind (dlytime2, delayTime2, smoothed.delayTime2);
    bind (dlymod1, delayMod1, smoothed.delayMod1);
    bind (dlymod2, delayMod2, smoothed.delayMod2);
    bind (dlyfb, delayFeedback, smoothed.delayFeedback);
    bind (dlymix, delayMix, smoothed.delayMix);
    bind (extingain, extInGain, smoothed.extInGain);
    bind (distdrive, driveGain, smoothed.driveGain);
    bind (distmix, distMix, smoothed.distMix);
    jassert (n == numSmoothers);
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
