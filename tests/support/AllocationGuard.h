#pragma once
// Counts heap allocations made by the current thread while a guard is alive.
// The test binary interposes malloc and friends (and so operator new), so
// allocations inside JUCE or the standard library are seen too (not in
// sanitizer builds, which keep their own allocator: see available()).

#include <cstddef>

namespace testsupport
{
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();
    // Allocations by this thread since construction.
    size_t count() const;
    // Bytes those allocations asked for (frees are not subtracted).
    size_t bytes() const;
    // False in sanitizer builds, where nothing is counted.
    static bool available() noexcept;

private:
    size_t start, startBytes;
};
} // namespace testsupport
