#pragma once

#include <cstddef>

// Counts heap allocations made on the calling thread while a ScopedAllocationCount is alive.
// The test binary replaces the global operator new (and, outside sanitizer builds, malloc) with
// counting versions; nothing else changes about how memory is handed out.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount() noexcept;

    // Allocations on this thread since construction.
    std::size_t count() const noexcept;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

private:
    std::size_t startCount;
    bool wasActive;
};

// Whether allocations made through malloc directly (as the framework's audio buffers do) are seen
// too, or only those through operator new.
bool allocationGuardSeesMalloc() noexcept;
