// The engine's smoothers as the voice model reads them: one value slot per smoother, filled once
// per block, and a short list of the smoothers that are ramping, advanced per sample. A smoother
// at rest therefore costs nothing per sample.

#include "engine/SynthEngine.h"

#include <algorithm>

namespace
{
    /** count things made by make (0), make (1), ... */
    template <int count, typename Make>
    auto makeGroup (Make&& make) noexcept
    {
        std::array<decltype (make (0)), (size_t) count> group {};
        for (int i = 0; i < count; ++i)
            group[(size_t) i] = make (i);
        return group;
    }

    template <typename T, size_t size>
    std::array<T, size> toArray (const T (&items)[size]) noexcept
    {
        std::array<T, size> all {};
        std::copy (std::begin (items), std::end (items), all.begin());
        return all;
    }

    /** The parts one after another, in one array of their summed size. */
    template <typename T, size_t... sizes>
    std::array<T, (sizes + ...)> join (const std::array<T, sizes>&... parts) noexcept
    {
        std::array<T, (sizes + ...)> all {};
        auto next = all.begin();
        ((next = std::copy (parts.begin(), parts.end(), next)), ...);
        return all;
    }
}

std::array<SynthEngine::SmootherBinding, SynthEngine::numSmoothers> SynthEngine::smootherBindings() noexcept
{
    using namespace ParamIndex;
    constexpr double ramp = defaultRampSeconds;

    const SmootherBinding singles[] {
        { volume,    &volumeGain,    ramp,                 &smoothed.volumeGain },
        { holdgate,  &holdGate,      ramp,                 &smoothed.holdGate },
        { lfofreqa,  &lfoRateA,      ramp,                 &smoothed.lfoRateA },
        { lfofreqb,  &lfoRateB,      ramp,                 &smoothed.lfoRateB },
        { dlytime1,  &delayTime1,    delayTimeRampSeconds, &smoothed.delayTime1 },
        { dlytime2,  &delayTime2,    delayTimeRampSeconds, &smoothed.delayTime2 },
        { dlymod1,   &delayMod1,     ramp,                 &smoothed.delayMod1 },
        { dlymod2,   &delayMod2,     ramp,                 &smoothed.delayMod2 },
        { dlyfb,     &delayFeedback, ramp,                 &smoothed.delayFeedback },
        { dlymix,    &delayMix,      ramp,                 &smoothed.delayMix },
        { extingain, &extInGain,     ramp,                 &smoothed.extInGain },
        { distdrive, &driveGain,     ramp,                 &smoothed.driveGain },
        { distmix,   &distMix,       ramp,                 &smoothed.distMix },
    };

    // The voices' values go straight into the voice stage's lanes.
    return join (makeGroup<numVoices> ([this] (int k) { return SmootherBinding { tune (k), &tuneHz[k], tuneRampSeconds, &voiceInputs.tune[k] }; }),
                 makeGroup<numVoices> ([this] (int k) { return SmootherBinding { sensor (k), &sensorLevel[k], ramp, &voiceInputs.sensor[k] }; }),
                 makeGroup<numPairs> ([this] (int p) { return SmootherBinding { sharp (p), &sharpGain[p], ramp, &smoothed.sharpGain[p] }; }),
                 makeGroup<numPairs> ([this] (int p) { return SmootherBinding { mod (p), &modDepth[p], ramp, &smoothed.modDepth[p] }; }),
                 makeGroup<numQuads> ([this] (int q) { return SmootherBinding { hold (q), &holdLevel[q], ramp, &smoothed.holdLevel[q] }; }),
                 makeGroup<numQuads> ([this] (int q) { return SmootherBinding { pitch (q), &pitchRatio[q], ramp, &smoothed.pitchRatio[q] }; }),
                 toArray (singles));
}

SynthEngine::SynthEngine()
{
    // Each continuous parameter drives one smoother (for updateParameters), whose value the voice
    // model reads from one slot.
    const auto bindings = smootherBindings();
    for (size_t i = 0; i < bindings.size(); ++i)
    {
        parameterSmoothers[(size_t) bindings[i].parameter] = bindings[i].smoother;
        smootherSlots[i] = { bindings[i].smoother, bindings[i].value };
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
