#pragma once

#include <cstddef>

#include <xmmintrin.h>

/** The eight voices' state as structure-of-arrays: one aligned row of eight floats per field, so
    the voice stage runs the voices as the lanes of one vector (two on SSE2). Voice k is lane k. */
struct VoiceLanes
{
    static constexpr int count = 8;

    alignas (32) float value[count] {};            // relaxation oscillator value
    alignas (32) float charging[count] {};         // 1 while charging (its target), else 0
    alignas (32) float envelope[count] {};         // 0..1
    alignas (32) float slowDecay[count] {};        // 1/s
    alignas (32) float fastDecay[count] {};        // 1/s, with the pair's fast switch on
    alignas (32) float output[count] {};           // last output sample
    alignas (32) float wave[count] {};             // normalised oscillator value, for the bleed
    alignas (32) float vibratoPhase[count] {};     // 0..1
    alignas (32) float vibratoValue[count] {};     // -1..1, as of the last sample with the vibrato on
    alignas (32) float vibratoIncrement[count] {}; // phase step per sample
    float step = 0.0f;                             // seconds per sample, 1 / R
    float rate = 0.0f;                             // R

    /** Results of pure functions of slowly moving inputs, kept with the inputs they came from so
        that the stage can reuse them while every lane's input is bit for bit the same: at a steady
        drone the envelope and the oscillator's rate stay put for long stretches. The keys start
        as a signalling NaN, which no arithmetic produces, so nothing is reused before it is made;
        assigning a default-constructed Reused forgets everything. */
    struct Reused
    {
        static constexpr float nothing = __builtin_nansf ("");

        alignas (32) float envelope[count] { nothing, nothing, nothing, nothing, nothing, nothing, nothing, nothing };
        alignas (32) float gain[count] {};         // 1.5 envelope^1.6
        alignas (32) float kStep[count] { nothing, nothing, nothing, nothing, nothing, nothing, nothing, nothing };
        alignas (32) float expm1[count] {};        // e^kStep - 1
        alignas (32) float ratio[count] {};        // (e^kStep - 1) / kStep
    };
    Reused reused;
};

/** What the voice stage reads for one sample, per lane: pair and quad values repeat over their
    voices. Written by the engine's frame; values that do not move are written once per block.

    The pair and quad values written in the sample loop go in through setPairs and setQuads: four
    lanes per store, which the voice stage reads back in the same four-lane pieces. A read that
    spans several smaller stores still in flight cannot take its data from them and waits until
    they reach the cache, which would stall the voice stage every sample. */
struct VoiceInputs
{
    static constexpr int count = VoiceLanes::count;

    /** field = { a, a, b, b, c, c, d, d }: one value per pair. */
    static void setPairs (float (&field)[count], float a, float b, float c, float d) noexcept
    {
        _mm_store_ps (field, _mm_setr_ps (a, a, b, b));
        _mm_store_ps (field + 4, _mm_setr_ps (c, c, d, d));
    }

    /** field = { a, a, a, a, b, b, b, b }: one value per quad. */
    static void setQuads (float (&field)[count], float a, float b) noexcept
    {
        _mm_store_ps (field, _mm_set1_ps (a));
        _mm_store_ps (field + 4, _mm_set1_ps (b));
    }

    alignas (32) float sensor[count] {};        // smoothed sensor level
    alignas (32) float tune[count] {};          // Hz
    alignas (32) float midiPressure[count] {};
    alignas (32) float latched[count] {};       // 1 or 0
    alignas (32) float hold[count] {};          // the quad's hold level times the gate
    alignas (32) float pitch[count] {};         // the quad's pitch ratio
    alignas (32) float sharp[count] {};         // the pair's sharpness gain
    alignas (32) float modInput[count] {};      // the pair's oscillator drive
    alignas (32) float fast[count] {};          // 1 with the pair's fast switch on
    float vibratoAmount = 0.0f;
};
