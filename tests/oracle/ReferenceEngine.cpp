#include "oracle/ReferenceEngine.h"

#include "engine/DelayTimeRamp.h"
#include "engine/LfoRate.h"
#include "engine/Taper.h"

#include <cmath>

namespace
{
    // Modulation depth divisors per pair: the low pair needs less drive, the high pair more.
    constexpr float modDepthDivisor[4] { 2.0f, 1.0f, 1.0f, 0.5f };

    constexpr int discreteIndices[] {
        ParamIndex::fast (0), ParamIndex::fast (1), ParamIndex::fast (2), ParamIndex::fast (3),
        ParamIndex::modSrc (0), ParamIndex::modSrc (1), ParamIndex::modSrc (2), ParamIndex::modSrc (3),
        ParamIndex::fmstruct, ParamIndex::totalfb, ParamIndex::vibrato, ParamIndex::lfoandor,
        ParamIndex::lfolink, ParamIndex::dlyself, ParamIndex::dlytrisq, ParamIndex::character,
        ParamIndex::cvvoices, ParamIndex::cvdelay
    };

    // The hard clip after downsampling; a NaN must not slip past it to the host.
    float clipOutput (float v) noexcept
    {
        return std::isnan (v) ? 0.0f : juce::jlimit (-1.0f, 1.0f, v);
    }

    // One NaN or infinity from the host's input would reach the delay lines, filters and
    // compressor envelopes and silence the instrument until it is prepared again (0 * NaN is NaN,
    // so the input gain cannot stop it).
    float finiteOrZero (float v) noexcept
    {
        return std::isfinite (v) ? v : 0.0f;
    }

    float clampCv (float v) noexcept
    {
        if (! std::isfinite (v) || v < 0.0f)
            return 0.0f;
        return std::min (v, 1.0f);
    }
}

ReferenceEngine::ReferenceEngine() = default;
ReferenceEngine::~ReferenceEngine() = default;

void ReferenceEngine::prepare (double sampleRate, int maxBlockSize)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    blockSize = std::max (maxBlockSize, 1);

    int stages = 0, factor = 1;
    while ((double) factor * sampleRate < minimumOversampledRate && stages < maxOversamplingStages)
    {
        factor *= 2;
        ++stages;
    }
    oversamplingFactor = factor;
    oversampledRate = (double) factor * sampleRate;

    // The stages JUCE's own constructor builds (no maximum quality), continued past four stages.
    auto newOversampler = std::make_unique<juce::dsp::Oversampling<float>> (1);
    newOversampler->clearOversamplingStages(); // this constructor starts with a pass-through stage
    if (stages == 0)
        newOversampler->addDummyOversamplingStage();
    for (int j = 0; j < stages; ++j)
        newOversampler->addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                              j == 0 ? 0.06f : 0.12f, -70.0f + 8.0f * (float) j,
                                              j == 0 ? 0.075f : 0.15f, -60.0f + 8.0f * (float) j);
    newOversampler->setUsingIntegerLatency (true);
    newOversampler->initProcessing ((size_t) blockSize);
    oversampler = std::move (newOversampler);

    blockBuffer.setSize (1, blockSize);
    outputDcFilter.coefficient = onePoleCoefficient (outputDcBlockHz, sampleRate);

    prepareVoiceModel();

    forEachSmoother ([this] (Smoother& s, double ramp) { s.reset (oversampledRate, ramp); });

    reset();
}

void ReferenceEngine::reset()
{
    resetVoiceModel();

    lfoDisplayValue.store (-1.0f, std::memory_order_relaxed);
    for (auto& level : voiceLevels)
        level.store (0.0f, std::memory_order_relaxed);

    if (oversampler != nullptr)
        oversampler->reset();
    blockBuffer.clear();
    outputDcFilter.state = 0.0f;
    rampedDelayTimes[0] = rampedDelayTimes[1] = -1.0f;

    parametersInitialised = false;
}

void ReferenceEngine::updateParameters (const ParameterPointers& params, double hostBpm) noexcept
{
    for (int index : discreteIndices)
        discreteParams[index] = params.values[(size_t) index];

    const bool jump = ! parametersInitialised;
    const auto set = [jump] (Smoother& s, float target)
    {
        if (jump)
            s.setCurrentAndTargetValue (target);
        else
            s.setTargetValue (target);
    };

    for (int k = 0; k < ParamIndex::numVoices; ++k)
    {
        const float base = k < 2 ? 15.0f : (k < 6 ? 30.0f : 60.0f);
        set (tuneHz[k], base * std::pow (100.0f, params.load (ParamIndex::tune (k))));
        set (sensorLevel[k], params.load (ParamIndex::sensor (k)));
    }

    for (int p = 0; p < ParamIndex::numPairs; ++p)
    {
        const float mod = params.load (ParamIndex::mod (p));
        set (sharpGain[p], 1.0f + 20.0f * taperCurve (params.load (ParamIndex::sharp (p))));
        set (modDepth[p], 400.0f * mod * mod / modDepthDivisor[p]);
    }

    for (int q = 0; q < ParamIndex::numQuads; ++q)
    {
        set (holdLevel[q], taperCurve (params.load (ParamIndex::hold (q))));
        set (pitchRatio[q], std::exp2 (2.0f * (params.load (ParamIndex::pitch (q)) - 0.9f)));
    }

    const auto delayTime = [] (float v) { return 1.13f * taperCurve (v) + 0.031f; };
    const auto lfoRate = [] (float v) { return 0.08f * std::pow (1500.0f, v); };

    set (volumeGain, taperCurve (params.load (ParamIndex::volume)));
    set (holdGate, params.load (ParamIndex::holdgate));
    set (lfoRateA, getSyncedLfoRate (lfoRate (params.load (ParamIndex::lfofreqa)), params.isOn (ParamIndex::lfosynca), hostBpm));
    set (lfoRateB, getSyncedLfoRate (lfoRate (params.load (ParamIndex::lfofreqb)), params.isOn (ParamIndex::lfosyncb), hostBpm));
    set (delayTime1, delayTime (params.load (ParamIndex::dlytime1)));
    set (delayTime2, delayTime (params.load (ParamIndex::dlytime2)));
    set (delayMod1, 0.5f * taperCurve (params.load (ParamIndex::dlymod1)));
    set (delayMod2, 0.5f * taperCurve (params.load (ParamIndex::dlymod2)));
    set (delayFeedback, 1.9f * params.load (ParamIndex::dlyfb));
    set (delayMix, params.load (ParamIndex::dlymix));
    set (extInGain, 2.0f * params.load (ParamIndex::extingain));
    set (driveGain, 1.0f + 40.0f * taperCurve (params.load (ParamIndex::distdrive)));
    set (distMix, taperCurve (params.load (ParamIndex::distmix)));

    lfoBLockedToTempo = params.isOn (ParamIndex::lfosyncb) && std::isfinite (hostBpm) && hostBpm > 0.0;
    parametersInitialised = true;
}

void ReferenceEngine::render (const juce::AudioBuffer<float>& audioIn, juce::AudioBuffer<float>& output,
                          const juce::MidiBuffer& midi, MidiInputState& midiState, ControlSnapshot& snapshot,
                          std::atomic<uint32_t>& pendingLatchToggles, int midiBaseNote,
                          const juce::AudioBuffer<float>* cvSource) noexcept
{
    if (oversampler == nullptr || ! parametersInitialised)
    {
        if (! output.hasBeenCleared())
            output.clear();
        return;
    }

    if (midiBaseNote != midiState.baseNote)
        midiState.setBaseNote (midiBaseNote, snapshot);

    const int numSamples = output.getNumSamples();
    auto event = midi.cbegin();
    const auto midiEnd = midi.cend();

    if (numSamples == 0)
    {
        for (; event != midiEnd; ++event)
            midiState.handleMidiEvent (*event, snapshot, pendingLatchToggles);
        return;
    }

    stretchDelayTimeRamps (numSamples);

    cv.voicesActive = cvSource != nullptr && cvSource->getNumChannels() >= 1 && on (ParamIndex::cvvoices);
    cv.delayActive = cvSource != nullptr && cvSource->getNumChannels() >= 2 && on (ParamIndex::cvdelay);
    const int numInputChannels = audioIn.getNumChannels();
    const int inputSamples = audioIn.getNumSamples();
    float* const mono = blockBuffer.getWritePointer (0);

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += blockSize)
    {
        const int n = std::min (numSamples - chunkStart, blockSize);

        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            if (chunkStart + i < inputSamples)
                for (int c = 0; c < numInputChannels; ++c)
                    sum += finiteOrZero (audioIn.getSample (c, chunkStart + i));
            mono[i] = numInputChannels > 0 ? sum / (float) numInputChannels : 0.0f;
        }

        float* monoChannel[] { mono };
        const juce::dsp::AudioBlock<const float> upIn (monoChannel, 1, (size_t) n);
        auto up = oversampler->processSamplesUp (upIn);
        float* const over = up.getChannelPointer (0);

        for (int i = 0; i < n; ++i)
        {
            const int position = chunkStart + i;
            cv.voices = cv.voicesActive ? clampCv (cvSource->getSample (0, position)) : 0.0f;
            cv.delay = cv.delayActive ? clampCv (cvSource->getSample (1, position)) : 0.0f;

            for (; event != midiEnd && (*event).samplePosition <= position; ++event)
                midiState.handleMidiEvent (*event, snapshot, pendingLatchToggles);

            float* sample = over + (size_t) i * (size_t) oversamplingFactor;
            for (int k = 0; k < oversamplingFactor; ++k)
                sample[k] = renderSample (sample[k], snapshot, cv.voices, cv.delay, cv.voicesActive, cv.delayActive);
        }

        juce::dsp::AudioBlock<float> downOut (monoChannel, 1, (size_t) n);
        oversampler->processSamplesDown (downOut);

        for (int i = 0; i < n; ++i)
            mono[i] -= outputDcFilter.process (mono[i]);

        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            float* out = output.getWritePointer (c, chunkStart); // also marks the buffer as not cleared
            for (int i = 0; i < n; ++i)
                out[i] = clipOutput (mono[i]);
        }
    }

    if (lfoDisplayEnabled.load (std::memory_order_relaxed))
        lfoDisplayValue.store (currentLfoValue(), std::memory_order_relaxed);
    for (int k = 0; k < 8; ++k)
        voiceLevels[k].store (voiceEnvelope (k), std::memory_order_relaxed);
}

void ReferenceEngine::stretchDelayTimeRamps (int numSamples) noexcept
{
    const int shortest = juce::roundToInt (delayTimeRampSeconds * oversampledRate);
    stretchDelayTimeRamp (delayTime1, rampedDelayTimes[0], shortest, numSamples * oversamplingFactor);
    stretchDelayTimeRamp (delayTime2, rampedDelayTimes[1], shortest, numSamples * oversamplingFactor);
}

int ReferenceEngine::getLatencySamples() const noexcept
{
    return oversampler == nullptr ? 0 : juce::roundToInt (oversampler->getLatencyInSamples());
}
