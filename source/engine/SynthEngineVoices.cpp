// The per-sample voice and modulation model of SynthEngine: the hyper LFO, the pair modulation,
// the eight voices, noise and bleed, the two-line delay, the distortion, the tone filters, the
// volume and the soft limiter.

#include "engine/SynthEngine.h"

#include "engine/AllFinite.h"
#include "engine/FastTanh.h"
#include "engine/SoftLimiter.h"
#include "engine/ToneFilters.h"
#include "engine/VoiceTables.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float ratePerHz = RelaxationOscillator::oscillatorRatePerHz;

    // Cut-offs of the engine's own one-pole filters, in Hz.
    constexpr float pairHighpassHz = 2.0f;
    constexpr float lfoSmoothingHz = 30.0f;
    constexpr float distortionLowpassHz = 4500.0f;
    constexpr float noiseLowpassHz = 2000.0f;

    constexpr float vibratoDepth = 0.006f;     // +-0.6 % of the voice's frequency
    constexpr float bleedLevel = 0.002f;       // raw oscillator waveforms under the voices

    inline float clampTo (float x, float lo, float hi) noexcept
    {
        return x < lo ? lo : (x > hi ? hi : x);
    }
}

void SynthEngine::prepareVoiceModel()
{
    const auto step = static_cast<float> (1.0 / oversampledRate);
    const auto rate = static_cast<float> (oversampledRate);

    voices.step = step;
    voices.rate = rate;
    for (int k = 0; k < 8; ++k)
    {
        voices.slowDecay[k] = VoiceTables::slowDecay (k);
        voices.fastDecay[k] = VoiceTables::fastDecay (k);
        voices.vibratoIncrement[k] = VoiceTables::vibratoRates[(size_t) k] * VoiceTables::vibratoRateScale / rate;
    }

    for (auto& filter : pairHighpass)
        filter.coefficient = onePoleCoefficient (pairHighpassHz, oversampledRate);
    lfoValueFilter.coefficient = lfoSquareFilter.coefficient = onePoleCoefficient (lfoSmoothingHz, oversampledRate);
    distortionFilter.coefficient = onePoleCoefficient (distortionLowpassHz, oversampledRate);
    noiseFilter.coefficient = onePoleCoefficient (noiseLowpassHz, oversampledRate);
    noiseGain = std::pow (10.0f, -4.2f); // about -84 dB

    lfoA.step = lfoB.step = step;

    juce::dsp::IIR::Filter<float> lowShelf, highShelf;
    prepareToneFilters (lowShelf, highShelf, oversampledRate);
    toneFilters[0].copyCoefficients (lowShelf);
    toneFilters[1].copyCoefficients (highShelf);
    delay.prepare (oversampledRate);

    resetVoiceModel();
}

void SynthEngine::resetVoiceModel() noexcept
{
    for (int k = 0; k < 8; ++k)
        resetVoice (k, { true, true, true });
    resetLfo();
    resetPairOutputs();
    delay.reset();
    resetDistortion();
    distortionHeard = true;
    noiseSeed = initialNoiseSeed;
    noiseFilter.state = 0.0f;

    toneFilters[0].reset();
    toneFilters[1].reset();
}

void SynthEngine::resetVoice (int k, VoiceParts parts) noexcept
{
    if (parts.oscillator)
    {
        voices.value[k] = 0.5f;
        voices.charging[k] = 1.0f;
        voices.output[k] = 0.0f;
        voices.wave[k] = 0.0f;
    }
    if (parts.envelope)
        voices.envelope[k] = 0.0f;
    if (parts.vibrato)
    {
        voices.vibratoPhase[k] = 0.0f;
        voices.vibratoValue[k] = -1.0f;
    }
}

void SynthEngine::resetLfo() noexcept
{
    for (auto* lfo : { &lfoA, &lfoB })
    {
        lfo->value = 0.5f;
        lfo->charging = true;
    }
    lfoValue = -1.0f;
    lfoSquare = -1.0f;
    lfoTriangle = 0.0f;
    lfoValueFilter.state = lfoSquareFilter.state = 0.0f;
    lfoStepA = lfoStepB = LfoStepFactor {};
}

void SynthEngine::resetPairOutputs() noexcept
{
    for (int p = 0; p < 4; ++p)
    {
        pairOutputs[p] = 0.0f;
        pairHighpass[p].state = 0.0f;
    }
}

void SynthEngine::resetDistortion() noexcept
{
    distortionFilter.state = 0.0f;
    distortionBacklog.count = 0;
    lastOutput = 0.0f;
}

void SynthEngine::resetNonFiniteState() noexcept
{
    bool anyReset = false;
    const auto resetIf = [&anyReset] (bool finite, auto&& reset)
    {
        if (! finite)
        {
            reset();
            anyReset = true;
        }
    };

    // A voice's envelope does not hang on its oscillator: a pad held through a fault that reached
    // the oscillators (through the pair FM, say) keeps sounding at its level.
    for (int k = 0; k < 8; ++k)
    {
        const VoiceParts broken { ! allFinite (voices.value[k], voices.output[k], voices.wave[k]),
                                  ! allFinite (voices.envelope[k]),
                                  ! allFinite (voices.vibratoPhase[k], voices.vibratoValue[k]) };
        resetIf (! (broken.oscillator || broken.envelope || broken.vibrato), [this, k, broken] { resetVoice (k, broken); });
    }
    resetIf (allFinite (lfoA.value, lfoB.value, lfoValue, lfoSquare, lfoTriangle,
                        lfoValueFilter.state, lfoSquareFilter.state),
             [this] { resetLfo(); });
    resetIf (allFiniteIn (pairOutputs, 4) && allFinite (pairHighpass[0].state, pairHighpass[1].state,
                                                   pairHighpass[2].state, pairHighpass[3].state),
             [this] { resetPairOutputs(); });
    // The backlog holds the delay's outputs: a delay that was not finite may have left some there.
    resetIf (allFinite (distortionFilter.state, lastOutput) && delay.hasFiniteState(),
             [this] { resetDistortion(); });
    resetIf (delay.hasFiniteState(), [this] { delay.reset(); });
    resetIf (allFinite (noiseFilter.state), [this] { noiseFilter.state = 0.0f; });
    resetIf (allFinite (toneFilters[0].s1, toneFilters[0].s2, toneFilters[1].s1, toneFilters[1].s2),
             [this] { toneFilters[0].reset(); toneFilters[1].reset(); });

    // Whatever the model gave out since it went wrong is still in the down-sampling filters.
    if (anyReset || ! outputStage.isFinite())
    {
        decimator.reset();
        outputStage.reset();
    }
}

float SynthEngine::currentLfoValue() const noexcept { return lfoValue; }

float SynthEngine::voiceEnvelope (int voice) const noexcept { return voices.envelope[voice]; }

void SynthEngine::readPadControls (const ControlSnapshot& snapshot) noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        voiceInputs.midiPressure[k] = snapshot.midiPressures[k];
        voiceInputs.latched[k] = snapshot.latchStates[k] ? 1.0f : 0.0f;
    }
}

void SynthEngine::readSwitches() noexcept
{
    switches.lfoLink = on (ParamIndex::lfolink) && ! lfoBLockedToTempo;
    switches.lfoAnd = on (ParamIndex::lfoandor);
    switches.totalFeedback = on (ParamIndex::totalfb);
    switches.vibrato = on (ParamIndex::vibrato);
    switches.character = on (ParamIndex::character);
    switches.delaySelf = on (ParamIndex::dlyself);
    switches.delayTriSquare = on (ParamIndex::dlytrisq);
    switches.pairRouting = &VoiceTables::pairRouting (on (ParamIndex::fmstruct));
    for (int p = 0; p < 4; ++p)
        switches.modSource[p] = static_cast<ModSource> (juce::roundToInt (raw (ParamIndex::modSrc (p))));
    for (int k = 0; k < 8; ++k)
        voiceInputs.fast[k] = on (ParamIndex::fast (k / 2)) ? 1.0f : 0.0f;
    voiceInputs.vibratoAmount = switches.vibrato ? vibratoDepth : 0.0f;

    // The distortion's mix only leaves 0 at a block's start (a new target starts a ramp there).
    const bool heard = distMix.isSmoothing() || smoothed.distMix != 0.0f;
    if (heard && ! distortionHeard)
        catchUpDistortionFilter();
    distortionHeard = heard;
}

void SynthEngine::catchUpDistortionFilter() noexcept
{
    // The low-pass forgets: after DistortionBacklog::size steps at any oversampled rate its old
    // state weighs less than 1e-16, so the inputs it missed (the last size of them, oldest first)
    // bring it to the state it would have had, and exactly so after a shorter silence.
    auto& backlog = distortionBacklog;
    for (int i = backlog.count; i > 0; --i)
        distortionFilter.process (fastTanh (backlog.inputs[(backlog.next - i) & (DistortionBacklog::size - 1)]));
    backlog.count = 0;
}

void SynthEngine::spreadSharedValues (ControlSnapshot& snapshot) noexcept
{
    const float gate = smoothed.holdGate * snapshot.expressionGain;

    VoiceInputs::setQuads (voiceInputs.hold, smoothed.holdLevel[0] * gate, smoothed.holdLevel[1] * gate);
    VoiceInputs::setQuads (voiceInputs.pitch, smoothed.pitchRatio[0], smoothed.pitchRatio[1]);
    const auto& sharp = smoothed.sharpGain;
    VoiceInputs::setPairs (voiceInputs.sharp, sharp[0], sharp[1], sharp[2], sharp[3]);

    for (int k = 0; k < 8; ++k)
        snapshot.sensorValues[k] = voiceInputs.sensor[k];
}

float SynthEngine::renderSample (float input, ControlSnapshot& snapshot, float cvVoices, float cvDelay,
                                 bool cvVoicesActive, bool cvDelayActive) noexcept
{
    if (numRampingSmoothers > 0)
    {
        advanceRampingSmoothers();
        spreadSharedValues (snapshot);
    }

    // 1. Hyper LFO: two squares, combined by AND or by their mean; with LINK, B runs 1.5 times
    //    faster while A is high, unless B is locked to the host tempo.
    {
        const float rB = smoothed.lfoRateB;
        const float rA = smoothed.lfoRateA;

        const float kA = ratePerHz * rA;
        lfoA.advanceUndriven (kA, lfoStepA.of (kA, lfoA.step));
        const float speedUp = switches.lfoLink && lfoA.charging ? 1.5f : 1.0f;
        const float kB = speedUp * rB * ratePerHz;
        lfoB.advanceUndriven (kB, lfoStepB.of (kB, lfoB.step));

        const float a = lfoA.charging ? 1.0f : 0.0f;
        const float b = lfoB.charging ? 1.0f : 0.0f;
        const float both = a * b;
        const float selected = switches.lfoAnd ? both : (a + b) * 0.5f;

        lfoValue = 2.0f * lfoValueFilter.process (selected) - 1.0f;
        lfoSquare = 2.0f * lfoSquareFilter.process (both) - 1.0f;
        lfoTriangle = (lfoA.normalised() + lfoB.normalised()) * 0.5f;
    }

    // 2. The "LFO/CV" source: CV wins, then Total FB (the previous output), then the LFO.
    float source = lfoValue;
    if (cvVoicesActive)
        source = cvVoices;
    else if (switches.totalFeedback)
        source = clampTo (lastOutput, -1.0f, 1.0f);

    // 3. Each pair's modulation input. pairOutputs still hold the previous sample here.
    const auto modInput = [this, source] (int p)
    {
        const ModSource choice = switches.modSource[p];
        const float u = choice == ModSource::voices ? pairOutputs[(*switches.pairRouting)[(size_t) p]]
                                                    : (choice == ModSource::lfoOrCv ? source : 0.0f);
        return u * smoothed.modDepth[p];
    };
    VoiceInputs::setPairs (voiceInputs.modInput, modInput (0), modInput (1), modInput (2), modInput (3));

    // 4. The voices, as the lanes of one vector: vibrato, envelope, oscillator and shaping. The
    //    values they share were spread over their lanes by spreadSharedValues.
    voiceKernel->voiceStage (voices, voiceInputs);

    float voiceSum = 0.0f, waveSum = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        voiceSum += voices.output[k];
        waveSum += voices.wave[k];
    }

    // 5. Pair outputs for the next sample's "Voices" source.
    for (int p = 0; p < 4; ++p)
    {
        const float mean = (voices.output[2 * p] + voices.output[2 * p + 1]) * 0.5f;
        pairOutputs[p] = mean - pairHighpass[p].process (mean);
    }

    // 6. Noise and bleed.
    const bool character = switches.character;
    float mixSum = voiceSum * 0.25f;

    if (character)
    {
        noiseSeed = nextNoiseSeed (noiseSeed);
        const float n = noiseFilter.process (2.0f * noiseSeedToUnit (noiseSeed) - 1.0f);
        mixSum += bleedLevel * waveSum + n * noiseGain;
    }

    // 7. The two-line delay; EXT IN joins here.
    DelayControls controls;
    controls.time1 = smoothed.delayTime1;
    controls.time2 = smoothed.delayTime2;
    controls.mod1 = smoothed.delayMod1;
    controls.mod2 = smoothed.delayMod2;
    controls.feedback = smoothed.delayFeedback;
    controls.mix = smoothed.delayMix;
    controls.self = switches.delaySelf;
    controls.triSquare = switches.delayTriSquare;
    controls.noise = character;
    const float d = delay.process (mixSum + smoothed.extInGain * input, lfoTriangle, lfoSquare,
                                   controls, cvDelay, cvDelayActive);

    // 8. Distortion. While its mix stays at 0 for a whole block nothing of it is heard: its
    //    low-pass's inputs are only noted, and the filter catches up on them once it is heard again.
    const float mixD = smoothed.distMix;
    const float drive = smoothed.driveGain;
    float o = d;
    if (distortionHeard)
    {
        const float lowpassed = distortionFilter.process (fastTanh (drive * d));
        if (mixD != 0.0f)
        {
            const float amount = clampTo (driveAmount (drive), 0.0f, 1.0f);
            const float wet = (0.1f * fastTanh (d) + lowpassed / (1.0f + 0.25f * amount)) / 1.1f;
            o = (1.0f - mixD) * d + mixD * wet;
        }
    }
    else
    {
        distortionBacklog.inputs[distortionBacklog.next] = drive * d;
        distortionBacklog.next = (distortionBacklog.next + 1) & (DistortionBacklog::size - 1);
        distortionBacklog.count = std::min (distortionBacklog.count + 1, DistortionBacklog::size);
    }
    lastOutput = o;

    // 9. Tone filters and volume.
    const float volume = smoothed.volumeGain;
    o = toneFilters[1].process (toneFilters[0].process (o)) * volume;

    // 10. Soft limiter.
    return softLimit (o);
}
