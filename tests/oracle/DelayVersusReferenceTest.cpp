// The engine's two-line delay lets its writes wait and makes them in batches; it must equal the
// scalar model's order, each line writing before it reads, sample for sample and bit for bit,
// whatever the controls do.

#include "engine/TwoLineDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

TEST (DelayVersusReference, BothLinesMatchTheScalarModelBitForBit)
{
    struct Case
    {
        const char* name;
        float feedback, mod;
        bool self, triSquare, noise, cv;
    };
    const Case cases[] {
        { "quiet, LFO-modulated", 0.3f, 0.2f, false, false, false, false },
        { "compressor working, hiss, square", 1.9f, 0.5f, false, true, true, false },
        { "self-modulated", 1.5f, 0.5f, true, false, true, false },
        { "CV", 1.2f, 0.4f, false, false, true, true },
    };

    // At the engine's rates a full batch waits. At 1 kHz and 8 kHz the shortest time is one and
    // eight samples, which is all that may wait; below 1 kHz it is under a sample, where the lines
    // write first again.
    for (double rate : { 176400.0, 192000.0, 8000.0, 1000.0, 500.0 })
        for (const auto& c : cases)
        {
            TwoLineDelay delay;
            TwoLineDelay reference { TwoLineDelay::WriteOrder::writeThenRead };
            delay.prepare (rate);
            reference.prepare (rate);

            std::mt19937 gen (7);
            std::uniform_real_distribution<float> signal (-3.0f, 3.0f);
            DelayControls controls;
            controls.feedback = c.feedback;
            controls.mod1 = c.mod;
            controls.mod2 = 0.5f * c.mod;
            controls.mix = 0.6f;
            controls.self = c.self;
            controls.triSquare = c.triSquare;
            controls.noise = c.noise;

            for (int n = 0; n < 60000; ++n)
            {
                // Times sweep (so damping and hiss follow them) and run past both limits.
                controls.time1 = 0.0005f + 2.2f * (float) n / 60000.0f;
                controls.time2 = 0.03f + 0.01f * std::sin ((float) n * 1.0e-3f);
                const float x = n < 30000 ? signal (gen) : 0.0f;
                const float triangle = std::sin ((float) n * 2.0e-4f), square = triangle > 0.0f ? 1.0f : -1.0f;
                const float cv = 0.5f + 0.5f * std::sin ((float) n * 3.0e-4f);

                const float expected = reference.process (x, triangle, square, controls, cv, c.cv);
                const float got = delay.process (x, triangle, square, controls, cv, c.cv);
                ASSERT_EQ (std::memcmp (&got, &expected, sizeof got), 0)
                    << c.name << " at " << rate << " Hz, sample " << n << ": " << got << " vs " << expected;
            }
        }
}
