/*
 * getSyncedLfoRate returns bpm / 60 when synced at 120 bpm, giving 2 Hz. It returns the free rate
 * 0.5 when not synced or when the tempo is 0, NaN or infinite, and 120 for 9000 bpm, which would
 * be 150.
 */
#include "engine/LfoRate.h"

#include <gtest/gtest.h>

#include <limits>

TEST (LfoRate, SyncsToOneCyclePerBeatOnlyWithAValidTempo)
{
    struct Case { bool synced; double bpm; float expected; };
    const Case cases[] = {
        { true, 120.0, 2.0f },
        { true, 9000.0, 120.0f },
        { true, 0.0, 0.5f },
        { true, std::numeric_limits<double>::quiet_NaN(), 0.5f },
        { true, std::numeric_limits<double>::infinity(), 0.5f },
        { false, 120.0, 0.5f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getSyncedLfoRate (0.5f, c.synced, c.bpm), c.expected) << "synced " << c.synced << ", bpm " << c.bpm;
}
