#include "engine/FastTanhLanes.h"

FastTanhArray avx2FastTanhArray() noexcept
{
    return &tanhLanes::fastTanhInto;
}
