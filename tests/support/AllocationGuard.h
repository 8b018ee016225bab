#pragma once
// Counts heap allocations made by the current thread while a guard is alive.
// The test binary interposes malloc and friends (and so operator new), so
// allocations inside JUCE or the standard library are seen too.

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

private:
    size_t start;
};
} // namespace testsupport
