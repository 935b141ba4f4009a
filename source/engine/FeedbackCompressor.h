#pragma once

#include <cmath>

/** Keeps a delay's feedback path from running away: an envelope follower
    (5 ms attack, 80 ms release) that leaves the signal alone while the
    envelope stays at or below 0.35 and divides it down smoothly above. */
struct FeedbackCompressor
{
    float attack = 0.0f;
    float release = 0.0f;
    float envelope = 0.0f;

    void prepare (double sampleRate) noexcept
    {
        attack = static_cast<float> (1.0 - std::exp (-1000.0 / (5.0 * sampleRate)));
        release = static_cast<float> (1.0 - std::exp (-1000.0 / (80.0 * sampleRate)));
        envelope = 0.0f;
    }

    float process (float x) noexcept
    {
        const float a = std::abs (x);
        const float c = a > envelope ? attack : release;
        envelope += (a - envelope) * c;

        const float over = envelope - threshold > 0.0f ? envelope - threshold : 0.0f;

        if (over > 0.0f)
            return x / (1.0f + 0.5f * over * over / (threshold * (over + 0.1f)));

        return x;
    }

    static constexpr float threshold = 0.35f;
};
