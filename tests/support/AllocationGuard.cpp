/*
 * Replaces the global operator new and delete, and with glibc outside sanitizer builds also
 * malloc, calloc and realloc, so that allocations can be counted. Each replacement calls
 * noteAllocation, which raises a per-thread count while a ScopedAllocationCount is active, and
 * then hands the request on. A guard remembers the count at its start and reports the difference,
 * so the count itself is never reset.
 */
#include "AllocationGuard.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Sanitizers put their own malloc in place, so it must not be replaced a second time.
 #define TESSARY_GUARD_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TESSARY_GUARD_MALLOC 0
 #endif
#endif

#ifndef TESSARY_GUARD_MALLOC
 #if defined(__GLIBC__)
  // The replacements below forward to __libc_ functions, which glibc provides. The macro comes
  // from the system headers, so this test has to follow the includes.
  #define TESSARY_GUARD_MALLOC 1
 #else
  #define TESSARY_GUARD_MALLOC 0
 #endif
#endif

namespace
{
// Plain thread-locals of the executable: static TLS, so reading them never allocates.
thread_local bool countingActive = false;
thread_local std::size_t allocationCount = 0;

// Runs inside malloc itself, so it must never allocate, or it would call itself without end.
inline void noteAllocation() noexcept
{
    if (countingActive)
        ++allocationCount;
}

void* allocateOrThrow (std::size_t size)
{
    noteAllocation();
    // malloc may return null for 0 bytes, which would look like a failure here, while operator new
    // must return a real pointer.
    if (size == 0)
        size = 1;
    if (auto* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    // aligned_alloc is not replaced here, so this call is what counts an aligned request.
    noteAllocation();
    const auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as C11 asks of aligned_alloc: 100 bytes at 64
    // become 163 / 64 * 64 = 128.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Keeps the previous flag so that guards can nest. They must end in reverse order and on the
// thread that made them.
ScopedAllocationCount::ScopedAllocationCount() noexcept : startCount (allocationCount), wasActive (countingActive)
{
    countingActive = true;
}

ScopedAllocationCount::~ScopedAllocationCount() noexcept
{
    countingActive = wasActive;
}

std::size_t ScopedAllocationCount::count() const noexcept
{
    // The compiler takes malloc for a built-in that changes no memory of ours, and in an
    // optimised build would keep using the count it read before the call; this makes it read again.
    asm volatile ("" ::: "memory");
    return allocationCount - startCount;
}

bool allocationGuardSeesMalloc() noexcept
{
    return TESSARY_GUARD_MALLOC != 0;
}

//==============================================================================
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so the exception has to become a null pointer here or the program
    // would terminate.
    try { return allocateOrThrow (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocateOrThrow (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }

// One free serves every form, since memory from malloc and from aligned_alloc is both released by
// it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#if TESSARY_GUARD_MALLOC
// glibc's own entry points, so the replacements below can hand the work on.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    // Counts the call even when the block shrinks or stays where it is.
    noteAllocation();
    return __libc_realloc (p, size);
}
#endif
