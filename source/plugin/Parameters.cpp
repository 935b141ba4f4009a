/*
 * Builds the processor's parameter layout from the parameter table and handles the text of float
 * parameters. Each row becomes a JUCE parameter of its kind, wrapped in FiniteValueParameter and
 * sharing one refused-value flag. Float parameters all span 0..1 and show their value as a knob
 * clock position, with the row's unit text added when it has one. Typed text is read back through
 * parseClockPosition. The two clock functions map 0..1 onto the 600 minutes from 7:00 to 5:00, so
 * a value written as text reads back as the same minute.
 */
#include "plugin/Parameters.h"

#include "engine/ParameterTable.h"
#include "plugin/FiniteValueParameter.h"

#include <cmath>

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    // Every parameter gets version 1 in its ParameterID; the remaining arguments go unchanged to
    // the JUCE parameter's constructor.
    template <typename JuceParameter, typename... Args>
    void add (Layout& layout, std::atomic<bool>* refused, const juce::String& id, Args&&... args)
    {
        layout.add (std::make_unique<FiniteValueParameter<JuceParameter>> (refused, juce::ParameterID { id, 1 },
                                                                           std::forward<Args> (args)...));
    }

    void addFloat (Layout& layout, std::atomic<bool>* refused, const juce::String& id, const juce::String& name,
                   float defaultValue, ParameterFormatter formatter)
    {
        // The formatter is moved into the display lambda. Parsing ignores it, since
        // parseClockPosition reads only the clock part and stops at the unit text.
        auto attributes = juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([f = std::move (formatter)] (float v, int maximumLength)
                                          { return floatValueToText (v, maximumLength, f); })
            .withValueFromStringFunction ([] (const juce::String& text) { return parseClockPosition (text); });

        add<juce::AudioParameterFloat> (layout, refused, id, name, juce::NormalisableRange<float> (0.0f, 1.0f),
                                        defaultValue, attributes);
    }
}

ParameterFormatter parameterFormatter (int index)
{
    const auto& row = parameterTable()[(size_t) index];
    // Rows lacking either the engine conversion or the unit text get an empty formatter, so
    // floatValueToText shows the clock position alone.
    if (row.toEngine == nullptr || row.unitText == nullptr)
        return {};
    return [&row] (float v) { return row.unitText (row.toEngine (v)); };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (std::atomic<bool>* refusedValue)
{
    Layout layout;
    const auto& table = parameterTable();

    // Parameters are added in table order, so a parameter's index is its row index.
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        switch (row.kind)
        {
            case ParameterKind::continuous:
                addFloat (layout, refusedValue, row.id, row.name, row.defaultValue, parameterFormatter ((int) i));
                break;
            case ParameterKind::toggle:
                // A toggle's default is true from 0.5 upward.
                add<juce::AudioParameterBool> (layout, refusedValue, row.id, row.name, row.defaultValue >= 0.5f);
                break;
            case ParameterKind::choice:
                add<juce::AudioParameterChoice> (layout, refusedValue, row.id, row.name, row.choices, (int) row.defaultValue);
                break;
            case ParameterKind::integer:
                add<juce::AudioParameterInt> (layout, refusedValue, row.id, row.name, (int) row.minimum,
                                              (int) row.maximum, (int) row.defaultValue);
                break;
        }
    }

    return layout;
}
juce::String formatClockPosition (float value)
{
    // NaN and negative values show as 7:00 and values above 1 as 5:00.
    const float v = (value < 0.0f || std::isnan (value)) ? 0.0f : std::min (value, 1.0f);
    // Worked values: 0 gives 420 (7:00), 0.5 gives 720 (12:00), 1 gives 1020 (17:00).
    const int m = (int) std::nearbyint (v * 600.0f) + 420; // minute of the day, halves to even
    // This folds 13..17 onto 1..5 and leaves 7..12 alone: 1020 / 60 = 17, then (16 % 12) + 1 = 5.
    const int hour = ((m / 60) - 1) % 12 + 1;
    const int minute = m % 60;
    return juce::String (hour) + ":" + (minute < 10 ? "0" : "") + juce::String (minute);
}

juce::String floatValueToText (float value, int maximumStringLength, const ParameterFormatter& formatter)
{
    auto text = formatClockPosition (value);
    if (formatter)
        text << " (" << formatter (value) << ")";
    // The cut applies after the unit text is appended, so a short limit may drop the unit.
    return maximumStringLength > 0 ? text.substring (0, maximumStringLength) : text;
}

float parseClockPosition (const juce::String& text)
{
    const auto t = text.trim();
    const auto clamp01 = [] (float v) { return v < 0.0f ? 0.0f : std::min (v, 1.0f); };

    if (! t.containsChar (':'))
    {
        // Text that does not read as a number gives 0.
        const auto v = (float) t.getDoubleValue();
        return std::isnan (v) ? 0.0f : clamp01 (v); // "nan" must never reach a parameter
    }

    int hours = t.upToFirstOccurrenceOf (":", false, false).getIntValue();
    // Only the leading integer after the colon is read: "10:12 (65.40 Hz)" gives 12, then ((10 -
    // 7) * 60 + 12) / 600 = 0.32.
    const int minutes = t.fromFirstOccurrenceOf (":", false, false).getIntValue();
    if (hours < 1 || hours > 12 || minutes < 0 || minutes > 59)
        return 0.0f;

    // 6:00 becomes 18 and maps to 660 / 600, which clamp01 turns into 1; 12 stays 12 and gives
    // 0.5.
    if (hours <= 6)
        hours += 12; // 1:00..6:59 are afternoon positions
    return clamp01 ((float) ((hours - 7) * 60 + minutes) / 600.0f);
}
