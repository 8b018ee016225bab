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
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}
} // namespace

AlignedFloats::~AlignedFloats() { release(); }

AlignedFloats::AlignedFloats(AlignedFloats&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)), count(std::exchange(o.count, 0)) {}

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
    destroy();
    makePlannerThreadSafe();
    const int bins = size / 2 + 1;
    AlignedFloats time((size_t) size);
    interleaved.allocate((size_t) (2 * bins));
    auto* c = reinterpret_cast<fftwf_complex*>(interleaved.data());
    auto* fwd = fftwf_plan_dft_r2c_1d(size, time.data(), c, FFTW_ESTIMATE);
    auto* inv = fftwf_plan_dft_c2r_1d(size, c, time.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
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
