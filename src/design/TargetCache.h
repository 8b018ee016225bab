#pragma once
// Per-thread caches of the target evaluation (bandTargetCache and friends):
// the bands' digital designs, their analog prototypes and part weights for
// the current phase mode and part, the master sections, and a flattened
// evaluation plan for unchanged settings. Internal to TargetResponse.cpp and
// its tests; nothing here is shared between threads.

#include "design/AnalogPrototypes.h"
#include "base/Biquad.h"
#include "base/Math.h"
#include "design/EqSettings.h"
#include "design/QuirenModels.h"

#include <complex>
#include <cstdint>
#include <limits>

namespace dorvieq::target
{
using Complex = std::complex<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One band's digital design, reused while its inputs stay put (frequency,
// gain and Q within 1e-12, sample rate within 1e-9, same type and slope).
struct BandTargetCacheEntry
{
    double freq = kNaN, gain = kNaN, q = kNaN, sampleRate = kNaN;
    int type = -1, slope = -1;
    int count = 0;
    Biquad sections[kMaxBandSections];
};

// One band's analog prototype, Quiren model and part weight for the current
// mode and part.
struct PreparedBandEntry
{
    double freq = kNaN, gain = kNaN, q = kNaN, sampleRate = kNaN;
    int type = -1, slope = -1, mode = -1, part = -1;
    double weight = 0.0;
    AnalogPrototype prototype;
    bool hasModel = false; // the Quiren mode's magnitude model replaces the prototype
    QuirenModel model;
    // The Quiren mode takes bells and cuts at the magnitude of their digital
    // design, so that they have the width and shape they have in every
    // other mode.
    bool digitalMagnitude = false;
    // False for a band the mode's kernel cannot hold (KernelReach.h): it
    // stays in the minimum-phase cascade and out of the target.
    bool inKernel = true;
};

// The Pultec stage and the tilt as prototypes, one per part: 0 for parts 0
// and 3, 1 for the cut part, 2 for the boost part.
struct MasterCacheEntry
{
    bool valid = false;
    PultecSettings pultec;
    double tiltDb = kNaN;
    AnalogPrototype parts[3];
};

// For settings seen before (byte for byte) and one part and channel: every
// plain analog section of the contributing bands and the master stages in
// one list, and the bands that need their own evaluation (digital designs,
// magnitude models, the warped band-pass).
struct FlatPlan
{
    static constexpr int kMaxSections = (kNumBands + 1) * AnalogPrototype::kMaxSections;
    bool valid = false;
    int part = -1, channel = -1;
    std::uint64_t generation = 0;
    EqSettings settings;
    double gain = 1.0;
    int sectionCount = 0;
    AnalogSection sections[kMaxSections];
    int otherCount = 0;
    unsigned char others[kNumBands];
    unsigned char otherKinds[kNumBands];
};

struct ThreadCaches
{
    BandTargetCacheEntry bandTargetCache[kNumBands];
    PreparedBandEntry prepared[kNumBands];
    MasterCacheEntry master;
    FlatPlan plans[2];            // by channel
    std::uint64_t generation = 1; // bumped whenever a prepared entry or the masters change
};

ThreadCaches& threadCaches() noexcept;

const BandTargetCacheEntry& digitalDesign(BandTargetCacheEntry& e, BandType type, double f0, double g, double q,
                                          int slope, double fs) noexcept;
const PreparedBandEntry& prepareBand(ThreadCaches& c, int band, BandType type, double f0, double g, double q, int slope,
                                     double fs, int mode, int part) noexcept;
const MasterCacheEntry& masterSections(ThreadCaches& c, const EqSettings& s) noexcept;

// z^-1 = c1 - j s1 and z^-2 = c2 - j s2 on the unit circle at f.
struct UnitCircle
{
    double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
};

inline UnitCircle unitCircleAt(double f, double fs) noexcept
{
    const double w = kTwoPi * f / fs;
    UnitCircle u;
    u.c1 = std::cos(w);
    u.s1 = std::sin(w);
    u.c2 = 2.0 * u.c1 * u.c1 - 1.0;
    u.s2 = 2.0 * u.s1 * u.c1;
    return u;
}

// The digital cascade's numerator and denominator products at one unit-circle
// point (the response cascadeResponseAt gives, without its per-section
// divisions and per-call trigonometry).
inline void evaluateDigital(const Biquad* sections, int n, const UnitCircle& u, double& nr, double& ni, double& dr,
                            double& di) noexcept
{
    nr = 1.0, ni = 0.0, dr = 1.0, di = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const Biquad& s = sections[i];
        const double ar = s.b0 + s.b1 * u.c1 + s.b2 * u.c2, ai = -(s.b1 * u.s1 + s.b2 * u.s2);
        const double br = 1.0 + s.a1 * u.c1 + s.a2 * u.c2, bi = -(s.a1 * u.s1 + s.a2 * u.s2);
        const double tnr = nr * ar - ni * ai;
        ni = nr * ai + ni * ar;
        nr = tnr;
        const double tdr = dr * br - di * bi;
        di = dr * bi + di * br;
        dr = tdr;
    }
}

// A running product of prototypes kept as numerator and denominator, so the
// whole equaliser needs one division instead of one per band. Both are
// rescaled together by powers of ten when the denominator leaves 1e+-100; a
// band changes them by at most about 1e+-120 (eight sections of s^2 between
// 1e-7 and 1e7), so neither can leave the double range on the way.
struct RationalProduct
{
    double nr = 1.0, ni = 0.0, dr = 1.0, di = 0.0;
    bool empty = true;

    void multiply(const AnalogPrototype& p, double freqHz) noexcept
    {
        double ar, ai, br, bi;
        p.evaluate(freqHz, ar, ai, br, bi);
        multiply(ar, ai, br, bi);
    }

    void multiply(double ar, double ai, double br, double bi) noexcept
    {
        const double tnr = nr * ar - ni * ai;
        ni = nr * ai + ni * ar;
        nr = tnr;
        const double tdr = dr * br - di * bi;
        di = dr * bi + di * br;
        dr = tdr;
        empty = false;
        const double size = std::fabs(dr) + std::fabs(di);
        if (size > 1e100 || size < 1e-100)
        {
            const double scale = size > 1e100 ? 1e-100 : 1e100;
            nr *= scale;
            ni *= scale;
            dr *= scale;
            di *= scale;
        }
    }

    Complex value() const noexcept
    {
        const double inv = 1.0 / (dr * dr + di * di);
        return { (nr * dr + ni * di) * inv, (ni * dr - nr * di) * inv };
    }
};

} // namespace dorvieq::target
