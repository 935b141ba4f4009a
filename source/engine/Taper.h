#pragma once

#include <cmath>

/** The knob taper shared by the engine, the value texts and the knob texts: 0 -> 0, 1 -> 1 with a
    slow start (taperCurve(0.5) is about 0.0998). Single precision on purpose: texts and sound must
    agree to the last bit. */
inline float taperCurve (float v) noexcept
{
    return std::expm1 (4.4f * v) / std::expm1 (4.4f);
}
