#pragma once

#include <array>
#include <cstddef>

/** The parameter indices: the one order used everywhere (the raw-value pointer table, presets,
    the user-preset baseline and the MIDI-mapping slots). Everything else about a parameter is its
    row in the parameter table (ParameterTable.h). */
namespace ParamIndex
{
    constexpr int numParameters = 70;
    constexpr int numVoices = 8;
    constexpr int numPairs = 4;
    constexpr int numQuads = 2;

    constexpr int tune (int voice) noexcept   { return 3 * voice; }       // voice 0..7
    constexpr int sensor (int voice) noexcept { return 3 * voice + 1; }
    constexpr int latch (int voice) noexcept  { return 3 * voice + 2; }
    constexpr int sharp (int pair) noexcept   { return 24 + 4 * pair; }   // pair 0..3
    constexpr int mod (int pair) noexcept     { return 25 + 4 * pair; }
    constexpr int modSrc (int pair) noexcept  { return 26 + 4 * pair; }
    constexpr int fast (int pair) noexcept    { return 27 + 4 * pair; }
    constexpr int hold (int quad) noexcept    { return 40 + 2 * quad; }   // quad 0..1
    constexpr int pitch (int quad) noexcept   { return 41 + 2 * quad; }

    enum Single : int
    {
        fmstruct = 44, totalfb, vibrato, holdgate,
        lfofreqa, lfofreqb, lfoandor, lfolink,
        dlytime1, dlytime2, dlymod1, dlymod2, dlyself, dlytrisq, dlyfb, dlymix,
        distdrive, distmix, volume, extingain,
        cvvoices, cvdelay, midibase, character,
        lfosynca, lfosyncb
    };
    static_assert (lfosyncb == numParameters - 1, "the singles end the table");
}

/** The parameter-ID table, in index order: the ids of the parameter table's rows (ASCII, e.g.
    "tune1"), indexable and iterable like an array. Any thread. */
struct ParameterIdList
{
    const char* operator[] (size_t index) const noexcept { return begin()[index]; }
    static constexpr size_t size() noexcept { return (size_t) ParamIndex::numParameters; }
    const char* const* begin() const noexcept;
    const char* const* end() const noexcept { return begin() + size(); }
};

inline constexpr ParameterIdList parameterIds {};
