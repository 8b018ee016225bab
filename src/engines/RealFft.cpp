/*
 * Wraps FFTW's single-precision transforms and the aligned memory they need. RealFft transforms
 * one real signal and PairFft two at once, as the real and imaginary parts of one complex signal.
 * Both follow the same path: create makes the plans and scratch, then the transforms pass data
 * through that scratch, converting between the split layout and FFTW's interleaved one. The
 * transform methods are const yet write the scratch, so calls on one instance must not overlap.
 * create must have succeeded before any transform.
 */
#include "engines/RealFft.h"

#include "engines/SpectrumOps.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace dorvieq::engines
{
namespace
{
// FFTW's planner is not thread-safe; JUCE's FFT takes its own lock around it,
// ours another. Switching FFTW's own planner lock on makes both safe against
// each other (the editor's analyzer plans on the message thread while a kernel
// build plans on the background thread).
void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}
} // namespace

AlignedFloats::~AlignedFloats() { release(); }

// The source is left null with a count of 0, so its destructor frees nothing.
AlignedFloats::AlignedFloats(AlignedFloats&& o) noexcept
    : ptr(std::exchange(o.ptr, nullptr)),
      count(std::exchange(o.count, 0))
{
}

AlignedFloats& AlignedFloats::operator=(AlignedFloats&& o) noexcept
{
    // Without this test a self-move would free the block and lose its contents.
    if (this != &o)
    {
        release();
        ptr = std::exchange(o.ptr, nullptr);
        count = std::exchange(o.count, 0);
    }
    return *this;
}

// The old block is freed first, so its contents are never carried over. A size of 0, or a failed
// allocation, leaves the array empty, because count is set only once the memory exists.
void AlignedFloats::allocate(size_t n)
{
    release();
    if (n == 0)
        return;
    ptr = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    if (ptr == nullptr)
        throw std::bad_alloc();
    count = n;
    clear();
}

void AlignedFloats::clear() noexcept
{
    if (ptr != nullptr)
        std::memset(ptr, 0, count * sizeof(float));
}

void AlignedFloats::release() noexcept
{
    if (ptr != nullptr)
        fftwf_free(ptr);
    ptr = nullptr;
    count = 0;
}

RealFft::~RealFft() { destroy(); }

// Can be called again, since the old plans go first. n is set last: after a throw size() is 0 and
// both plans are null.
void RealFft::create(int size)
{
    destroy();
    makePlannerThreadSafe();
    const int bins = size / 2 + 1;
    // Needed only while planning. The plans are later executed on the caller's arrays, which must
    // therefore share this one's alignment.
    AlignedFloats time((size_t) size);
    interleaved.allocate((size_t) (2 * bins));
    auto* c = reinterpret_cast<fftwf_complex*>(interleaved.data());
    auto* fwd = fftwf_plan_dft_r2c_1d(size, time.data(), c, FFTW_ESTIMATE);
    // The inverse may destroy its input, which is the interleaved scratch that each call to
    // inverse fills anew.
    auto* inv = fftwf_plan_dft_c2r_1d(size, c, time.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    // One plan may exist without the other, so whichever was made is destroyed before the throw.
    if (fwd == nullptr || inv == nullptr)
    {
        if (fwd != nullptr)
            fftwf_destroy_plan(fwd);
        if (inv != nullptr)
            fftwf_destroy_plan(inv);
        throw std::bad_alloc();
    }
    forwardPlan = fwd;
    inversePlan = inv;
    n = size;
}

void RealFft::destroy() noexcept
{
    if (forwardPlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
    forwardPlan = inversePlan = nullptr;
    n = 0;
}

// The scratch holds bins() complex values, which are then split with the imaginary half starting
// at stride(). For size 64 there are 33 bins, and the imaginary parts begin at float 48.
void RealFft::forward(const float* in, float* spectrum) const noexcept
{
    float* c = const_cast<float*>(interleaved.data());
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), const_cast<float*>(in),
                          reinterpret_cast<fftwf_complex*>(c));
    deinterleave(c, spectrum, spectrum + stride(), bins());
}

void RealFft::inverse(float* spectrum, float* out) const noexcept
{
    float* c = const_cast<float*>(interleaved.data());
    interleave(spectrum, spectrum + stride(), c, bins());
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(c), out);
}
} // namespace dorvieq::engines

namespace dorvieq::engines
{
PairFft::~PairFft() { destroy(); }

// The two buffers have fixed roles: forward reads `other` and writes `work`, and inverse goes the
// other way. So the spectrum stays in `work` for the caller to edit between the two.
void PairFft::create(int size)
{
    destroy();
    makePlannerThreadSafe();
    work.allocate((size_t) (2 * size));
    other.allocate((size_t) (2 * size));
    auto* w = reinterpret_cast<fftwf_complex*>(work.data());
    auto* o = reinterpret_cast<fftwf_complex*>(other.data());
    // Out of place: FFTW's in-place complex transforms copy internally.
    auto* fwd = fftwf_plan_dft_1d(size, o, w, FFTW_FORWARD, FFTW_ESTIMATE);
    auto* inv = fftwf_plan_dft_1d(size, w, o, FFTW_BACKWARD, FFTW_ESTIMATE);
    if (fwd == nullptr || inv == nullptr)
    {
        if (fwd != nullptr)
            fftwf_destroy_plan(fwd);
        if (inv != nullptr)
            fftwf_destroy_plan(inv);
        throw std::bad_alloc();
    }
    forwardPlan = fwd;
    inversePlan = inv;
    n = size;
}

void PairFft::destroy() noexcept
{
    if (forwardPlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
    forwardPlan = inversePlan = nullptr;
    n = 0;
}

// a becomes the real part and b the imaginary part of one complex signal, so a single transform
// serves both.
void PairFft::forwardWorkspace(const float* a, const float* b) const noexcept
{
    float* o = const_cast<float*>(other.data());
    interleave(a, b, o, n);
    fftwf_execute_dft(static_cast<fftwf_plan>(forwardPlan), reinterpret_cast<fftwf_complex*>(o),
                      reinterpret_cast<fftwf_complex*>(workspace()));
}

// After the inverse the first signal is the real part and the second the imaginary part, both
// scaled by n. Edits to the workspace must keep the form A + jB with A and B Hermitian, or the
// signals leak into each other.
void PairFft::inverseWorkspace(float* outA, float* outB) const noexcept
{
    float* __restrict o = const_cast<float*>(other.data());
    fftwf_execute_dft(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(workspace()),
                      reinterpret_cast<fftwf_complex*>(o));
    deinterleave(o, outA, outB, n);
}

// For example, if a sums to 3 and b to 5, then Z[0] = 3 + 5j. Bin 0 is its own mirror, so A[0] =
// (Z + conj Z) / 2 = 3 and B[0] = (Z − conj Z) / 2j = 5.
void PairFft::forward(const float* a, const float* b, float* specA, float* specB) const noexcept
{
    forwardWorkspace(a, b);
    // Z = A + jB with A, B Hermitian: A[k] = (Z[k] + conj Z[n−k]) / 2,
    // B[k] = (Z[k] − conj Z[n−k]) / 2j.
    const int s = stride();
    splitPairSpectrum(workspace(), n, specA, specA + s, specB, specB + s);
}

void PairFft::inverse(const float* specA, const float* specB, float* outA, float* outB) const noexcept
{
    // Z[k] = A[k] + jB[k] over the whole circle, from the half spectra.
    const int s = stride();
    // Overwrites whatever spectrum the workspace held. The upper half follows from symmetry:
    // Z[n−k] = conj A[k] + j·conj B[k].
    joinPairSpectrum(specA, specA + s, specB, specB + s, n, workspace());
    inverseWorkspace(outA, outB);
}
} // namespace dorvieq::engines
