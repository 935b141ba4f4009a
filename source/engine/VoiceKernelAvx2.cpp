// The voice stage for CPUs with AVX2 and FMA (eight lanes at once). Built with -mavx2 -mfma; only
// reached after the CPU has been checked (VoiceKernelDispatch.cpp).

#include "engine/VoiceKernelImpl.h"

const VoiceKernel& avx2VoiceKernel() noexcept; // VoiceKernelDispatch.cpp hands it out where the CPU has AVX2

const VoiceKernel& avx2VoiceKernel() noexcept
{
    static const VoiceKernel kernel = lanes::makeKernel<lanes::Avx2> ("AVX2/FMA");
    return kernel;
}
