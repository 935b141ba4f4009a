/*
 * Checks the processor's parameter layout, the clock-face texts hosts show for values, and how
 * typed text turns back into a value. The fixture builds one processor per test and looks
 * parameters up by id. textAt converts a plain value to the normalised 0–1 form before asking for
 * text, so rows can be written in plain units. The free ParameterTexts tests call
 * formatClockPosition, floatValueToText and parseClockPosition directly, without a processor. The
 * texts map 0 to 7:00, 0.5 to 12:00 and 1 to 5:00, so the range spans 600 clock minutes.
 */
#include "plugin/Parameters.h"

#include "plugin/NimbraProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    struct ProcessorFixture : public ::testing::Test
    {
        NimbraProcessor processor { juce::PluginHostType::UnknownHost, {} };

        juce::RangedAudioParameter& param (const char* id)
        {
            auto* p = processor.parameters.getParameter (id);
            EXPECT_NE (p, nullptr) << id;
            return *p;
        }

        // getText expects a normalised value, so the plain value goes through convertTo0to1 first;
        // for a 0–1 range such as tune1 both are the same number.
        juce::String textAt (const char* id, float plainValue)
        {
            auto& p = param (id);
            return p.getText (p.convertTo0to1 (plainValue), 0);
        }
    };

    using Parameters = ProcessorFixture;
}

TEST_F (Parameters, LayoutFollowsTheIdTableWithNamesKindsAndDefaults)
{
    const auto& all = processor.getParameters();
    // The count must match the length of parameterIds, which the loop below indexes up to 70.
    ASSERT_EQ (all.size(), 70);

    for (int i = 0; i < 70; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        // The parameter at index i must carry id parameterIds[i], so code that indexes by position
        // and code that looks up by id agree.
        EXPECT_EQ (p->getParameterID(), juce::String (parameterIds[(size_t) i])) << "index " << i;
        EXPECT_EQ (p->getVersionHint(), 1) << parameterIds[(size_t) i];
    }

    // Each row holds an id, its display name and its default in plain units; parameters not listed
    // are checked only for id and version above.
    struct Row { const char* id; const char* name; float defaultPlain; };
    const Row rows[] {
        { "tune1", "Tune 1", 0.3197432f }, { "tune2", "Tune 2", 0.4075674f }, { "tune3", "Tune 3", 0.3197432f },
        { "tune4", "Tune 4", 0.3699180f }, { "tune5", "Tune 5", 0.4075674f }, { "tune6", "Tune 6", 0.4576999f },
        { "tune7", "Tune 7", 0.3448763f }, { "tune8", "Tune 8", 0.4075674f },
        { "sensor5", "Sensor 5", 0.0f }, { "latch8", "Latch 8", 0.0f },
        { "sharp34", "Sharp 34", 0.0f }, { "mod56", "Mod 56", 0.0f }, { "modsrc34", "Mod Source 34", 1.0f },
        { "fast78", "Fast 78", 0.0f }, { "hold5678", "Hold 5678", 0.0f }, { "pitch5678", "Pitch 5678", 0.9f },
        { "fmstruct", "FM Structure", 0.0f }, { "totalfb", "Total FB", 0.0f }, { "vibrato", "Vibrato", 0.0f },
        { "holdgate", "Hold Gate", 1.0f }, { "lfofreqa", "LFO Freq A", 0.3f }, { "lfofreqb", "LFO Freq B", 0.5f },
        { "lfoandor", "LFO AND/OR", 0.0f }, { "lfolink", "LFO Link", 0.0f },
        { "dlytime1", "Delay Time 1", 0.45f }, { "dlytime2", "Delay Time 2", 0.6f },
        { "dlymod1", "Delay Mod 1", 0.0f }, { "dlymod2", "Delay Mod 2", 0.0f },
        { "dlyself", "Delay Self/LFO", 0.0f }, { "dlytrisq", "Delay Tri/Square", 0.0f },
        { "dlyfb", "Delay FB", 0.35f }, { "dlymix", "Delay Mix", 0.4f }, { "distdrive", "Drive", 0.3f },
        { "distmix", "Dist Mix", 0.0f }, { "volume", "Volume", 0.75f }, { "extingain", "Ext In Gain", 0.5f },
        { "cvvoices", "CV Voices Source", 0.0f }, { "cvdelay", "CV Delay Source", 0.0f },
        { "midibase", "MIDI Base Note", 60.0f }, { "character", "Noise & Bleed", 1.0f },
        { "lfosynca", "LFO Sync A", 0.0f }, { "lfosyncb", "LFO Sync B", 0.0f },
    };
    for (const auto& row : rows)
    {
        auto& p = param (row.id);
        EXPECT_EQ (p.getName (100), juce::String (row.name)) << row.id;
        // The default is stored normalised, so it is converted back to plain units before
        // comparing within 1e-6.
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), row.defaultPlain, 1e-6f) << row.id;
        // In a fresh processor the raw value in the state must already equal the declared default.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultPlain, 1e-6f) << row.id;
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&param ("latch1")), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (&param ("modsrc12")), nullptr);
    // For a choice parameter normalised 0 and 1 pick the first and the last choice texts.
    EXPECT_EQ (param ("modsrc12").getText (0.0f, 0), "LFO/CV");
    EXPECT_EQ (param ("modsrc12").getText (1.0f, 0), "Voices");
    EXPECT_EQ (param ("cvvoices").getText (1.0f, 0), "Sidechain L");
    EXPECT_EQ (param ("cvdelay").getText (1.0f, 0), "Sidechain R");
    auto* base = dynamic_cast<juce::AudioParameterInt*> (&param ("midibase"));
    ASSERT_NE (base, nullptr);
    // midibase is an integer parameter whose range runs from 0 to 115 inclusive.
    EXPECT_EQ (base->getRange().getStart(), 0);
    EXPECT_EQ (base->getRange().getEnd(), 115);
}

TEST_F (Parameters, ValueTextsShownByHosts)
{
    struct Row { const char* id; float value; const char* text; };
    // Texts are a clock position, followed for some parameters by the value in engine units in
    // parentheses; parameters such as dlyfb or volume show the clock only.
    const Row rows[] {
        // defaults
        { "tune1", 0.3197432f, "10:12 (65.40 Hz)" }, { "tune2", 0.4075674f, "11:05 (98.00 Hz)" },
        { "tune4", 0.3699180f, "10:42 (164.80 Hz)" }, { "tune6", 0.4576999f, "11:35 (246.90 Hz)" },
        { "tune7", 0.3448763f, "10:27 (293.70 Hz)" }, { "tune8", 0.4075674f, "11:05 (392.00 Hz)" },
        { "sensor1", 0.0f, "7:00 (0.0 %)" }, { "pitch1234", 0.9f, "4:00 (0.00 st)" },
        { "holdgate", 1.0f, "5:00 (100%)" }, { "lfofreqa", 0.3f, "10:00 (0.718 Hz)" },
        { "lfofreqb", 0.5f, "12:00 (3.098 Hz)" }, { "dlytime1", 0.45f, "11:30 (118.7 ms)" },
        { "dlytime2", 0.6f, "1:00 (213.8 ms)" }, { "dlyfb", 0.35f, "10:30" }, { "dlymix", 0.4f, "11:00" },
        { "distdrive", 0.3f, "10:00" }, { "volume", 0.75f, "2:30" }, { "extingain", 0.5f, "12:00" },
        { "sharp12", 0.0f, "7:00" },
        // range ends
        { "pitch1234", 0.0f, "7:00 (-21.60 st)" }, { "pitch1234", 1.0f, "5:00 (2.40 st)" },
        { "lfofreqa", 1.0f, "5:00 (120.000 Hz)" }, { "dlytime1", 0.0f, "7:00 (31.0 ms)" },
        { "dlytime1", 1.0f, "5:00 (1161.0 ms)" }, { "tune1", 0.0f, "7:00 (15.00 Hz)" },
        { "tune1", 1.0f, "5:00 (1500.00 Hz)" }, { "tune3", 0.0f, "7:00 (30.00 Hz)" },
        { "tune3", 1.0f, "5:00 (3000.00 Hz)" }, { "tune7", 0.0f, "7:00 (60.00 Hz)" },
        { "tune7", 1.0f, "5:00 (6000.00 Hz)" },
        // the plain-notation case of zero decimals
        { "holdgate", 1.0f / 3.0f, "10:20 (33.3333%)" }, { "holdgate", 0.5f, "12:00 (50%)" },
        { "sensor2", 0.378125f, "10:47 (37.8 %)" },
    };
    // The holdgate rows show the unit number carrying as many decimals as it needs: 1/3 gives
    // 33.3333% while 0.5 gives plain 50%.
    for (const auto& row : rows)
        EXPECT_EQ (textAt (row.id, row.value), juce::String (row.text)) << row.id << " at " << row.value;
}

TEST (ParameterTexts, ClockPositionsAndLengthLimit)
{
    struct Row { float value; const char* text; };
    // Each step of 1/600 is one clock minute: 0.25 is 150 minutes after 7:00, giving 9:30, and 0.1
    // is 60 minutes, giving 8:00. Values outside 0–1, and NaN, show as the nearest end.
    const Row rows[] { { 0.0f, "7:00" }, { 0.25f, "9:30" }, { 0.5f, "12:00" }, { 0.75f, "2:30" }, { 1.0f, "5:00" },
                       { -0.5f, "7:00" }, { 1.5f, "5:00" }, { 1.0f / 600.0f, "7:01" }, { 0.1f, "8:00" },
                       { std::numeric_limits<float>::quiet_NaN(), "7:00" } };
    for (const auto& row : rows)
        EXPECT_EQ (formatClockPosition (row.value), juce::String (row.text)) << row.value;

    const auto tune = parameterFormatter (ParamIndex::tune (0));   // voice 1, base 15 Hz
    // A maximum length of 5 leaves room only for the clock; 0 and -1 mean no limit, so the unit
    // text is added.
    EXPECT_EQ (floatValueToText (0.3197432f, 5, tune), "10:12");
    EXPECT_EQ (floatValueToText (0.3197432f, 0, tune), "10:12 (65.40 Hz)");
    EXPECT_EQ (floatValueToText (0.3197432f, -1, tune), "10:12 (65.40 Hz)");
    // An empty formatter gives the clock text alone.
    EXPECT_EQ (floatValueToText (0.5f, 0, {}), "12:00");
}

TEST (ParameterTexts, TextToValue)
{
    struct Row { const char* text; float value; };
    // A text with a colon is read as a clock time: 4:00 is 540 minutes after 7:00, so 0.9, and
    // 6:30 is past 5:00, so 1. Times that are not on the face give 0. A plain number is taken as
    // the value and clamped, so "7" gives 1. Anything after the time, such as the unit in
    // parentheses, is ignored.
    const Row rows[] {
        { "7:00", 0.0f }, { "12:00", 0.5f }, { "5:00", 1.0f }, { "4:00", 0.9f }, { "1:00", 0.6f }, { "6:30", 1.0f },
        { "0:30", 0.0f }, { "12:60", 0.0f }, { "13:00", 0.0f }, { "0.25", 0.25f }, { "7", 1.0f }, { "-3", 0.0f },
        { "", 0.0f }, { "10:12 (65.40 Hz)", 0.32f }, { "  9:30  ", 0.25f }, { "abc", 0.0f },
        // texts JUCE reads as not-a-number or infinite never reach a parameter as such
        { "nan", 0.0f }, { "NaN", 0.0f }, { "inf", 1.0f }, { "-inf", 0.0f }, { "1e999", 1.0f },
    };
    for (const auto& row : rows)
    {
        const float v = parseClockPosition (row.text);
        // However odd the text, the parsed value must never be NaN.
        EXPECT_FALSE (std::isnan (v)) << row.text;
        EXPECT_NEAR (v, row.value, 1e-6f) << "'" << row.text << "'";
    }
}

TEST_F (Parameters, HostTextRoundTripsThroughTheClock)
{
    auto& tune = param ("tune5");
    for (float v : { 0.0f, 0.123f, 0.5f, 0.8765f, 1.0f })
    {
        const auto text = tune.getText (v, 0);
        const float back = tune.getValueForText (text);
        // The text keeps only whole clock minutes, so the value comes back rounded to the nearest
        // 1/600: 0.123 is 73.8 minutes, shows as 8:14 and reads back as 74/600.
        EXPECT_NEAR (back, std::round (v * 600.0f) / 600.0f, 1e-6f) << text;
    }
}
