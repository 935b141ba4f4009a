#include "engine/VoiceKernel.h"

#include <atomic>

const VoiceKernel& avx2VoiceKernel() noexcept; // VoiceKernelAvx2.cpp

namespace
{
    std::atomic<bool> baselineForced { false }; // written by tests and benchmarks, read on construction
}

const VoiceKernel* VoiceKernels::avx2() noexcept
{
    // Asked once: libgcc's check includes the OS's support for the wide registers.
    static const bool usable = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return usable ? &avx2VoiceKernel() : nullptr;
}

const VoiceKernel& VoiceKernels::chosen() noexcept
{
    if (! baselineForced.load (std::memory_order_relaxed))
        if (const auto* best = avx2())
            return *best;
    return baseline();
}

void VoiceKernels::forceBaseline (bool force) noexcept
{
    baselineForced.store (force, std::memory_order_relaxed);
}
