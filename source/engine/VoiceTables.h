#pragma once

#include <array>

/** Constant per-voice and per-pair data of the voice model. The small spread
    of decay and vibrato rates keeps the eight voices from moving in lockstep. */
namespace VoiceTables
{
/** Envelope decay rates in 1/s: 0.25 times a per-voice spread, and 6.68 times
    that with the pair's fast switch on. */
constexpr std::array<float, 8> decaySpread { 0.97f, 1.045f, 0.94f, 1.015f, 1.06f, 0.955f, 1.03f, 0.985f };

inline float slowDecay (int voice) noexcept { return 0.25f * decaySpread[(size_t) voice]; }
inline float fastDecay (int voice) noexcept { return 6.68f * slowDecay (voice); }

/** Vibrato rates; each voice's sine runs at 0.45 times its entry, in Hz. */
constexpr std::array<float, 8> vibratoRates { 5.3f, 4.6f, 6.1f, 5.7f, 6.8f, 4.9f, 7.3f, 6.4f };
constexpr float vibratoRateScale = 0.45f;

/** For the "Voices" source: the pair whose output modulates pair p (0 = 1+2 ...
    3 = 7+8). Two loops 12 <-> 34, 56 <-> 78 with the FM structure switch off;
    one ring 12 -> 34 -> 56 -> 78 -> 12 with it on. */
constexpr std::array<int, 4> pairRoutingTwoLoops { 1, 0, 3, 2 };
constexpr std::array<int, 4> pairRoutingOneRing { 3, 0, 1, 2 };

inline const std::array<int, 4>& pairRouting (bool oneRing) noexcept
{
    return oneRing ? pairRoutingOneRing : pairRoutingTwoLoops;
}
} // namespace VoiceTables
