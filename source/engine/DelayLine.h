#pragma once

#include "engine/AllFinite.h"
#include "engine/FastTanh.h"
#include "engine/OnePole.h"

#include <cstdint>
#include <vector>

/** One line of the two-line delay: a soft-clipped write through two damping
    low-passes whose cut-off falls as the delay time grows, an interpolated
    read, optional hiss that rises with the delay time, and two 6 kHz tone
    low-passes on the way out.

    Only prepare allocates; process is real-time safe. */
class DelayLine
{
public:
    explicit DelayLine (std::uint64_t noiseSeed) noexcept : initialSeed (noiseSeed), seed (noiseSeed) {}

    static constexpr float minTimeSeconds = 0.001f;
    static constexpr float maxTimeSeconds = 2.0f;

    /** Sizes the buffer for 2 s at rate R (a power of two) and resets. */
    void prepare (double sampleRate);

    /** Silences the line and restarts its hiss from the initial seed. */
    void reset() noexcept;

    /** False once a NaN or an infinity has reached the line's filters (a write that carried one
        leaves its damping low-passes so, which is also where it would sit in the buffer). */
    bool hasFiniteState() const noexcept
    {
        return allFinite (dampA.state, dampB.state, toneA.state, toneB.state);
    }

    /** Writes x, returns the sample `time` seconds back (0 before prepare). */
    float process (float x, float time, bool noiseOn) noexcept;

    /** process in two halves, for a caller that writes its inputs late, in batches: readAhead
        does all but the write (sets the damping for this time, reads, adds the hiss, runs the
        tone filters, moves on; dampingForWrite() is then the damping this sample's write must
        use); writeLate then saturates (in place) and writes the last count inputs of two lines,
        oldest first, into the slots readAhead moved past, each with its own damping. Together
        they equal process as long as no read reaches a slot still waiting: while count <=
        maxWaitingWrites (R), since every read lies at least the shortest time back. */
    float readAhead (float time, bool noiseOn) noexcept;
    struct Waiting
    {
        float* inputs;
        const float* dampings;
    };
    static void writeLate (DelayLine& one, DelayLine& two, Waiting first, Waiting second, int count) noexcept;
    float dampingForWrite() const noexcept { return dampA.coefficient; }

    /** How many writes may wait at rate R (0 below R = 1 kHz, where the shortest time is under a
        sample), at most the cap. */
    static int maxWaitingWrites (double sampleRate, int cap) noexcept;

    /** The damping cut-off in Hz for a delay time, 700 / time within 600..15000. */
    static float dampingCutoffHz (float time) noexcept;

private:
    /** time within min..max, NaN falling to the shortest time rather than indexing wildly; sets
        the damping for it. */
    float useTime (float time) noexcept;

    /** Saturates x and writes it through the damping low-passes into slot. */
    void write (float x, std::uint64_t slot) noexcept;

    /** Reads d seconds back from the write position, moves on, adds the hiss, runs the tone filters. */
    float readAndMoveOn (float d, bool noiseOn) noexcept;

    FastTanhArray saturate = FastTanhArrays::chosen(); // the build chosen at construction
    std::vector<float> buffer;
    std::uint64_t mask = 0;
    std::uint64_t writeIndex = 0;
    OnePole dampA, dampB;
    OnePole toneA, toneB;
    float sampleRate = 0.0f;
    float dampTime = -1.0f;
    float noiseTime = -1.0f;
    float noiseGain = 0.0f;
    std::uint64_t initialSeed;
    std::uint64_t seed;
};

/** One step of the 48-bit drand48 generator, and its output as a 0..1 float
    below 1; shared by the engine's noise source and the delay lines' hiss. */
inline std::uint64_t nextNoiseSeed (std::uint64_t seed) noexcept
{
    return (seed * 0x5DEECE66DULL + 11ULL) & ((std::uint64_t (1) << 48) - 1);
}

inline float noiseSeedToUnit (std::uint64_t seed) noexcept
{
    const auto bits = static_cast<std::uint32_t> (seed >> 16);
    const float u = static_cast<float> (bits) * 0x1p-32f;
    return u < 0.99999988f ? u : 0.99999988f;
}
