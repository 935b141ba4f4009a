/*
 * Counts heap allocations per thread by standing in for the C library's allocation functions and
 * for every form of operator new and delete, when QUILLMAR_REPLACES_LIBC is nonzero. Each counting
 * function notes the call on a thread-local ThreadCount and then forwards to glibc's internal
 * __libc_ functions. Operator new goes through the counted malloc or posix_memalign, so each C++
 * allocation is noted exactly once. Freeing is never counted. When the macro is 0, Scope still
 * compiles but nothing is ever noted, which isAvailable reports.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
    // Being thread_local, this counter sees only allocations made on the same thread, so work on
    // other threads never shows up in a Scope.
    thread_local ThreadCount allocations;
}

namespace AllocationCounter
{
    bool isAvailable() noexcept { return QUILLMAR_REPLACES_LIBC != 0; }

    Scope::Scope() noexcept : ThreadCountScope (allocations) {}
}

#if QUILLMAR_REPLACES_LIBC

namespace
{
    inline void noteAllocation() noexcept { allocations.note(); }
}

// The replacements below stand in for the C library's functions and the C++ library's operators in
// the whole process, shared libraries included, so they keep default visibility (the build hides
// everything else).
#pragma GCC visibility push(default)

// glibc's own entry points, so the replacements below need no dlsym (which itself allocates).
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    // The call is noted before forwarding, so it counts even when the allocation fails or the size
    // is 0.
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Every realloc is noted, including shrinking, growing and a null pointer.
    void* realloc (void* pointer, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size); // <malloc.h>, which is not included here

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    // The call goes straight to __libc_memalign, so no check is made that the size is a multiple
    // of the alignment.
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    // The call is noted even when the arguments are rejected. For example, alignment 24 fails the
    // power-of-two test, since 24 & 23 is 16, and alignment 4 is below sizeof(void*) on 64-bit.
    // Both return 22 and leave *result unchanged.
    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* pointer) { __libc_free (pointer); }
}

// operator new in every form goes through the counted malloc above; delete through free.
namespace
{
    // A request for 0 bytes becomes 1 byte, so malloc's possible null for size 0 does not turn
    // into bad_alloc and each new yields a distinct pointer.
    void* allocate (std::size_t size)
    {
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        void* p = nullptr;
        if (posix_memalign (&p, (std::size_t) alignment, size == 0 ? 1 : size) == 0)
            return p;
        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms report failure as nullptr instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    void* p = nullptr;
    return posix_memalign (&p, (std::size_t) a, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

// The array form forwards to the scalar form, so it is counted once.
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept
{
    return operator new (size, a, t);
}

// <new> declares the sized forms only where the compiler turns sized deallocation on (GCC does,
// clang does not by default).
#ifndef __cpp_sized_deallocation
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
void operator delete (void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept;
#endif

// Every delete form ignores size and alignment and calls the uncounted free. This works because
// aligned blocks also came from glibc's allocator.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

#pragma GCC visibility pop

#endif
