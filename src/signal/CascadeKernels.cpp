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
#include <climits>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace dorvieq
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One lane cannot hold a channel pair; the sequential kernel is as good here.
void RunStereoCascade(const CascadeSection* sections, int count, double* L, double* R, int n)
{
    runStereoCascadeSequential(sections, count, L, R, n);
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
// A step index no lane reaches.
constexpr double kNever = 1e300;

struct Interleaved
{
    HWY_ALIGN double lr[2 * (kChunk + kMaxGroup)];
};

// One pass of up to kRegs * kPerReg sections over lr (n interleaved frames,
// the chunk starting `offset` samples into the block). Register r holds
// sections r * kPerReg + q in lanes 2q (left) and 2q + 1 (right); section j at
// step t works on frame t - j. A step that would reach outside [0, n) for a
// lane keeps that lane's state and coefficients as they were.
template <int kRegs>
HWY_NOINLINE void runPass(const CascadeSection* sections, int count, double* lr, int n, int offset)
{
    const D d;
    constexpr int kGroup = kRegs * kPerReg;
    constexpr size_t kAll = (size_t) kRegs * kLanes;
    // Coefficients, state, travel increments and arrival coefficients, then
    // the section index, the step after a lane's travel and its arrival step.
    enum { B0, B1, B2, A1, A2, S1, S2, D0 = 7, T0 = 12, J = 17, MOVE_END, ARRIVE, kRows };
    HWY_ALIGN double c[kRows][kAll];
    bool moving = false;
    int moveFree = INT_MAX, moveEnd = 0;
    for (int k = 0; k < kGroup; ++k)
    {
        // A partial pass is padded with identity sections, which pass their
        // input through exactly and keep a zero state.
        const CascadeSection* cs = k < count ? sections + k : nullptr;
        const int m = cs != nullptr && cs->motion != nullptr ? std::clamp(cs->moveSamples - offset, 0, n) : 0;
        const bool arrives = m > 0 && cs->arrival != nullptr && cs->moveSamples - offset <= n;
        if (m > 0)
        {
            moving = true;
            moveFree = std::min(moveFree, k + m - 1);
            moveEnd = std::max(moveEnd, k + m);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t lane = (size_t) (k / kPerReg) * kLanes + (size_t) (k % kPerReg) * 2 + (size_t) ch;
            const Biquad identity;
            const Biquad& s = cs != nullptr ? *(ch == 0 ? cs->left : cs->right) : identity;
            const double coeffs[5] = { s.b0, s.b1, s.b2, s.a1, s.a2 };
            for (int i = 0; i < 5; ++i)
            {
                c[B0 + i][lane] = coeffs[i];
                c[D0 + i][lane] = m > 0 ? cs->motion->d[i] : 0.0;
            }
            const Biquad& to = arrives ? *cs->arrival : s;
            const double targets[5] = { to.b0, to.b1, to.b2, to.a1, to.a2 };
            for (int i = 0; i < 5; ++i)
                c[T0 + i][lane] = targets[i];
            c[S1][lane] = s.s1;
            c[S2][lane] = s.s2;
            c[J][lane] = (double) k;
            c[MOVE_END][lane] = (double) (k + m); // the first step it no longer moves
            c[ARRIVE][lane] = arrives ? (double) (k + m - 1) : -kNever;
        }
    }
    V co[5][kRegs], s1[kRegs], s2[kRegs], y[kRegs];
    for (int r = 0; r < kRegs; ++r)
    {
        const size_t o = (size_t) r * kLanes;
        for (int i = 0; i < 5; ++i)
            co[i][r] = hn::Load(d, c[B0 + i] + o);
        s1[r] = hn::Load(d, c[S1] + o);
        s2[r] = hn::Load(d, c[S2] + o);
        y[r] = hn::Zero(d);
    }

    // Descending, so that y[r - 1] still holds the previous step's output
    // when register r takes it as input.
    auto step = [&](int t, auto maskedTag, auto movingTag) HWY_ATTR {
        constexpr bool masked = decltype(maskedTag)::value;
        constexpr bool travels = decltype(movingTag)::value;
        const double* in = lr + 2 * t; // the zero tail past n
        const V tv = hn::Set(d, (double) t);
        for (int r = kRegs - 1; r >= 0; --r)
        {
            const size_t o = (size_t) r * kLanes;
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
            const V out = hn::Add(hn::Mul(co[0][r], x), s1[r]);
            const V n1 = hn::Add(hn::Sub(hn::Mul(co[1][r], x), hn::Mul(co[3][r], out)), s2[r]);
            const V n2 = hn::Sub(hn::Mul(co[2][r], x), hn::Mul(co[4][r], out));
            if constexpr (masked)
            {
                const V j = hn::Load(d, c[J] + o);
                const auto valid = hn::And(hn::Le(j, tv), hn::Gt(j, hn::Sub(tv, hn::Set(d, (double) n))));
                s1[r] = hn::IfThenElse(valid, n1, s1[r]);
                s2[r] = hn::IfThenElse(valid, n2, s2[r]);
                if constexpr (travels)
                {
                    const auto moves = hn::And(valid, hn::Lt(tv, hn::Load(d, c[MOVE_END] + o)));
                    const auto lands = hn::Eq(tv, hn::Load(d, c[ARRIVE] + o));
                    for (int i = 0; i < 5; ++i)
                    {
                        const V next = hn::Add(co[i][r], hn::IfThenElseZero(moves, hn::Load(d, c[D0 + i] + o)));
                        co[i][r] = hn::IfThenElse(lands, hn::Load(d, c[T0 + i] + o), next);
                    }
                }
            }
            else
            {
                s1[r] = n1;
                s2[r] = n2;
                // Every lane is inside its travel (a still lane adds zeros).
                if constexpr (travels)
                    for (int i = 0; i < 5; ++i)
                        co[i][r] = hn::Add(co[i][r], hn::Load(d, c[D0 + i] + o));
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
    using Yes = std::true_type;
    using No = std::false_type;

    // Filling (not every lane has a sample yet), all lanes travelling with
    // no lane ending its travel, travels ending, everything still, draining.
    const int steps = n + kGroup - 1;
    const int fillEnd = std::min(kGroup - 1, steps);
    const int freeEnd = moving ? std::max(fillEnd, std::min(n, moveFree)) : fillEnd;
    const int travelEnd = moving ? std::max(freeEnd, std::min(steps, moveEnd)) : fillEnd;
    const int stillEnd = std::max(travelEnd, n);
    int t = 0;
    if (moving)
        for (; t < fillEnd; ++t)
            step(t, Yes {}, Yes {});
    else
        for (; t < fillEnd; ++t)
            step(t, Yes {}, No {});
    for (; t < freeEnd; ++t)
        step(t, No {}, Yes {});
    for (; t < travelEnd; ++t)
        step(t, Yes {}, Yes {});
    for (; t < stillEnd; ++t)
        step(t, No {}, No {});
    for (; t < steps; ++t)
        step(t, Yes {}, No {});

    for (int r = 0; r < kRegs; ++r)
    {
        const size_t o = (size_t) r * kLanes;
        for (int i = 0; i < 5; ++i)
            hn::Store(co[i][r], d, c[B0 + i] + o);
        hn::Store(s1[r], d, c[S1] + o);
        hn::Store(s2[r], d, c[S2] + o);
    }
    for (int k = 0; k < std::min(count, kGroup); ++k)
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t lane = (size_t) (k / kPerReg) * kLanes + (size_t) (k % kPerReg) * 2 + (size_t) ch;
            Biquad& s = *(ch == 0 ? sections[k].left : sections[k].right);
            if (moving)
                s.setCoefficients(c[B0][lane], c[B1][lane], c[B2][lane], c[A1][lane], c[A2][lane]);
            s.s1 = c[S1][lane];
            s.s2 = c[S2][lane];
        }
}

void RunStereoCascade(const CascadeSection* sections, int count, double* L, double* R, int n)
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
                case 1: runPass<1>(sections + k, rest, lr, len, start); break;
                case 2: runPass<2>(sections + k, rest, lr, len, start); break;
                case 3: runPass<3>(sections + k, rest, lr, len, start); break;
                default: runPass<4>(sections + k, rest, lr, len, start); break;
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

void runStereoCascadeSequential(const CascadeSection* sections, int count, double* L, double* R, int n) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const CascadeSection& cs = sections[k];
        const int m = cs.motion != nullptr ? std::clamp(cs.moveSamples, 0, n) : 0;
        Biquad* filters[2] = { cs.left, cs.right };
        double* x[2] = { L, R };
        for (int ch = 0; ch < 2; ++ch)
        {
            if (m > 0)
            {
                runMovingSection(*filters[ch], *cs.motion, x[ch], m);
                if (cs.arrival != nullptr && cs.moveSamples <= n)
                    filters[ch]->copyCoefficientsFrom(*cs.arrival);
            }
            runSection(*filters[ch], x[ch] + m, n - m);
        }
    }
}

void useSequentialCascade(bool on) noexcept { sequentialCascade.store(on, std::memory_order_relaxed); }

void runStereoCascade(const CascadeSection* sections, int count, double* L, double* R, int n) noexcept
{
    if (count <= 0 || n <= 0)
        return;
    if (sequentialCascade.load(std::memory_order_relaxed))
        runStereoCascadeSequential(sections, count, L, R, n);
    else
        HWY_DYNAMIC_DISPATCH(RunStereoCascade)(sections, count, L, R, n);
}

const char* cascadeTargetName() noexcept { return HWY_DYNAMIC_DISPATCH(CascadeTargetName)(); }
} // namespace dorvieq
#endif
