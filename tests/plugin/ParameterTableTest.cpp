#include "engine/ParameterTable.h"
#include "plugin/Parameters.h"
#include "support/ProcessorTestSupport.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
    uint32_t bitsOf (float value)
    {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }
}

// For every knob parameter at several values: the smoother target the engine sets from the raw
// value is, to the last bit, the number its table row computes, and the host's value text shows
// that same number.
TEST (ParameterTable, EngineTargetsAndValueTextsAreTheRowsNumbers)
{
    const auto& table = parameterTable();

    for (float v : { 0.0f, 0.0137f, 0.25f, 0.5f, 0.8999f, 0.9f, 0.9001f, 1.0f })
    {
        auto processor = makeProcessor();
        for (const auto& row : table)
            if (row.kind == ParameterKind::continuous)
                setPlainValue (*processor, row.id, v);

        processor->prepareToPlay (48000.0, 512);   // sets every smoother's target from the raw values

        int continuous = 0;
        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto& row = table[i];
            const auto* smoother = internals (*processor).engine.getParameterSmoother ((int) i);
            if (row.kind != ParameterKind::continuous)
            {
                EXPECT_EQ (smoother, nullptr) << row.id;
                continue;
            }

            ++continuous;
            ASSERT_NE (smoother, nullptr) << row.id;
            const float target = row.toEngine (v);
            EXPECT_EQ (bitsOf (smoother->getTargetValue()), bitsOf (target)) << row.id << " at " << v;

            const auto expectedText = row.unitText != nullptr
                ? formatClockPosition (v) + " (" + row.unitText (target) + ")"
                : formatClockPosition (v);
            EXPECT_EQ (param (*processor, row.id).getText (v, 0), expectedText) << row.id << " at " << v;
        }
        EXPECT_EQ (continuous, 41);
        processor->releaseResources();
    }
}

// The ids, the index order and the layout come from the table: the parameter at index i is row i.
TEST (ParameterTable, LayoutFollowsTheTableRowByRow)
{
    auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    const auto& table = parameterTable();
    ASSERT_EQ ((size_t) parameters.size(), table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_STREQ (parameterIds[i], row.id.toRawUTF8());
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue) << row.id;
        EXPECT_EQ (parameter->getNormalisableRange().start, row.minimum) << row.id;
        EXPECT_EQ (parameter->getNormalisableRange().end, row.maximum) << row.id;
        EXPECT_EQ (findParameterRow (row.id), &row);
    }
    EXPECT_EQ (findParameterRow ("tune9"), nullptr);
}
