#pragma once

#include <cmath>

/** Maps a 0..1 knob value onto 0..1 with a slow start (0.5 gives about 0.0998).

    Shared by the engine and the value texts, so both must evaluate it the same
    way: single precision, expm1f. */
inline float taperCurve (float v) noexcept
{
    return expm1f (4.4f * v) / expm1f (4.4f);
}
