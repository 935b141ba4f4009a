#pragma once

#include "engine/VoiceLanes.h"

#include <cstddef>

/** The voice stage compiled for one instruction set: eight voices as vector lanes.

    Two builds ship: an SSE2 one that every x86-64 CPU runs, and an AVX2/FMA one. The choice is made
    once, when an engine is constructed, from what the CPU offers; the audio thread then calls
    through the chosen table without asking again. */
struct VoiceKernel
{
    const char* name;

    /** One oversampled sample of every voice: vibrato, envelope, oscillator, shaping. Writes
        lanes.output, lanes.wave and the voices' state. Audio thread. */
    void (*voiceStage) (VoiceLanes& lanes, const VoiceInputs& inputs) noexcept;

    // The stage's maths over arrays (n a multiple of 8), so tests can check every one of them
    // densely against double precision on each build.
    using ArrayFunction = void (*) (const float* in, float* out, std::size_t n) noexcept;
    ArrayFunction expm1;          // e^x - 1
    ArrayFunction log;            // natural logarithm
    ArrayFunction envelopeCurve;  // x^1.6 for x >= 0
    ArrayFunction fastTanh;       // the engine's saturator
};

namespace VoiceKernels
{
/** The SSE2 build: runs on every x86-64 CPU. */
const VoiceKernel& baseline() noexcept;

/** The AVX2/FMA build, or null when this CPU (or its OS) lacks AVX2 or FMA. */
const VoiceKernel* avx2() noexcept;

/** The build an engine should use: the best this CPU runs, or the baseline while forced. */
const VoiceKernel& chosen() noexcept;

/** Makes chosen() return the baseline from now on (true) or the best build again (false), so
    tests and benchmarks can run both paths on one machine. Call while no engine is constructed
    on another thread. */
void forceBaseline (bool force) noexcept;
} // namespace VoiceKernels
