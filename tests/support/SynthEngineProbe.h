#pragma once

#include "engine/SynthEngine.h"

#include <limits>
#include <vector>

/** View of the engine's block loop for the frame tests (the engine befriends it). Called from a
    MIDI mapping hook it shows the chunk being rendered: blockBuffer holds the chunk's EXT IN mono
    mix until the chunk is downsampled, and cv the host sample's CV. The one thing it writes is a
    fault in a feedback path. */
struct SynthEngineProbe
{
    /** One of the engine's feedback paths, and how to leave a NaN or an infinity in it. */
    struct FeedbackPath
    {
        const char* name;
        void (*breakIt) (SynthEngine&);
    };

    static std::vector<FeedbackPath> feedbackPaths()
    {
        constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        return {
            { "voice 3's oscillator", [] (SynthEngine& e) { e.voices.value[2] = nan; } },
            { "voice 6's envelope", [] (SynthEngine& e) { e.voices.envelope[5] = inf; } },
            { "voice 1's vibrato", [] (SynthEngine& e) { e.voices.vibratoPhase[0] = nan; } },
            { "the LFO's smoothing", [] (SynthEngine& e) { e.lfoValueFilter.state = -inf; } },
            { "pair 2's high-pass", [] (SynthEngine& e) { e.pairHighpass[1].state = nan; } },
            { "the Total FB source", [] (SynthEngine& e) { e.lastOutput = nan; } },
            { "the delay lines", [] (SynthEngine& e)
              {
                  DelayControls controls;
                  controls.time1 = controls.time2 = 0.1f;
                  controls.feedback = 1.0f;
                  e.delay.process (nan, 0.0f, 0.0f, controls, 0.0f, false);
              } },
            { "the distortion's low-pass", [] (SynthEngine& e) { e.distortionFilter.state = inf; } },
            { "the high shelf", [] (SynthEngine& e) { e.toneFilters[1].s2 = nan; } },
            { "the output's DC blocker", [] (SynthEngine& e) { e.outputStage.dcFilter.state = nan; } },
        };
    }

    static const float* blockSamples (const SynthEngine& e) noexcept { return e.blockBuffer.getReadPointer (0); }
    static int blockBufferSize (const SynthEngine& e) noexcept { return e.blockBuffer.getNumSamples(); }

    static float cvVoices (const SynthEngine& e) noexcept { return e.cv.voices; }
    static float cvDelay (const SynthEngine& e) noexcept { return e.cv.delay; }
    static bool cvVoicesActive (const SynthEngine& e) noexcept { return e.cv.voicesActive; }
    static bool cvDelayActive (const SynthEngine& e) noexcept { return e.cv.delayActive; }

    /** The model's previous output, the "Total FB" modulation source. */
    static float lastOutput (const SynthEngine& e) noexcept { return e.lastOutput; }

    /** The oversampler's own latency figure (fractional part included); -1 without one. */
    static double oversamplerLatency (const SynthEngine& e) noexcept
    {
        return e.oversampler != nullptr ? (double) e.oversampler->getLatencyInSamples() : -1.0;
    }
};
