#pragma once

#include <cmath>

/** One-pole low-pass: state += (x - state) * coefficient.

    A high-pass is x - process (x). The coefficient for a cut-off f at rate R
    is 1 - exp(-2 pi f / R); use onePoleCoefficient to get it bit for bit the
    same everywhere. */
struct OnePole
{
    float state = 0.0f;
    float coefficient = 0.0f;

    float process (float x) noexcept
    {
        state = state + (x - state) * coefficient;
        return state;
    }
};

/** 1 - exp(-2 pi f / R) in single precision, as -expm1f(-w / R) with w = 2 pi f
    formed in float (12.566371 for 2 Hz, 4398.23 for 700 Hz, 31415.928 for 5 kHz). */
inline float onePoleCoefficient (float cutoffHz, double sampleRate) noexcept
{
    constexpr float twoPi = 6.2831855f;
    const float omega = twoPi * cutoffHz;
    return -expm1f (-omega / static_cast<float> (sampleRate));
}
