#pragma once

#include "engine/ControlSnapshot.h"
#include "engine/DelayTimeRamp.h"
#include "engine/EngineFrame.h"
#include "engine/HalfBandDecimator.h"
#include "engine/MidiInputState.h"
#include "engine/OnePole.h"
#include "engine/ParameterPointers.h"
#include "engine/RelaxationOscillator.h"
#include "engine/ToneFilters.h"
#include "engine/TwoLineDelay.h"
#include "engine/VoiceKernel.h"
#include "engine/VoiceLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>

/** The sound engine: eight voices, the hyper LFO, the two-line delay, the distortion, the tone
    filters and the limiter, run per sample at an oversampled rate of at least 176400 Hz and
    brought back to the host rate by half-band FIR stages.

    Threads: prepare and reset run while the host does not render; updateParameters and render
    run on the audio thread; the display atomics are the only members another thread touches. */
class SynthEngine
{
    friend struct SynthEngineProbe; // the tests watch the block loop from inside

public:
    SynthEngine();
    ~SynthEngine();

    /** Chooses the oversampling, builds the oversampler and every rate-dependent coefficient, then
        resets. Rates that are not finite and positive are ignored. Audio stopped. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Returns all signal state to silence; the next updateParameters jumps the smoothers. Audio stopped. */
    void reset();

    /** Raw parameter values into the smoothers (audio thread, once per block): each continuous
        parameter's target is its parameter-table row's toEngine of the raw value. */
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

    /** The build of the voice stage this engine runs ("SSE2" or "AVX2/FMA"), fixed at construction. */
    const char* getVoiceKernelName() const noexcept { return voiceKernel->name; }

    /** Host rates below this would need more than six half-band stages; JUCE's filter design fails
        there, so the factor stops at 64 and the engine runs below its usual rate. */
    static constexpr int maxOversamplingStages = 6;
    static constexpr double minimumOversampledRate = 176400.0;

    /** How many 2x stages take a host rate to the oversampled rate (0 to maxOversamplingStages). */
    static int oversamplingStagesFor (double sampleRate) noexcept;

    /** Stage j's half-band filters (0 = nearest the host rate): the stages JUCE's own Oversampling
        constructor builds (no maximum quality), continued past four stages. */
    static HalfBandStageDesign oversamplingStageDesign (int j) noexcept;

    /** One channel's oversampler of that many stages (a pass-through stage for none), with integer
        latency, ready for blocks of up to maxBlockSize host samples. Allocates. */
    static std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int stages, int maxBlockSize);

    // Ramp lengths of the parameter smoothers, in seconds at the oversampled rate.
    static constexpr double tuneRampSeconds = 0.04;
    static constexpr double defaultRampSeconds = 0.02;
    static constexpr double delayTimeRampSeconds = 0.002;

    // Display atomics, all relaxed: the audio thread stores the levels and the LFO value at the end of
    // each render and the editor reads them; the editor's message thread exchanges lfoDisplayEnabled
    // and the audio thread reads it.
    std::atomic<float> voiceLevels[8] {};           // written: audio thread; read: message thread
    std::atomic<bool> lfoDisplayEnabled { false };  // written: message thread; read: audio thread
    std::atomic<float> lfoDisplayValue { -1.0f };   // written: audio thread while enabled; read: message thread

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // Per-voice, per-pair and per-quad smoothers (public so tests can watch their ramps).
    Smoother tuneHz[8], sensorLevel[8], sharpGain[4], modDepth[4], holdLevel[2], pitchRatio[2];
    // Global smoothers.
    Smoother volumeGain, holdGate, lfoRateA, lfoRateB, delayTime1, delayTime2, delayMod1, delayMod2,
             delayFeedback, delayMix, extInGain, driveGain, distMix;

    /** The smoother a continuous parameter drives; null for switches, choices and the base note. */
    const Smoother* getParameterSmoother (int parameterIndex) const noexcept { return parameterSmoothers[(size_t) parameterIndex]; }

private:
    /** One oversampled sample of the voice model; advances every smoother exactly once. */
    float renderSample (float input, ControlSnapshot& snapshot, float cvVoices, float cvDelay,
                        bool cvVoicesActive, bool cvDelayActive) noexcept;

    /** Copies the pads' MIDI pressures and latches into the voice stage's inputs (at the block's
        start and after each host sample's MIDI events). */
    void readPadControls (const ControlSnapshot& snapshot) noexcept;

    /** Rate-dependent set-up and reset of the voice model's own state (voices, LFOs, filters, delay). */
    void prepareVoiceModel();
    void resetVoiceModel() noexcept;

    /** Each of the voice model's paths back to its reset state: a voice's oscillator, envelope
        and vibrato, the hyper LFO, the pairs' "Voices" sources, the distortion (with the Total FB
        source it feeds). */
    struct VoiceParts { bool oscillator, envelope, vibrato; };
    void resetVoice (int voice, VoiceParts parts) noexcept;
    void resetLfo() noexcept;
    void resetPairOutputs() noexcept;
    void resetDistortion() noexcept;

    /** Every feedback path whose state is no longer finite goes back to its reset state, and with
        any of them the output stage; the rest play on. Once per block: nothing the input guard
        lets in can make such a state, so this is the net under it. */
    void resetNonFiniteState() noexcept;

    /** What the display atomics publish after a block: the hyper LFO's output and voice k's envelope. */
    float currentLfoValue() const noexcept;
    float voiceEnvelope (int voice) const noexcept;

    /** Reads the switches and choices for the block about to render (they move between blocks). */
    void readSwitches() noexcept;

    /** Runs the distortion's low-pass over the inputs it missed while it was not heard. */
    void catchUpDistortionFilter() noexcept;

    /** Spreads the smoothed pair and quad values and the hold gate over the voices' lanes, and
        publishes the smoothed sensor levels. Per oversampled sample while a smoother ramps, else
        at the block's start and after MIDI events (the expression gain moves with them). */
    void spreadSharedValues (ControlSnapshot& snapshot) noexcept;

    float raw (int index) const noexcept { return discreteParams[index]->load (std::memory_order_relaxed); }
    bool on (int index) const noexcept { return raw (index) >= 0.5f; }

    EngineFrame::CvInput cv;

    /** The switches and choices as the block renders them (see readSwitches). */
    struct Switches
    {
        bool lfoLink = false, lfoAnd = false, totalFeedback = false, vibrato = false, character = false,
             delaySelf = false, delayTriSquare = false;
        ModSource modSource[4] {};
        const std::array<int, 4>* pairRouting = nullptr; // whose output each pair's "Voices" source reads
    };
    Switches switches;

    // Switches and choices, read unsmoothed every sample; copied from ParameterPointers by updateParameters.
    const std::atomic<float>* discreteParams[ParamIndex::numParameters] {};

    // The smoother of each continuous parameter, in parameter-index order; set by the constructor.
    std::array<Smoother*, ParamIndex::numParameters> parameterSmoothers {};

    /** Every smoother's value for the sample being rendered. A smoother that is not ramping is read
        once per block; only the ramping ones advance per sample (see advanceRampingSmoothers). */
    struct SmoothedValues
    {
        float modDepth[4] {}, sharpGain[4] {}, holdLevel[2] {}, pitchRatio[2] {};
        float volumeGain = 0.0f, holdGate = 0.0f, lfoRateA = 0.0f, lfoRateB = 0.0f,
              delayTime1 = 0.0f, delayTime2 = 0.0f, delayMod1 = 0.0f, delayMod2 = 0.0f,
              delayFeedback = 0.0f, delayMix = 0.0f, extInGain = 0.0f, driveGain = 0.0f, distMix = 0.0f;
    };

    struct SmootherSlot
    {
        Smoother* smoother;
        float* value;
    };

    /** A continuous parameter's smoother, its ramp, and the slot its value is read from. */
    struct SmootherBinding
    {
        int parameter = -1;
        Smoother* smoother = nullptr;
        double rampSeconds = 0.0;
        float* value = nullptr;
    };

    static constexpr int numSmoothers = 41;

    /** Every smoother once, with its parameter, ramp and slot (SynthEngineSmoothers.cpp). A
        smoother added to or missing from it changes its size, which then fails to compile. */
    std::array<SmootherBinding, numSmoothers> smootherBindings() noexcept;

    /** Sets every smoother's slot to its value and lists the ramping ones (start of each render). */
    void collectRampingSmoothers() noexcept;
    /** Advances the ramping smoothers by one sample and drops those that have arrived. */
    void advanceRampingSmoothers() noexcept;

    /** 48-bit noise generator start: the letters N, O, I, S, E. */
    static constexpr std::uint64_t initialNoiseSeed = 0x4E4F495345ULL;

    // The voice model's state (see SynthEngineVoices.cpp); the voices as SIMD lanes.
    VoiceLanes voices;
    VoiceInputs voiceInputs;
    const VoiceKernel* voiceKernel = &VoiceKernels::chosen();
    SmoothedValues smoothed;
    SmootherSlot smootherSlots[numSmoothers] {};
    SmootherSlot rampingSmoothers[numSmoothers] {};
    int numRampingSmoothers = 0;
    OnePole distortionFilter;               // 4.5 kHz low-pass inside the distortion

    /** The distortion low-pass's inputs while the distortion is not heard (see renderSample). */
    struct DistortionBacklog
    {
        static constexpr int size = 2048;   // a power of two
        float inputs[size] {};
        int next = 0;                       // where the next input goes
        int count = 0;                      // inputs waiting, at most size
    };
    DistortionBacklog distortionBacklog;
    bool distortionHeard = true;            // the distortion's mix is or may become non-zero this block
    OnePole noiseFilter;                    // 2 kHz low-pass on the noise source
    std::uint64_t noiseSeed = initialNoiseSeed;
    float noiseGain = 0.0f;                 // 10^-4.2 after prepare
    TwoLineDelay delay;
    RelaxationOscillator lfoA, lfoB;        // the hyper LFO's two squares

    /** An LFO's expm1Small (-k step), kept while its k stays the same: the rates move only while
        their smoothers ramp, and B's when LINK speeds it up or lets it go. For k <= 0 (the only
        case where +0 and -0 would give different factors) the factor is not used. */
    struct LfoStepFactor
    {
        float k = std::numeric_limits<float>::quiet_NaN();
        float factor = 0.0f;

        float of (float newK, float step) noexcept
        {
            if (! (newK == k))
            {
                k = newK;
                factor = RelaxationOscillator::expm1Small (-newK * step);
            }
            return factor;
        }
    };
    LfoStepFactor lfoStepA, lfoStepB;       // set back at every reset, as the step may have changed
    float lfoValue = -1.0f;                 // bipolar smoothed AND or mean of A and B
    float lfoSquare = -1.0f;                // bipolar smoothed A AND B, the delay's square modulation
    float lfoTriangle = 0.0f;               // mean of A's and B's normalised waveforms
    OnePole lfoValueFilter, lfoSquareFilter; // 30 Hz
    float pairOutputs[4] {};                // high-passed pair means, the "Voices" source
    OnePole pairHighpass[4];                // 2 Hz, subtracted to form pairOutputs
    float lastOutput = 0.0f;                // after the distortion, the "Total FB" source
    ToneBiquad toneFilters[2];              // low shelf, then high shelf

    EngineFrame::OutputStage outputStage;   // at the host rate, after the model and outside its feedback paths
    DelayTimeRamps delayTimeRamps;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler; // up-sampling and the latency figure
    HalfBandDecimator decimator;            // down-sampling: JUCE's stages bit for bit, without its per-sample state shift
    juce::AudioBuffer<float> blockBuffer;   // one channel: EXT IN mono going up, output coming down
    float* oversampledBlock = nullptr;      // the oversampler's up-sampled block (its last stage's buffer)
    int upStageMemory = 1;                  // host samples of silence that leave the up-sampling filters all zero
    int silentInputSamples = 0;             // EXT IN's zero samples since its last sound
    double oversampledRate = 0.0;
    int oversamplingFactor = 1;
    int blockSize = 1;
    bool parametersInitialised = false;
    bool lfoBLockedToTempo = false;         // lfosyncb on with a valid host tempo: no LINK speed-up of B

    JUCE_DECLARE_NON_COPYABLE (SynthEngine)
};
