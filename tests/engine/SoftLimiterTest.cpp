#include "engine/SoftLimiter.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (SoftLimiter, TransparentUpToPointEightThenNeverReachesOne)
{
    EXPECT_EQ (softLimit (0.8f), 0.8f);
    EXPECT_EQ (softLimit (-0.8f), -0.8f);
    EXPECT_EQ (softLimit (0.3f), 0.3f);

    float previous = 0.8f;
    for (float x = 0.8f; x < 1.0e6f; x *= 1.01f)
    {
        const float y = softLimit (x);
        ASSERT_LT (y, 1.0f) << "x = " << x;
        ASSERT_GE (y, previous) << "x = " << x;   // monotonic, no fold-back
        ASSERT_EQ (softLimit (-x), -y);
        previous = y;
    }

    // The knee joins without a step: the slope at 0.8 is 1.
    EXPECT_NEAR ((softLimit (0.8001f) - 0.8f) / 0.0001f, 1.0f, 1.0e-2f);
}
