#include "plugin/Parameters.h"

#include <gtest/gtest.h>

TEST (Parameters, ClockText)
{
    EXPECT_EQ (formatClockPosition (0.5f), "12:00");
}
