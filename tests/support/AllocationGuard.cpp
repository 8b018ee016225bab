/*
 * Replaces the C allocation entry points with versions that add to per-thread counters and then
 * hand the request to glibc's own functions. Because the blocks still come from glibc's heap, its
 * free can release them and needs no hook here. A guard copies the counters when it is built and
 * raises a nesting count, which must be above zero on the calling thread for a request to be
 * counted. Its results are differences from those copies, so nested guards can each measure their
 * own span. With the hooks compiled out, the counters stay at zero.
 */
#include "support/AllocationGuard.h"

#include <cstdlib>
#include <malloc.h>

// Sanitizer builds bring their own allocator; the interposer stays out of them.
#if DORVIEQ_ALLOCATION_GUARD
extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
}

namespace
{
// Initial-exec TLS needs no allocation on first touch, so the hooks are safe
// to run before and during thread start-up.
__attribute__((tls_model("initial-exec"))) thread_local size_t allocations = 0;
__attribute__((tls_model("initial-exec"))) thread_local size_t allocatedBytes = 0;
__attribute__((tls_model("initial-exec"))) thread_local int guards = 0;

inline void note(size_t bytes) noexcept
{
    if (guards > 0)
    {
        ++allocations;
        allocatedBytes += bytes;
    }
}
} // namespace

extern "C"
{
    void* malloc(size_t n)
    {
        note(n);
        return __libc_malloc(n);
    }
    void* calloc(size_t n, size_t size)
    {
        note(n * size);
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, size_t n)
    {
        note(n);
        return __libc_realloc(p, n);
    }
    void* memalign(size_t alignment, size_t n)
    {
        note(n);
        return __libc_memalign(alignment, n);
    }
    void* aligned_alloc(size_t alignment, size_t n)
    {
        note(n);
        return __libc_memalign(alignment, n);
    }
    int posix_memalign(void** out, size_t alignment, size_t n)
    {
        note(n);
        void* p = __libc_memalign(alignment, n);
        // Failure is reported through the return value, as POSIX specifies for this call, and *out
        // is left unwritten.
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
}
#else
namespace
{
thread_local size_t allocations = 0;
thread_local size_t allocatedBytes = 0;
thread_local int guards = 0;
} // namespace
#endif

namespace testsupport
{
AllocationGuard::AllocationGuard() : start(allocations), startBytes(allocatedBytes) { ++guards; }
AllocationGuard::~AllocationGuard() { --guards; }
size_t AllocationGuard::count() const { return allocations - start; }
size_t AllocationGuard::bytes() const { return allocatedBytes - startBytes; }
bool AllocationGuard::available() noexcept { return DORVIEQ_ALLOCATION_GUARD != 0; }
} // namespace testsupport
