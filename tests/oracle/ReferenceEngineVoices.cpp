// The per-sample voice and modulation model of ReferenceEngine: the hyper LFO, the pair modulation,
// the eight voices, noise and bleed, the two-line delay, the distortion, the tone filters, the
// volume and the soft limiter.

#include "oracle/ReferenceEngine.h"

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
    constexpr float envelopePitchRise = 0.015f; // up to 1.5 % sharper as the envelope opens
    constexpr float bleedLevel = 0.002f;       // raw oscillator waveforms under the voices

    inline float clampTo (float x, float lo, float hi) noexcept
    {
        return x < lo ? lo : (x > hi ? hi : x);
    }

    /** sin theta for theta in -pi/2..pi/2: Taylor series up to theta^11. */
    inline float taylorSine (float t) noexcept
    {
        const float t2 = t * t;
        return t * (1.0f + t2 * (-0.16666667f + t2 * (0.008333334f + t2 * (-0.0001984127f
                    + t2 * (2.7557319e-6f - t2 / 39916800.0f)))));
    }
}

void ReferenceEngine::prepareVoiceModel()
{
    const auto step = static_cast<float> (1.0 / oversampledRate);

    for (int k = 0; k < 8; ++k)
    {
        auto& v = voices[k];
        v.oscillator.step = step;
        v.slowDecay = VoiceTables::slowDecay (k);
        v.fastDecay = VoiceTables::fastDecay (k);
    }

    for (auto& filter : pairHighpass)
        filter.coefficient = onePoleCoefficient (pairHighpassHz, oversampledRate);
    lfoValueFilter.coefficient = lfoSquareFilter.coefficient = onePoleCoefficient (lfoSmoothingHz, oversampledRate);
    distortionFilter.coefficient = onePoleCoefficient (distortionLowpassHz, oversampledRate);
    noiseFilter.coefficient = onePoleCoefficient (noiseLowpassHz, oversampledRate);
    noiseGain = std::pow (10.0f, -4.2f); // about -84 dB

    lfoA.step = lfoB.step = step;

    prepareToneFilters (toneFilters[0], toneFilters[1], oversampledRate);
    delay.prepare (oversampledRate);

    resetVoiceModel();
}

void ReferenceEngine::resetVoiceModel() noexcept
{
    for (auto& v : voices)
    {
        v.oscillator.value = 0.5f;
        v.oscillator.charging = true;
        v.envelope = 0.0f;
        v.output = 0.0f;
    }

    for (auto* lfo : { &lfoA, &lfoB })
    {
        lfo->value = 0.5f;
        lfo->charging = true;
    }
    lfoValue = -1.0f;
    lfoSquare = -1.0f;
    lfoTriangle = 0.0f;
    lfoValueFilter.state = lfoSquareFilter.state = 0.0f;

    for (auto& v : vibrato)
        v = {};

    for (int p = 0; p < 4; ++p)
    {
        pairOutputs[p] = 0.0f;
        pairHighpass[p].state = 0.0f;
    }
    lastOutput = 0.0f;

    delay.reset();

    distortionFilter.state = 0.0f;
    noiseSeed = initialNoiseSeed;
    noiseFilter.state = 0.0f;

    toneFilters[0].reset();
    toneFilters[1].reset();
}

float ReferenceEngine::currentLfoValue() const noexcept { return lfoValue; }

float ReferenceEngine::voiceEnvelope (int voice) const noexcept { return voices[voice].envelope; }

float ReferenceEngine::renderSample (float input, ControlSnapshot& snapshot, float cvVoices, float cvDelay,
                                 bool cvVoicesActive, bool cvDelayActive) noexcept
{
    const auto rate = static_cast<float> (oversampledRate);

    // 1. Hyper LFO: two squares, combined by AND or by their mean; with LINK, B runs 1.5 times
    //    faster while A is high, unless B is locked to the host tempo.
    {
        const bool link = on (ParamIndex::lfolink) && ! lfoBLockedToTempo;
        const bool andMode = on (ParamIndex::lfoandor);
        const float rB = lfoRateB.getNextValue();
        const float rA = lfoRateA.getNextValue();

        lfoA.advance (ratePerHz * rA, 0.0f);
        const float speedUp = link && lfoA.charging ? 1.5f : 1.0f;
        lfoB.advance (speedUp * rB * ratePerHz, 0.0f);

        const float a = lfoA.charging ? 1.0f : 0.0f;
        const float b = lfoB.charging ? 1.0f : 0.0f;
        const float both = a * b;
        const float selected = andMode ? both : (a + b) * 0.5f;

        lfoValue = 2.0f * lfoValueFilter.process (selected) - 1.0f;
        lfoSquare = 2.0f * lfoSquareFilter.process (both) - 1.0f;
        lfoTriangle = (lfoA.normalised() + lfoB.normalised()) * 0.5f;
    }

    // 2. The "LFO/CV" source: CV wins, then Total FB (the previous output), then the LFO.
    float source = lfoValue;
    if (cvVoicesActive)
        source = cvVoices;
    else if (on (ParamIndex::totalfb))
        source = clampTo (lastOutput, -1.0f, 1.0f);

    // 3. Each pair's modulation input. pairOutputs still hold the previous sample here.
    float modInput[4];
    {
        const auto& routing = VoiceTables::pairRouting (on (ParamIndex::fmstruct));

        for (int p = 0; p < 4; ++p)
        {
            const auto choice = static_cast<ModSource> (juce::roundToInt (raw (ParamIndex::modSrc (p))));
            const float u = choice == ModSource::voices ? pairOutputs[routing[(size_t) p]]
                                                        : (choice == ModSource::lfoOrCv ? source : 0.0f);
            modInput[p] = u * modDepth[p].getNextValue();
        }
    }

    // 4. Values shared by the voices.
    const float vibAmount = on (ParamIndex::vibrato) ? vibratoDepth : 0.0f;
    const float gate = holdGate.getNextValue() * snapshot.expressionGain;
    float hold[2], pitch[2], sharp[4];

    for (int q = 0; q < 2; ++q)
    {
        hold[q] = holdLevel[q].getNextValue() * gate;
        pitch[q] = pitchRatio[q].getNextValue();
    }

    for (int p = 0; p < 4; ++p)
        sharp[p] = sharpGain[p].getNextValue();

    // 5. The voices. Each stage runs over all eight voices before the next one starts: the voices
    //    are independent until they are summed, so the CPU can overlap their long dependency
    //    chains (libm calls, the saturator's division). Every voice's arithmetic is unchanged.
    float waves[8];

    for (int k = 0; k < 8; ++k)
    {
        const int p = k / 2, q = k / 4;
        auto& v = voices[k];

        const float s = sensorLevel[k].getNextValue();
        snapshot.sensorValues[k] = s;

        auto& vib = vibrato[k];
        vib.phase += VoiceTables::vibratoRates[(size_t) k] * VoiceTables::vibratoRateScale / rate;
        if (vib.phase >= 1.0f)
            vib.phase -= 1.0f;
        const float theta = (1.0f - 4.0f * std::abs (vib.phase - 0.5f)) * 1.5707964f;
        vib.value = clampTo (taylorSine (theta), -1.0f, 1.0f);

        const float f = tuneHz[k].getNextValue();

        const float pressure = snapshot.latchStates[k] ? 1.0f
                                                       : clampTo (std::max (s, snapshot.midiPressures[k]), 0.0f, 1.0f);
        const float h = clampTo (hold[q], 0.0f, 1.0f);
        const float m = std::max (h, pressure);
        const float decay = on (ParamIndex::fast (p)) ? v.fastDecay : v.slowDecay;

        // Pressure charges the envelope quadratically, it decays at `decay`, the hold pulls it up
        // to its level, and the last term keeps a fully pressed or held voice at 1.
        const float u = v.envelope;
        const float m2 = m * m;
        const float next = u + (4.0f * powf (pressure, 2.0f) * (1.0f - u) - decay * u
                                + 2.0f * std::max (h - u, 0.0f) + (decay + 0.025f) * (m2 * m2)) / rate;
        v.envelope = clampTo (next, 0.0f, 1.0f);

        const float oscRate = ((1.0f + envelopePitchRise * v.envelope) * (f * pitch[q]))
                              * (1.0f + vibAmount * vib.value) * ratePerHz;
        v.oscillator.advance (oscRate, modInput[p]);
    }

    for (int k = 0; k < 8; ++k)
        waves[k] = voices[k].oscillator.normalised();

    float shaped[8];
    for (int k = 0; k < 8; ++k)
    {
        const float y = fastTanh (waves[k] * sharp[k / 2]);
        shaped[k] = (y + 0.1f * y * y) * powf (voices[k].envelope, 1.6f) * 1.5f;
    }

    float voiceSum = 0.0f, waveSum = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        voices[k].output = fastTanh (shaped[k]) / 1.5f;
        voiceSum += voices[k].output;
        waveSum += waves[k];
    }

    // 6. Pair outputs for the next sample's "Voices" source.
    for (int p = 0; p < 4; ++p)
    {
        const float mean = (voices[2 * p].output + voices[2 * p + 1].output) * 0.5f;
        pairOutputs[p] = mean - pairHighpass[p].process (mean);
    }

    // 7. Noise and bleed.
    const bool character = on (ParamIndex::character);
    float mixSum = voiceSum * 0.25f;

    if (character)
    {
        noiseSeed = nextNoiseSeed (noiseSeed);
        const float n = noiseFilter.process (2.0f * noiseSeedToUnit (noiseSeed) - 1.0f);
        mixSum += bleedLevel * waveSum + n * noiseGain;
    }

    // 8. The two-line delay; EXT IN joins here.
    DelayControls controls;
    controls.time1 = delayTime1.getNextValue();
    controls.time2 = delayTime2.getNextValue();
    controls.mod1 = delayMod1.getNextValue();
    controls.mod2 = delayMod2.getNextValue();
    controls.feedback = delayFeedback.getNextValue();
    controls.mix = delayMix.getNextValue();
    controls.self = on (ParamIndex::dlyself);
    controls.triSquare = on (ParamIndex::dlytrisq);
    controls.noise = character;
    const float d = delay.process (mixSum + extInGain.getNextValue() * input, lfoTriangle, lfoSquare,
                                   controls, cvDelay, cvDelayActive);

    // 9. Distortion.
    const float mixD = distMix.getNextValue();
    const float drive = driveGain.getNextValue();
    const float amount = clampTo (driveAmount (drive), 0.0f, 1.0f);
    const float lowpassed = distortionFilter.process (fastTanh (drive * d));
    const float wet = (0.1f * fastTanh (d) + lowpassed / (1.0f + 0.25f * amount)) / 1.1f;
    float o = (1.0f - mixD) * d + mixD * wet;
    lastOutput = o;

    // 10. Tone filters and volume.
    const float volume = volumeGain.getNextValue();
    o = toneFilters[1].processSample (toneFilters[0].processSample (o)) * volume;

    // 11. Soft limiter.
    return softLimit (o);
}
