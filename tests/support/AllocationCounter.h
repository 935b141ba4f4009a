#pragma once

#include "support/ThreadCount.h"

/** Counts heap allocations made by the current thread while a scope is open, so a test can prove
    that audio-thread code allocates nothing:

        AllocationCounter::Scope scope;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (scope.count(), 0u);

    Global operator new (every form) and malloc, calloc, realloc, aligned_alloc, posix_memalign
    and memalign are replaced in AllocationCounter.cpp. Sanitizer builds bring their own
    allocator, so there nothing is replaced and isAvailable() is false: skip the test then. */
namespace AllocationCounter
{
    /** True when the replacements are compiled in (no sanitizer in this build). */
    bool isAvailable() noexcept;

    /** Counts allocations of the thread that opened it until it closes. Scopes do not nest. */
    class Scope : public ThreadCountScope
    {
    public:
        Scope() noexcept;
    };
}

/** Skips the current GoogleTest test in builds where allocations cannot be counted. */
#define SKIP_WITHOUT_ALLOCATION_COUNTER()                                                   \
    if (! AllocationCounter::isAvailable())                                                  \
        GTEST_SKIP() << "allocation counting is off in sanitizer builds"
