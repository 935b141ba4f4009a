#pragma once

#include "engine/DelayLine.h"
#include "engine/FeedbackCompressor.h"
#include "engine/OnePole.h"

/** The per-sample settings the engine hands the delay. */
struct DelayControls
{
    float time1 = 0.0f;   // seconds
    float time2 = 0.0f;   // seconds
    float mod1 = 0.0f;    // relative time modulation depth of line 1
    float mod2 = 0.0f;    // relative time modulation depth of line 2
    float feedback = 0.0f;
    float mix = 0.0f;     // 0 dry .. 1 wet
    bool self = false;      // lines modulated by their own smoothed outputs
    bool triSquare = false; // LFO modulation uses the square instead of the triangle
    bool noise = false;     // line hiss on
};

/** Two modulated delay lines feeding each other crosswise: each feedback path
    is low-passed at 5 kHz, DC-blocked and compressed before it is soft-clipped
    into the other line. Only prepare allocates. */
class TwoLineDelay
{
public:
    /** lateWhereSafe: each sample's writes wait, up to maxWaitingWrites at a time, and are then
        made together (see process), unless a rate below 1 kHz could make a line read the slot it
        is about to write. writeThenRead: every write comes first, as one DelayLine's process does
        it (the reference model's order). The two give the same output. */
    enum class WriteOrder { lateWhereSafe, writeThenRead };

    static constexpr int maxWaitingWrites = 32;

    explicit TwoLineDelay (WriteOrder writeOrder = WriteOrder::lateWhereSafe) noexcept : order (writeOrder) {}

    /** Sizes both lines for rate R, sets every coefficient, then resets. */
    void prepare (double sampleRate);

    /** Silences everything; the lines' hiss restarts from its seeds. */
    void reset() noexcept;

    /** False once a NaN or an infinity has got into either line, the feedback paths' filters,
        DC blockers and compressors, or a write still waiting. A few dozen checks: once per block. */
    bool hasFiniteState() const noexcept;

    /** One sample. The time modulation comes from cvValue when cvActive, else
        from each line's own output when controls.self, else from square (with
        controls.triSquare) or triangle. */
    float process (float x, float triangle, float square, const DelayControls& controls,
                   float cvValue, bool cvActive) noexcept;

    static constexpr std::uint64_t line1Seed = 145809;
    static constexpr std::uint64_t line2Seed = 145810;

private:
    struct DcBlocker
    {
        float lastInput = 0.0f;
        float lastOutput = 0.0f;

        float process (float x) noexcept
        {
            const float y = x - lastInput + 0.9995f * lastOutput;
            lastInput = x;
            lastOutput = y;
            return y;
        }
    };

    DelayLine line1 { line1Seed };
    DelayLine line2 { line2Seed };
    OnePole feedbackFilter1, feedbackFilter2;
    OnePole selfModFilter1, selfModFilter2;
    DcBlocker dcBlock1, dcBlock2;
    FeedbackCompressor compressor1, compressor2;
    float out1 = 0.0f;
    float out2 = 0.0f;

    void makeWaitingWrites() noexcept;

    WriteOrder order;
    FastTanhArray saturate = FastTanhArrays::chosen(); // the build chosen at construction
    int writeBatch = 0;   // how many writes may wait, as order and the prepared rate allow
    int waitingWrites = 0;
    // Each waiting write's input before its first saturator, and its line's damping.
    alignas (16) float waitingInput[2][maxWaitingWrites] {};
    alignas (16) float waitingDamping[2][maxWaitingWrites] {};
};
