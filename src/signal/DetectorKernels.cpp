// Compiled once per instruction set: Highway includes this file again for
// every target it builds, and the HWY_ONCE part picks one at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path once per target, so it must keep resolving to this very file
// if the file is moved or renamed.
#define HWY_TARGET_INCLUDE "signal/DetectorKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "signal/DetectorKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// Code up to HWY_AFTER_NAMESPACE is compiled with the current target's instructions enabled.
// Functions in here must sit in HWY_NAMESPACE, whose name changes with the target, or the repeated
// definitions would collide.
HWY_BEFORE_NAMESPACE();
namespace dorvieq
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void RunDetectorLanes(DetectorLanes& lanes, const DetectorInputs& in, int n)
{
    // With a single lane there is nothing to run side by side, so this target uses the scalar loop
    // directly.
    runDetectorLanesSequential(lanes, in, n);
}
#else
using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

// Vectors advanced together per sample: enough independent chains to keep
// the arithmetic units busy, few enough that the states stay in registers.
constexpr int kMaxGroups = 3;

// One pass over the sub-block for kGroups vectors of lanes starting at
// `first`. kStereo: some lane takes the louder of two detectors; kRouted:
// some lane listens to another signal than the left channel.
template <int kGroups, bool kStereo, bool kRouted>
HWY_NOINLINE void runGroups(DetectorLanes& ln, size_t first, const DetectorInputs& in, int n)
{
    const D d;
    const size_t N = hn::Lanes(d);
    V s10[kGroups], s20[kGroups], s11[kGroups], s21[kGroups], e1[kGroups], e2[kGroups];
    M fromLeft[kGroups], fromRight[kGroups], fromMid[kGroups], louder[kGroups];
    // The states live in local vectors for the whole sub-block and go back to memory once at the
    // end. The aligned loads hold because `first` is a multiple of N and each row of 32 doubles
    // starts on a 64-byte boundary.
    for (int g = 0; g < kGroups; ++g)
    {
        const size_t o = first + (size_t) g * N;
        s10[g] = hn::Load(d, ln.s1[0] + o);
        s20[g] = hn::Load(d, ln.s2[0] + o);
        s11[g] = hn::Load(d, ln.s1[1] + o);
        s21[g] = hn::Load(d, ln.s2[1] + o);
        e1[g] = hn::Load(d, ln.env1 + o);
        e2[g] = hn::Load(d, ln.env2 + o);
        const V source = hn::Load(d, ln.source + o);
        // The source is kept as a double so that the comparison gives a mask of the same lane
        // width as the samples. Small integers are exact in a double, so equality is reliable; a
        // lane matching none of the three hears the side signal.
        fromLeft[g] = hn::Eq(source, hn::Set(d, (double) DetectorLanes::left));
        fromRight[g] = hn::Eq(source, hn::Set(d, (double) DetectorLanes::right));
        fromMid[g] = hn::Eq(source, hn::Set(d, (double) DetectorLanes::mid));
        louder[g] = hn::Ne(hn::Load(d, ln.stereo + o), hn::Zero(d));
    }
    const DetectorLanes& c = ln;
    for (int i = 0; i < n; ++i)
    {
        // Without stereo or routed lanes the other three names merely alias the left sample, so
        // the pointers that may be null are not read.
        const V left = hn::Set(d, in.left[i]);
        V right = left, mid = left, side = left;
        if constexpr (kStereo || kRouted)
            right = hn::Set(d, in.right[i]);
        if constexpr (kRouted)
        {
            mid = hn::Set(d, in.mid[i]);
            side = hn::Set(d, in.side[i]);
        }
        for (int g = 0; g < kGroups; ++g)
        {
            const size_t o = first + (size_t) g * N;
            V x0 = left;
            if constexpr (kRouted)
                x0 = hn::IfThenElse(fromLeft[g], left,
                                    hn::IfThenElse(fromRight[g], right, hn::IfThenElse(fromMid[g], mid, side)));
            // The band's filter step, the scalar section's operations in its order.
            const V y0 = hn::Add(hn::Mul(hn::Load(d, c.b0[0] + o), x0), s10[g]);
            // s10 takes the old s20, so it must be updated before s20 is. Separate Mul, Add and
            // Sub round after each operation like the scalar loop; a fused multiply-add would
            // round once and change the last bits.
            s10[g] = hn::Add(hn::Sub(hn::Mul(hn::Load(d, c.b1[0] + o), x0), hn::Mul(hn::Load(d, c.a1[0] + o), y0)),
                             s20[g]);
            s20[g] = hn::Sub(hn::Mul(hn::Load(d, c.b2[0] + o), x0), hn::Mul(hn::Load(d, c.a2[0] + o), y0));
            V x = hn::Abs(y0);
            if constexpr (kStereo)
            {
                const V y1 = hn::Add(hn::Mul(hn::Load(d, c.b0[1] + o), right), s11[g]);
                s11[g] = hn::Add(
                    hn::Sub(hn::Mul(hn::Load(d, c.b1[1] + o), right), hn::Mul(hn::Load(d, c.a1[1] + o), y1)), s21[g]);
                s21[g] = hn::Sub(hn::Mul(hn::Load(d, c.b2[1] + o), right), hn::Mul(hn::Load(d, c.a2[1] + o), y1));
                const V x1 = hn::Abs(y1);
                // std::max's choice: the second only when the first is less.
                x = hn::IfThenElse(louder[g], hn::IfThenElse(hn::Lt(x, x1), x1, x), x);
            }
            // With e1 = 1, x = 0 and fall = 0.25 the stage drops to 0.75; with x = 1.5 it jumps
            // straight to 1.5.
            e1[g] = hn::IfThenElse(hn::Gt(e1[g], x), hn::Add(e1[g], hn::Mul(hn::Sub(x, e1[g]), hn::Load(d, c.fall + o))),
                                   x);
            // This stage reads the e1 just computed, not the previous sample's. From e2 = 0
            // towards a steady e1 = 1 with rise = 0.5 it goes 0.5, 0.75 and so on, and it drops to
            // e1 at once when e1 falls below it.
            e2[g] = hn::IfThenElse(hn::Lt(e2[g], e1[g]),
                                   hn::Add(e2[g], hn::Mul(hn::Sub(e1[g], e2[g]), hn::Load(d, c.rise + o))), e1[g]);
        }
    }
    for (int g = 0; g < kGroups; ++g)
    {
        const size_t o = first + (size_t) g * N;
        hn::Store(s10[g], d, ln.s1[0] + o);
        hn::Store(s20[g], d, ln.s2[0] + o);
        // A stereo pass also advances the second filter of lanes that use only their first
        // detector, which the sequential run leaves alone. Those states mean nothing there, and
        // Dynamics::takeLane reads them back for stereo lanes only.
        if constexpr (kStereo)
        {
            hn::Store(s11[g], d, ln.s1[1] + o);
            hn::Store(s21[g], d, ln.s2[1] + o);
        }
        hn::Store(e1[g], d, ln.env1 + o);
        hn::Store(e2[g], d, ln.env2 + o);
    }
}

template <bool kStereo, bool kRouted>
void runAll(DetectorLanes& lanes, const DetectorInputs& in, int n)
{
    const size_t N = hn::Lanes(D());
    // Rounds up to whole vectors: 10 lanes in vectors of 4 give 3 vectors, whose last two lanes
    // are padding. This is why padTail must have run for the current count.
    const int groups = (int) ((size_t) lanes.count + N - 1) / (int) N;
    for (int g = 0; g < groups; g += kMaxGroups)
    {
        const size_t first = (size_t) g * N;
        // The group count becomes a template argument so the inner loops have a fixed length.
        // Eight vectors, for example, run as passes of 3, 3 and 2.
        switch (std::min(kMaxGroups, groups - g))
        {
            case 1:
                runGroups<1, kStereo, kRouted>(lanes, first, in, n);
                break;
            case 2:
                runGroups<2, kStereo, kRouted>(lanes, first, in, n);
                break;
            default:
                runGroups<3, kStereo, kRouted>(lanes, first, in, n);
                break;
        }
    }
}

// Picks the leanest variant that serves all lanes: one stereo or routed lane is enough to make the
// whole call pay for that work.
void RunDetectorLanes(DetectorLanes& lanes, const DetectorInputs& in, int n)
{
    bool stereo = false, routed = false;
    for (int k = 0; k < lanes.count; ++k)
    {
        stereo = stereo || lanes.stereo[k] != 0.0;
        routed = routed || lanes.source[k] != (double) DetectorLanes::left;
    }
    if (stereo && routed)
        runAll<true, true>(lanes, in, n);
    else if (stereo)
        runAll<true, false>(lanes, in, n);
    else if (routed)
        runAll<false, true>(lanes, in, n);
    else
        runAll<false, false>(lanes, in, n);
}
#endif

const char* DetectorTargetName() { return hwy::TargetName(HWY_TARGET); }
} // namespace HWY_NAMESPACE
} // namespace dorvieq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dorvieq
{
// The export builds the table of per-target functions that the dynamic dispatch below chooses
// from, so it belongs in the part compiled once, in the namespace enclosing HWY_NAMESPACE.
HWY_EXPORT(RunDetectorLanes);
HWY_EXPORT(DetectorTargetName);

namespace
{
// Relaxed order is enough, since the flag guards no other data.
std::atomic<bool> sequentialDetectors { false };
}

void DetectorLanes::padTail() noexcept
{
    // Filling up to kMaxLanes covers every vector width; `count` must be set first.
    for (int k = std::max(count, 0); k < kMaxLanes; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // The filter passes its input through with its states at 0. As fall and rise are 0
            // too, env1 merely holds the highest peak while env2 stays 0.
            b0[ch][k] = 1.0;
            b1[ch][k] = b2[ch][k] = a1[ch][k] = a2[ch][k] = 0.0;
            s1[ch][k] = s2[ch][k] = 0.0;
        }
        env1[k] = env2[k] = fall[k] = rise[k] = 0.0;
        source[k] = (double) left;
        stereo[k] = 0.0;
    }
}

void runDetectorLanesSequential(DetectorLanes& ln, const DetectorInputs& in, int n) noexcept
{
    for (int k = 0; k < ln.count; ++k)
    {
        const auto src = (int) ln.source[k];
        const double* x0 = src == DetectorLanes::left    ? in.left
                           : src == DetectorLanes::right ? in.right
                           : src == DetectorLanes::mid   ? in.mid
                                                         : in.side;
        const bool louder = ln.stereo[k] != 0.0;
        double s10 = ln.s1[0][k], s20 = ln.s2[0][k], s11 = ln.s1[1][k], s21 = ln.s2[1][k];
        double e1 = ln.env1[k], e2 = ln.env2[k];
        const double fall = ln.fall[k], rise = ln.rise[k];
        for (int i = 0; i < n; ++i)
        {
            const double a = x0[i];
            const double y0 = ln.b0[0][k] * a + s10;
            s10 = ln.b1[0][k] * a - ln.a1[0][k] * y0 + s20;
            s20 = ln.b2[0][k] * a - ln.a2[0][k] * y0;
            double x = std::fabs(y0);
            if (louder)
            {
                // The right channel is read only here or as a lane's source, so it may be null
                // when neither applies.
                const double r = in.right[i];
                const double y1 = ln.b0[1][k] * r + s11;
                s11 = ln.b1[1][k] * r - ln.a1[1][k] * y1 + s21;
                s21 = ln.b2[1][k] * r - ln.a2[1][k] * y1;
                x = std::max(x, std::fabs(y1));
            }
            // Instant rise with release-timed fall, then attack-timed rise
            // with instant fall: peak hold shaped by both time constants.
            e1 = e1 > x ? e1 + (x - e1) * fall : x;
            e2 = e2 < e1 ? e2 + (e1 - e2) * rise : e1;
        }
        ln.s1[0][k] = s10;
        ln.s2[0][k] = s20;
        ln.s1[1][k] = s11;
        ln.s2[1][k] = s21;
        ln.env1[k] = e1;
        ln.env2[k] = e2;
    }
}

void useSequentialDetectors(bool on) noexcept { sequentialDetectors.store(on, std::memory_order_relaxed); }

void runDetectorLanes(DetectorLanes& lanes, const DetectorInputs& in, int n) noexcept
{
    // An empty call leaves all states as they were and does not look at the input pointers.
    if (lanes.count <= 0 || n <= 0)
        return;
    if (sequentialDetectors.load(std::memory_order_relaxed))
        runDetectorLanesSequential(lanes, in, n);
    else
        HWY_DYNAMIC_DISPATCH(RunDetectorLanes)(lanes, in, n);
}

// Names the dispatched target even while the sequential switch is on.
const char* detectorTargetName() noexcept { return HWY_DYNAMIC_DISPATCH(DetectorTargetName)(); }
} // namespace dorvieq
#endif
