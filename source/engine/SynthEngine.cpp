#include "engine/SynthEngine.h"

#include "engine/DelayTimeRamp.h"
#include "engine/LfoRate.h"
#include "engine/ParameterTable.h"

#include <cmath>

namespace
{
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

SynthEngine::~SynthEngine() = default;

void SynthEngine::prepare (double sampleRate, int maxBlockSize)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    blockSize = std::max (maxBlockSize, 1);

    const int stages = oversamplingStagesFor (sampleRate);
    oversamplingFactor = 1 << stages;
    oversampledRate = (double) oversamplingFactor * sampleRate;

    // Stage j's up-sampling filter keeps its last taps (order + 1) samples at 2^j times the host
    // rate; upStageMemory adds them up in host samples (see render's silent-input path).
    std::vector<HalfBandStageDesign> designs;
    auto newOversampler = std::make_unique<juce::dsp::Oversampling<float>> (1);
    newOversampler->clearOversamplingStages(); // this constructor starts with a pass-through stage
    if (stages == 0)
        newOversampler->addDummyOversamplingStage();
    upStageMemory = 1;
    for (int j = 0; j < stages; ++j)
    {
        const auto design = oversamplingStageDesign (j);
        designs.push_back (design);
        newOversampler->addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                              design.widthUp, design.stopbandUpDb,
                                              design.widthDown, design.stopbandDownDb);
        const auto taps = (int) juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (design.widthUp, design.stopbandUpDb)
                              ->getFilterOrder() + 1;
        upStageMemory += (taps + (1 << j) - 1) >> j;
    }
    newOversampler->setUsingIntegerLatency (true);
    newOversampler->initProcessing ((size_t) blockSize);
    oversampler = std::move (newOversampler);
    decimator.prepare (designs, blockSize);

    blockBuffer.setSize (1, blockSize);
    blockBuffer.clear();
    {
        // Where the up-sampled block lives: the last stage's buffer, allocated by initProcessing.
        float* silence[] { blockBuffer.getWritePointer (0) };
        oversampledBlock = oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (silence, 1, (size_t) blockSize))
                               .getChannelPointer (0);
    }
    outputDcFilter.coefficient = onePoleCoefficient (outputDcBlockHz, sampleRate);

    prepareVoiceModel();

    forEachSmoother ([this] (Smoother& s, double ramp) { s.reset (oversampledRate, ramp); });

    reset();
}

void SynthEngine::reset()
{
    resetVoiceModel();

    lfoDisplayValue.store (-1.0f, std::memory_order_relaxed);
    for (auto& level : voiceLevels)
        level.store (0.0f, std::memory_order_relaxed);

    if (oversampler != nullptr)
        oversampler->reset();
    decimator.reset();
    blockBuffer.clear();
    silentInputSamples = 0;
    outputDcFilter.state = 0.0f;
    rampedDelayTimes[0] = rampedDelayTimes[1] = -1.0f;

    parametersInitialised = false;
}

void SynthEngine::updateParameters (const ParameterPointers& params, double hostBpm) noexcept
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

    // Every continuous parameter's target is its table row's number; the LFO rates follow a
    // valid host tempo instead while their sync switch is on.
    const auto& table = parameterTable();
    for (size_t i = 0; i < table.size(); ++i)
    {
        Smoother* smoother = parameterSmoothers[i];
        if (smoother == nullptr)
            continue;

        const auto& row = table[i];
        float target = row.toEngine (params.load ((int) i));
        if (row.tempoSyncSwitch >= 0)
            target = getSyncedLfoRate (target, params.isOn (row.tempoSyncSwitch), hostBpm);
        set (*smoother, target);
    }

    lfoBLockedToTempo = params.isOn (ParamIndex::lfosyncb) && std::isfinite (hostBpm) && hostBpm > 0.0;
    parametersInitialised = true;
}

void SynthEngine::render (const juce::AudioBuffer<float>& audioIn, juce::AudioBuffer<float>& output,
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
    collectRampingSmoothers();
    readSwitches();

    cv.voicesActive = cvSource != nullptr && cvSource->getNumChannels() >= 1 && on (ParamIndex::cvvoices);
    cv.delayActive = cvSource != nullptr && cvSource->getNumChannels() >= 2 && on (ParamIndex::cvdelay);
    const int numInputChannels = audioIn.getNumChannels();
    const int inputSamples = audioIn.getNumSamples();
    float* const mono = blockBuffer.getWritePointer (0);

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += blockSize)
    {
        const int n = std::min (numSamples - chunkStart, blockSize);

        int lastSound = -1;
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            if (chunkStart + i < inputSamples)
                for (int c = 0; c < numInputChannels; ++c)
                    sum += finiteOrZero (audioIn.getSample (c, chunkStart + i));
            mono[i] = numInputChannels > 0 ? sum / (float) numInputChannels : 0.0f;
            if (mono[i] != 0.0f)
                lastSound = i;
        }

        // EXT IN is usually silent. Once the up-sampling filters hold only zeros, a silent chunk
        // would come out of them as zeros: skip their work and hand the model zeros directly.
        const bool upStagesSilent = lastSound < 0 && silentInputSamples >= upStageMemory;
        silentInputSamples = lastSound < 0 ? silentInputSamples + n : n - 1 - lastSound;

        float* monoChannel[] { mono };
        float* const over = oversampledBlock;
        if (! upStagesSilent)
            oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (monoChannel, 1, (size_t) n));

        for (int i = 0; i < n; ++i)
        {
            const int position = chunkStart + i;
            cv.voices = cv.voicesActive ? clampCv (cvSource->getSample (0, position)) : 0.0f;
            cv.delay = cv.delayActive ? clampCv (cvSource->getSample (1, position)) : 0.0f;

            // The pads' pressures, latches and the expression gain move only with MIDI events.
            bool padsMoved = position == 0;
            for (; event != midiEnd && (*event).samplePosition <= position; ++event)
            {
                midiState.handleMidiEvent (*event, snapshot, pendingLatchToggles);
                padsMoved = true;
            }
            if (padsMoved)
            {
                readPadControls (snapshot);
                spreadSharedValues (snapshot);
            }

            float* sample = over + (size_t) i * (size_t) oversamplingFactor;
            for (int k = 0; k < oversamplingFactor; ++k)
                sample[k] = renderSample (upStagesSilent ? 0.0f : sample[k], snapshot, cv.voices, cv.delay,
                                          cv.voicesActive, cv.delayActive);
        }

        decimator.process (over, mono, n);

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

void SynthEngine::stretchDelayTimeRamps (int numSamples) noexcept
{
    const int shortest = juce::roundToInt (delayTimeRampSeconds * oversampledRate);
    stretchDelayTimeRamp (delayTime1, rampedDelayTimes[0], shortest, numSamples * oversamplingFactor);
    stretchDelayTimeRamp (delayTime2, rampedDelayTimes[1], shortest, numSamples * oversamplingFactor);
}

int SynthEngine::oversamplingStagesFor (double sampleRate) noexcept
{
    int stages = 0;
    for (double factor = 1.0; factor * sampleRate < minimumOversampledRate && stages < maxOversamplingStages; factor *= 2.0)
        ++stages;
    return stages;
}

HalfBandStageDesign SynthEngine::oversamplingStageDesign (int j) noexcept
{
    return { j == 0 ? 0.06f : 0.12f, -70.0f + 8.0f * (float) j,
             j == 0 ? 0.075f : 0.15f, -60.0f + 8.0f * (float) j };
}

int SynthEngine::getLatencySamples() const noexcept
{
    return oversampler == nullptr ? 0 : juce::roundToInt (oversampler->getLatencyInSamples());
}
