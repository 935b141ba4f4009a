/*
 * Runs the scalar voice model inside the engine's frame. prepare picks the oversampling stages,
 * builds the oversampler and buffers, sets up the model and resets every smoother at the
 * oversampled rate. updateParameters sets smoother targets and switch pointers once per block, and
 * render hands beginBlock whether the oversampler exists and parameters have been set, rendering
 * nothing when it returns false. Each host block is cut into chunks of at most blockSize samples:
 * EXT IN mono goes up, each oversampled sample is replaced by renderSample's output, and the
 * result comes down into the output stage.
 */
#include "oracle/ReferenceEngine.h"

#include <cmath>

ReferenceEngine::ReferenceEngine() = default;
ReferenceEngine::~ReferenceEngine() = default;

void ReferenceEngine::prepare (double sampleRate, int maxBlockSize)
{
    // A bad rate keeps every earlier setting, including a null oversampler before the first good
    // prepare.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    // render never passes the oversampler more than this per chunk; zero or negative sizes still
    // give one-sample chunks.
    blockSize = std::max (maxBlockSize, 1);

    const int stages = SynthEngine::oversamplingStagesFor (sampleRate);
    // Each stage doubles the rate: two stages at 48 kHz give a factor of 4 and 192 kHz inside the
    // model.
    oversamplingFactor = 1 << stages;
    oversampledRate = (double) oversamplingFactor * sampleRate;
    oversampler = SynthEngine::makeOversampler (stages, blockSize);

    blockBuffer.setSize (1, blockSize);
    outputStage.prepare (sampleRate);

    prepareVoiceModel();

    // renderSample advances each smoother once per oversampled sample, so ramps are timed at that
    // rate.
    forEachSmoother ([this] (int, Smoother& s, double ramp) { s.reset (oversampledRate, ramp); });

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
    outputStage.reset();
    delayTimeRamps.reset();

    // render draws nothing after this until updateParameters runs again.
    parametersInitialised = false;
}

void ReferenceEngine::updateParameters (const ParameterPointers& params, double hostBpm) noexcept
{
    EngineFrame::copySwitchPointers (params, discreteParams);

    forEachSmoother ([&] (int parameter, Smoother& s, double)
    {
        // The last argument is true only on the first call after reset, so that call sets values
        // without a ramp.
        EngineFrame::setSmootherTarget (s, EngineFrame::smootherTarget (params, parameter, hostBpm), ! parametersInitialised);
    });

    // LINK's speed-up of B is dropped only when sync is on and the host tempo is valid.
    lfoBLockedToTempo = params.isOn (ParamIndex::lfosyncb) && isValidHostTempo (hostBpm);
    parametersInitialised = true;
}

void ReferenceEngine::render (const juce::AudioBuffer<float>& audioIn, juce::AudioBuffer<float>& output,
                          const juce::MidiBuffer& midi, MidiInputState& midiState, ControlSnapshot& snapshot,
                          std::atomic<uint32_t>& pendingLatchToggles, int midiBaseNote,
                          const juce::AudioBuffer<float>* cvSource) noexcept
{
    if (! EngineFrame::beginBlock (oversampler != nullptr && parametersInitialised, output, midi, midiState,
                                   snapshot, pendingLatchToggles, midiBaseNote))
        return;

    const int numSamples = output.getNumSamples();
    auto event = midi.cbegin();
    const auto midiEnd = midi.cend();

    // The length is in oversampled samples, matching how many values the delay-time smoothers give
    // this block.
    delayTimeRamps.stretch (delayTime1, delayTime2, SynthEngine::delayTimeRampSeconds, oversampledRate,
                            numSamples * oversamplingFactor);

    cv.route (cvSource, on (ParamIndex::cvvoices), on (ParamIndex::cvdelay));
    float* const mono = blockBuffer.getWritePointer (0);

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += blockSize)
    {
        const int n = std::min (numSamples - chunkStart, blockSize);

        EngineFrame::mixExtInToMono (audioIn, chunkStart, n, mono);

        float* monoChannel[] { mono };
        const juce::dsp::AudioBlock<const float> upIn (monoChannel, 1, (size_t) n);
        auto up = oversampler->processSamplesUp (upIn);
        float* const over = up.getChannelPointer (0);

        for (int i = 0; i < n; ++i)
        {
            const int position = chunkStart + i;
            cv.read (cvSource, position);

            // Events act at host-sample resolution: an event at position 100 is handled before all
            // oversampled samples of host sample 100.
            for (; event != midiEnd && (*event).samplePosition <= position; ++event)
                midiState.handleMidiEvent (*event, snapshot, pendingLatchToggles);

            // With factor 4, host sample 3 owns oversampled samples 12 to 15.
            float* sample = over + (size_t) i * (size_t) oversamplingFactor;
            for (int k = 0; k < oversamplingFactor; ++k)
                sample[k] = renderSample (sample[k], snapshot, cv.voices, cv.delay, cv.voicesActive, cv.delayActive);
        }

        juce::dsp::AudioBlock<float> downOut (monoChannel, 1, (size_t) n);
        // Down-sampling writes back into the same mono buffer that the output stage then reads.
        oversampler->processSamplesDown (downOut);
        outputStage.process (mono, n, output, chunkStart);
    }

    if (lfoDisplayEnabled.load (std::memory_order_relaxed))
        lfoDisplayValue.store (currentLfoValue(), std::memory_order_relaxed);
    for (int k = 0; k < 8; ++k)
        voiceLevels[k].store (voiceEnvelope (k), std::memory_order_relaxed);
}

int ReferenceEngine::getLatencySamples() const noexcept
{
    return oversampler == nullptr ? 0 : juce::roundToInt (oversampler->getLatencyInSamples());
}
