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
// four (two sections) on AVX2, eight (four sections) on AVX-512, whose 32
// registers also hold six of them: 24 sections, a whole bank of single-section
// bands, fill one pass, so the pipeline fills and drains once per block
// instead of once per eight sections.
#if HWY_TARGET <= HWY_AVX3
using D = hn::ScalableTag<double>;
constexpr int kMaxRegs = 6;
#else
using D = hn::CappedTag<double, 4>;
// Registers per pass: enough independent recursions to hide the multiply-add
// latency, few enough that state and pipeline stay in the 16 registers.
constexpr int kMaxRegs = 4;
#endif
using V = hn::Vec<D>;
constexpr size_t kLanes = hn::MaxLanes(D());
constexpr int kPerReg = (int) kLanes / 2;
static_assert(kLanes == 2 || kLanes == 4 || kLanes == 8, "one, two or four sections per register");
constexpr int kMaxGroup = kMaxRegs * kPerReg;
// Frames interleaved per pass; the stack buffer holds them with a zero tail
// that the draining steps read in place of samples past the end.
constexpr int kChunk = 512;
struct Interleaved
{
    HWY_ALIGN double lr[2 * (kChunk + kMaxGroup)];
};

// The rows of a pass's table: coefficients, state, travel increments and
// arrival coefficients, then the section index, the step after a lane's
// travel and its arrival step.
enum Row
{
    B0,
    B1,
    B2,
    A1,
    A2,
    S1,
    S2,
    D0 = 7,
    T0 = 12,
    J = 17,
    MOVE_END,
    ARRIVE,
    kRows
};
// A step index no lane reaches.
constexpr double kNever = 1e300;

// One register's step: the section pair's recursion (and, on the masked and
// travelling steps, the lanes' validity and the coefficients' travel).
template <bool kMasked, bool kTravels, bool kLands, bool kHeld, size_t kAll>
HWY_INLINE void regStep(double (*c)[kAll], size_t o, V x, V tv, V nv, V& s1, V& s2, V& y, V* held)
{
    const D d;
    // A travelling pass with few registers holds its coefficients in
    // registers (held[0..4]) instead of the table.
    auto coeff = [&](int i) { return kHeld ? held[i] : hn::Load(d, c[B0 + i] + o); };
    auto setCoeff = [&](int i, V v)
    {
        if constexpr (kHeld)
            held[i] = v;
        else
            hn::Store(v, d, c[B0 + i] + o);
    };
    // The sequential kernel's operations in its order, unfused (this file
    // is built without contraction): the result is the same to the last bit
    // on every target, and on processors with separate multiply and add
    // units it costs no more than fused ones.
    const V out = hn::Add(hn::Mul(coeff(0), x), s1);
    const V n1 = hn::Add(hn::Sub(hn::Mul(coeff(1), x), hn::Mul(coeff(3), out)), s2);
    const V n2 = hn::Sub(hn::Mul(coeff(2), x), hn::Mul(coeff(4), out));
    if constexpr (kMasked)
    {
        const V j = hn::Load(d, c[J] + o);
        const auto valid = hn::And(hn::Le(j, tv), hn::Gt(j, hn::Sub(tv, nv)));
        s1 = hn::IfThenElse(valid, n1, s1);
        s2 = hn::IfThenElse(valid, n2, s2);
        if constexpr (kTravels)
        {
            const auto moves = hn::And(valid, hn::Lt(tv, hn::Load(d, c[MOVE_END] + o)));
            for (int i = 0; i < 5; ++i)
            {
                const V next = hn::Add(coeff(i), hn::IfThenElseZero(moves, hn::Load(d, c[D0 + i] + o)));
                // Without a lane that lands inside the pass, no landing to blend in.
                if constexpr (kLands)
                    setCoeff(i, hn::IfThenElse(hn::Eq(tv, hn::Load(d, c[ARRIVE] + o)), hn::Load(d, c[T0 + i] + o),
                                               next));
                else
                    setCoeff(i, next);
            }
        }
    }
    else
    {
        s1 = n1;
        s2 = n2;
        // Every lane is inside its travel (a still lane adds zeros).
        if constexpr (kTravels)
            for (int i = 0; i < 5; ++i)
                setCoeff(i, hn::Add(coeff(i), hn::Load(d, c[D0 + i] + o)));
    }
    y = out;
}

// A register's sections moved up by one (the last comes round to the first
// place): on eight lanes, the 128-bit blocks rotated.
HWY_INLINE V rotated(V v)
{
    if constexpr (kLanes == 8)
    {
        const D d;
        alignas(64) static constexpr int64_t kUp[8] = { 6, 7, 0, 1, 2, 3, 4, 5 };
        return hn::TableLookupLanes(v, hn::SetTableIndices(d, kUp));
    }
    else
        return v;
}

// The input of register r: the previous step's outputs of the section
// before each of its sections.
HWY_INLINE V shifted(V mine, V before)
{
    const D d;
    if constexpr (kLanes == 8)
        return hn::IfThenElse(hn::FirstN(d, 2), rotated(before), rotated(mine));
    else if constexpr (kLanes == 4)
        return hn::ConcatLowerUpper(d, mine, before);
    else
        return before;
}

HWY_INLINE V firstInput(V mine, const double* in)
{
    const D d;
    if constexpr (kLanes == 8)
        return hn::IfThenElse(hn::FirstN(d, 2), hn::LoadDup128(d, in), rotated(mine));
    else if constexpr (kLanes == 4)
    {
        const hn::Half<D> dh;
        return hn::Combine(d, hn::LowerHalf(dh, mine), hn::LoadU(dh, in));
    }
    else
        return hn::LoadU(d, in);
}

// The last section's output (both channels) of a register.
HWY_INLINE void storeLast(V last, double* out)
{
    if constexpr (kLanes == 8)
    {
        const hn::Half<D> dh;
        const hn::Half<hn::Half<D>> dq;
        hn::StoreU(hn::UpperHalf(dq, hn::UpperHalf(dh, last)), dq, out);
    }
    else if constexpr (kLanes == 4)
    {
        const hn::Half<D> dh;
        hn::StoreU(hn::UpperHalf(dh, last), dh, out);
    }
    else
        hn::StoreU(last, D(), out);
}

// Steps [from, to) of a pass, for up to six registers. The signal state is
// held in named locals (registers) for the whole run; coefficients are read
// from the table in every step (the multiplies take them straight from L1),
// and a travel updates them there.
template <int kRegs, bool kMasked, bool kTravels, bool kLands>
HWY_INLINE void runSteps(std::integral_constant<bool, kMasked>, std::integral_constant<bool, kTravels>,
                         std::integral_constant<bool, kLands>,
                         double (*table)[kRegs * kLanes], V (&state1)[kRegs], V (&state2)[kRegs], V (&pipe)[kRegs],
                         double* lr, int n, int from, int to)
{
    static_assert(kRegs >= 1 && kRegs <= 6, "up to six registers per pass");
    if (from >= to)
        return;
    const D d;
    constexpr int kGroup = kRegs * kPerReg;
    constexpr size_t kAll = (size_t) kRegs * kLanes;
    const V zero = hn::Zero(d);
    V a0 = state1[0], b0 = state2[0], y0 = pipe[0];
    V a1 = zero, b1 = zero, y1 = zero, a2 = zero, b2 = zero, y2 = zero, a3 = zero, b3 = zero, y3 = zero;
    V a4 = zero, b4 = zero, y4 = zero, a5 = zero, b5 = zero, y5 = zero;
    if constexpr (kRegs > 1)
        a1 = state1[1], b1 = state2[1], y1 = pipe[1];
    if constexpr (kRegs > 2)
        a2 = state1[2], b2 = state2[2], y2 = pipe[2];
    if constexpr (kRegs > 3)
        a3 = state1[3], b3 = state2[3], y3 = pipe[3];
    if constexpr (kRegs > 4)
        a4 = state1[4], b4 = state2[4], y4 = pipe[4];
    if constexpr (kRegs > 5)
        a5 = state1[5], b5 = state2[5], y5 = pipe[5];
    const V nv = hn::Set(d, (double) n);
    // Travelling steps of a pass of up to three registers on a target with
    // 32 of them: the fifteen coefficients stay in registers for the whole
    // run (loaded here, stored back after), so no step waits on a store.
    constexpr bool kHeld = kTravels && kLanes == 8 && kRegs <= 3;
    V held[3][5];
    if constexpr (kHeld)
        for (int r = 0; r < kRegs; ++r)
            for (int i = 0; i < 5; ++i)
                held[r][i] = hn::Load(d, table[B0 + i] + (size_t) r * kLanes);
    for (int t = from; t < to; ++t)
    {
        // The table may have changed, as far as the compiler knows: it reads
        // the coefficients from L1 in every step instead of holding them in
        // registers, which leaves the registers to the recursions' state
        // (state spilled to the stack would put a store and a load on the
        // critical path).
        double(*c)[kAll] = table;
        asm volatile("" : "+r"(c));
        const double* in = lr + 2 * t; // the zero tail past n
        const V tv = hn::Set(d, (double) t);
        // Descending, so that each register takes the previous step's
        // output of the one before.
        V last;
        if constexpr (kRegs > 5)
            regStep<kMasked, kTravels, kLands, false, kAll>(c, 5 * kLanes, shifted(y5, y4), tv, nv, a5, b5, y5, nullptr);
        if constexpr (kRegs > 4)
            regStep<kMasked, kTravels, kLands, false, kAll>(c, 4 * kLanes, shifted(y4, y3), tv, nv, a4, b4, y4, nullptr);
        if constexpr (kRegs > 3)
            regStep<kMasked, kTravels, kLands, false, kAll>(c, 3 * kLanes, shifted(y3, y2), tv, nv, a3, b3, y3, nullptr);
        if constexpr (kRegs > 2)
            regStep<kMasked, kTravels, kLands, kHeld, kAll>(c, 2 * kLanes, shifted(y2, y1), tv, nv, a2, b2, y2, held[2]);
        if constexpr (kRegs > 1)
            regStep<kMasked, kTravels, kLands, kHeld, kAll>(c, kLanes, shifted(y1, y0), tv, nv, a1, b1, y1, held[1]);
        regStep<kMasked, kTravels, kLands, kHeld, kAll>(c, 0, firstInput(y0, in), tv, nv, a0, b0, y0, held[0]);
        if constexpr (kRegs == 6)
            last = y5;
        else if constexpr (kRegs == 5)
            last = y4;
        else if constexpr (kRegs == 4)
            last = y3;
        else if constexpr (kRegs == 3)
            last = y2;
        else if constexpr (kRegs == 2)
            last = y1;
        else
            last = y0;
        const int done = t - (kGroup - 1);
        if (done >= 0)
            storeLast(last, lr + 2 * done);
    }
    if constexpr (kHeld)
        for (int r = 0; r < kRegs; ++r)
            for (int i = 0; i < 5; ++i)
                hn::Store(held[r][i], d, table[B0 + i] + (size_t) r * kLanes);
    state1[0] = a0, state2[0] = b0, pipe[0] = y0;
    if constexpr (kRegs > 1)
        state1[1] = a1, state2[1] = b1, pipe[1] = y1;
    if constexpr (kRegs > 2)
        state1[2] = a2, state2[2] = b2, pipe[2] = y2;
    if constexpr (kRegs > 3)
        state1[3] = a3, state2[3] = b3, pipe[3] = y3;
    if constexpr (kRegs > 4)
        state1[4] = a4, state2[4] = b4, pipe[4] = y4;
    if constexpr (kRegs > 5)
        state1[5] = a5, state2[5] = b5, pipe[5] = y5;
}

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
    HWY_ALIGN double c[kRows][kAll];
    bool moving = false, landsInside = false;
    int moveFree = INT_MAX, moveEnd = 0;
    bool landAfter[kGroup], arriving[kGroup];
    int moves[kGroup];
    for (int k = 0; k < kGroup; ++k)
    {
        const CascadeSection* cs = k < count ? sections + k : nullptr;
        const int m = cs != nullptr && cs->motion != nullptr ? std::clamp(cs->moveSamples - offset, 0, n) : 0;
        const bool arrives = m > 0 && cs->arrival != nullptr && cs->moveSamples - offset <= n;
        // A travel that ends on the chunk's last sample lands after the
        // pass: the landed coefficients filter nothing more in this chunk,
        // and the steps need no landing on the way.
        const bool landsAfter = arrives && m == n;
        moves[k] = m;
        arriving[k] = arrives;
        landAfter[k] = landsAfter;
        landsInside = landsInside || (arrives && !landsAfter);
        if (m > 0)
        {
            moving = true;
            moveFree = std::min(moveFree, landsAfter ? k + m : k + m - 1);
            moveEnd = std::max(moveEnd, k + m);
        }
    }
    // The rows the steps read: travel rows only when something travels,
    // landing rows only when a lane lands inside the pass.
    for (int k = 0; k < kGroup; ++k)
    {
        // A partial pass is padded with identity sections, which pass their
        // input through exactly and keep a zero state.
        const CascadeSection* cs = k < count ? sections + k : nullptr;
        const int m = moves[k];
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t lane = (size_t) (k / kPerReg) * kLanes + (size_t) (k % kPerReg) * 2 + (size_t) ch;
            const Biquad identity;
            const Biquad& s = cs != nullptr ? *(ch == 0 ? cs->left : cs->right) : identity;
            c[B0][lane] = s.b0;
            c[B1][lane] = s.b1;
            c[B2][lane] = s.b2;
            c[A1][lane] = s.a1;
            c[A2][lane] = s.a2;
            c[S1][lane] = s.s1;
            c[S2][lane] = s.s2;
            c[J][lane] = (double) k;
            if (moving)
            {
                for (int i = 0; i < 5; ++i)
                    c[D0 + i][lane] = m > 0 ? cs->motion->d[i] : 0.0;
                c[MOVE_END][lane] = (double) (k + m); // the first step it no longer moves
            }
            if (landsInside)
            {
                const bool landsHere = arriving[k] && !landAfter[k];
                const Biquad& to = arriving[k] ? *cs->arrival : s;
                const double targets[5] = { to.b0, to.b1, to.b2, to.a1, to.a2 };
                for (int i = 0; i < 5; ++i)
                    c[T0 + i][lane] = targets[i];
                c[ARRIVE][lane] = landsHere ? (double) (k + m - 1) : -kNever;
            }
        }
    }
    V s1[kRegs], s2[kRegs], y[kRegs];
    for (int r = 0; r < kRegs; ++r)
    {
        const size_t o = (size_t) r * kLanes;
        s1[r] = hn::Load(d, c[S1] + o);
        s2[r] = hn::Load(d, c[S2] + o);
        y[r] = hn::Zero(d);
    }
    using Yes = std::true_type;
    using No = std::false_type;

    // Filling (not every lane has a sample yet), all lanes travelling with
    // no lane ending its travel, travels ending, everything still, draining.
    const int steps = n + kGroup - 1;
    const int fillEnd = std::min(kGroup - 1, steps);
    const int freeEnd = moving ? std::max(fillEnd, std::min(n, moveFree)) : fillEnd;
    const int travelEnd = moving ? std::max(freeEnd, std::min(steps, moveEnd)) : fillEnd;
    const int stillEnd = std::max(travelEnd, n);
    if (moving && landsInside)
        runSteps<kRegs>(Yes {}, Yes {}, Yes {}, c, s1, s2, y, lr, n, 0, fillEnd);
    else if (moving)
        runSteps<kRegs>(Yes {}, Yes {}, No {}, c, s1, s2, y, lr, n, 0, fillEnd);
    else
        runSteps<kRegs>(Yes {}, No {}, No {}, c, s1, s2, y, lr, n, 0, fillEnd);
    runSteps<kRegs>(No {}, Yes {}, No {}, c, s1, s2, y, lr, n, fillEnd, freeEnd);
    if (landsInside)
        runSteps<kRegs>(Yes {}, Yes {}, Yes {}, c, s1, s2, y, lr, n, freeEnd, travelEnd);
    else
        runSteps<kRegs>(Yes {}, Yes {}, No {}, c, s1, s2, y, lr, n, freeEnd, travelEnd);
    runSteps<kRegs>(No {}, No {}, No {}, c, s1, s2, y, lr, n, travelEnd, stillEnd);
    runSteps<kRegs>(Yes {}, No {}, No {}, c, s1, s2, y, lr, n, stillEnd, steps);

    for (int r = 0; r < kRegs; ++r)
    {
        const size_t o = (size_t) r * kLanes;
        hn::Store(s1[r], d, c[S1] + o);
        hn::Store(s2[r], d, c[S2] + o);
    }
    for (int k = 0; k < std::min(count, kGroup); ++k)
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t lane = (size_t) (k / kPerReg) * kLanes + (size_t) (k % kPerReg) * 2 + (size_t) ch;
            Biquad& s = *(ch == 0 ? sections[k].left : sections[k].right);
            if (landAfter[k])
                s.copyCoefficientsFrom(*sections[k].arrival);
            else if (moving)
                s.setCoefficients(c[B0][lane], c[B1][lane], c[B2][lane], c[A1][lane], c[A2][lane]);
            s.s1 = c[S1][lane];
            s.s2 = c[S2][lane];
        }
}

// Blocks shorter than this run passes of kShortGroup sections (measured on
// AVX-512, where a pass holds 24; narrower targets keep their 8).
constexpr int kShortBlock = 128;
constexpr int kShortGroup = kLanes == 8 ? kMaxGroup / 2 : kMaxGroup;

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
        // A pass fills and drains its pipeline over kGroup - 1 steps in which
        // only some lanes work (and pay for the masking): on short blocks
        // shallower passes waste less than one deep one.
        const int group = len < kShortBlock ? kShortGroup : kMaxGroup;
        for (int k = 0; k < count; k += group)
        {
            const int rest = std::min(group, count - k);
            switch ((rest + kPerReg - 1) / kPerReg)
            {
                case 1:
                    runPass<1>(sections + k, rest, lr, len, start);
                    break;
                case 2:
                    runPass<2>(sections + k, rest, lr, len, start);
                    break;
                case 3:
                    runPass<3>(sections + k, rest, lr, len, start);
                    break;
                case 4:
                    runPass<4>(sections + k, rest, lr, len, start);
                    break;
                case 5:
                    runPass<std::min(5, kMaxRegs)>(sections + k, rest, lr, len, start);
                    break;
                default:
                    runPass<kMaxRegs>(sections + k, rest, lr, len, start);
                    break;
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
        const Biquad &l = *cs.left, &r = *cs.right;
        if (l.b0 == r.b0 && l.b1 == r.b1 && l.b2 == r.b2 && l.a1 == r.a1 && l.a2 == r.a2)
        {
            // Shared coefficients (a STEREO band): both channels in one loop,
            // as the band bank ran them before the vector kernel.
            if (m > 0)
            {
                runMovingSectionPair(*cs.left, *cs.right, *cs.motion, L, R, m);
                if (cs.arrival != nullptr && cs.moveSamples <= n)
                {
                    cs.left->copyCoefficientsFrom(*cs.arrival);
                    cs.right->copyCoefficientsFrom(*cs.arrival);
                }
            }
            runSectionPair(*cs.left, *cs.right, L + m, R + m, n - m);
            continue;
        }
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
