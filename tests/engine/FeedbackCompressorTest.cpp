/*
 * Checks FeedbackCompressor at 176.4 kHz. A 0.34-peak sine comes through exactly unchanged for one
 * second, and a constant 1.0 settles to the closed-form gain, about 0.554.
 */
#include "engine/FeedbackCompressor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (FeedbackCompressor, PassesQuietSignalsUnchanged)
{
    FeedbackCompressor compressor;
    compressor.prepare (176400.0);

    for (int n = 0; n < 176400; ++n)
    {
        // The 0.34 peak stays under the 0.35 that the expected formula below takes from the
        // envelope.
        const float x = 0.34f * std::sin (0.05f * float (n));
        ASSERT_EQ (compressor.process (x), x) << "sample " << n;
    }
}

TEST (FeedbackCompressor, PullsLoudSignalsDown)
{
    FeedbackCompressor compressor;
    compressor.prepare (176400.0);
    float y = 0.0f;

    for (int n = 0; n < 176400; ++n)
        y = compressor.process (1.0f);

    // Envelope settles at 1: over = 0.65 -> gain 1 / (1 + 0.5 * 0.4225 / (0.35 * 0.75)).
    EXPECT_NEAR (y, 1.0f / (1.0f + 0.5f * 0.65f * 0.65f / (0.35f * 0.75f)), 1e-4f);
    EXPECT_LT (y, 1.0f);
}
