/*
 * Picks the array saturator build: SSE2 as baseline, the AVX2 build whenever the voice stage
 * chosen is not the baseline.
 */
#include "engine/FastTanh.h"
#include "engine/FastTanhLanes.h"
#include "engine/VoiceKernel.h"

FastTanhArray avx2FastTanhArray() noexcept; // FastTanhAvx2.cpp

FastTanhArray FastTanhArrays::baseline() noexcept
{
    return &tanhLanes::fastTanhInto;
}

FastTanhArray FastTanhArrays::chosen() noexcept
{
    // Comparing addresses makes the saturator follow whichever voice kernel build was picked.
    return &VoiceKernels::chosen() == &VoiceKernels::baseline() ? baseline() : avx2FastTanhArray();
}
