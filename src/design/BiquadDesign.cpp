// Single-section band designs and the band-type dispatch.
//
// The matched designs follow M. Vicanek, "Matched Second Order Digital
// Filters" (2016): poles by the matched z-transform (impulse invariance of the
// analog pole pair), numerator solved in the phi-domain so that the digital
// magnitude equals the analog one at DC, Nyquist and the design frequency.
// Notch, band-pass and all-pass are R. Bristow-Johnson's "Cookbook formulae
// for audio EQ biquad filter coefficients".

#include "design/BiquadDesign.h"

#include "design/CutDesign.h"
#include "design/SlopedDesign.h"

namespace dorvieq
{
namespace
{

// The bell's numerator for its poles (a1, a2): matched at DC, Nyquist and
// the design frequency.
void vicanekBellZeros(const PhiValues& p, double G, double a1, double a2, Biquad& out) noexcept
{
    const PhiCoeffs A = phiCoeffs(1.0, a1, a2);
    const double G2 = G * G;
    const double R1 = A.at(p) * G2;
    const double R2 = (A.C1 - A.C0 + 4.0 * (p.phi0 - p.phi1) * A.C2) * G2;
    const double N0 = A.C0;
    const double N2 = (R1 - R2 * p.phi1 - N0) / (4.0 * p.phi1 * p.phi1);
    const double N1 = R2 + N0 + 4.0 * (p.phi1 - p.phi0) * N2;
    const QuadCoeffs b = factor(N0, N1, N2);
    out.setCoefficients(b.c0, b.c1, b.c2, a1, a2);
}

void vicanekBell(double w0, const PhiValues& p, double G, double q, Biquad& out) noexcept
{
    double a1 = 0.0, a2 = 0.0;
    matchedPolePair(1.0 / (2.0 * q * std::sqrt(G)), w0, a1, a2);
    vicanekBellZeros(p, G, a1, a2, out);
}

// A cut is the exact inverse of a slightly narrower boost, so that boost and
// cut at the same settings look like mirror images.
void invertSection(const Biquad& boost, Biquad& out) noexcept
{
    const double inv = 1.0 / boost.b0;
    out.setCoefficients(inv, boost.a1 * inv, boost.a2 * inv, boost.b1 * inv, boost.b2 * inv);
}

// Second-order Butterworth shelf matched at DC, Nyquist and two frequencies
// whose positions (fractions t1, t2 of Nyquist) were fitted for a small
// overall error across the audio band.
void vicanekShelf(bool high, double freqHz, double G, double sampleRate, Biquad& out) noexcept
{
    // A low shelf is designed as a high shelf of gain 1/G and multiplied by G at the end: for G =
    // 2, levels 1 and 0.5 become 2 and 1.
    double gamma = high ? G : 1.0 / G;
    // At gamma = 1 all targets equal 1, so E and C vanish and D would be 0/0. The nudge costs less
    // than 0.0001 dB.
    if (std::fabs(1.0 - gamma) < 1e-6)
        gamma = 1.00001;
    const double x = 2.0 * freqHz / sampleRate;
    const double x2 = x * x, x4 = x2 * x2;
    // P0, P1 and P2 are the squared magnitudes of the analog Butterworth shelf at Nyquist, t1 and
    // t2, the points the digital shelf has to hit.
    const double P0 = (x4 + gamma) / (x4 + 1.0 / gamma);
    const double t1 = x / std::sqrt(1.543 * x2 + 0.16);
    const double t2 = x / std::sqrt(3.806 * x2 + 0.947);
    const double t14 = t1 * t1 * t1 * t1, t24 = t2 * t2 * t2 * t2;
    const double P1 = (gamma * t14 + x4) / (t14 / gamma + x4);
    const double P2 = (gamma * t24 + x4) / (t24 / gamma + x4);
    // pa and pb are phi1, the squared sine of half the digital frequency, at t1 and t2.
    const double sa = std::sin(0.5 * kPi * t1), sb = std::sin(0.5 * kPi * t2);
    const double pa = sa * sa, pb = sb * sb;
    const double E = (P0 - P1) * pa * pa;
    const double C = (1.0 - pb) * (P2 - 1.0);
    const double D = ((1.0 - pa) * (P1 - 1.0) * (P0 - P2) * pb * pb - C * E)
                     / (C * pb * E - pa * pb * pb * (P0 - P2) * (P1 - 1.0) * (1.0 - pa));
    const double B1 = (P1 - 1.0) * (1.0 - pa) * (1.0 + pa * D) / E;
    const double A1 = P0 * B1;
    const double A2 = (D - A1) / 4.0;
    const double B2 = (D - B1) / 4.0;
    // Both polynomials start from 1.0, which sets the DC gain to 1, and A1 = P0 B1 sets the
    // Nyquist gain.
    const QuadCoeffs n = factor(1.0, A1, A2);
    const QuadCoeffs d = factor(1.0, B1, B2);
    const double inv = d.c0 != 0.0 ? 1.0 / d.c0 : 0.0;
    const double scale = high ? inv : inv * G;
    out.setCoefficients(n.c0 * scale, n.c1 * scale, n.c2 * scale, d.c1 * inv, d.c2 * inv);
}

// One section of the composite types: frequency and Q clamped, then matched.
void section(Biquad* out, int i, BandType t, double f, double g, double q, double fs) noexcept
{
    // Clamped here because callers pass derived values, such as 2.8 times the band frequency, that
    // can leave the usable range.
    vicanekBiquad(t, fclamp(f, fs), g, qclamp(q), fs, out[i]);
}

int flatTilt(Biquad* out, double f, double g, double fs) noexcept
{
    if (std::fabs(g) < 1e-12)
    {
        out[0].setIdentity();
        return 1;
    }
    // Four shelves a little over two octaves apart approximate a constant
    // slope in dB per octave between them; the offset keeps the tilt centred
    // on the band frequency.
    static constexpr double ks[4] = { 0.07549739416018597, 0.3595218404127574, 1.6982690883448281, 8.165182885846837 };
    // These tables and the trim below equal those of FLAT_TILT in makeBandPrototype; change them
    // together or the digital and analog curves drift apart.
    static constexpr double gs[4] = { 0.45516273, 0.4496559, 0.45118178, 0.46203172 };
    for (int i = 0; i < 4; ++i)
        vicanekBiquad(HIGH_SHELF, fclamp(ks[i] * f, fs), gs[i] * g, kButterworthQ, fs, out[i]);
    const double trim = dbToGain(-0.9769494 * g);
    // Scaling the numerator of one section trims the whole cascade; the feedback coefficients must
    // stay as they are.
    out[0].b0 *= trim;
    out[0].b1 *= trim;
    out[0].b2 *= trim;
    return 4;
}
} // namespace

// Handles only the five types in the switch and yields an identity section for others. Nothing is
// clamped here, so the caller must supply a usable frequency and Q. The shelves ignore q, and the
// cuts ignore gainDb.
void vicanekBiquad(BandType type, double freqHz, double gainDb, double q, double sampleRate, Biquad& out) noexcept
{
    const double w0 = 2.0 * kPi * freqHz / sampleRate;
    const PhiValues p = phiAtOmega(w0);
    switch (type)
    {
        case BELL:
            vicanekBell(w0, p, dbToGain(gainDb), q, out);
            return;
        case LOW_CUT:
        {
            double a1 = 0.0, a2 = 0.0;
            matchedPolePair(1.0 / (2.0 * q), w0, a1, a2);
            const double v = phiCoeffs(1.0, a1, a2).at(p);
            // The numerator is a double zero at DC with magnitude 4 b0 phi1. Dividing by that and
            // multiplying by the denominator's magnitude makes the gain at the corner equal q, as
            // in the analog filter.
            const double b0 = q * std::sqrt(v > 0.0 ? v : 0.0) / (4.0 * p.phi1);
            out.setCoefficients(b0, -2.0 * b0, b0, a1, a2);
            return;
        }
        case HIGH_CUT:
        {
            double a1 = 0.0, a2 = 0.0;
            matchedPolePair(1.0 / (2.0 * q), w0, a1, a2);
            const PhiCoeffs A = phiCoeffs(1.0, a1, a2);
            // The squared numerator gain at Nyquist that puts the corner at gain q while DC stays
            // at 1. It can come out negative, hence the floor at zero before the root.
            const double N1 = (A.at(p) * q * q - A.C0 * p.phi0) / p.phi1;
            const double rA0 = std::sqrt(A.C0);
            const double b0 = 0.5 * (std::sqrt(N1 > 0.0 ? N1 : 0.0) + rA0);
            out.setCoefficients(b0, rA0 - b0, 0.0, a1, a2);
            return;
        }
        case LOW_SHELF:
        case HIGH_SHELF:
            vicanekShelf(type == HIGH_SHELF, freqHz, dbToGain(gainDb), sampleRate, out);
            return;
        default:
            out.setIdentity();
            return;
    }
}

int makeBandCoeffs(Biquad* out, double freqHz, double gainDb, double q, BandType type, int slope,
                   double sampleRate) noexcept
{
    const double f = freqHz, g = gainDb, fs = sampleRate;
    switch (type)
    {
        case TILT:
            vicanekBiquad(LOW_SHELF, f, -0.5 * g, q, fs, out[0]);
            vicanekBiquad(HIGH_SHELF, f, 0.5 * g, q, fs, out[1]);
            return 2;
        case BAND_PASS:
        {
            const double qb = qclamp(kInvSqrt2 * q);
            const double w = 2.0 * kPi * fclamp(f, fs) / fs;
            const double alpha = std::sin(w) / (2.0 * qb);
            const double n = 1.0 / (1.0 + alpha);
            out[0].setCoefficients(alpha * n, 0.0, -alpha * n, -2.0 * std::cos(w) * n, (1.0 - alpha) * n);
            return 1;
        }
        case FLAT_TILT:
            return flatTilt(out, f, g, fs);
        case LOW_CUT:
        case HIGH_CUT:
            return makeMatchedCutCoeffs(out, f, q, type, slope, fs);
        case NOTCH:
        {
            // Deliberately unclamped: a notch may sit anywhere below Nyquist.
            const double w = 2.0 * kPi * f / fs;
            const double alpha = std::sin(w) / (2.0 * q);
            const double n = 1.0 / (1.0 + alpha);
            const double c = -2.0 * std::cos(w) * n;
            out[0].setCoefficients(n, c, n, c, (1.0 - alpha) * n);
            return 1;
        }
        case BELL:
        {
            if (!(slope <= 0 || slope == DB6))
                return makeSlopedBellCoeffs(out, f, g, q, slope, fs);
            if (g >= 0.0)
            {
                vicanekBiquad(BELL, f, g, kInvSqrt2 * q, fs, out[0]);
                return 1;
            }
            Biquad boost;
            vicanekBiquad(BELL, f, -g, 1.04 * kInvSqrt2 * q, fs, boost);
            invertSection(boost, out[0]);
            return 1;
        }
        case LOW_SHELF:
        case HIGH_SHELF:
            return makeMatchedSlopedShelfCoeffs(out, f, g, q, type, slope, fs);
        case SWORD:
            section(out, 0, BELL, f, g, 4.0 * q, fs);
            section(out, 1, BELL, f, 0.35 * g, 0.5 * q, fs);
            return 2;
        case FLAT_TOP:
        {
            const double r = kSqrt2Rounded / q;
            const double s = r < 0.5 ? 1.189207115002721 : std::pow(2.0, (r < 6.0 ? r : 6.0) / 2.0);
            section(out, 0, HIGH_SHELF, f / s, g, kButterworthQ, fs);
            section(out, 1, HIGH_SHELF, f * s, -g, kButterworthQ, fs);
            return 2;
        }
        case ALLPASS:
        {
            const double w = 2.0 * kPi * fclamp(f, fs) / fs;
            const double alpha = std::sin(w) / (2.0 * (q > 0.025 ? q : 0.025));
            const double n = 1.0 / (1.0 + alpha);
            const double c = -2.0 * std::cos(w) * n;
            const double e = (1.0 - alpha) * n;
            out[0].setCoefficients(e, c, 1.0, c, e);
            return 1;
        }
        case PASSIVE_LO:
        {
            const double boost = g > 0.0 ? g : 0.0;
            section(out, 0, LOW_SHELF, f, boost, kButterworthQ, fs);
            section(out, 1, BELL, 2.8 * f, -(boost < 10.0 ? boost : 10.0), 0.9, fs);
            return 2;
        }
        case PASSIVE_HI_BOOST:
            section(out, 0, BELL, f, g > 0.0 ? g : 0.0, q < 0.35 ? 0.35 : (q > 2.5 ? 2.5 : q), fs);
            return 1;
        case PASSIVE_HI_CUT:
            section(out, 0, HIGH_SHELF, f, g < 0.0 ? g : 0.0, q, fs);
            return 1;
        case PUNCH_BELL:
            section(out, 0, BELL, f, g, q * (std::fabs(g) / 9.0 + 1.0), fs);
            return 1;
        case PUNCH_LS:
            section(out, 0, LOW_SHELF, f, g, q, fs);
            section(out, 1, BELL, 1.35 * f, -0.18 * g, 1.2, fs);
            return 2;
        case PUNCH_HS:
            section(out, 0, HIGH_SHELF, f, g, q, fs);
            section(out, 1, BELL, 0.75 * f, -0.18 * g, 1.2, fs);
            return 2;
        case BRIT_HP:
        {
            section(out, 0, LOW_CUT, f, 0.0, 1.0, fs);
            // Bilinear first-order high-pass: with the Q = 1 pair above, 18 dB/oct.
            const double K = std::tan(kPi * fclamp(f, fs) / fs);
            const double n = 1.0 / (1.0 + K);
            out[1].setCoefficients(n, -n, 0.0, (K - 1.0) / (K + 1.0), 0.0);
            return 2;
        }
        case BRIT_LS:
            section(out, 0, LOW_SHELF, 0.7 * f, 0.5 * g, q, fs);
            section(out, 1, LOW_SHELF, 1.6 * f, 0.5 * g, q, fs);
            return 2;
        case BRIT_BELL:
            section(out, 0, BELL, f, g, 0.5 * q, fs);
            return 1;
        default:
            return 0;
    }
}
void makePlainBellCoeffs(const PlainBell* bells, int count, Biquad* out) noexcept
{
    // The designs' long chains of square roots and divisions, and the
    // transcendental calls, are independent from bell to bell: done a stage
    // at a time across all bells, the processor overlaps them. Each bell's
    // arithmetic is makeBandCoeffs's, in its order.
    constexpr int kPiece = 32;
    struct Poles
    {
        PhiValues p;
        double G, a1, a2;
    };
    Poles poles[kPiece];
    for (int first = 0; first < count; first += kPiece)
    {
        const int m = count - first < kPiece ? count - first : kPiece;
        for (int k = 0; k < m; ++k)
        {
            const PlainBell& b = bells[first + k];
            const bool boost = b.gainDb >= 0.0;
            const double q = boost ? kInvSqrt2 * b.q : 1.04 * kInvSqrt2 * b.q;
            const double w0 = 2.0 * kPi * b.freqHz / b.sampleRate;
            Poles& z = poles[k];
            z.p = b.phi;
            z.G = dbToGain(boost ? b.gainDb : -b.gainDb);
            z.a1 = z.a2 = 0.0;
            matchedPolePair(1.0 / (2.0 * q * std::sqrt(z.G)), w0, z.a1, z.a2);
        }
        for (int k = 0; k < m; ++k)
        {
            const Poles& z = poles[k];
            Biquad& o = out[first + k];
            if (bells[first + k].gainDb >= 0.0)
                vicanekBellZeros(z.p, z.G, z.a1, z.a2, o);
            else
            {
                Biquad boost;
                vicanekBellZeros(z.p, z.G, z.a1, z.a2, boost);
                invertSection(boost, o);
            }
        }
    }
}
} // namespace dorvieq
