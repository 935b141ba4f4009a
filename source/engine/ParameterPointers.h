#pragma once

#include "engine/ParameterIds.h"

#include <array>
#include <atomic>

/** Raw (plain) parameter values for the audio thread, one pointer per parameter in
    parameter-ID-table order. Filled once after the parameter tree is built and never changed;
    readers rely on no entry being null. */
struct ParameterPointers
{
    std::array<std::atomic<float>*, ParamIndex::numParameters> values {};

    /** Plain relaxed load of parameter i's raw value (audio thread). */
    float load (int i) const noexcept { return values[(size_t) i]->load (std::memory_order_relaxed); }
    bool isOn (int i) const noexcept  { return load (i) >= 0.5f; }
};
