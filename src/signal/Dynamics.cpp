#include "signal/Dynamics.h"

#include "design/BiquadDesign.h"
#include "base/SectionKernels.h"
#include "signal/CascadeKernels.h"
#include "signal/DetectorKernels.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
void Dynamics::connect(BandRuntime* bandRuntimes, std::atomic<float>* publishedGainDb,
                       std::atomic<float>* publishedLevelDb) noexcept
{
    runtimes = bandRuntimes;
    gainOut = publishedGainDb;
    levelOut = publishedLevelDb;
}

void Dynamics::publish(int b, float gainDb, float levelDb) noexcept
{
    if (gainOut != nullptr)
        gainOut[b].store(gainDb, std::memory_order_relaxed);
    if (levelOut != nullptr)
        levelOut[b].store(levelDb, std::memory_order_relaxed);
}

void Dynamics::prepare(const StageSpec& stageSetup) noexcept
{
    fs = stageSetup.sampleRate;
    idle = false;
    smoothingInterval = -1;
    for (auto& b : bands)
        b = Band {};
    for (int b = 0; b < kNumBands; ++b)
        publish(b, 0.0f, -60.0f);
}

void Dynamics::reset() noexcept
{
    for (int b = 0; b < kNumBands; ++b)
    {
        idleBand(b, runtimes[b]);
        auto& band = bands[(size_t) b];
        // With the keys back at their defaults, the old settings no longer count as already
        // designed.
        band.key = DetectorKey {};
        band.correctionKey = CorrectionKey {};
        zeroCorrections(band);
        runtimes[b].numCorrections = 0;
    }
}

void Dynamics::zeroCorrections(Band& band) noexcept
{
    for (auto& channel : band.correction)
        for (auto& s : channel)
            s.resetState();
}

namespace
{
// The inverse of a static section is usable when its poles (the section's
// zeros) lie inside the unit circle with a margin far below any real
// design's (a 10 Hz bell at 768 kHz keeps 8e-5): rounding must not be able to
// put one on the circle.
bool invertible(const Biquad& inverse) noexcept
{
    constexpr double margin = 1e-9;
    return isFiniteSection(inverse) && inverse.a2 < 1.0 - margin && inverse.a2 > std::fabs(inverse.a1) - 1.0 + margin;
}
} // namespace

void Dynamics::designCorrections(SubBlock&, const ParamSnapshot& params) noexcept
{
    const float a = std::clamp(params.amount / 100.0f, 0.0f, 2.0f);
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& p = params.band[b];
        auto& band = bands[(size_t) b];
        auto& rt = runtimes[b];
        auto& key = band.correctionKey;
        const float d = (float) rt.dynGain; // 0 unless active or fading out
        const float g = std::clamp(p.gain * a, -30.0f, 30.0f);
        const double f = p.freq < 10.0f ? 10.0 : std::min((double) p.freq, 0.49 * fs);
        const double q = std::max((double) p.q, 0.025);
        const bool differs = std::fabs(g - key.gain) > 0.01f || std::fabs(f - key.freq) > 0.001
                             || std::fabs(q - key.q) > 1e-4 || p.type != key.type || p.slope != key.slope
                             || p.chan != key.channel;
        const bool needed = d != 0.0f ? (std::fabs(d - key.offset) > 0.01f || differs)
                                      : (rt.numCorrections > 0 || key.offset != 0.0f || differs);
        if (!needed)
            continue;
        // A type without gain (cuts, notch, band pass, all-pass) cannot carry
        // an offset: the band sounds the same with or without it, as in the
        // minimum-phase cascade. Its sections' inverses would put poles on the
        // unit circle (a cut's zeros sit at DC or Nyquist), which is what an
        // offset still fading from a gain type used to turn into a burst.
        // A band outside the kernel carries its offset in its own cascade.
        if (d == 0.0f || !isGainBearing(p.type) || !rt.inKernel)
        {
            rt.numCorrections = 0;
            zeroCorrections(band);
            key = { f, q, g, 0.0f, p.type, p.slope, p.chan };
            continue;
        }

        Biquad c[kMaxBandSections];
        int nc = 0;
        if (p.type == FLAT_TILT)
            nc = makeBandCoeffs(c, f, d, q, FLAT_TILT, p.slope, fs); // the tilt of the offset alone
        else
        {
            Biquad with[kMaxBandSections], without[kMaxBandSections];
            const int nA = makeBandCoeffs(with, f, std::clamp((double) (g + d), -42.0, 42.0), q, p.type, p.slope, fs);
            const int nB = makeBandCoeffs(without, f, g, q, p.type, p.slope, fs);
            if (nA + nB > kMaxBandSections)
                continue; // the previous correction stays
            // The band with its offset divided by the band without it: the
            // static sections' inverses, last first, after the boosted ones.
            for (int k = 0; k < nA; ++k)
                c[nc++] = with[k];
            bool stable = true;
            for (int k = nB - 1; k >= 0; --k)
            {
                const Biquad& s = without[k];
                c[nc].setCoefficients(1.0 / s.b0, s.a1 / s.b0, s.a2 / s.b0, s.b1 / s.b0, s.b2 / s.b0);
                stable = stable && invertible(c[nc++]);
            }
            if (!stable)
            {
                // A static section with a zero on or outside the unit circle
                // has no causal inverse: the band keeps its static sound
                // rather than an unbounded correction.
                rt.numCorrections = 0;
                zeroCorrections(band);
                key = { f, q, g, d, p.type, p.slope, p.chan };
                continue;
            }
        }
        if (p.type != key.type || p.slope != key.slope || nc != rt.numCorrections
            || (p.chan != key.channel && key.channel >= 0))
            zeroCorrections(band);
        for (auto& channel : band.correction)
            for (int k = 0; k < nc; ++k)
                channel[k].copyCoefficientsFrom(c[k]);
        rt.numCorrections = nc;
        key = { f, q, g, d, p.type, p.slope, p.chan };
    }
}

void Dynamics::runCorrections(double* mid, double* side, int numChannels, int n, const ParamSnapshot& params) noexcept
{
    // Mid and side never mix here: each goes through the corrections that
    // act on it, in band order. With two channels they run as one vector
    // cascade on the pair, a still section (the identity) standing in on the
    // side a band does not touch.
    const bool pair = numChannels > 1 && side != nullptr;
    int count = 0;
    for (int b = 0; b < kNumBands; ++b)
    {
        const int nc = runtimes[b].numCorrections;
        if (nc <= 0)
            continue;
        auto& band = bands[(size_t) b];
        const ChannelMode chan = params.band[b].chan;
        if (!pair)
        {
            // Mono: the one signal through cascade 0 of STEREO and MID bands.
            if (chan == STEREO || chan == MID)
                for (int k = 0; k < nc; ++k)
                    runSection(band.correction[0][k], mid, n);
            continue;
        }
        if (chan != STEREO && chan != MID && chan != SIDE)
            continue;
        for (int k = 0; k < nc; ++k)
        {
            Biquad* still = &correctionStill[(size_t) count];
            still->setIdentity();
            still->resetState();
            correctionList[(size_t) count++] = { chan == SIDE ? still : &band.correction[0][k],
                                                 chan == STEREO ? &band.correction[1][k]
                                                 : chan == SIDE ? &band.correction[0][k]
                                                                : still,
                                                 nullptr, nullptr, 0 };
        }
    }
    if (count > 0)
        runStereoCascade(correctionList.data(), count, mid, side, n);
}

void Dynamics::idleBand(int b, BandRuntime& rt) noexcept
{
    auto& band = bands[(size_t) b];
    band.detector[0].resetState();
    band.detector[1].resetState();
    band.env1 = band.env2 = 0.0;
    band.levelSmooth = -60.0f;
    band.levelSmoothValid = false;
    band.warmLeft = 0;
    band.gatedFor = 0;
    rt.dynGain = 0.0;
    band.fadeRate = 0.0;
    publish(b, 0.0f, -60.0f);
}

// Returns true while an offset remains. The offset moves only when a decision is due, by the
// amount that belongs to one whole interval.
bool Dynamics::fadeOut(int b, BandRuntime& rt, bool decides, int interval) noexcept
{
    auto& band = bands[(size_t) b];
    if (rt.dynGain == 0.0 || !std::isfinite(rt.dynGain))
    {
        idleBand(b, rt);
        return false;
    }
    // Switched off or out of range: the offset returns to 0 dB over the ramp
    // time instead of at once, from wherever it was.
    band.detector[0].resetState();
    band.detector[1].resetState();
    band.env1 = band.env2 = 0.0;
    band.levelSmooth = -60.0f;
    band.levelSmoothValid = false;
    // Fixed once from the starting offset, which makes the fade linear; recomputed from the
    // shrinking offset, it would slow down and never reach zero.
    if (band.fadeRate == 0.0)
        band.fadeRate = std::fabs(rt.dynGain) / (kFadeSeconds * fs);
    if (decides)
    {
        const double step = band.fadeRate * interval;
        // Lands exactly on zero instead of crossing it: with a step of 0.5, an offset of -1.2 goes
        // to -0.7, -0.2 and 0. The exact zero is what the other methods test for.
        rt.dynGain = std::fabs(rt.dynGain) <= step ? 0.0 : rt.dynGain - std::copysign(step, rt.dynGain);
        publish(b, (float) rt.dynGain, -60.0f);
    }
    if (rt.dynGain == 0.0)
        band.fadeRate = 0.0;
    return rt.dynGain != 0.0;
}

// Picks the part of the spectrum a band listens to: 1 is the range below its frequency, 2 the
// range above, 3 the whole unfiltered signal, and 0 a band-pass around the frequency.
int Dynamics::detectorMode(BandType type) noexcept
{
    switch (type)
    {
        case LOW_SHELF:
        case PASSIVE_LO:
        case PUNCH_LS:
        case BRIT_LS:
            return 1;
        case HIGH_SHELF:
        case PASSIVE_HI_CUT:
        case PUNCH_HS:
            return 2;
        case FLAT_TILT:
            return 3;
        default:
            return 0;
    }
}

// The sign of the range drops out in the square: 10 and -10 both give about 8.57 dB, and a range
// of 0 leaves 3.91 dB.
float Dynamics::kneeWidth(float range) noexcept
{
    const float r = std::clamp(range, -30.0f, 30.0f);
    return 0.04663f * r * r + 3.91f;
}

// Maps the dB above the threshold to an offset with the sign of the range and at most its size.
// With a range of -10, over = 0 lies mid-knee and gives about -1.07 dB, while over = 20 gives -10.
// The curve is continuous, since at half the knee width the quadratic equals over.
float Dynamics::gainOffset(float over, float range) noexcept
{
    const float r = std::clamp(range, -30.0f, 30.0f);
    if (std::fabs(r) < 1e-6f)
        return 0.0f;
    // Quadratic soft knee (Giannoulis, Massberg, Reiss, "Digital Dynamic Range
    // Compressor Design", JAES 2012) whose width grows with the range.
    const float w = kneeWidth(r);
    float o;
    if (over <= -0.5f * w)
        o = 0.0f;
    else if (over < 0.5f * w)
        o = (over + 0.5f * w) * (over + 0.5f * w) / (2.0f * w);
    else
        o = over;
    return (r > 0.0f ? 1.0f : -1.0f) * std::min(o, std::fabs(r));
}

// Replaces the coefficients only, so the caller decides whether the state is cleared. Mode 3 gets
// no design because process bypasses the filter there.
void Dynamics::design(Band& band, int mode, double f, double q) noexcept
{
    Biquad d;
    if (mode == 0)
    {
        // Constant-peak band-pass (RBJ Audio EQ Cookbook, BPF with 0 dB peak).
        const double w = 2.0 * kPi * f / fs;
        const double alpha = std::sin(w) / (2.0 * q);
        const double b0 = alpha / (1.0 + alpha);
        d.setCoefficients(b0, 0.0, -b0, -2.0 * std::cos(w) / (1.0 + alpha), (1.0 - alpha) / (1.0 + alpha));
    }
    else if (mode == 1)
        vicanekBiquad(HIGH_CUT, f, 0.0, kButterworthQ, fs, d);
    else if (mode == 2)
        vicanekBiquad(LOW_CUT, f, 0.0, kButterworthQ, fs, d);
    band.detector[0].copyCoefficientsFrom(d);
    band.detector[1].copyCoefficientsFrom(d);
}

void Dynamics::process(SubBlock& block, const ParamSnapshot& params) noexcept
{
    const int n = block.numSamples, numChannels = block.numChannels;
    const float* in0 = block.dry[0];
    const float* in1 = numChannels > 1 ? block.dry[1] : nullptr;
    // Levels and offsets are decided on the decision grid, whatever the
    // host's blocks: the envelopes run per sample in between.
    const bool decides = block.endsDecision();
    const int interval = block.decisionInterval;
    bool any = false;
    for (int b = 0; b < kNumBands; ++b)
        any = any || params.band[b].dynamicsActive() || runtimes[b].dynGain != 0.0;
    if (!any)
    {
        if (!idle)
            for (int b = 0; b < kNumBands; ++b)
                idleBand(b, runtimes[b]);
        idle = true;
        return;
    }
    idle = false;

    if (interval != smoothingInterval)
    {
        smoothingInterval = interval;
        smoothingFactor = (float) (1.0 - std::exp(-(double) interval / (1.5 * fs)));
    }
    const float k = smoothingFactor;
    const bool stereo = numChannels >= 2 && in1 != nullptr;

    // Every band's detector setup, then all detectors in lanes over the
    // sub-block, then every band's decision.
    int laneBand[DetectorLanes::kMaxLanes];
    bool laneBroadband[DetectorLanes::kMaxLanes];
    lanes.count = 0;
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& p = params.band[b];
        auto& band = bands[(size_t) b];
        auto& rt = runtimes[b];
        if (!p.dynamicsActive())
        {
            fadeOut(b, rt, decides, interval);
            continue;
        }
        band.fadeRate = 0.0;

        const int mode = detectorMode(p.type);
        double q = std::clamp(std::max((double) p.q, 0.025), 0.35, 6.0);
        if (p.type == FLAT_TOP)
        {
            const double r = kSqrt2Rounded / std::max((double) p.q, 0.025);
            const double s = r < 0.5 ? std::pow(2.0, 0.25) : std::pow(2.0, std::min(r, 6.0) / 2.0);
            q = 0.5 / s;
        }
        const double f = std::clamp((double) p.freq, 10.0, 0.49 * fs);
        const int channel = p.chan;

        auto& key = band.key;
        if (std::fabs(f - key.freq) > 0.001 || std::fabs(q - key.q) > 1e-4 || std::fabs(fs - key.rate) > 1.0
            || mode != key.mode || channel != key.channel)
        {
            design(band, mode, f, q);
            if ((channel != key.channel && key.channel >= 0) || (mode != key.mode && key.mode >= 0))
            {
                band.detector[0].resetState();
                band.detector[1].resetState();
                band.env1 = band.env2 = 0.0;
                band.levelSmooth = -60.0f;
                band.levelSmoothValid = false;
                band.warmLeft = 0;
                band.gatedFor = 0;
            }
            key = { f, q, fs, mode, channel };
        }

        if (!std::isfinite(band.env1))
            band.env1 = 0.0;
        if (!std::isfinite(band.env2))
            band.env2 = 0.0;
        if (!std::isfinite(band.levelSmooth))
        {
            band.levelSmooth = -60.0f;
            band.levelSmoothValid = false;
        }

        const double atk = std::clamp((double) p.dynAtk, 0.1, 250.0);
        const double rel = std::clamp((double) p.dynRel, 5.0, 2500.0);
        if (atk != band.times.attackMs || rel != band.times.releaseMs || fs != band.times.rate)
            band.times = { atk, rel, fs, std::exp(-1.0 / (atk * fs * 0.001)), std::exp(-1.0 / (rel * fs * 0.001)) };
        laneBand[lanes.count] = b;
        laneBroadband[lanes.count] = mode == 3;
        addLane(band, mode == 3, stereo ? channel : LEFT);
    }
    // Lanes past the count are computed with the vectors but never read;
    // they are made still sections once per change of the count.
    if (lanes.count != paddedCount)
    {
        lanes.padTail();
        paddedCount = lanes.count;
    }

    // The detection signals, non-finite input samples read as 0, in pieces
    // that fit on the stack.
    auto clean = [](float x) { return std::isfinite(x) ? (double) x : 0.0; };
    constexpr int kPiece = 256;
    double left[kPiece], right[kPiece], mid[kPiece], side[kPiece];
    for (int start = 0; start < n && lanes.count > 0; start += kPiece)
    {
        const int len = std::min(kPiece, n - start);
        DetectorInputs in;
        in.left = left;
        for (int i = 0; i < len; ++i)
            left[i] = clean(in0[start + i]);
        if (stereo)
        {
            for (int i = 0; i < len; ++i)
            {
                const double a = left[i], r = clean(in1[start + i]);
                right[i] = r;
                mid[i] = 0.5 * (a + r);
                side[i] = 0.5 * (a - r);
            }
            in.right = right;
            in.mid = mid;
            in.side = side;
        }
        runDetectorLanes(lanes, in, len);
    }

    for (int lane = 0; lane < lanes.count; ++lane)
    {
        const int b = laneBand[lane];
        const auto& p = params.band[b];
        auto& band = bands[(size_t) b];
        auto& rt = runtimes[b];
        takeLane(band, lane, laneBroadband[lane]);
        if (!decides)
            continue;

        const float level = 20.0f * std::log10((float) std::max(band.env2, 1e-6));
        const bool heard = level >= kLevelFloorDb;
        bool gated = false;
        if (heard && band.levelSmoothValid && band.warmLeft <= 0 && level < band.levelSmooth - kGateDb)
        {
            gated = band.gatedFor < (int) (kGateHoldSeconds * fs);
            band.gatedFor += interval;
        }
        else if (level >= band.levelSmooth - kGateDb)
            band.gatedFor = 0;
        if (std::isfinite(level) && heard && !gated)
        {
            if (!band.levelSmoothValid)
            {
                // The attack stage rises for a few attack times after a
                // start: the smoothed level follows it up meanwhile, so the
                // automatic threshold starts at the signal's level, not below it.
                band.warmLeft = (int) std::ceil(5.0 * band.times.attackMs * 0.001 * fs);
                band.levelSmoothValid = true;
            }
            if (band.warmLeft > 0)
            {
                band.levelSmooth = level;
                band.warmLeft = std::max(0, band.warmLeft - interval);
            }
            else
                band.levelSmooth += (level - band.levelSmooth) * k;
        }

        float t = std::clamp(p.dynThr, -90.0f, 0.6f);
        const bool automatic = t > 0.3f;
        if (automatic)
            t = std::clamp(band.levelSmooth, -90.0f, 0.0f);
        // The automatic threshold is the signal's own smoothed level, so its
        // knee starts there: a steady signal keeps a zero offset.
        const float over = level - t;
        const float offset =
            automatic ? gainOffset(over - 0.5f * kneeWidth(p.dynRange), p.dynRange) : gainOffset(over, p.dynRange);
        rt.dynGain = offset;
        publish(b, offset, level);
    }
}

void Dynamics::addLane(const Band& band, bool broadband, int channel) noexcept
{
    const int k = lanes.count++;
    // A broadband detector is the identity: the lane's filter passes its
    // input through exactly (its state stays zero and is not kept).
    for (int ch = 0; ch < 2; ++ch)
    {
        const Biquad identity;
        const Biquad& s = broadband ? identity : band.detector[ch];
        lanes.b0[ch][k] = s.b0;
        lanes.b1[ch][k] = s.b1;
        lanes.b2[ch][k] = s.b2;
        lanes.a1[ch][k] = s.a1;
        lanes.a2[ch][k] = s.a2;
        lanes.s1[ch][k] = s.s1;
        lanes.s2[ch][k] = s.s2;
    }
    lanes.env1[k] = band.env1;
    lanes.env2[k] = band.env2;
    lanes.fall[k] = 1.0 - band.times.release;
    lanes.rise[k] = 1.0 - band.times.attack;
    // Mono listens to the one channel; with two, by the band's routing.
    const auto source = channel == RIGHT  ? DetectorLanes::right
                        : channel == MID  ? DetectorLanes::mid
                        : channel == SIDE ? DetectorLanes::side
                                          : DetectorLanes::left;
    lanes.source[k] = (double) source;
    lanes.stereo[k] = channel == STEREO ? 1.0 : 0.0;
}

void Dynamics::takeLane(Band& band, int k, bool broadband) noexcept
{
    band.env1 = lanes.env1[k];
    band.env2 = lanes.env2[k];
    if (broadband)
        return; // no filter ran
    band.detector[0].s1 = lanes.s1[0][k];
    band.detector[0].s2 = lanes.s2[0][k];
    if (lanes.stereo[k] != 0.0)
    {
        band.detector[1].s1 = lanes.s1[1][k];
        band.detector[1].s2 = lanes.s2[1][k];
    }
}
} // namespace dorvieq
