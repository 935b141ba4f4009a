#pragma once

#include <algorithm>
#include <cmath>

/** The rate an LFO runs at: one cycle per beat (at most 120 Hz) when synced to
    a valid host tempo, else its free rate. */
inline float getSyncedLfoRate (float freeRateHz, bool synced, double hostBpm) noexcept
{
    if (synced && std::isfinite (hostBpm) && hostBpm > 0.0)
        return static_cast<float> (std::min (hostBpm / 60.0, 120.0));

    return freeRateHz;
}
