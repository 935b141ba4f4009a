/*
 * Checks that taperCurve maps 0 to 0 and 1 to 1, stays low at the midpoint, and rises strictly
 * throughout.
 */
#include "engine/Taper.h"

#include <gtest/gtest.h>

TEST (Taper, StartsSlowAndSpansZeroToOne)
{
    EXPECT_EQ (taperCurve (0.0f), 0.0f);
    EXPECT_EQ (taperCurve (1.0f), 1.0f);
    EXPECT_NEAR (taperCurve (0.5f), 0.0998f, 0.0001f);

    for (float v = 0.01f; v <= 1.0f; v += 0.01f)
        EXPECT_GT (taperCurve (v), taperCurve (v - 0.01f)) << "v = " << v;
}
