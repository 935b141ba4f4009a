#include "engine/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (FastTanh, MatchesKnownValues)
{
    struct Case { float x; float expected; };
    const Case cases[] = {
        { 0.0f, 0.0f },
        { 0.5f, 0.46211717f },
        { 1.0f, 0.76159418f },
        { -1.0f, -0.76159418f },
        { 3.0f, 0.99505478f },
        { 9.0f, 1.0f },
        { -9.0f, -1.0f },
        { 1.0e6f, 1.0f },
        { -1.0e30f, -1.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (fastTanh (c.x), c.expected) << "x = " << c.x;

    EXPECT_EQ (fastTanh (9.0f), 1.0f);
    EXPECT_EQ (fastTanh (-9.0f), -1.0f);
}

TEST (FastTanh, StaysCloseToTanhAndNeverExceedsOne)
{
    for (float x = -12.0f; x <= 12.0f; x += 0.001f)
    {
        const float y = fastTanh (x);
        ASSERT_LE (std::abs (y), 1.0f) << "x = " << x;
        ASSERT_NEAR (y, std::tanh (static_cast<double> (x)), 2.0e-7) << "x = " << x;
    }
}
