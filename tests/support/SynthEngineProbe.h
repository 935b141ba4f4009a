#pragma once

#include "engine/SynthEngine.h"

/** Read-only view of the engine's block loop for the frame tests (the engine befriends it).
    Called from a MIDI mapping hook it shows the chunk being rendered: blockBuffer holds the
    chunk's EXT IN mono mix until the chunk is downsampled, and cv the host sample's CV. */
struct SynthEngineProbe
{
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
