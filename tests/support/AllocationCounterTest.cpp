/*
 * Checks that an AllocationCounter scope catches heap allocations of each kind made on its own
 * thread, including ones made inside JUCE, and catches none when only stack memory is used. Each
 * allocating lambda passes its pointer through escape, so the compiler cannot drop the allocation
 * and its release. Both tests skip in sanitizer builds.
 */
#include "support/AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
    // Keeps the compiler from pairing away an allocation with its release.
    void escape (void* p) { asm volatile ("" : : "g" (p) : "memory"); }
}

TEST (AllocationCounter, CountsAllocationsOfItsThread)
{
    SKIP_WITHOUT_ALLOCATION_COUNTER();

    // The rows and their std::function objects are built before any scope opens, so their own
    // allocations are not counted.
    struct Row { const char* name; std::function<void()> allocate; };
    const Row rows[] {
        { "operator new", [&] { auto* p = new int (3); escape (p); delete p; } },
        { "operator new[]", [&] { auto* p = new float[64]; escape (p); delete[] p; } },
        { "aligned operator new", [&] { struct alignas (64) Wide { float x[16]; }; auto* p = new Wide(); escape (p); delete p; } },
        { "malloc", [&] { void* p = std::malloc (10); escape (p); std::free (p); } },
        { "calloc", [&] { void* p = std::calloc (4, 10); escape (p); std::free (p); } },
        { "inside JUCE", [&] { juce::String text (12345.678); text << " and more text than fits inline"; escape (&text); } },
    };

    for (const auto& row : rows)
    {
        std::size_t count = 0;
        {
            AllocationCounter::Scope scope;
            row.allocate();
            // The count is read inside the braces because count() belongs to the scope object,
            // which closes at the brace.
            count = scope.count();
        }
        // At least one, not exactly one, because the JUCE string may allocate more than once.
        EXPECT_GE (count, 1u) << row.name;
    }
}

TEST (AllocationCounter, CountsNothingWithoutAllocations)
{
    SKIP_WITHOUT_ALLOCATION_COUNTER();
    AllocationCounter::Scope scope;
    int onStack[16] {};
    // escape keeps the zeroed stack array from being optimised away, so this really is code that
    // runs without allocating.
    escape (onStack);
    EXPECT_EQ (scope.count(), 0u);
}
