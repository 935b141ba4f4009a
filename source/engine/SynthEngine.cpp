/*
 * Prepares and runs the engine's block loop around the per-sample voice model. prepare picks how
 * many 2x stages lift the host rate to at least minimumOversampledRate, builds the up-sampling
 * oversampler and the matching decimator, and sizes every buffer to blockSize. render cuts each
 * host block into chunks of at most blockSize, up-samples EXT IN, applies MIDI events before the
 * sample they fall on, and overwrites each up-sampled value with renderSample's output. The
 * decimator then brings each chunk back down, and the output stage writes it to the host. A render
 * that comes after reset needs one updateParameters first.
 */
#include "engine/SynthEngine.h"

#include <cmath>

SynthEngine::~SynthEngine() = default;

void SynthEngine::prepare (double sampleRate, int maxBlockSize)
{
    // An unusable rate returns at once and leaves the previous preparation as it was.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    blockSize = std::max (maxBlockSize, 1);

    const int stages = oversamplingStagesFor (sampleRate);
    oversamplingFactor = 1 << stages;
    oversampledRate = (double) oversamplingFactor * sampleRate;

    // Stage j's up-sampling filter keeps its last taps (order + 1) samples at 2^j times the host
    // rate; upStageMemory adds them up in host samples (see render's silent-input path).
    std::vector<HalfBandStageDesign> designs;
    upStageMemory = 1;
    for (int j = 0; j < stages; ++j)
    {
        const auto design = oversamplingStageDesign (j);
        designs.push_back (design);
        const auto taps = (int) juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (design.widthUp, design.stopbandUpDb)
                              ->getFilterOrder() + 1;
        // Rounds up to host samples: 33 taps at stage 1 (2x) add (33 + 1) >> 1 = 17.
        upStageMemory += (taps + (1 << j) - 1) >> j;
    }
    oversampler = makeOversampler (stages, blockSize);
    decimator.prepare (designs, blockSize);

    blockBuffer.setSize (1, blockSize);
    blockBuffer.clear();
    {
        // Where the up-sampled block lives: the last stage's buffer, allocated by initProcessing.
        float* silence[] { blockBuffer.getWritePointer (0) };
        // A silent block is pushed through only to learn where the last stage writes; render
        // reuses that pointer for every chunk.
        oversampledBlock = oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (silence, 1, (size_t) blockSize))
                               .getChannelPointer (0);
    }
    outputStage.prepare (sampleRate);

    prepareVoiceModel();

    // Smoothers advance once per oversampled sample, so their ramps are timed at oversampledRate.
    for (const auto& binding : smootherBindings())
        binding.smoother->reset (oversampledRate, binding.rampSeconds);

    // Also clears the up-sampling state that the silent block just went through.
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
    outputStage.reset();
    delayTimeRamps.reset();

    // Makes the next updateParameters pass true as setSmootherTarget's last argument.
    parametersInitialised = false;
}

void SynthEngine::updateParameters (const ParameterPointers& params, double hostBpm) noexcept
{
    EngineFrame::copySwitchPointers (params, discreteParams);

    for (size_t i = 0; i < parameterSmoothers.size(); ++i)
        if (Smoother* smoother = parameterSmoothers[i])
            EngineFrame::setSmootherTarget (*smoother, EngineFrame::smootherTarget (params, (int) i, hostBpm),
                                            ! parametersInitialised);

    // Being locked to the host tempo turns LINK off in readSwitches.
    lfoBLockedToTempo = params.isOn (ParamIndex::lfosyncb) && isValidHostTempo (hostBpm);
    parametersInitialised = true;
}

void SynthEngine::render (const juce::AudioBuffer<float>& audioIn, juce::AudioBuffer<float>& output,
                          const juce::MidiBuffer& midi, MidiInputState& midiState, ControlSnapshot& snapshot,
                          std::atomic<uint32_t>& pendingLatchToggles, int midiBaseNote,
                          const juce::AudioBuffer<float>* cvSource) noexcept
{
    // Readiness passed to beginBlock means an oversampler exists and updateParameters has run
    // since the last reset.
    if (! EngineFrame::beginBlock (oversampler != nullptr && parametersInitialised, output, midi, midiState,
                                   snapshot, pendingLatchToggles, midiBaseNote))
        return;

    const int numSamples = output.getNumSamples();
    auto event = midi.cbegin();
    const auto midiEnd = midi.cend();

    delayTimeRamps.stretch (delayTime1, delayTime2, delayTimeRampSeconds, oversampledRate, numSamples * oversamplingFactor);
    collectRampingSmoothers();
    readSwitches();

    cv.route (cvSource, on (ParamIndex::cvvoices), on (ParamIndex::cvdelay));
    float* const mono = blockBuffer.getWritePointer (0);

    // Chunks never exceed blockSize, the size that blockBuffer and the oversampler were prepared
    // for.
    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += blockSize)
    {
        const int n = std::min (numSamples - chunkStart, blockSize);

        const int lastSound = EngineFrame::mixExtInToMono (audioIn, chunkStart, n, mono);

        // EXT IN is usually silent. Once the up-sampling filters hold only zeros, a silent chunk
        // would come out of them as zeros: skip their work and hand the model zeros directly.
        const bool upStagesSilent = lastSound < 0 && silentInputSamples >= upStageMemory;
        // lastSound is negative for an all-zero chunk. Otherwise the trailing zeros are counted: n
        // = 64 and lastSound = 60 leave 3.
        silentInputSamples = lastSound < 0 ? silentInputSamples + n : n - 1 - lastSound;

        float* monoChannel[] { mono };
        float* const over = oversampledBlock;
        if (! upStagesSilent)
            oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (monoChannel, 1, (size_t) n));

        // The event iterator carries over from chunk to chunk, so each MIDI event is handled
        // exactly once.
        for (int i = 0; i < n; ++i)
        {
            const int position = chunkStart + i;
            cv.read (cvSource, position);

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
        outputStage.process (mono, n, output, chunkStart);
    }

    // Runs before publishing, so the display atomics show state after any reset.
    resetNonFiniteState();

    if (lfoDisplayEnabled.load (std::memory_order_relaxed))
        lfoDisplayValue.store (currentLfoValue(), std::memory_order_relaxed);
    for (int k = 0; k < 8; ++k)
        voiceLevels[k].store (voiceEnvelope (k), std::memory_order_relaxed);
}

int SynthEngine::oversamplingStagesFor (double sampleRate) noexcept
{
    int stages = 0;
    // For 44100 Hz the loop checks 44100 and 88200, both below 176400, and stops at 176400: 2
    // stages, factor 4. Any rate low enough to need more stops at 6.
    for (double factor = 1.0; factor * sampleRate < minimumOversampledRate && stages < maxOversamplingStages; factor *= 2.0)
        ++stages;
    return stages;
}

HalfBandStageDesign SynthEngine::oversamplingStageDesign (int j) noexcept
{
    // Stage 0 gets widths 0.06 and 0.075 with -70 and -60 dB; each later stage doubles the widths
    // and adds 8 dB to both limits.
    return { j == 0 ? 0.06f : 0.12f, -70.0f + 8.0f * (float) j,
             j == 0 ? 0.075f : 0.15f, -60.0f + 8.0f * (float) j };
}

std::unique_ptr<juce::dsp::Oversampling<float>> SynthEngine::makeOversampler (int stages, int maxBlockSize)
{
    auto made = std::make_unique<juce::dsp::Oversampling<float>> (1);
    made->clearOversamplingStages(); // this constructor starts with a pass-through stage
    // With no stages, a pass-through stage keeps processSamplesUp and its buffer working at factor
    // 1.
    if (stages == 0)
        made->addDummyOversamplingStage();
    for (int j = 0; j < stages; ++j)
    {
        const auto design = oversamplingStageDesign (j);
        made->addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                    design.widthUp, design.stopbandUpDb, design.widthDown, design.stopbandDownDb);
    }
    // Gives a whole number of host samples of latency, so the rounding in getLatencySamples loses
    // nothing.
    made->setUsingIntegerLatency (true);
    made->initProcessing ((size_t) maxBlockSize);
    return made;
}

int SynthEngine::getLatencySamples() const noexcept
{
    return oversampler == nullptr ? 0 : juce::roundToInt (oversampler->getLatencyInSamples());
}
