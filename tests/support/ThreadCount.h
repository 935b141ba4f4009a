#pragma once

#include <cstddef>

// Whether this build replaces C library functions to count their calls: not under a sanitizer,
// which brings its own versions of them, and only on glibc, whose own entry points
// (__libc_malloc, __write) the replacements call.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QUILLMAR_REPLACES_LIBC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define QUILLMAR_REPLACES_LIBC 0
 #endif
#endif
#ifndef QUILLMAR_REPLACES_LIBC
 #if defined(__GLIBC__) || defined(__linux__)
  #define QUILLMAR_REPLACES_LIBC 1
 #else
  #define QUILLMAR_REPLACES_LIBC 0
 #endif
#endif

/** One thread's count of calls to a replaced C library function. Keep it in a plain
    thread_local: it has no constructor to run, so touching it from inside the replacement
    allocates nothing and calls nothing. */
struct ThreadCount
{
    bool counting = false;
    std::size_t calls = 0;

    void note() noexcept
    {
        if (counting)
            ++calls;
    }
};

/** Counts into one thread's ThreadCount from zero while it is open. Scopes of one count do not nest. */
class ThreadCountScope
{
public:
    explicit ThreadCountScope (ThreadCount& countToOpen) noexcept : tally (countToOpen)
    {
        tally.calls = 0;
        tally.counting = true;
    }

    ~ThreadCountScope() { tally.counting = false; }

    /** Calls counted so far. */
    std::size_t count() const noexcept { return tally.calls; }

    ThreadCountScope (const ThreadCountScope&) = delete;
    ThreadCountScope& operator= (const ThreadCountScope&) = delete;

private:
    ThreadCount& tally;
};
