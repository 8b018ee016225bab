// Compiled once per instruction set: Highway includes this file again for
// every target it builds, and the HWY_ONCE part picks one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "signal/CascadeKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "base/SectionKernels.h"
#include "signal/CascadeKernels.h"

#include <algorithm>
#include <atomic>

HWY_BEFORE_NAMESPACE();
namespace dorvieq
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One lane cannot hold a channel pair; the plain pair kernel is as good here.
void RunStereoCascade(Biquad* const* left, Biquad* const* right, int count, double* L, double* R, int n)
{
    for (int k = 0; k < count; ++k)
    {
        runSection(*left[k], L, n);
        runSection(*right[k], R, n);
    }
}
#else
// Two doubles (one section, both channels) per register on 128-bit targets,
// four (two sections) on wider ones: the cap keeps one code path for SSE4,
// AVX2 and AVX-512, and the sections of a pass fit the register file.
using D = hn::CappedTag<double, 4>;
using V = hn::Vec<D>;
constexpr size_t kLanes = hn::MaxLanes(D());
constexpr int kPerReg = (int) kLanes / 2;
// Registers per pass: enough independent recursions to hide the multiply-add
// latency, few enough that state and pipeline stay in registers.
constexpr int kMaxRegs = 4;
constexpr int kMaxGroup = kMaxRegs * kPerReg;
// Frames interleaved per pass; the stack buffer holds them with a zero tail
// that the draining steps read in place of samples past the end.
constexpr int kChunk = 512;

struct Interleaved
{
    HWY_ALIGN double lr[2 * (kChunk + kMaxGroup)];
};

// One pass of up to kRegs * kPerReg sections over lr (n interleaved frames).
// Register r holds sections r * kPerReg + q in lanes 2q (left) and 2q + 1
// (right); section j at step t works on frame t - j. A step that would reach
// outside [0, n) for a lane keeps that lane's state as it was.
template <int kRegs>
HWY_NOINLINE void runPass(Biquad* const* left, Biquad* const* right, int count, double* lr, int n)
{
    const D d;
    constexpr int kGroup = kRegs * kPerReg;
    HWY_ALIGN double c[7][kRegs * kLanes];
    HWY_ALIGN double index[kRegs * kLanes];
    for (int k = 0; k < kGroup; ++k)
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t lane = (size_t) (k / kPerReg) * kLanes + (size_t) (k % kPerReg) * 2 + (size_t) ch;
            // A partial pass is padded with identity sections, which pass
            // their input through exactly and keep a zero state.
            Biquad identity;
            const Biquad& s = k < count ? *(ch == 0 ? left : right)[k] : identity;
            c[0][lane] = s.b0;
            c[1][lane] = s.b1;
            c[2][lane] = s.b2;
            c[3][lane] = s.a1;
            c[4][lane] = s.a2;
            c[5][lane] = s.s1;
            c[6][lane] = s.s2;
            index[lane] = (double) k;
        }
    V b0[kRegs], b1[kRegs], b2[kRegs], a1[kRegs], a2[kRegs], s1[kRegs], s2[kRegs], y[kRegs], j[kRegs];
    for (int r = 0; r < kRegs; ++r)
    {
        const size_t o = (size_t) r * kLanes;
        b0[r] = hn::Load(d, c[0] + o);
        b1[r] = hn::Load(d, c[1] + o);
        b2[r] = hn::Load(d, c[2] + o);
        a1[r] = hn::Load(d, c[3] + o);
        a2[r] = hn::Load(d, c[4] + o);
        s1[r] = hn::Load(d, c[5] + o);
        s2[r] = hn::Load(d, c[6] + o);
        y[r] = hn::Zero(d);
        j[r] = hn::Load(d, index + o);
    }

    // Descending, so that y[r - 1] still holds the previous step's output
    // when register r takes it as input.
    auto step = [&](int t, auto maskedTag) HWY_ATTR {
        constexpr bool masked = decltype(maskedTag)::value;
        const double* in = lr + 2 * t; // the zero tail past n
        for (int r = kRegs - 1; r >= 0; --r)
        {
            V x;
            if constexpr (kLanes == 4)
            {
                const hn::Half<D> dh;
                x = r > 0 ? hn::ConcatLowerUpper(d, y[r], y[r - 1])
                          : hn::Combine(d, hn::LowerHalf(dh, y[0]), hn::LoadU(dh, in));
            }
            else
                x = r > 0 ? y[r - 1] : hn::LoadU(d, in);
            // The sequential kernel's operations in its order, unfused (this
            // file is built without contraction): the result is the same to
            // the last bit on every target, and on processors with separate
            // multiply and add units it costs no more than fused ones.
            const V out = hn::Add(hn::Mul(b0[r], x), s1[r]);
            const V n1 = hn::Add(hn::Sub(hn::Mul(b1[r], x), hn::Mul(a1[r], out)), s2[r]);
            const V n2 = hn::Sub(hn::Mul(b2[r], x), hn::Mul(a2[r], out));
            if constexpr (masked)
            {
                const V tv = hn::Set(d, (double) t);
                const auto valid = hn::And(hn::Le(j[r], tv), hn::Gt(j[r], hn::Sub(tv, hn::Set(d, (double) n))));
                s1[r] = hn::IfThenElse(valid, n1, s1[r]);
                s2[r] = hn::IfThenElse(valid, n2, s2[r]);
            }
            else
            {
                s1[r] = n1;
                s2[r] = n2;
            }
            y[r] = out;
        }
        const int done = t - (kGroup - 1);
        if (done >= 0)
        {
            if constexpr (kLanes == 4)
            {
                const hn::Half<D> dh;
                hn::StoreU(hn::UpperHalf(dh, y[kRegs - 1]), dh, lr + 2 * done);
            }
            else
                hn::StoreU(y[kRegs - 1], d, lr + 2 * done);
        }
    };

    const int steps = n + kGroup - 1;
    const int fullFrom = kGroup - 1, fullTo = std::max(fullFrom, n);
    int t = 0;
    for (; t < std::min(fullFrom, steps); ++t)
        step(t, std::true_type {});
    for (; t < fullTo; ++t)
        step(t, std::false_type {});
    for (; t < steps; ++t)
        step(t, std::true_type {});

    for (int r = 0; r < kRegs; ++r)
    {
        hn::Store(s1[r], d, c[5] + (size_t) r * kLanes);
        hn::Store(s2[r], d, c[6] + (size_t) r * kLanes);
    }
    for (int k = 0; k < std::min(count, kGroup); ++k)
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t lane = (size_t) (k / kPerReg) * kLanes + (size_t) (k % kPerReg) * 2 + (size_t) ch;
            Biquad& s = *(ch == 0 ? left : right)[k];
            s.s1 = c[5][lane];
            s.s2 = c[6][lane];
        }
}

void RunStereoCascade(Biquad* const* left, Biquad* const* right, int count, double* L, double* R, int n)
{
    Interleaved buffer;
    double* lr = buffer.lr;
    for (int start = 0; start < n; start += kChunk)
    {
        const int len = std::min(kChunk, n - start);
        for (int i = 0; i < len; ++i)
        {
            lr[2 * i] = L[start + i];
            lr[2 * i + 1] = R[start + i];
        }
        std::fill(lr + 2 * len, lr + 2 * (len + kMaxGroup), 0.0);
        for (int k = 0; k < count; k += kMaxGroup)
        {
            const int rest = std::min(kMaxGroup, count - k);
            switch ((rest + kPerReg - 1) / kPerReg)
            {
                case 1: runPass<1>(left + k, right + k, rest, lr, len); break;
                case 2: runPass<2>(left + k, right + k, rest, lr, len); break;
                case 3: runPass<3>(left + k, right + k, rest, lr, len); break;
                default: runPass<4>(left + k, right + k, rest, lr, len); break;
            }
        }
        for (int i = 0; i < len; ++i)
        {
            L[start + i] = lr[2 * i];
            R[start + i] = lr[2 * i + 1];
        }
    }
}
#endif

const char* CascadeTargetName() { return hwy::TargetName(HWY_TARGET); }
} // namespace HWY_NAMESPACE
} // namespace dorvieq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dorvieq
{
HWY_EXPORT(RunStereoCascade);
HWY_EXPORT(CascadeTargetName);

namespace
{
std::atomic<bool> sequentialCascade { false };
}

void runStereoCascadeSequential(Biquad* const* left, Biquad* const* right, int count, double* L, double* R,
                                int n) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        runSection(*left[k], L, n);
        runSection(*right[k], R, n);
    }
}

void useSequentialCascade(bool on) noexcept { sequentialCascade.store(on, std::memory_order_relaxed); }

void runStereoCascade(Biquad* const* left, Biquad* const* right, int count, double* L, double* R, int n) noexcept
{
    if (count <= 0 || n <= 0)
        return;
    if (sequentialCascade.load(std::memory_order_relaxed))
        runStereoCascadeSequential(left, right, count, L, R, n);
    else
        HWY_DYNAMIC_DISPATCH(RunStereoCascade)(left, right, count, L, R, n);
}

const char* cascadeTargetName() noexcept { return HWY_DYNAMIC_DISPATCH(CascadeTargetName)(); }
} // namespace dorvieq
#endif
