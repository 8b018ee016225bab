/*
 * Turns a band's settings into a product of normalised analog sections plus one overall gain, so
 * that its curve can be evaluated at any frequency. makeBandPrototype and makeTiltPrototype clear
 * the prototype, then let the add functions append sections and scale the gain. Since each section
 * multiplies the response, composite types are cascades whose decibels add up. The frequency is
 * stored as a reciprocal, which leaves the evaluation loop free of divisions.
 */
#include "design/AnalogPrototypes.h"

#include "design/BiquadDesign.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace dorvieq
{
AnalogSection makeAnalogSection(double fc, double n0, double n1, double n2, double d0, double d1, double d2) noexcept
{
    AnalogSection s;
    s.invFc = 1.0 / fc;
    s.n0 = n0;
    s.n1 = n1;
    s.n2 = n2;
    s.d0 = d0;
    s.d1 = d1;
    s.d2 = d2;
    return s;
}

namespace
{
// Caps resonance in addCut. A second-order cut has a Butterworth Q of 0.7071, so it reaches the
// cap at q = 40.
constexpr double kMaxCutSectionQ = 28.284271247461902; // 20 * sqrt(2)

AnalogSection section(double fc, double n0, double n1, double n2, double d0, double d1, double d2) noexcept
{
    return makeAnalogSection(fc, n0, n1, n2, d0, d1, d2);
}

// Swapping numerator and denominator gives 1/H at the same corner frequency.
AnalogSection inverted(const AnalogSection& s) noexcept
{
    AnalogSection r = s;
    std::swap(r.n0, r.d0);
    std::swap(r.n1, r.d1);
    std::swap(r.n2, r.d2);
    return r;
}

// Q of the k-th pole pair of an order-n Butterworth polynomial.
double butterworthQ(int k, int n) noexcept { return 1.0 / (2.0 * std::sin((2 * k + 1) * kPi / (2.0 * n))); }
} // namespace

// Old sections and warp values stay in memory; count = 0 and warped = false keep evaluate from
// using them.
void AnalogPrototype::clear() noexcept
{
    gain = 1.0;
    count = 0;
    warped = false;
}

void AnalogPrototype::add(const AnalogSection& s) noexcept
{
    // Once the array is full, further sections are dropped without notice.
    if (count < kMaxSections)
        sections[count++] = s;
}

void addBell(AnalogPrototype& p, double fc, double gainDb, double q) noexcept
{
    // At fc the section's gain is a * a, hence 40 rather than 20: +12 dB gives a = 1.995 and a
    // peak of 3.98. Negating gainDb yields the exact reciprocal curve.
    const double a = std::pow(10.0, gainDb / 40.0);
    p.add(section(fc, 1.0, a / q, 1.0, 1.0, 1.0 / (a * q), 1.0));
}

void addHighShelf(AnalogPrototype& p, double fc, double gainDb) noexcept
{
    // (m^2 s^2 + sqrt2 m s + 1) / (s^2/m^2 + sqrt2 s/m + 1), m^4 = G.
    const double m = std::pow(10.0, gainDb / 80.0);
    p.add(section(fc, 1.0, kSqrt2 * m, m * m, 1.0, kSqrt2 / m, 1.0 / (m * m)));
}

void addLowShelf(AnalogPrototype& p, double fc, double gainDb) noexcept
{
    // The negated high shelf is 1 at DC and 1/G above; multiplying by G makes that G at DC and 1
    // above.
    addHighShelf(p, fc, -gainDb);
    p.scale(std::pow(10.0, gainDb / 20.0));
}

void addSlopedShelf(AnalogPrototype& p, bool high, double fc, double gainDb, double q, int slope) noexcept
{
    // Order-n Butterworth low shelf with zeros at radius G^(1/2n) and poles at
    // G^(-1/2n); the high shelf is its reciprocal times G. The band's Q
    // sharpens the first pair, as in the digital sloped shelf.
    const int n = cutSlopeOrder(slope);
    const double g = std::pow(10.0, gainDb / 20.0);
    // Each first-order section has a DC gain of rz^2 and each second-order one rz^4, so order n
    // reaches rz^(2n) = g. For n = 3 that is rz^2 * rz^4.
    const double rz = std::pow(g, 1.0 / (2.0 * n));
    const double rp = 1.0 / rz;
    const double qExponent = clampSlope(slope) >= 1 ? 0.46875 : 0.47;
    auto put = [&](const AnalogSection& s) { p.add(high ? inverted(s) : s); };
    if (n % 2 == 1)
        put(section(fc, rz, 1.0, 0.0, rp, 1.0, 0.0));
    for (int k = 0; k < n / 2; ++k)
    {
        double qk = butterworthQ(k, n);
        // The exponent softens the effect of Q: q = 4 sharpens the pair about 1.9 times, and q = 1
        // keeps the Butterworth shape.
        if (k == 0)
            qk *= std::pow(q, qExponent);
        put(section(fc, rz * rz, rz / qk, 1.0, rp * rp, rp / qk, 1.0));
    }
    // The inverted sections run from 1/g at DC to 1 above; this lifts them to 1 and g.
    if (high)
        p.scale(g);
}

void addCut(AnalogPrototype& p, bool lowCut, double fc, double q, int slope) noexcept
{
    const int n = cutSlopeOrder(slope);
    if (n % 2 == 1)
        p.add(lowCut ? section(fc, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0) : section(fc, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0));
    for (int k = 0; k < n / 2; ++k)
    {
        // Only the first pole pair takes the band's Q; the others keep their Butterworth values. A
        // first-order cut has no pair, so q does not affect it.
        const double qc = std::min(kMaxCutSectionQ, (k == 0 ? q : 1.0) * butterworthQ(k, n));
        p.add(lowCut ? section(fc, 0.0, 0.0, 1.0, 1.0, 1.0 / qc, 1.0) : section(fc, 1.0, 0.0, 0.0, 1.0, 1.0 / qc, 1.0));
    }
}

void makeBandPrototype(AnalogPrototype& p, BandType type, double f0, double g, double q, int slope, double fs) noexcept
{
    p.clear();
    // Corners derived from f0, such as 8.17 * f0, can leave the design range even when f0 is
    // inside it.
    auto fc = [fs](double f) { return fclamp(f, fs); };
    switch (type)
    {
        case BELL:
            // A cut is the inverse of the boost with Q x 1.04, as the digital
            // design has it: every phase mode then shows and plays one curve.
            addBell(p, f0, g, (g < 0.0 ? 1.04 : 1.0) * q * kInvSqrt2);
            break;
        case LOW_SHELF:
        case HIGH_SHELF:
            addSlopedShelf(p, type == HIGH_SHELF, f0, g, q, slope);
            break;
        case LOW_CUT:
        case HIGH_CUT:
            addCut(p, type == LOW_CUT, f0, q, slope);
            break;
        case NOTCH:
            p.add(section(f0, 1.0, 0.0, 1.0, 1.0, 1.0 / q, 1.0));
            break;
        case ALLPASS:
            // Numerator and denominator are complex conjugates at every real frequency, so the
            // magnitude stays 1 and only the phase turns.
            p.add(section(f0, 1.0, -1.0 / q, 1.0, 1.0, 1.0 / q, 1.0));
            break;
        case TILT:
            // Each shelf is at half its decibels at f0, so the two cancel there: g = 6 gives -3 dB
            // below, 0 dB at f0 and +3 dB above.
            addLowShelf(p, f0, -0.5 * g);
            addHighShelf(p, f0, 0.5 * g);
            break;
        case SWORD:
            addBell(p, f0, g, qclamp(4.0 * q));
            addBell(p, f0, 0.35 * g, qclamp(0.5 * q));
            break;
        case FLAT_TOP:
        {
            // A band r octaves wide with Butterworth-shelf skirts at f0 * 2^(+-r/2).
            const double r = kSqrt2Rounded / q;
            // The constant is 2^0.25, so the width stops shrinking at half an octave without a
            // jump; the upper limit of six octaves gives s = 8.
            const double s = r < 0.5 ? 1.189207115002721 : std::pow(2.0, std::min(r, 6.0) / 2.0);
            addHighShelf(p, fc(f0 / s), g);
            addHighShelf(p, fc(f0 * s), -g);
            break;
        }
        case PASSIVE_LO:
        {
            const double boost = std::max(g, 0.0);
            addLowShelf(p, f0, boost);
            // The dip follows the boost up to 10 dB: g = 15 pairs a +15 dB shelf with a -10 dB
            // bell.
            addBell(p, fc(2.8 * f0), -std::min(boost, 10.0), 0.9);
            break;
        }
        case PASSIVE_HI_BOOST:
            addBell(p, f0, std::max(g, 0.0), std::clamp(q, 0.35, 2.5));
            break;
        case PASSIVE_HI_CUT:
            addHighShelf(p, f0, std::min(g, 0.0));
            break;
        case PUNCH_BELL:
            // Q grows with the amount of boost or cut: 9 dB doubles it before clamping.
            addBell(p, f0, g, qclamp(q * (std::fabs(g) / 9.0 + 1.0)));
            break;
        case PUNCH_LS:
            addLowShelf(p, f0, g);
            addBell(p, fc(1.35 * f0), -0.18 * g, 1.2);
            break;
        case PUNCH_HS:
            addHighShelf(p, f0, g);
            addBell(p, fc(0.75 * f0), -0.18 * g, 1.2);
            break;
        case BRIT_HP:
            p.add(section(f0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0));
            p.add(section(f0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0));
            break;
        case BRIT_LS:
            addLowShelf(p, fc(0.7 * f0), 0.5 * g);
            addLowShelf(p, fc(1.6 * f0), 0.5 * g);
            break;
        case BRIT_BELL:
            addBell(p, f0, g, qclamp(0.5 * q));
            break;
        case FLAT_TILT:
        {
            // Leaves the cleared prototype, which evaluates to exactly 1.
            if (std::fabs(g) < 1e-12)
                break;
            // Four shelves a little over an octave pair apart approximate a
            // straight line in log frequency through 0 dB at f0.
            static constexpr double kRatio[4] = { 0.07549739416018597, 0.3595218404127574, 1.6982690883448281,
                                                  8.165182885846837 };
            static constexpr double kShare[4] = { 0.45516273, 0.4496559, 0.45118178, 0.46203172 };
            for (int i = 0; i < 4; ++i)
                addHighShelf(p, fc(kRatio[i] * f0), kShare[i] * g);
            // The shares add up to 1.818, so the shelves alone would only raise the top. For g = 6
            // this offset places the ends near -5.9 and +5.0 dB.
            p.scale(std::pow(10.0, -0.9769494 * g / 20.0));
            break;
        }
        case BAND_PASS:
        {
            const double qb = qclamp(kInvSqrt2 * q);
            // The corner of 1.0 is a placeholder, because evaluate ignores invFc when warped is
            // set and uses one warped ratio for all sections.
            p.add(section(1.0, 0.0, 1.0 / qb, 0.0, 1.0, 1.0 / qb, 1.0));
            p.warped = true;
            p.warpSampleRate = fs;
            p.warpTanF0 = std::tan(kPi * f0 / fs);
            break;
        }
        default:
            break;
    }
}

void makeTiltPrototype(AnalogPrototype& p, double tiltDb) noexcept
{
    p.clear();
    addLowShelf(p, 650.0, -0.5 * tiltDb);
    addHighShelf(p, 650.0, 0.5 * tiltDb);
}
} // namespace dorvieq
