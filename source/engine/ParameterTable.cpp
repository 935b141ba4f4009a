/*
 * Builds the 70-row parameter table once and answers lookups into it. buildTable fills each index
 * with a ParameterRow from one of four helpers (knob, toggle, choice, integer). Each row carries
 * its kind, plain range, default, an optional toEngine mapping from the normalised value and
 * optional text formatters. place sets each row's id and display name. parameterTable keeps the
 * result in a function-local static; findParameterRow and ParameterIdList::begin read from it, the
 * latter handing out pointers into the rows' id strings.
 */
#include "engine/ParameterTable.h"

#include "engine/Taper.h"

#include <cmath>

namespace
{
    //==============================================================================================
    // Normalised value -> the engine's quantity. Single precision, as the engine computes them.

    template <int baseHz> float tuneHz (float v) noexcept { return (float) baseHz * std::pow (100.0f, v); }
    float identity (float v) noexcept        { return v; }
    float sharpGain (float v) noexcept       { return 1.0f + 20.0f * taperCurve (v); }
    // Modulation depth divisors per pair: the low pair needs less drive, the high pair more.
    constexpr float modDepthDivisor[ParamIndex::numPairs] { 2.0f, 1.0f, 1.0f, 0.5f };
    // At v = 0.5: 100 for pair 0, 200 for pairs 1 and 2, and 400 for pair 3.
    template <int pair> float modDepth (float v) noexcept { return 400.0f * v * v / modDepthDivisor[pair]; }
    float taper (float v) noexcept           { return taperCurve (v); }
    // The default 0.9 gives a ratio of 1. v = 0 gives 2^-1.8 (about -21.6 st), and v = 1 gives
    // 2^0.2 (about +2.4 st).
    float pitchRatio (float v) noexcept      { return std::exp2 (2.0f * (v - 0.9f)); }
    // 0.08 Hz at v = 0, 120 Hz at v = 1. Default 0.3 gives about 0.72 Hz, and 0.5 gives about 3.1
    // Hz.
    float lfoRateHz (float v) noexcept       { return 0.08f * std::pow (1500.0f, v); }
    float delaySeconds (float v) noexcept    { return 1.13f * taperCurve (v) + 0.031f; }
    float delayModDepth (float v) noexcept   { return 0.5f * taperCurve (v); }
    float delayFeedback (float v) noexcept   { return 1.9f * v; }
    float extInGain (float v) noexcept       { return 2.0f * v; }
    float driveGain (float v) noexcept       { return 1.0f + driveGainSpan * taperCurve (v); }

    // Base frequency h of each voice: its tune runs from h to 100 h.
    constexpr float (*voiceTune[ParamIndex::numVoices]) (float) noexcept {
        // Tune therefore spans 15..1500 Hz for voices 1-2, 30..3000 Hz for voices 3-6 and 60..6000
        // Hz for voices 7-8.
        tuneHz<15>, tuneHz<15>, tuneHz<30>, tuneHz<30>, tuneHz<30>, tuneHz<30>, tuneHz<60>, tuneHz<60>
    };
    // Default tune frequencies; the default v is the one with h * 100^v equal to it.
    constexpr float tuneTargetsHz[ParamIndex::numVoices] { 65.4f, 98.0f, 130.8f, 164.8f, 196.0f, 246.9f, 293.7f, 392.0f };
    constexpr float (*pairModDepth[ParamIndex::numPairs]) (float) noexcept {
        modDepth<0>, modDepth<1>, modDepth<2>, modDepth<3>
    };

    //==============================================================================================
    // Texts of the engine's quantities. The number goes to double and is printed as juce::String
    // prints a number with that many decimals.

    juce::String unitText (float value, int decimals, const char* suffix)
    {
        // The decimals count fixes the places printed, so 65.4 with 2 becomes "65.40 Hz".
        return juce::String ((double) value, decimals) + suffix;
    }

    juce::String hertz2 (float hz)               { return unitText (hz, 2, " Hz"); }
    juce::String hertz3 (float hz)               { return unitText (hz, 3, " Hz"); }
    juce::String sensorPercent (float level)     { return unitText (100.0f * level, 1, " %"); }
    juce::String gatePercent (float level)       { return unitText (100.0f * level, 0, "%"); }
    // A ratio of 1 prints "0.00 st".
    juce::String semitones (float ratio)         { return unitText (12.0f * std::log2 (ratio), 2, " st"); }
    juce::String milliseconds (float seconds)    { return unitText (seconds * 1000.0f, 1, " ms"); }
    // No decimals argument is given, so juce::String picks the digits itself.
    juce::String feedbackPercent (float amount)  { return juce::String ((double) (amount * 100.0f)) + "%"; }
    juce::String decibels (float gain)           { return juce::String (20.0f * std::log10 (gain), 1) + " dB"; }
    // A zero gain would give log10 (0) = -infinity, so it gets its own text.
    juce::String volumeDecibels (float gain)     { return gain > 0.0f ? decibels (gain) : juce::String ("-INF dB"); }

    /** The "Mod Source" texts, each at its ModSource's index. */
    juce::StringArray modSourceChoices()
    {
        // Filling by enum value keeps the text order tied to ModSource, whatever order these lines
        // are in.
        const char* texts[(int) ModSource::count] {};
        texts[(int) ModSource::lfoOrCv] = "LFO/CV";
        texts[(int) ModSource::off] = "Off";
        texts[(int) ModSource::voices] = "Voices";
        return juce::StringArray (texts, (int) ModSource::count);
    }

    //==============================================================================================
    ParameterRow knob (float defaultValue, float (*toEngine) (float) noexcept,
                       juce::String (*unit) (float) = nullptr, juce::String (*knobText) (float) = nullptr)
    {
        ParameterRow row;
        // minimum and maximum keep ParameterRow's 0..1.
        row.kind = ParameterKind::continuous;
        row.defaultValue = defaultValue;
        row.toEngine = toEngine;
        row.unitText = unit;
        row.knobText = knobText;
        return row;
    }

    ParameterRow toggle (bool defaultOn)
    {
        ParameterRow row;
        row.kind = ParameterKind::toggle;
        row.defaultValue = defaultOn ? 1.0f : 0.0f;
        return row;
    }

    ParameterRow choice (juce::StringArray texts, int defaultIndex)
    {
        ParameterRow row;
        row.kind = ParameterKind::choice;
        // minimum stays 0, so the three Mod Source texts give the range 0..2.
        row.maximum = (float) (texts.size() - 1);
        row.defaultValue = (float) defaultIndex;
        row.choices = std::move (texts);
        return row;
    }

    ParameterRow integer (int minimum, int maximum, int defaultValue)
    {
        ParameterRow row;
        row.kind = ParameterKind::integer;
        row.minimum = (float) minimum;
        row.maximum = (float) maximum;
        row.defaultValue = (float) defaultValue;
        return row;
    }

    ParameterRow withTempoSync (ParameterRow row, int syncSwitch)
    {
        // The index of the on/off row whose value switches the rate to the host tempo.
        row.tempoSyncSwitch = syncSwitch;
        return row;
    }

    /** Puts a row at its index: the id is the lower-case prefix plus the member's number ("tune1",
        "modsrc34"), the name the name prefix plus the same number. */
    void place (ParameterTable& table, int index, const juce::String& idPrefix, const juce::String& namePrefix,
                const juce::String& number, ParameterRow row)
    {
        row.id = idPrefix + number;
        // Singles pass an empty number and get the bare name ("FM Structure"); the others get
        // "Tune 1", "Sharp 12" and so on.
        row.name = number.isEmpty() ? namePrefix : namePrefix + " " + number;
        table[(size_t) index] = std::move (row);
    }

    ParameterTable buildTable()
    {
        using namespace ParamIndex;
        ParameterTable t;

        for (int k = 0; k < numVoices; ++k)
        {
            const juce::String n (k + 1);
            // 100^0 = 1, so tune at v = 0 is the base frequency itself.
            const float h = voiceTune[k] (0.0f);   // the voice's base frequency: its tune at v = 0
            // This inverts h * 100^v: v = ln (target / h) / ln 100, since 100 h / h is 100. Voice
            // 1: ln (65.4 / 15) / ln 100 ≈ 1.4725 / 4.6052 ≈ 0.320.
            const float defaultTune = std::log (tuneTargetsHz[k] / h) / std::log (100.0f * h / h);
            place (t, tune (k), "tune", "Tune", n, knob (defaultTune, voiceTune[k], hertz2));
            place (t, sensor (k), "sensor", "Sensor", n, knob (0.0f, identity, sensorPercent));
            place (t, latch (k), "latch", "Latch", n, toggle (false));
        }

        const char* pairs[numPairs] { "12", "34", "56", "78" };
        for (int p = 0; p < numPairs; ++p)
        {
            place (t, sharp (p), "sharp", "Sharp", pairs[p], knob (0.0f, sharpGain));
            place (t, mod (p), "mod", "Mod", pairs[p], knob (0.0f, pairModDepth[p]));
            // Every pair starts with its modulation source Off.
            place (t, modSrc (p), "modsrc", "Mod Source", pairs[p], choice (modSourceChoices(), (int) ModSource::off));
            place (t, fast (p), "fast", "Fast", pairs[p], toggle (false));
        }

        const char* quads[numQuads] { "1234", "5678" };
        for (int q = 0; q < numQuads; ++q)
        {
            place (t, hold (q), "hold", "Hold", quads[q], knob (0.0f, taper));
            // The 0.9 default is the ratio-1 point of pitchRatio.
            place (t, pitch (q), "pitch", "Pitch", quads[q], knob (0.9f, pitchRatio, semitones));
        }

        const auto single = [&t] (int index, const char* id, const char* name, ParameterRow row)
        {
            // An empty number leaves the id exactly as passed.
            place (t, index, id, name, {}, std::move (row));
        };
        single (fmstruct,  "fmstruct",  "FM Structure",     toggle (false));
        single (totalfb,   "totalfb",   "Total FB",         toggle (false));
        single (vibrato,   "vibrato",   "Vibrato",          toggle (false));
        single (holdgate,  "holdgate",  "Hold Gate",        knob (1.0f, identity, gatePercent));
        // Each LFO rate names its own sync switch: A with lfosynca, B with lfosyncb.
        single (lfofreqa,  "lfofreqa",  "LFO Freq A",       withTempoSync (knob (0.3f, lfoRateHz, hertz3), lfosynca));
        single (lfofreqb,  "lfofreqb",  "LFO Freq B",       withTempoSync (knob (0.5f, lfoRateHz, hertz3), lfosyncb));
        single (lfoandor,  "lfoandor",  "LFO AND/OR",       toggle (false));
        single (lfolink,   "lfolink",   "LFO Link",         toggle (false));
        single (dlytime1,  "dlytime1",  "Delay Time 1",     knob (0.45f, delaySeconds, milliseconds));
        single (dlytime2,  "dlytime2",  "Delay Time 2",     knob (0.6f, delaySeconds, milliseconds));
        single (dlymod1,   "dlymod1",   "Delay Mod 1",      knob (0.0f, delayModDepth));
        single (dlymod2,   "dlymod2",   "Delay Mod 2",      knob (0.0f, delayModDepth));
        single (dlyself,   "dlyself",   "Delay Self/LFO",   toggle (false));
        single (dlytrisq,  "dlytrisq",  "Delay Tri/Square", toggle (false));
        // The default 0.35 gives 0.35 × 1.9 ≈ 0.665, shown as about 66.5%.
        single (dlyfb,     "dlyfb",     "Delay FB",         knob (0.35f, delayFeedback, nullptr, feedbackPercent));
        single (dlymix,    "dlymix",    "Delay Mix",        knob (0.4f, identity));
        single (distdrive, "distdrive", "Drive",            knob (0.3f, driveGain, nullptr, decibels));
        single (distmix,   "distmix",   "Dist Mix",         knob (0.0f, taper));
        single (volume,    "volume",    "Volume",           knob (0.75f, taper, nullptr, volumeDecibels));
        single (extingain, "extingain", "Ext In Gain",      knob (0.5f, extInGain));
        single (cvvoices,  "cvvoices",  "CV Voices Source", choice ({ "Off", "Sidechain L" }, 0));
        single (cvdelay,   "cvdelay",   "CV Delay Source",  choice ({ "Off", "Sidechain R" }, 0));
        // The range is 0..115 with a default of 60, the same as MidiInputState's initial baseNote.
        single (midibase,  "midibase",  "MIDI Base Note",   integer (0, 115, 60));
        single (character, "character", "Noise & Bleed",    toggle (true));
        single (lfosynca,  "lfosynca",  "LFO Sync A",       toggle (false));
        single (lfosyncb,  "lfosyncb",  "LFO Sync B",       toggle (false));
        return t;
    }
}

const ParameterTable& parameterTable()
{
    // A function-local static is built on the first call; C++ makes that initialisation happen
    // once even if threads race, and later calls return the same table.
    static const ParameterTable table = buildTable();
    return table;
}

const ParameterRow* findParameterRow (const juce::String& id)
{
    // Linear search over the 70 rows that returns the first match. The pointer refers into the
    // static table, so it stays valid.
    for (const auto& row : parameterTable())
        if (row.id == id)
            return &row;
    return nullptr;
}

const char* const* ParameterIdList::begin() const noexcept
{
    // The pointers are taken once from the static table's id strings, which are never modified
    // afterwards.
    static const auto ids = []
    {
        std::array<const char*, ParamIndex::numParameters> pointers {};
        const auto& table = parameterTable();
        for (size_t i = 0; i < pointers.size(); ++i)
            pointers[i] = table[i].id.toRawUTF8();
        return pointers;
    }();
    return ids.data();
}
