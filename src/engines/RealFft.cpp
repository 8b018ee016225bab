/*
 * Wraps FFTW single-precision plans in two transform classes with one life cycle: create plans and
 * allocates scratch, forward and inverse run the plans over that scratch, and destroy frees the
 * plans. Spectra are interleaved inside the scratch and split into real and imaginary halves at
 * the interface. PairFft carries two real signals through one complex transform and separates them
 * by Hermitian symmetry. Transforms need a successful create first, and their const methods still
 * write the instance's scratch.
 */
#include "engines/RealFft.h"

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
    // The switch is process-wide, so one call serves every instance; call_once makes a concurrent
    // create wait until it is in force.
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}
} // namespace

AlignedFloats::~AlignedFloats() { release(); }

// The source is left null with count 0, so its destructor frees nothing and the buffer keeps a
// single owner.
AlignedFloats::AlignedFloats(AlignedFloats&& o) noexcept
    : ptr(std::exchange(o.ptr, nullptr)),
      count(std::exchange(o.count, 0))
{
}

AlignedFloats& AlignedFloats::operator=(AlignedFloats&& o) noexcept
{
    if (this != &o)
    {
        release();
        ptr = std::exchange(o.ptr, nullptr);
        count = std::exchange(o.count, 0);
    }
    return *this;
}

void AlignedFloats::allocate(size_t n)
{
    // Old contents are dropped, not carried over; if the allocation below fails, the array is left
    // empty with count 0.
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

void RealFft::create(int size)
{
    // Clearing first means that a throw further down leaves size 0 and null plans, a state
    // destroy() accepts.
    destroy();
    makePlannerThreadSafe();
    const int bins = size / 2 + 1;
    // Serves planning alone and is freed on return; the transforms later hand the plans the
    // caller's own time array instead.
    AlignedFloats time((size_t) size);
    interleaved.allocate((size_t) (2 * bins));
    auto* c = reinterpret_cast<fftwf_complex*>(interleaved.data());
    auto* fwd = fftwf_plan_dft_r2c_1d(size, time.data(), c, FFTW_ESTIMATE);
    auto* inv = fftwf_plan_dft_c2r_1d(size, c, time.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    // One direction can fail alone; the plan that succeeded is not yet held by a member, so it
    // must be freed here.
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

void RealFft::forward(const float* in, float* spectrum) const noexcept
{
    float* c = const_cast<float*>(interleaved.data());
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), const_cast<float*>(in),
                          reinterpret_cast<fftwf_complex*>(c));
    float* __restrict re = spectrum;
    // The imaginary half starts at an aligned offset, not right after the last bin: size 4096 has
    // 2049 bins and a stride of 2064, and the 15 floats between are left unwritten.
    float* __restrict im = spectrum + stride();
    const int count = bins();
    for (int k = 0; k < count; ++k)
    {
        re[k] = c[2 * k];
        im[k] = c[2 * k + 1];
    }
}

void RealFft::inverse(float* spectrum, float* out) const noexcept
{
    // Joining into the scratch also shields the caller's spectrum, because the inverse plan may
    // destroy its input.
    float* __restrict c = const_cast<float*>(interleaved.data());
    const float* __restrict re = spectrum;
    const float* __restrict im = spectrum + stride();
    const int count = bins();
    for (int k = 0; k < count; ++k)
    {
        c[2 * k] = re[k];
        c[2 * k + 1] = im[k];
    }
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(c), out);
}
} // namespace dorvieq::engines

namespace dorvieq::engines
{
PairFft::~PairFft() { destroy(); }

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

void PairFft::forwardWorkspace(const float* a, const float* b) const noexcept
{
    float* __restrict o = const_cast<float*>(other.data());
    for (int i = 0; i < n; ++i)
    {
        o[2 * i] = a[i];
        o[2 * i + 1] = b[i];
    }
    fftwf_execute_dft(static_cast<fftwf_plan>(forwardPlan), reinterpret_cast<fftwf_complex*>(o),
                      reinterpret_cast<fftwf_complex*>(workspace()));
}

// The real part comes out as the first signal and the imaginary part as the second, both scaled by
// n.
void PairFft::inverseWorkspace(float* outA, float* outB) const noexcept
{
    float* __restrict o = const_cast<float*>(other.data());
    fftwf_execute_dft(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(workspace()),
                      reinterpret_cast<fftwf_complex*>(o));
    for (int i = 0; i < n; ++i)
    {
        outA[i] = o[2 * i];
        outB[i] = o[2 * i + 1];
    }
}

void PairFft::forward(const float* a, const float* b, float* specA, float* specB) const noexcept
{
    forwardWorkspace(a, b);
    // Z = A + jB with A, B Hermitian: A[k] = (Z[k] + conj Z[n−k]) / 2,
    // B[k] = (Z[k] − conj Z[n−k]) / 2j.
    const float* __restrict z = workspace();
    const int s = stride(), count = bins();
    float* __restrict ar = specA;
    float* __restrict ai = specA + s;
    float* __restrict br = specB;
    float* __restrict bi = specB + s;
    // Bin 0 is its own mirror and Z[n] would lie past the array; both signals are real, so their
    // sums sit in its two parts.
    ar[0] = z[0];
    ai[0] = 0.0f;
    br[0] = z[1];
    bi[0] = 0.0f;
    const float* __restrict mirror = z + 2 * n; // mirror[-2k] = Z[n−k]
    for (int k = 1; k < count; ++k)
    {
        // w is conj Z[n−k]. With n = 4, a = {1,0,0,0} and b = {0,1,0,0}, Z[1] = 2 and Z[3] = 0, so
        // bin 1 gives A = 1 and B = −j. At k = n/2 the bin meets itself and both imaginary parts
        // cancel to zero.
        const float zr = z[2 * k], zi = z[2 * k + 1], wr = mirror[-2 * k], wi = -mirror[-2 * k + 1];
        ar[k] = 0.5f * (zr + wr);
        ai[k] = 0.5f * (zi + wi);
        br[k] = 0.5f * (zi - wi);
        bi[k] = -0.5f * (zr - wr);
    }
}

void PairFft::inverse(const float* specA, const float* specB, float* outA, float* outB) const noexcept
{
    // Z[k] = A[k] + jB[k] over the whole circle, from the half spectra.
    float* __restrict z = workspace();
    const int s = stride(), half = n / 2;
    const float* __restrict ar = specA;
    const float* __restrict ai = specA + s;
    const float* __restrict br = specB;
    const float* __restrict bi = specB + s;
    for (int k = 0; k <= half; ++k)
    {
        z[2 * k] = ar[k] - bi[k];
        z[2 * k + 1] = ai[k] + br[k];
    }
    float* __restrict mirror = z + 2 * n; // mirror[-2m] = Z[n−m], A[n−m] = conj A[m]
    // Bins 0 and n/2 are their own mirrors and already written. For n = 8 the first loop fills
    // bins 0 to 4 and this one fills 7, 6 and 5.
    for (int m = 1; m < half; ++m)
    {
        mirror[-2 * m] = ar[m] + bi[m];
        mirror[-2 * m + 1] = br[m] - ai[m];
    }
    inverseWorkspace(outA, outB);
}
} // namespace dorvieq::engines
