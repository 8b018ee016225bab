#include "design/PultecSections.h"

#include "base/Math.h"
#include "design/BiquadDesign.h"
#include "design/Pultec.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
// First-order bilinear low-pass at fc (5 Hz floor, 0.45 fs ceiling).
Biquad firstOrderLowPass(double fc, double fs) noexcept
{
    const double f = fc < 5.0 ? 5.0 : std::min(fc, 0.45 * fs);
    double K = std::tan(kPi * f / fs);
    if (K < 1e-9)
        K = 1e-9;
    Biquad s;
    s.setCoefficients(K / (1.0 + K), K / (1.0 + K), 0.0, (K - 1.0) / (K + 1.0), 0.0);
    return s;
}

double shelfK(double fc, double fs) noexcept
{
    const double f = fc < 20.0 ? 20.0 : std::min(fc, 0.45 * fs);
    return std::tan(kPi * f / fs);
}

// The EQP-1A bell: the matched peaking section, with the model's own limits
// on centre and quality.
Biquad matchedPeak(double fc, double gainDb, double quality, double fs) noexcept
{
    const double f0 = fc < 20.0 ? 20.0 : std::min(fc, 0.45 * fs);
    const double Q = quality < 0.1 ? 0.1 : std::min(quality, 5.0);
    Biquad s;
    vicanekBiquad(BELL, f0, gainDb, Q, fs, s);
    return s;
}

// A first-order shelf, unity at DC and m at Nyquist.
void unityDcShelf(double K, double m, double& n0, double& n1, double& d1) noexcept
{
    n0 = (m + K) / (1.0 + K);
    n1 = (K - m) / (1.0 + K);
    d1 = (K - 1.0) / (K + 1.0);
}
} // namespace

PultecSections designPultecSections(const PultecControls& c, double fs) noexcept
{
    PultecSections out;
    const int lowIndex = std::clamp(c.lowFreq, 0, 3);
    double g, fb, a, fa, sb, sfb, sa, sfa;
    pultec::lowBoost(c.lowBoost, lowIndex, g, fb);
    pultec::lowAtten(c.lowAtten, lowIndex, a, fa);
    pultec::lowInteraction(c.lowBoost, c.lowAtten, sb, sfb, sa, sfa);
    out.boostWeight = g * sb;
    out.attenWeight = a * sa;
    out.sections[PultecSections::lowBoostLp] = firstOrderLowPass(fb * sfb, fs);
    out.sections[PultecSections::lowAttenLp] = firstOrderLowPass(fa * sfa, fs);

    double gdB, qh, fcH, auxAmt, fcAux;
    pultec::highBoost(c.highBoost, c.highQ, std::clamp(c.highFreq, 0, 6), gdB, qh, fcH, auxAmt, fcAux);
    out.sections[PultecSections::highBoostPeak] = matchedPeak(fcH, gdB, qh, fs);

    // First-order high shelf of treble gain 1/m: undoes the share of the
    // boost that the passive network's loading takes away.
    {
        const double m = 1.0 - auxAmt;
        const double K = shelfK(fcAux, fs);
        out.sections[PultecSections::auxShelf].setCoefficients((1.0 + K) / (m + K), (K - 1.0) / (m + K), 0.0,
                                                               (K - m) / (K + m), 0.0);
    }

    // High attenuation times the output transformer's fixed treble loss, two
    // first-order shelves multiplied out.
    {
        double amt, fcA;
        pultec::highAtten(c.highAtten, std::clamp(c.attenSel, 0, 2), amt, fcA);
        double n0a, n1a, d1a, n0b, n1b, d1b;
        unityDcShelf(shelfK(fcA, fs), 1.0 - amt, n0a, n1a, d1a);
        unityDcShelf(std::tan(kPi * std::min(15041.9643, 0.45 * fs) / fs), 0.9592049, n0b, n1b, d1b);
        out.sections[PultecSections::highAttenShelf].setCoefficients(n0a * n0b, n0a * n1b + n1a * n0b, n1a * n1b,
                                                                     d1a + d1b, d1a * d1b);
    }
    return out;
}
} // namespace dorvieq
