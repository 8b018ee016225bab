// Compiled once per instruction set: Highway includes this file again for
// every target it builds, and the HWY_ONCE part picks one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "signal/BlockKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "signal/BlockKernels.h"

#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace dorvieq
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The conversions are the plain loops, compiled here once per instruction set
// so that the compiler vectorises them for each: a cast's own rounding, with
// an overflow to infinity and a NaN kept (which the non-finite guard relies
// on), where a vector library's narrowing would clamp to the largest float.
void WidenToDouble(const float* HWY_RESTRICT in, double* HWY_RESTRICT out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = (double) in[i];
}

void ScaleToFloat(const double* HWY_RESTRICT in, double gain, float* HWY_RESTRICT out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = (float) (in[i] * gain);
}

void ScaleCurveToFloat(const double* HWY_RESTRICT in, const float* HWY_RESTRICT curve, double gain,
                       float* HWY_RESTRICT out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = (float) (in[i] * ((double) curve[i] * gain));
}

// A float is non-finite exactly when its exponent bits are all ones, that is
// when its magnitude bits, read as an integer, reach those of infinity.
constexpr uint32_t kMagnitude = 0x7fffffffu, kInfinity = 0x7f800000u;

// The largest magnitude of the block as float bits: at or above infinity's
// when any sample is non-finite (a NaN's bits lie above infinity's), else the
// bits of the largest |x|, which order as the magnitudes do.
uint32_t PeakMagnitudeBits(const float* x, int n)
{
    const hn::ScalableTag<uint32_t> du;
    const int L = (int) hn::Lanes(du);
    const auto mask = hn::Set(du, kMagnitude);
    auto worst = hn::Zero(du);
    int i = 0;
    for (; i + L <= n; i += L)
        worst = hn::Max(worst, hn::And(hn::LoadU(du, reinterpret_cast<const uint32_t*>(x + i)), mask));
    uint32_t tail = hn::GetLane(hn::MaxOfLanes(du, worst));
    for (; i < n; ++i)
    {
        uint32_t u;
        std::memcpy(&u, x + i, sizeof u);
        tail = (u & kMagnitude) > tail ? (u & kMagnitude) : tail;
    }
    return tail;
}

const char* BlockKernelTargetName() { return hwy::TargetName(HWY_TARGET); }
} // namespace HWY_NAMESPACE
} // namespace dorvieq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dorvieq
{
HWY_EXPORT(WidenToDouble);
HWY_EXPORT(ScaleToFloat);
HWY_EXPORT(ScaleCurveToFloat);
HWY_EXPORT(PeakMagnitudeBits);
HWY_EXPORT(BlockKernelTargetName);

void widenToDouble(const float* in, double* out, int n) noexcept
{
    if (n > 0)
        HWY_DYNAMIC_DISPATCH(WidenToDouble)(in, out, n);
}

void scaleToFloat(const double* in, double gain, float* out, int n) noexcept
{
    if (n > 0)
        HWY_DYNAMIC_DISPATCH(ScaleToFloat)(in, gain, out, n);
}

void scaleCurveToFloat(const double* in, const float* curve, double gain, float* out, int n) noexcept
{
    if (n > 0)
        HWY_DYNAMIC_DISPATCH(ScaleCurveToFloat)(in, curve, gain, out, n);
}

uint32_t peakMagnitudeBits(const float* x, int n) noexcept
{
    return n > 0 ? HWY_DYNAMIC_DISPATCH(PeakMagnitudeBits)(x, n) : 0u;
}

bool anyNonFinite(const float* x, int n) noexcept { return peakMagnitudeBits(x, n) >= 0x7f800000u; }

const char* blockKernelTargetName() noexcept { return HWY_DYNAMIC_DISPATCH(BlockKernelTargetName)(); }
} // namespace dorvieq
#endif
