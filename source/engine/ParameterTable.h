#pragma once

#include "engine/ParameterIds.h"

#include <juce_core/juce_core.h>

#include <array>

/** The control a parameter is: a knob (0..1), an on/off switch, a list of choices or an integer. */
enum class ParameterKind { continuous, toggle, choice, integer };

/** What drives a voice pair's oscillators, in the order of the "Mod Source" choices: the hyper LFO
    (or CV, or Total FB), nothing, or another pair's output. */
enum class ModSource : int { lfoOrCv, off, voices, count };

/** Drive's gain runs from 1 up to 1 + driveGainSpan; the distortion's make-up reads back how far
    along that span a gain lies (0..1 for the knob's range). */
constexpr float driveGainSpan = 40.0f;
inline float driveAmount (float gain) noexcept { return (gain - 1.0f) / driveGainSpan; }

/** One parameter, all it means in one place: the layout, the engine's targets, the host's value
    text and the knob's text are all made from its row.

    For a continuous row the plain value is the normalised value v (0..1); toEngine turns it into
    the quantity the engine uses (Hz, seconds, a gain or a ratio), and both texts are made from
    that very number, so what is shown is what sounds. Pure functions; any thread. */
struct ParameterRow
{
    juce::String id;                 // ASCII, "tune1"
    juce::String name;               // "Tune 1"
    ParameterKind kind = ParameterKind::continuous;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;   // plain values
    juce::StringArray choices;       // the choice texts, choice rows only

    /** Continuous rows: the engine's quantity for the normalised value; null for the others. */
    float (*toEngine) (float normalised) noexcept = nullptr;

    /** The unit text of the engine's quantity ("65.40 Hz"), shown in parentheses after the clock
        position; null when the row shows the clock position alone. */
    juce::String (*unitText) (float quantity) = nullptr;

    /** The knob's text of the engine's quantity when it is not the unit text ("66.5%", "-6.0 dB");
        null when the knob shows the unit text (or, without one, the percentage of v). */
    juce::String (*knobText) (float quantity) = nullptr;

    /** Index of the switch that makes the engine follow the host tempo instead of toEngine's free
        rate (the LFO rates); -1 for none. */
    int tempoSyncSwitch = -1;
};

using ParameterTable = std::array<ParameterRow, ParamIndex::numParameters>;

/** The 70 rows in parameter-index order, built once on first use (the processor's constructor).
    The per-voice, per-pair and per-quad rows are generated from one description each. */
const ParameterTable& parameterTable();

/** The row whose id is the given one, or null. */
const ParameterRow* findParameterRow (const juce::String& id);
