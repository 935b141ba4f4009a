#include "engine/FastTanhLanes.h"

FastTanhArray avx2FastTanhArray() noexcept; // FastTanh.cpp hands it out where the CPU has AVX2

FastTanhArray avx2FastTanhArray() noexcept
{
    return &tanhLanes::fastTanhInto;
}
