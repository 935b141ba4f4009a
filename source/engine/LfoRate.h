#pragma once

#include <algorithm>
#include <cmath>

/** A host tempo the LFOs can follow: finite and above 0 BPM. */
inline bool isValidHostTempo (double hostBpm) noexcept
{
    return std::isfinite (hostBpm) && hostBpm > 0.0;
}

/** An LFO synced to a valid host tempo: one cycle per beat, at most 120 Hz, in double. */
inline double tempoSyncedLfoRateHz (double hostBpm) noexcept
{
    return std::min (hostBpm / 60.0, 120.0);
}

/** The rate an LFO runs at: tempoSyncedLfoRateHz when synced to a valid host tempo, else its
    free rate. */
inline float getSyncedLfoRate (float freeRateHz, bool synced, double hostBpm) noexcept
{
    if (synced && isValidHostTempo (hostBpm))
        return static_cast<float> (tempoSyncedLfoRateHz (hostBpm));

    return freeRateHz;
}
