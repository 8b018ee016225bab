#include "design/TargetResponse.h"

#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"
#include "design/TargetCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace dorvieq
{
namespace
{
using namespace target;

// Complex product with the C99 Annex G recovery when the plain product is NaN
// in both parts (infinities times zeros).
Complex multiply(const Complex& a, const Complex& b) noexcept
{
    const double re = a.real() * b.real() - a.imag() * b.imag();
    const double im = a.real() * b.imag() + a.imag() * b.real();
    if (std::isnan(re) && std::isnan(im))
        return a * b;
    return { re, im };
}

// Where a DC request is evaluated for the types whose digital and analog
// responses both vanish at DC: the lowest bin of the largest Natural grid.
double dcProbeFrequency(double fs) noexcept
{
    return fs <= 50000.0 ? fs / 131072.0 : (fs <= 100000.0 ? fs / 262144.0 : fs / 524288.0);
}

bool routedTo(ChannelMode chan, int channel) noexcept
{
    switch (chan)
    {
        case STEREO:
            return true;
        case MID:
            return channel == 0;
        case SIDE:
            return channel == 1;
        default:
            return false; // LEFT, RIGHT stay in the minimum-phase cascade
    }
}

// One evaluation: the settings, the request and the values every band at
// this frequency shares (computed on first use).
struct Evaluation
{
    Evaluation(const EqSettings& settings, ThreadCaches& c, double f, int p) noexcept
        : s(settings),
          caches(c),
          freqHz(f),
          fe(f > 1e-6 ? f : 1e-6),
          fs(settings.sampleRate),
          mode(std::clamp(settings.phaseMode, 0, 3)),
          part(p),
          amount(std::isfinite(settings.amountPercent) ? std::clamp(settings.amountPercent / 100.0, 0.0, 2.0) : 1.0),
          naturalCorrection(mode == NATURAL_PHASE && p == 3)
    {
    }

    const EqSettings& s;
    ThreadCaches& caches;
    const double freqHz, fe, fs;
    const int mode, part;
    const double amount;
    const bool naturalCorrection;

    UnitCircle circle, dcCircle;
    bool haveCircle = false, haveDcCircle = false;
    double tanOfFe = 0.0;
    bool haveTan = false;

    Complex h { 1.0, 0.0 };
    RationalProduct analog; // the analog prototypes, divided out once at the end

    const UnitCircle& unitCircle(bool atDc, double fr) noexcept
    {
        UnitCircle& u = atDc ? dcCircle : circle;
        bool& have = atDc ? haveDcCircle : haveCircle;
        if (!have)
        {
            u = unitCircleAt(fr, fs);
            have = true;
        }
        return u;
    }

    // How a band enters the product (for the current settings, mode, part).
    enum class Kind : unsigned char
    {
        skipped,   // not part of this part
        natural,   // analog prototype over digital response
        digital,   // the digital design itself
        model,     // the Quiren magnitude model
        magnitude, // the magnitude of the digital design (Quiren bells and cuts)
        warped,    // the band-pass prototype on the warped axis
        plain      // a plain analog prototype: plannable
    };
    // Prepares band b and multiplies its factor into the product.
    Kind applyBand(int b) noexcept;
    // Multiplies the factor of band b, already prepared as `kind`.
    void applyPrepared(int b, Kind kind) noexcept;
};

Evaluation::Kind Evaluation::applyBand(int b) noexcept
{
    const BandSettings& band = s.bands[(size_t) b];
    const BandType type = band.type;
    const int slope = clampSlope(band.slope);
    const double f0 = fclamp(band.freqHz, fs);
    const double scaled = band.gainDb * (isGainBearing(type) ? amount : 1.0);
    const double g = std::isfinite(scaled) ? std::clamp(scaled, -30.0, 30.0) : 0.0;
    const double q = qclamp(band.q);

    const PreparedBandEntry& prep = prepareBand(caches, b, type, f0, g, q, slope, fs, mode, part);
    Kind kind;
    if (prep.weight <= 0.0 || !prep.inKernel)
        return Kind::skipped;
    if (naturalCorrection || (type <= HIGH_CUT && mode == ZERO_LATENCY))
    {
        digitalDesign(caches.bandTargetCache[b], type, f0, g, q, slope, fs);
        kind = naturalCorrection ? Kind::natural : Kind::digital;
    }
    else if (prep.digitalMagnitude)
    {
        digitalDesign(caches.bandTargetCache[b], type, f0, g, q, slope, fs);
        kind = Kind::magnitude;
    }
    else if (prep.hasModel)
        kind = Kind::model;
    else
        kind = prep.prototype.warped ? Kind::warped : Kind::plain;
    applyPrepared(b, kind);
    return kind;
}

void Evaluation::applyPrepared(int b, Kind kind) noexcept
{
    const PreparedBandEntry& prep = caches.prepared[b];
    switch (kind)
    {
        case Kind::skipped:
            return;
        case Kind::natural:
        {
            // Analog prototype over digital response, in one division: (An Dd) / (Ad Dn).
            const BandType type = (BandType) prep.type;
            const bool atDc = freqHz <= 0.0 && (type == LOW_CUT || type == BRIT_HP || type == BAND_PASS);
            const double fr = atDc ? dcProbeFrequency(fs) : fe;
            const auto& d = caches.bandTargetCache[b];
            double dnr, dni, ddr, ddi, anr, ani, adr, adi;
            evaluateDigital(d.sections, d.count, unitCircle(atDc, fr), dnr, dni, ddr, ddi);
            prep.prototype.evaluate(fr, anr, ani, adr, adi);
            // A near-zero digital response (|D| <= 1e-300) leaves the band out.
            const double dn2 = dnr * dnr + dni * dni, dd2 = ddr * ddr + ddi * ddi;
            if (!(dn2 > 1e-300 * 1e-300 * dd2))
                return;
            const double pr = anr * ddr - ani * ddi, pi = anr * ddi + ani * ddr;
            const double qr = adr * dnr - adi * dni, qi = adr * dni + adi * dnr;
            const double inv = 1.0 / (qr * qr + qi * qi);
            const double rr = (pr * qr + pi * qi) * inv, ri = (pi * qr - pr * qi) * inv;
            if (std::isfinite(rr) && std::isfinite(ri))
                h = multiply(h, Complex(rr, ri));
            return;
        }
        case Kind::digital:
        {
            const auto& d = caches.bandTargetCache[b];
            h = multiply(h, cascadeResponseAt(d.sections, d.count, fe, fs));
            return;
        }
        case Kind::magnitude:
        {
            const auto& d = caches.bandTargetCache[b];
            double nr, ni, dr, di;
            evaluateDigital(d.sections, d.count, unitCircle(false, fe), nr, ni, dr, di);
            double m = std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
            if (prep.weight != 1.0)
                m = std::pow(std::max(m, 1e-300), prep.weight);
            h = Complex(h.real() * m, h.imag() * m);
            return;
        }
        case Kind::model:
        {
            if (!haveTan)
            {
                tanOfFe = std::tan(kPi * fe / fs);
                haveTan = true;
            }
            double m = prep.model.evaluate(fe, tanOfFe);
            if (prep.weight != 1.0)
                m = std::pow(std::max(m, 1e-300), prep.weight);
            h = Complex(h.real() * m, h.imag() * m);
            return;
        }
        case Kind::warped:
        case Kind::plain:
            analog.multiply(prep.prototype, fe);
            return;
    }
}

bool contributes(const BandSettings& band, int channel) noexcept
{
    return band.on && routedTo(band.chan, channel) && band.type >= 0 && band.type < kNumBandTypes;
}

bool mastersEngaged(const EqSettings& s) noexcept { return s.pultec.on || std::fabs(s.tiltDb) >= 0.01; }

const AnalogPrototype& masterFor(const MasterCacheEntry& m, int part) noexcept
{
    return m.parts[part == 1 ? 1 : (part == 2 ? 2 : 0)];
}

// The full evaluation, which also records a plan for the next calls.
Complex evaluateAndPlan(Evaluation& e, FlatPlan& plan, int channel) noexcept
{
    plan.valid = false;
    plan.gain = 1.0;
    plan.sectionCount = 0;
    plan.otherCount = 0;
    auto collect = [&plan](const AnalogPrototype& p)
    {
        plan.gain *= p.gain;
        for (int i = 0; i < p.count; ++i)
            plan.sections[plan.sectionCount++] = p.sections[i];
    };
    for (int b = 0; b < kNumBands; ++b)
    {
        if (!contributes(e.s.bands[(size_t) b], channel))
            continue;
        const Evaluation::Kind kind = e.applyBand(b);
        if (kind == Evaluation::Kind::plain)
            collect(e.caches.prepared[b].prototype);
        else if (kind != Evaluation::Kind::skipped)
        {
            plan.others[plan.otherCount] = (unsigned char) b;
            plan.otherKinds[plan.otherCount++] = (unsigned char) kind;
        }
    }
    if (mastersEngaged(e.s))
    {
        const AnalogPrototype& master = masterFor(masterSections(e.caches, e.s), e.part);
        if (master.count > 0)
        {
            e.analog.multiply(master, e.fe);
            collect(master);
        }
    }
    // The generation taken after the walk covers every entry the plan used.
    std::memcpy(static_cast<void*>(&plan.settings), &e.s, sizeof(EqSettings));
    plan.part = e.part;
    plan.channel = channel;
    plan.generation = e.caches.generation;
    plan.valid = true;
    return e.analog.empty ? e.h : multiply(e.h, e.analog.value());
}

// Unchanged settings: the other bands as usual, then every plain section in
// one pass, rescaled after every group of sections.
Complex evaluateWithPlan(Evaluation& e, const FlatPlan& plan) noexcept
{
    // The plan is valid only while no prepared entry changed, so the bands'
    // entries (and their digital designs, whose inputs the entries share)
    // are those the plan was made with.
    for (int i = 0; i < plan.otherCount; ++i)
        e.applyPrepared(plan.others[i], (Evaluation::Kind) plan.otherKinds[i]);
    for (int start = 0; start < plan.sectionCount; start += AnalogPrototype::kMaxSections)
    {
        const int n = std::min(AnalogPrototype::kMaxSections, plan.sectionCount - start);
        double nr, ni, dr, di;
        evaluateSections(plan.sections + start, n, start == 0 ? plan.gain : 1.0, e.fe, false, 0.0, nr, ni, dr, di);
        e.analog.multiply(nr, ni, dr, di);
    }
    return e.analog.empty ? e.h : multiply(e.h, e.analog.value());
}
} // namespace

Complex targetResponseAt(const EqSettings& s, double freqHz, int part, int channel) noexcept
{
    ThreadCaches& caches = threadCaches();
    Evaluation e(s, caches, freqHz, part);
    static_assert(std::is_trivially_copyable<EqSettings>::value, "settings are compared byte for byte");
    FlatPlan& plan = caches.plans[channel == 1 ? 1 : 0];
    // Settings equal byte for byte are equal in value; a difference in
    // padding only costs a replanning.
    if (plan.valid && plan.part == part && plan.channel == channel && plan.generation == caches.generation
        && std::memcmp(static_cast<const void*>(&plan.settings), &s, sizeof(EqSettings)) == 0)
        return evaluateWithPlan(e, plan);
    return evaluateAndPlan(e, plan, channel);
}
} // namespace dorvieq
