#pragma once

#include "engine/ControlSnapshot.h"
#include "engine/DelayTimeRamp.h"
#include "engine/EngineFrame.h"
#include "engine/MidiInputState.h"
#include "engine/OnePole.h"
#include "engine/ParameterPointers.h"
#include "engine/RelaxationOscillator.h"
#include "engine/SynthEngine.h"
#include "engine/TwoLineDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

/** The engine as it was before its voices ran in SIMD lanes: the scalar voice model, one voice
    after another with the C library's maths, kept unchanged as the reference the shipped
    SynthEngine is measured against. It runs in SynthEngine's frame: the same input guard, CV clamp,
    parameter targets, ramps, oversampling stages, delay-time ramp stretch and output stage, through
    the engine's own helpers; its block loop uses JUCE's oversampler both ways. Tests only; never
    shipped.

    Threads: as SynthEngine. */
class ReferenceEngine
{
    friend struct OracleAccess; // the engine-versus-reference tests read its voices

public:
    ReferenceEngine();
    ~ReferenceEngine();

    /** Chooses the oversampling, builds the oversampler and every rate-dependent coefficient, then
        resets. Rates that are not finite and positive are ignored. Audio stopped. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Returns all signal state to silence; the next updateParameters jumps the smoothers. Audio stopped. */
    void reset();

    /** Raw parameter values into the smoothers (audio thread, once per block). */
    void updateParameters (const ParameterPointers& params, double hostBpm) noexcept;

    /** Renders one host block into every output channel (audio thread). */
    void render (const juce::AudioBuffer<float>& audioIn, juce::AudioBuffer<float>& output,
                 const juce::MidiBuffer& midi, MidiInputState& midiState, ControlSnapshot& snapshot,
                 std::atomic<uint32_t>& pendingLatchToggles, int midiBaseNote,
                 const juce::AudioBuffer<float>* cvSource) noexcept;

    /** The oversampler's latency in host samples; 0 before the first prepare. Never concurrently with prepare. */
    int getLatencySamples() const noexcept;

    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    double getOversampledRate() const noexcept { return oversampledRate; }
    int getBlockSize() const noexcept { return blockSize; }

    // Display atomics: stored by the audio thread at the end of each render (relaxed), read by the editor.
    std::atomic<float> voiceLevels[8] {};           // written: audio thread; read: message thread
    std::atomic<bool> lfoDisplayEnabled { false };  // written: message thread; read: audio thread
    std::atomic<float> lfoDisplayValue { -1.0f };   // written: audio thread while enabled; read: message thread

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // Per-voice, per-pair and per-quad smoothers (public so tests can watch their ramps).
    Smoother tuneHz[8], sensorLevel[8], sharpGain[4], modDepth[4], holdLevel[2], pitchRatio[2];
    // Global smoothers.
    Smoother volumeGain, holdGate, lfoRateA, lfoRateB, delayTime1, delayTime2, delayMod1, delayMod2,
             delayFeedback, delayMix, extInGain, driveGain, distMix;

private:
    /** One oversampled sample of the voice model; advances every smoother exactly once. */
    float renderSample (float input, ControlSnapshot& snapshot, float cvVoices, float cvDelay,
                        bool cvVoicesActive, bool cvDelayActive) noexcept;

    /** Rate-dependent set-up and reset of the voice model's own state (voices, LFOs, filters, delay). */
    void prepareVoiceModel();
    void resetVoiceModel() noexcept;

    /** What the display atomics publish after a block: the hyper LFO's output and voice k's envelope. */
    float currentLfoValue() const noexcept;
    float voiceEnvelope (int voice) const noexcept;

    /** fn (parameter index, its smoother, its ramp in seconds) for every smoother. */
    template <typename Fn> void forEachSmoother (Fn&& fn);
    float raw (int index) const noexcept { return discreteParams[index]->load (std::memory_order_relaxed); }
    bool on (int index) const noexcept { return raw (index) >= 0.5f; }

    EngineFrame::CvInput cv;

    // Switches and choices, read unsmoothed every sample; copied from ParameterPointers by updateParameters.
    const std::atomic<float>* discreteParams[ParamIndex::numParameters] {};

    // The voice model's state (see SynthEngineVoices.cpp).
    struct VoiceState
    {
        RelaxationOscillator oscillator;
        float envelope = 0.0f;     // 0..1
        float slowDecay = 0.25f;   // 1/s, per-voice table after prepare
        float fastDecay = 1.67f;   // 1/s, with the pair's fast switch on
        float output = 0.0f;       // last output sample
    };

    struct VibratoState
    {
        float phase = 0.0f;   // 0..1
        float value = -1.0f;  // -1..1
    };

    /** 48-bit noise generator start: the letters N, O, I, S, E. */
    static constexpr std::uint64_t initialNoiseSeed = 0x4E4F495345ULL;

    VoiceState voices[8];
    OnePole distortionFilter;               // 4.5 kHz low-pass inside the distortion
    OnePole noiseFilter;                    // 2 kHz low-pass on the noise source
    std::uint64_t noiseSeed = initialNoiseSeed;
    float noiseGain = 0.0f;                 // 10^-4.2 after prepare
    TwoLineDelay delay { TwoLineDelay::WriteOrder::writeThenRead }; // each line as DelayLine::process runs it
    RelaxationOscillator lfoA, lfoB;        // the hyper LFO's two squares
    float lfoValue = -1.0f;                 // bipolar smoothed AND or mean of A and B
    float lfoSquare = -1.0f;                // bipolar smoothed A AND B, the delay's square modulation
    float lfoTriangle = 0.0f;               // mean of A's and B's normalised waveforms
    OnePole lfoValueFilter, lfoSquareFilter; // 30 Hz
    VibratoState vibrato[8];
    float pairOutputs[4] {};                // high-passed pair means, the "Voices" source
    OnePole pairHighpass[4];                // 2 Hz, subtracted to form pairOutputs
    float lastOutput = 0.0f;                // after the distortion, the "Total FB" source
    juce::dsp::IIR::Filter<float> toneFilters[2]; // low shelf, then high shelf

    EngineFrame::OutputStage outputStage;   // at the host rate, after the model and outside its feedback paths
    DelayTimeRamps delayTimeRamps;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> blockBuffer;   // one channel: EXT IN mono going up, output coming down
    double oversampledRate = 0.0;
    int oversamplingFactor = 1;
    int blockSize = 1;
    bool parametersInitialised = false;
    bool lfoBLockedToTempo = false;         // lfosyncb on with a valid host tempo: no LINK speed-up of B

    JUCE_DECLARE_NON_COPYABLE (ReferenceEngine)
};

template <typename Fn>
inline void ReferenceEngine::forEachSmoother (Fn&& fn)
{
    using namespace ParamIndex;
    constexpr double ramp = SynthEngine::defaultRampSeconds;
    for (int k = 0; k < numVoices; ++k)
    {
        fn (tune (k), tuneHz[k], SynthEngine::tuneRampSeconds);
        fn (sensor (k), sensorLevel[k], ramp);
    }
    for (int p = 0; p < numPairs; ++p)
    {
        fn (sharp (p), sharpGain[p], ramp);
        fn (mod (p), modDepth[p], ramp);
    }
    for (int q = 0; q < numQuads; ++q)
    {
        fn (hold (q), holdLevel[q], ramp);
        fn (pitch (q), pitchRatio[q], ramp);
    }
    for (auto [parameter, smoother] : { std::pair { volume, &volumeGain }, { holdgate, &holdGate }, { lfofreqa, &lfoRateA },
                                        { lfofreqb, &lfoRateB }, { dlymod1, &delayMod1 }, { dlymod2, &delayMod2 },
                                        { dlyfb, &delayFeedback }, { dlymix, &delayMix }, { extingain, &extInGain },
                                        { distdrive, &driveGain }, { distmix, &distMix } })
        fn (parameter, *smoother, ramp);
    fn (dlytime1, delayTime1, SynthEngine::delayTimeRampSeconds);
    fn (dlytime2, delayTime2, SynthEngine::delayTimeRampSeconds);
}
