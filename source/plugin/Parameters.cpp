#include "plugin/Parameters.h"

#include "engine/Taper.h"

#include <cmath>

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    // Default tune values: the v with h * 100^v equal to each voice's target frequency.
    constexpr float tuneTargetsHz[8] { 65.4f, 98.0f, 130.8f, 164.8f, 196.0f, 246.9f, 293.7f, 392.0f };

    float defaultTune (int voice)
    {
        const float h = voiceBaseFrequencyHz (voice);
        return std::log (tuneTargetsHz[voice] / h) / std::log (100.0f * h / h);
    }

    juce::String unitText (float value, int decimals, const char* suffix)
    {
        return juce::String ((double) value, decimals) + suffix;
    }

    void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
                   float defaultValue, ParameterFormatter formatter)
    {
        auto attributes = juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([f = std::move (formatter)] (float v, int maximumLength)
                                          { return floatValueToText (v, maximumLength, f); })
            .withValueFromStringFunction ([] (const juce::String& text) { return parseClockPosition (text); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                 defaultValue, attributes));
    }

    void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
    }

    void addChoice (Layout& layout, const juce::String& id, const juce::String& name,
                    const juce::StringArray& choices, int defaultIndex)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
    }
}

float voiceBaseFrequencyHz (int voice) noexcept
{
    return voice < 2 ? 15.0f : (voice < 6 ? 30.0f : 60.0f);
}

ParameterFormatter makeTuneFormatter (float baseHz)
{
    const float h = baseHz, hundredH = 100.0f * baseHz;
    return [h, hundredH] (float v) { return unitText (h * std::pow (hundredH / h, v), 2, " Hz"); };
}

juce::String formatSensor (float v)    { return unitText (100.0f * v, 1, " %"); }
juce::String formatPitch (float v)     { return unitText ((v - 0.9f) * 2.0f * 12.0f, 2, " st"); }
juce::String formatHoldGate (float v)  { return unitText (100.0f * v, 0, "%"); }
juce::String formatLfoRate (float v)   { return unitText (0.08f * std::pow (1500.0f, v), 3, " Hz"); }
juce::String formatDelayTime (float v) { return unitText ((1.13f * taperCurve (v) + 0.031f) * 1000.0f, 1, " ms"); }

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;
    const juce::String n[] { "1", "2", "3", "4", "5", "6", "7", "8" };

    for (int v = 0; v < 8; ++v)
    {
        addFloat (layout, "tune" + n[v], "Tune " + n[v], defaultTune (v), makeTuneFormatter (voiceBaseFrequencyHz (v)));
        addFloat (layout, "sensor" + n[v], "Sensor " + n[v], 0.0f, formatSensor);
        addBool (layout, "latch" + n[v], "Latch " + n[v], false);
    }

    for (auto p : { "12", "34", "56", "78" })
    {
        const juce::String pair (p);
        addFloat (layout, "sharp" + pair, "Sharp " + pair, 0.0f, {});
        addFloat (layout, "mod" + pair, "Mod " + pair, 0.0f, {});
        addChoice (layout, "modsrc" + pair, "Mod Source " + pair, { "LFO/CV", "Off", "Voices" }, 1);
        addBool (layout, "fast" + pair, "Fast " + pair, false);
    }

    for (auto q : { "1234", "5678" })
    {
        const juce::String quad (q);
        addFloat (layout, "hold" + quad, "Hold " + quad, 0.0f, {});
        addFloat (layout, "pitch" + quad, "Pitch " + quad, 0.9f, formatPitch);
    }

    addBool (layout, "fmstruct", "FM Structure", false);
    addBool (layout, "totalfb", "Total FB", false);
    addBool (layout, "vibrato", "Vibrato", false);
    addFloat (layout, "holdgate", "Hold Gate", 1.0f, formatHoldGate);
    addFloat (layout, "lfofreqa", "LFO Freq A", 0.3f, formatLfoRate);
    addFloat (layout, "lfofreqb", "LFO Freq B", 0.5f, formatLfoRate);
    addBool (layout, "lfoandor", "LFO AND/OR", false);
    addBool (layout, "lfolink", "LFO Link", false);
    addFloat (layout, "dlytime1", "Delay Time 1", 0.45f, formatDelayTime);
    addFloat (layout, "dlytime2", "Delay Time 2", 0.6f, formatDelayTime);
    addFloat (layout, "dlymod1", "Delay Mod 1", 0.0f, {});
    addFloat (layout, "dlymod2", "Delay Mod 2", 0.0f, {});
    addBool (layout, "dlyself", "Delay Self/LFO", false);
    addBool (layout, "dlytrisq", "Delay Tri/Square", false);
    addFloat (layout, "dlyfb", "Delay FB", 0.35f, {});
    addFloat (layout, "dlymix", "Delay Mix", 0.4f, {});
    addFloat (layout, "distdrive", "Drive", 0.3f, {});
    addFloat (layout, "distmix", "Dist Mix", 0.0f, {});
    addFloat (layout, "volume", "Volume", 0.75f, {});
    addFloat (layout, "extingain", "Ext In Gain", 0.5f, {});
    addChoice (layout, "cvvoices", "CV Voices Source", { "Off", "Sidechain L" }, 0);
    addChoice (layout, "cvdelay", "CV Delay Source", { "Off", "Sidechain R" }, 0);
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "midibase", 1 }, "MIDI Base Note", 0, 115, 60));
    addBool (layout, "character", "Noise & Bleed", true);
    addBool (layout, "lfosynca", "LFO Sync A", false);
    addBool (layout, "lfosyncb", "LFO Sync B", false);
    return layout;
}

juce::String formatClockPosition (float value)
{
    const float v = (value < 0.0f || std::isnan (value)) ? 0.0f : std::min (value, 1.0f);
    const int m = (int) std::nearbyint (v * 600.0f) + 420; // minute of the day, halves to even
    const int hour = ((m / 60) - 1) % 12 + 1;
    const int minute = m % 60;
    return juce::String (hour) + ":" + (minute < 10 ? "0" : "") + juce::String (minute);
}

juce::String floatValueToText (float value, int maximumStringLength, const ParameterFormatter& formatter)
{
    auto text = formatClockPosition (value);
    if (formatter)
        text << " (" << formatter (value) << ")";
    return maximumStringLength > 0 ? text.substring (0, maximumStringLength) : text;
}

float parseClockPosition (const juce::String& text)
{
    const auto t = text.trim();
    const auto clamp01 = [] (float v) { return v < 0.0f ? 0.0f : std::min (v, 1.0f); };

    if (! t.containsChar (':'))
    {
        const auto v = (float) t.getDoubleValue();
        return std::isnan (v) ? 0.0f : clamp01 (v); // "nan" must never reach a parameter
    }

    int hours = t.upToFirstOccurrenceOf (":", false, false).getIntValue();
    const int minutes = t.fromFirstOccurrenceOf (":", false, false).getIntValue();
    if (hours < 1 || hours > 12 || minutes < 0 || minutes > 59)
        return 0.0f;

    if (hours <= 6)
        hours += 12; // 1:00..6:59 are afternoon positions
    return clamp01 ((float) ((hours - 7) * 60 + minutes) / 600.0f);
}
