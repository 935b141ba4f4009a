// The voice stage for every x86-64 CPU (SSE2, four lanes twice).

#include "engine/VoiceKernelImpl.h"

const VoiceKernel& VoiceKernels::baseline() noexcept
{
    static const VoiceKernel kernel = lanes::makeKernel<xsimd::sse2> ("SSE2");
    return kernel;
}
