#include "signal/PultecStage.h"

#include "base/Math.h"
#include "base/SectionKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorvieq
{
namespace
{
constexpr double kRampSeconds = 0.030;
// Full drive of the residue at the vintage level's gain step above unity.
constexpr double kDriveSpan = 0.14066907130000006;
constexpr double kClip = 3.9810717055349722; // +12 dB

// The harmonic residue of one oversampled sample (PultecStage::residue).
// Without a branch, so that the loop over a block vectorises: a non-finite
// input still gives 0 (a NaN passes the clamp and is replaced).
inline double residueOf(double x) noexcept
{
    constexpr double c2 = -0.0002745541458379342, c3 = -0.0014427063682458724, c4 = 7.214320536338699e-06,
                     c5 = 7.836822600284778e-05, c6 = -2.204326033198395e-07, c7 = -2.3394266518395136e-06;
    const double xc = x < -kClip ? -kClip : (x > kClip ? kClip : x);
    const double r = xc * xc * (c2 + xc * (c3 + xc * (c4 + xc * (c5 + xc * (c6 + xc * c7)))));
    return std::fabs(x) <= std::numeric_limits<double>::max() ? r : 0.0;
}

// Built for AVX-512 and AVX2 too, chosen at run time (not in sanitizer
// builds: the clones' resolver runs before their runtime is up); the file is
// compiled without contracted multiply-adds, so every clone rounds as the
// plain loop does.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)                   \
    && !defined(__SANITIZE_ADDRESS__)
#define DORVIEQ_PULTEC_CLONES                                                                                          \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"), optimize("tree-vectorize")))
#else
#define DORVIEQ_PULTEC_CLONES
#endif

// u[k] = drive[k / 2] * residue(u[k]) over the 2n upsampled samples.
DORVIEQ_PULTEC_CLONES
void applyResidue(double* __restrict u, const double* __restrict drive, int upN) noexcept
{
    for (int k = 0; k < upN; ++k)
        u[k] = drive[k >> 1] * residueOf(u[k]);
}

// The settled sections over samples [from, n) of every channel at once: the
// channels' independent recursions interleave and their states stay in
// registers, where a section at a time kept them in memory. Each channel's
// arithmetic is tickSection's, in its order.
template <int C>
void runSettled(Biquad (&filters)[2][PultecSections::kNumSections], double* const* work, int from, int n, double gb,
                double ga) noexcept
{
    using S = PultecSections;
    constexpr int K = S::kNumSections;
    double b0[C][K], b1[C][K], b2[C][K], a1[C][K], a2[C][K], s1[C][K], s2[C][K];
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k)
        {
            const Biquad& q = filters[c][k];
            b0[c][k] = q.b0;
            b1[c][k] = q.b1;
            b2[c][k] = q.b2;
            a1[c][k] = q.a1;
            a2[c][k] = q.a2;
            s1[c][k] = q.s1;
            s2[c][k] = q.s2;
        }
    auto tick = [&](int c, int k, double in)
    {
        const double y = b0[c][k] * in + s1[c][k];
        s1[c][k] = b1[c][k] * in - a1[c][k] * y + s2[c][k];
        s2[c][k] = b2[c][k] * in - a2[c][k] * y;
        return y;
    };
    for (int i = from; i < n; ++i)
        for (int c = 0; c < C; ++c)
        {
            const double in = work[c][i];
            const double lowB = tick(c, S::lowBoostLp, in);
            const double lowA = tick(c, S::lowAttenLp, in);
            double y = in + gb * lowB - ga * lowA;
            y = tick(c, S::highBoostPeak, y);
            y = tick(c, S::auxShelf, y);
            work[c][i] = tick(c, S::highAttenShelf, y);
        }
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k)
        {
            filters[c][k].s1 = s1[c][k];
            filters[c][k].s2 = s2[c][k];
        }
}
} // namespace

void PultecStage::prepare(const StageSpec& stageSetup)
{
    fs = stageSetup.sampleRate;
    const int maxBlockSize = stageSetup.maxBlockSize;
    // One half-band equiripple stage, tighter upwards than downwards.
    os.prepare(2, std::max(maxBlockSize, 1), 0.05, -90.0, 0.06, -75.0);
    for (auto* r : { &lowBoostRamp, &lowAttenRamp, &highBoostRamp, &highQRamp, &highAttenRamp, &gainRamp, &presence })
        r->setLength(kRampSeconds, fs);
    blendLength = std::max(1, (int) std::floor(kRampSeconds * fs));
    blendLeft = moveLeft = 0;
    leaving = false;
    primed = false;

    gainBuffer.assign((size_t) std::max(maxBlockSize, 1), 1.0f);
    driveBuffer.assign((size_t) std::max(maxBlockSize, 1), 0.0);
    mixBuffer.assign((size_t) std::max(maxBlockSize, 1), 1.0f);
    for (auto& s : scratch)
        s.assign((size_t) std::max(maxBlockSize, 4096), 0.0);
    saturating = false;
    designed = false;
    key = Key {};
    reset();
}

void PultecStage::reset() noexcept
{
    for (auto& channel : filters)
        for (auto& s : channel)
            s.resetState();
    for (int c = 0; c < 2; ++c)
        dcX1[c] = dcY1[c] = 0.0;
    os.reset();
}

void PultecStage::design(const SubBlock& block, const ParamSnapshot& p) noexcept
{
    const int n = block.designInterval;
    // Runs ahead of the design-grid test, so the ramps start at their parameters even if the first
    // sub-block is not a design step.
    if (!primed)
    {
        lowBoostRamp.snap(p.plLowBoost);
        lowAttenRamp.snap(p.plLowAtten);
        highBoostRamp.snap(p.plHighBoost);
        highQRamp.snap(p.plHighQ);
        highAttenRamp.snap(p.plHighAtten);
        gainRamp.snap(p.pultec && !p.pultecUnity ? kVintageGain : 1.0f);
        presence.snap(p.pultec ? 1.0f : 0.0f);
        primed = true;
        // On when prepared: designed at once, no travel and no fade.
        settleNext = p.pultec;
    }
    if (!block.designStep())
        return;
    // While the stage fades out, designed stays true, which keeps filter() and the gain ramp
    // running until the fade has ended.
    leaving = !p.pultec && designed;
    if (!p.pultec && !designed)
        return;
    // design() never advances presence by itself; filter() steps it and finishTravel() snaps it.
    // One of them has to run between design steps, or this exit is not reached.
    if (leaving && !presence.isRunning() && presence.current <= 0.0f && moveLeft == 0)
    {
        // Faded out and flat: the stage leaves the path.
        designed = leaving = false;
        key = Key {};
        return;
    }
    // Switching on or off crossfades the filtered signal with its input over
    // the ramp time (filter() runs the fade per sample).
    presence.setTarget(p.pultec ? 1.0f : 0.0f);
    const bool presenceMoves = presence.isRunning();
    lowBoostRamp.setTarget(p.plLowBoost);
    lowAttenRamp.setTarget(p.plLowAtten);
    highBoostRamp.setTarget(p.plHighBoost);
    highQRamp.setTarget(p.plHighQ);
    highAttenRamp.setTarget(p.plHighAtten);
    // One skip of a whole interval per design step keeps the ramps in real time, since the code
    // above returns off the grid.
    for (auto* r : { &lowBoostRamp, &lowAttenRamp, &highBoostRamp, &highQRamp, &highAttenRamp })
        r->skip(n);
    const double lb = lowBoostRamp.current, la = lowAttenRamp.current, hb = highBoostRamp.current,
                 hq = highQRamp.current, ha = highAttenRamp.current;

    // A selector is a switch between two curves: the coefficients blend from
    // the old position's design to the new one's over the ramp time.
    const bool selectorsMoved =
        designed && (p.plLowFreq != key.lowFreq || p.plHighFreq != key.highFreq || p.plAttenSel != key.attenSel);
    // A second selector change during a blend keeps blendFrom and the time left. Just the end
    // curve is swapped, and the travel spreads the difference over the interval.
    if (selectorsMoved && blendLeft == 0)
    {
        // key still describes the previous design at this point; it is overwritten at the end of
        // this method.
        blendFrom = key;
        blendLeft = blendLength;
    }
    juce::ignoreUnused(presenceMoves);
    // The values are compared with those of the last design, not of the last step, so slow
    // movements add up until they pass the threshold. A running blend forces a redesign even when
    // the controls rest.
    const bool needed = !designed || blendLeft > 0 || std::fabs(lb - key.lowBoost) > 1e-4
                        || std::fabs(la - key.lowAtten) > 1e-4 || std::fabs(hb - key.highBoost) > 1e-4
                        || std::fabs(hq - key.highQ) > 1e-4 || std::fabs(ha - key.highAtten) > 1e-4
                        || p.plLowFreq != key.lowFreq || p.plHighFreq != key.highFreq || p.plAttenSel != key.attenSel;
    if (!needed)
        return;
    if (!designed)
    {
        // Switched on: clean memory, the design at once, and the fade in from
        // the input (none when the processor was prepared with the stage on).
        for (auto& channel : filters)
            for (auto& sec : channel)
                sec.resetState();
        // Drops a travel left over from before invalidate(); the first design is set at once.
        moveLeft = 0;
        if (settleNext)
            presence.snap(1.0f);
        else
        {
            // Restarts the fade at the pure input, whatever setTarget() above had already begun.
            presence.snap(0.0f);
            presence.setTarget(1.0f);
        }
        settleNext = true; // no travel for the first design
    }

    PultecSections d = designPultecSections({ lb, la, hb, hq, ha, p.plLowFreq, p.plHighFreq, p.plAttenSel }, fs);
    // Moves from `from` (w = 0) to `to` (w = 1), linearly in the coefficients. If both ends are
    // stable, so is each mix, because the stable region of (a1, a2) is a triangle and therefore
    // convex.
    auto blend = [](PultecSections& to, const PultecSections& from, double w)
    {
        for (int k = 0; k < kNumSections; ++k)
        {
            auto& t = to.sections[k];
            const auto& o = from.sections[k];
            t.setCoefficients(o.b0 + (t.b0 - o.b0) * w, o.b1 + (t.b1 - o.b1) * w, o.b2 + (t.b2 - o.b2) * w,
                              o.a1 + (t.a1 - o.a1) * w, o.a2 + (t.a2 - o.a2) * w);
        }
        to.boostWeight = from.boostWeight + (to.boostWeight - from.boostWeight) * w;
        to.attenWeight = from.attenWeight + (to.attenWeight - from.attenWeight) * w;
    };
    if (blendLeft > 0)
    {
        // Counted down before the weight is taken, so the last step lands on exactly 1. With a
        // length of 1440 and an interval of 64, the first weight is 64/1440 = 0.044; after 22
        // steps 32 samples are left and the 23rd clamps to 0.
        blendLeft = std::max(0, blendLeft - n);
        // Both ends use the same ramped control values, so the blend covers the selectors alone.
        const PultecSections from =
            designPultecSections({ lb, la, hb, hq, ha, blendFrom.lowFreq, blendFrom.highFreq, blendFrom.attenSel }, fs);
        blend(d, from, 1.0 - (double) blendLeft / (double) blendLength);
    }
    travelTo(d, settleNext ? 0 : n);
    settleNext = false;
    // Stores the ramped values that were really designed, not the ramp targets, so the next step
    // sees the remaining movement.
    key = { lb, la, hb, hq, ha, p.plLowFreq, p.plHighFreq, p.plAttenSel };
    designed = true;
}

// Starts a move from the present coefficients and weights to d, so a new design in mid-travel
// causes no jump. With samples at 0 or 1 the design is taken over at once.
void PultecStage::travelTo(const PultecSections& d, int samples) noexcept
{
    for (int k = 0; k < kNumSections; ++k)
    {
        target.sections[k].copyCoefficientsFrom(d.sections[k]);
        // Channel 0 gives the starting point for both channels, as it is the one that runs in mono
        // too.
        motion[k] = SectionMotion::between(filters[0][k], d.sections[k], std::max(samples, 1));
        if (samples <= 1)
            for (auto& channel : filters)
                channel[k].copyCoefficientsFrom(d.sections[k]);
    }
    target.boostWeight = d.boostWeight;
    target.attenWeight = d.attenWeight;
    if (samples <= 1)
    {
        gBoost = d.boostWeight;
        gAtten = d.attenWeight;
        moveLeft = 0;
        return;
    }
    // For example, a weight going from 0.2 to 0.4 over 32 samples moves by 0.00625 per sample.
    dBoost = (d.boostWeight - gBoost) / samples;
    dAtten = (d.attenWeight - gAtten) / samples;
    moveLeft = samples;
}

// Stands in for filter() in blocks where the sections are not run. The coefficients keep their old
// values until the count reaches 0, then take the target. filter() counts for itself, so calling
// both for one block would count it twice.
void PultecStage::finishTravel(int n) noexcept
{
    if (presence.isRunning())
        presence.snap(presence.target); // the kernels carry the curve outside Zero Latency
    if (moveLeft == 0)
        return;
    moveLeft = std::max(0, moveLeft - n);
    if (moveLeft > 0)
        return;
    for (auto& channel : filters)
        for (int k = 0; k < kNumSections; ++k)
            channel[k].copyCoefficientsFrom(target.sections[k]);
    gBoost = target.boostWeight;
    gAtten = target.attenWeight;
}

void PultecStage::filter(SubBlock& block, const ParamSnapshot&) noexcept
{
    if (!designed)
        return;
    double* const* work = block.work;
    const int numChannels = block.numChannels, n = block.numSamples;
    const int m = std::min(n, moveLeft);
    using S = PultecSections;
    // The fade against the input while the stage switches on or off.
    const bool fades = presence.isRunning() || presence.current < 1.0f;
    const int faded = std::min(n, (int) gainBuffer.size());
    if (fades)
        for (int i = 0; i < faded; ++i)
            mixBuffer[(size_t) i] = presence.next();
    double steadyBoost = gBoost, steadyAtten = gAtten;
    for (int c = 0; c < numChannels; ++c)
    {
        if (fades)
            std::copy(work[c], work[c] + n, scratch[c].data());
        Biquad* s = filters[c];
        double* x = work[c];
        // The weights of the low branches move per sample with the sections.
        double gb = gBoost, ga = gAtten;
        for (int i = 0; i < m; ++i)
        {
            const double in = x[i];
            const double lowB = tickMovingSection(s[S::lowBoostLp], motion[S::lowBoostLp], in);
            const double lowA = tickMovingSection(s[S::lowAttenLp], motion[S::lowAttenLp], in);
            double y = in + gb * lowB - ga * lowA;
            gb += dBoost;
            ga += dAtten;
            y = tickMovingSection(s[S::highBoostPeak], motion[S::highBoostPeak], y);
            y = tickMovingSection(s[S::auxShelf], motion[S::auxShelf], y);
            x[i] = tickMovingSection(s[S::highAttenShelf], motion[S::highAttenShelf], y);
        }
        if (m > 0 && m == moveLeft)
        {
            // The travel ends in this block: exactly on the design.
            for (int k = 0; k < kNumSections; ++k)
                s[k].copyCoefficientsFrom(target.sections[k]);
            gb = target.boostWeight;
            ga = target.attenWeight;
        }
        steadyBoost = gb;
        steadyAtten = ga;
    }
    if (m < n)
    {
        if (numChannels > 1)
            runSettled<2>(filters, work, m, n, steadyBoost, steadyAtten);
        else
            runSettled<1>(filters, work, m, n, steadyBoost, steadyAtten);
    }
    if (fades)
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double w = mixBuffer[(size_t) std::min(i, faded - 1)];
                const double in = scratch[c][(size_t) i];
                work[c][i] = in + w * (work[c][i] - in);
            }
    gBoost += dBoost * m;
    gAtten += dAtten * m;
    if (moveLeft > 0)
    {
        moveLeft = std::max(0, moveLeft - n);
        if (moveLeft == 0)
        {
            for (auto& channel : filters)
                for (int k = 0; k < kNumSections; ++k)
                    channel[k].copyCoefficientsFrom(target.sections[k]);
            gBoost = target.boostWeight;
            gAtten = target.attenWeight;
        }
    }
}

// Lets the DC blocker ring out when no residue is made, adding its tail to the output. Both
// channels decay even in mono, but just the existing ones are written.
void PultecStage::drainDcBlocker(double* const* work, int numChannels, int n) noexcept
{
    if (dcY1[0] == 0.0 && dcY1[1] == 0.0 && dcX1[0] == 0.0 && dcX1[1] == 0.0)
        return;
    // No residue any more: the blocker's input is 0 and its output decays.
    const double gamma = std::exp(-10.0 * kPi / fs);
    for (int c = 0; c < 2; ++c)
    {
        double x1 = dcX1[c], y1 = dcY1[c];
        for (int i = 0; i < n; ++i)
        {
            // The blocker's recurrence with an input of 0: the stored input counts once, then
            // gamma alone shrinks the output, to about 1/e in 32 ms.
            const double y = gamma * y1 - x1;
            x1 = 0.0;
            y1 = y;
            if (c < numChannels)
                work[c][i] += y;
        }
        // Below any float output's resolution: done.
        dcX1[c] = 0.0;
        // Reaching an exact 0 lets the test at the top skip later blocks.
        dcY1[c] = std::fabs(y1) < 1e-10 ? 0.0 : y1;
    }
}

double PultecStage::residue(double x) noexcept { return residueOf(x); }

void PultecStage::gainAndSaturation(SubBlock& block, const ParamSnapshot& p) noexcept
{
    double* const* work = block.work;
    const int numChannels = block.numChannels, n = block.numSamples;
    if (!designed)
    {
        // Off: unity, and the saturation (if it was running) switched off.
        gainRamp.snap(1.0f);
        saturating = false;
        drainDcBlocker(work, numChannels, n);
        return;
    }
    gainRamp.setTarget(p.pultecUnity || !p.pultec ? 1.0f : kVintageGain);
    // Decided before the block's steps, so a ramp that ends inside the block
    // is still applied up to its end.
    const bool gainMoves = gainRamp.isRunning() || gainRamp.current != 1.0f;

    const int filled = std::min(n, (int) gainBuffer.size());
    for (int i = 0; i < filled; ++i)
        gainBuffer[(size_t) i] = gainRamp.next();
    const float last = filled > 0 ? gainBuffer[(size_t) filled - 1] : gainRamp.current;
    auto gainAt = [&](int i) { return i < filled ? gainBuffer[(size_t) i] : last; };

    const bool sat = (!p.pultecUnity && p.pultec) || gainMoves;
    if (sat != saturating)
    {
        // The oversampler's memory is stale when the residue starts again; the
        // DC blocker keeps its charge, which decays into the output (a cut
        // would step by it).
        if (sat)
            os.reset();
        saturating = sat;
    }
    const bool doSat = saturating && n <= (int) scratch[0].size() && n <= os.maxBlock();
    if (!doSat)
        drainDcBlocker(work, numChannels, n);

    if (doSat)
        for (int c = 0; c < 2; ++c)
            std::copy(work[std::min(c, numChannels - 1)], work[std::min(c, numChannels - 1)] + n, scratch[c].data());

    if (gainMoves)
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                work[c][i] *= (double) gainAt(i);

    if (!doSat)
        return;
    double* chans[2] = { scratch[0].data(), scratch[1].data() };
    os.up(chans, 2, n);
    const int upN = 2 * n;
    // The drive of each input sample, for both of its upsampled ones.
    double* drive = driveBuffer.data();
    for (int i = 0; i < n; ++i)
        drive[i] = std::clamp(((double) gainAt(i) - 1.0) / kDriveSpan, 0.0, 1.0);
    for (int c = 0; c < 2; ++c)
        applyResidue(os.upsampled(c), drive, upN);
    os.down(chans, 2, n);
    // 5 Hz DC blocker: the even powers of the residue carry an offset.
    const double gamma = std::exp(-10.0 * kPi / fs);
    for (int c = 0; c < numChannels; ++c)
    {
        const double* r = chans[c];
        double x1 = dcX1[c], y1 = dcY1[c];
        for (int i = 0; i < n; ++i)
        {
            const double y = gamma * y1 + (r[i] - x1);
            x1 = r[i];
            y1 = y;
            work[c][i] += y;
        }
        dcX1[c] = x1;
        dcY1[c] = y1;
    }
}
} // namespace dorvieq
