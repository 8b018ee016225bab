/*
 * Rebuilds the designs that target evaluation reads, and only when their inputs change.
 * prepareBand fills a band's prototype, weight and flags, digitalDesign fills its biquads, and
 * masterSections turns the Pultec stage and tilt into prototypes. prepareBand and masterSections
 * raise a shared generation on each rebuild, which retires every flat plan recorded under an older
 * number. digitalDesign does not, so a caller must run prepareBand with the same inputs for plans
 * to notice a change.
 */
#include "design/TargetCache.h"
#include "design/KernelReach.h"

#include "design/BiquadDesign.h"
#include "design/Pultec.h"

#include <algorithm>
#include <cmath>

namespace dorvieq::target
{
namespace
{
// False when either side is NaN, so an entry still holding its NaN defaults can't match.
bool near(double a, double b, double tolerance) noexcept { return std::fabs(a - b) <= tolerance; }

// The Pultec sections of pultec:: (s = j f) rewritten as rational sections.
void addPultecLow(AnalogPrototype& p, const pultec::LowSection& low) noexcept
{
    // 1 + Gb/(1 + x) - Aa/(1 + r x) with x = f/Fb, r = Fb/Fa, over the common
    // denominator (1 + x)(1 + r x).
    const double r = low.boostCornerHz / low.attenCornerHz;
    const double gb = low.boost, aa = low.atten;
    // Coefficients run in ascending powers of x, numerator first. With r = 0.5, gb = 1 and aa =
    // 0.5 they are 1.5, 1.5, 0.5 over 1, 1.5, 0.5: gain 1.5 at DC, 1 far above both corners.
    p.add(makeAnalogSection(low.boostCornerHz, 1.0 + gb - aa, 1.0 + r + gb * r - aa, r, 1.0, 1.0 + r, r));
}

void addPultecHighCut(AnalogPrototype& p, double amount, double cornerHz) noexcept
{
    // 1 - a x/(1 + x) = (1 + (1 - a) x)/(1 + x)
    p.add(makeAnalogSection(cornerHz, 1.0, 1.0 - amount, 0.0, 1.0, 1.0, 0.0));
}
} // namespace

ThreadCaches& threadCaches() noexcept
{
    thread_local ThreadCaches caches;
    return caches;
}

const BandTargetCacheEntry& digitalDesign(BandTargetCacheEntry& e, BandType type, double f0, double g, double q,
                                          int slope, double fs) noexcept
{
    // Compares with the inputs of the stored design, not of the last call, so slow drift still
    // triggers a redesign once it exceeds the tolerance.
    if (!(near(e.freq, f0, 1e-12) && near(e.gain, g, 1e-12) && near(e.q, q, 1e-12) && near(e.sampleRate, fs, 1e-9)
          && e.type == type && e.slope == slope))
    {
        for (auto& s : e.sections)
            s.setIdentity();
        e.count = makeBandCoeffs(e.sections, f0, g, q, type, slope, fs);
        e.freq = f0;
        e.gain = g;
        e.q = q;
        e.sampleRate = fs;
        e.type = type;
        e.slope = slope;
    }
    return e;
}

const PreparedBandEntry& prepareBand(ThreadCaches& c, int band, BandType type, double f0, double g, double q, int slope,
                                     double fs, int mode, int part) noexcept
{
    PreparedBandEntry& e = c.prepared[band];
    // Exact comparison, and one entry per band: alternating between parts 1 and 2 rebuilds it each
    // time and retires the plans of both channels.
    if (e.freq == f0 && e.gain == g && e.q == q && e.sampleRate == fs && e.type == type && e.slope == slope
        && e.mode == mode && e.part == part)
        return e;
    ++c.generation;
    e.freq = f0;
    e.gain = g;
    e.q = q;
    e.sampleRate = fs;
    e.type = type;
    e.slope = slope;
    e.mode = mode;
    e.part = part;
    e.weight = quirenPartWeight(type, f0, g, q, fs, mode, part);
    e.inKernel = kernelHoldsBand(type, f0, g, q, slope, fs, mode);
    // The boost part narrows the composite gain-bearing types a little: the
    // spectral stage's smearing widens them again.
    const double qp = (part == 2 && type > HIGH_CUT && isGainBearing(type)) ? std::max(0.025, 0.857 * q) : q;
    makeBandPrototype(e.prototype, type, f0, g, qp, slope, fs);
    e.digitalMagnitude = mode == QUIREN_CUT_BOOST && followsDigitalInQuiren(type, g);
    e.hasModel = mode == QUIREN_CUT_BOOST && type <= HIGH_CUT && hasQuirenModel(type, g);
    // Without a model, e.model keeps its earlier contents, so read it only when hasModel is set.
    if (e.hasModel)
        e.model = QuirenModel(type, f0, g, q, slope, fs);
    return e;
}

// Each stage goes into part 0 and exactly one of parts 1 and 2, so cut times boost equals the
// whole curve. Adding a stage must keep this.
const MasterCacheEntry& masterSections(ThreadCaches& c, const EqSettings& s) noexcept
{
    MasterCacheEntry& m = c.master;
    const PultecSettings& p = s.pultec;
    const PultecSettings& k = m.pultec;
    // The sample rate is not compared because these are analog prototypes, independent of it.
    const bool same = m.valid && k.on == p.on && k.lowFreq == p.lowFreq && k.lowBoost == p.lowBoost
                      && k.lowAtten == p.lowAtten && k.highFreq == p.highFreq && k.highBoost == p.highBoost
                      && k.highQ == p.highQ && k.attenSel == p.attenSel && k.highAtten == p.highAtten
                      && m.tiltDb == s.tiltDb;
    if (same)
        return m;
    ++c.generation;
    m.valid = true;
    m.pultec = p;
    m.tiltDb = s.tiltDb;
    // Sections are appended below, so leftovers would apply twice.
    for (auto& part : m.parts)
        part.clear();

    if (p.on)
    {
        const auto low = pultec::lowSection(p.lowBoost, p.lowAtten, std::clamp(p.lowFreq, 0, 3));
        double gainDb, quality, centreHz, aux, auxCornerHz, amount, cornerHz;
        pultec::highBoost(p.highBoost, p.highQ, std::clamp(p.highFreq, 0, 6), gainDb, quality, centreHz, aux,
                          auxCornerHz);
        pultec::highAtten(p.highAtten, std::clamp(p.attenSel, 0, 2), amount, cornerHz);

        // The cut part takes a pure attenuation of the low section, the boost
        // part everything else; the whole-curve parts take all of it.
        if (low.present())
        {
            addPultecLow(m.parts[0], low);
            addPultecLow(m.parts[low.pureAttenuation() ? 1 : 2], low);
        }
        for (int part : { 0, 2 })
        {
            addPultecHighCut(m.parts[part], pultec::kTopAmount, pultec::kTopCornerHz);
            // The auxiliary division belongs to the boost and is skipped with it.
            if (gainDb > pultec::kBoostGainThresholdDb)
            {
                addBell(m.parts[part], centreHz, gainDb, std::clamp(quality, 0.1, 5.0));
                // Divided by the auxiliary term 1 - aux x/(1 + x).
                m.parts[part].add(makeAnalogSection(auxCornerHz, 1.0, 1.0, 0.0, 1.0, 1.0 - aux, 0.0));
            }
        }
        if (amount > pultec::kAmountThreshold)
            for (int part : { 0, 1 })
                addPultecHighCut(m.parts[part], amount, cornerHz);
    }
    // A tilt of 6 dB gives -3 dB below 650 Hz and +3 dB above. The threshold matches
    // mastersEngaged.
    if (std::fabs(s.tiltDb) >= 0.01)
        for (int part : { 0, 2 })
        {
            addLowShelf(m.parts[part], 650.0, -0.5 * s.tiltDb);
            addHighShelf(m.parts[part], 650.0, 0.5 * s.tiltDb);
        }
    return m;
}
} // namespace dorvieq::target
