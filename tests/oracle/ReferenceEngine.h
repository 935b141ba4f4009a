#pragma once

#include "engine/ControlSnapshot.h"
#include "engine/MidiInputState.h"
#include "engine/OnePole.h"
#include "engine/ParameterPointers.h"
#include "engine/RelaxationOscillator.h"
#include "engine/TwoLineDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

/** The engine as it was before its voices ran in SIMD lanes: the scalar voice model, one voice
    after another with the C library's maths, kept unchanged as the reference the shipped
    SynthEngine is measured against. Its frame (block loop, output stage) follows SynthEngine's.
    Tests only; never shipped.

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

    /** Host rates below this would need more than six half-band stages; JUCE's filter design fails
        there, so the factor stops at 64 and the engine runs below its usual rate. */
    static constexpr int maxOversamplingStages = 6;
    static constexpr double minimumOversampledRate = 176400.0;

    // Ramp lengths of the parameter smoothers, in seconds at the oversampled rate.
    static constexpr double tuneRampSeconds = 0.04;
    static constexpr double defaultRampSeconds = 0.02;
    static constexpr double delayTimeRampSeconds = 0.002;

    /** Corner of the first-order DC blocker on the output. The drones and the Total FB loop
        leave DC of up to half full scale at the output; 1 Hz lets the programs' slow settling
        through for seconds, 5 Hz clears it and costs the lowest voice (15 Hz) under 0.5 dB. */
    static constexpr float outputDcBlockHz = 5.0f;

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

    /** A delay-time change ramps over at least the block it arrived in (see render). */
    void stretchDelayTimeRamps (int numSamples) noexcept;

    template <typename Fn> void forEachSmoother (Fn&& fn);
    float raw (int index) const noexcept { return discreteParams[index]->load (std::memory_order_relaxed); }
    bool on (int index) const noexcept { return raw (index) >= 0.5f; }

    /** The CV of the host sample being rendered, clamped to 0..1, held for all its oversampled samples. */
    struct CvInput
    {
        float voices = 0.0f, delay = 0.0f;
        bool voicesActive = false, delayActive = false;  // fixed for the block
    };
    CvInput cv;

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

    // Output stage at the host rate, after the model and outside its feedback paths.
    OnePole outputDcFilter;                 // its high-pass removes DC before the output clip
    float rampedDelayTimes[2] { -1.0f, -1.0f }; // delay-time targets whose ramp was last stretched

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
    for (auto& s : tuneHz) fn (s, tuneRampSeconds);
    for (auto& s : sensorLevel) fn (s, defaultRampSeconds);
    for (auto& s : sharpGain)   fn (s, defaultRampSeconds);
    for (auto& s : modDepth)    fn (s, defaultRampSeconds);
    for (auto& s : holdLevel)   fn (s, defaultRampSeconds);
    for (auto& s : pitchRatio)  fn (s, defaultRampSeconds);
    for (auto* s : { &volumeGain, &holdGate, &lfoRateA, &lfoRateB, &delayMod1, &delayMod2,
                     &delayFeedback, &delayMix, &extInGain, &driveGain, &distMix })
        fn (*s, defaultRampSeconds);
    fn (delayTime1, delayTimeRampSeconds);
    fn (delayTime2, delayTimeRampSeconds);
}

