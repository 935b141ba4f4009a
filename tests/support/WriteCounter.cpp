#include "support/WriteCounter.h"

#include <unistd.h>   // declares the write replaced below

namespace
{
    thread_local ThreadCount writes;
}

namespace WriteCounter
{
    bool isAvailable() noexcept { return QUILLMAR_REPLACES_LIBC != 0; }

    Scope::Scope() noexcept : ThreadCountScope (writes) {}
}

#if QUILLMAR_REPLACES_LIBC

// Stands in for the C library's write in the whole program (JUCE is linked in statically), so it
// keeps default visibility; glibc's own entry point does the writing.
#pragma GCC visibility push(default)

extern "C"
{
    ssize_t __write (int, const void*, std::size_t);

    ssize_t write (int fd, const void* data, std::size_t size)
    {
        writes.note();
        return __write (fd, data, size);
    }
}

#pragma GCC visibility pop

#endif
