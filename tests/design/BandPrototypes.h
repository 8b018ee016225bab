#pragma once
// The analog prototype of every band type and slope as a magnitude, written
// from the textbook transfer functions in DesignTestSupport.h (not from the
// designs' own prototype code): what a band's digital design stands for.
// The bilinear designs (notch, band-pass, the Brit HP's first-order section)
// stand for their prototype on the prewarped frequency axis.

#include "DesignTestSupport.h"

#include "base/Types.h"

#include <algorithm>

namespace dorvieq::test
{
// Filter orders by slope code, written out here rather than taken from the
// design code: cuts and shelves (orders), twice the sloped bell's order.
inline int cutOrderForTest(int slope)
{
    static const int orders[10] = { 2, 4, 8, 1, 3, 5, 6, 12, 16, 16 };
    return orders[std::min(std::max(slope, 0), 9)];
}
inline int bellSlopeOrderTwiceForTest(int slope)
{
    static const int twiceL[10] = { 2, 4, 8, 2, 3, 5, 6, 12, 16, 16 };
    return twiceL[std::min(std::max(slope, 0), 9)];
}

inline double protoFclamp(double f, double fs) { return std::min(std::max(f, 10.0), 0.49 * fs); }
inline double protoQclamp(double q) { return std::min(std::max(q, 0.025), 40.0); }

// Band edges and prototype roots of a sloped bell (slopes other than 12 and 6 dB/oct).
inline double slopedBellProto(double f, double f0, double g, double q, int slope, double fs)
{
    const double fb = f0 < 1.0 ? 1.0 : std::min(f0, 0.49 * fs);
    double fLo, fHi;
    bellEdges(fb, q, fLo, fHi);
    // The digital band transform is prewarped: its edges are exact on the
    // tangent scale, so the analog comparison is made there too.
    const auto warp = [fs](double x) { return std::tan(kPi * std::min(x, 0.499 * fs) / fs); };
    const double wf = warp(f), wLo = warp(std::max(fLo, 0.001)), wHi = warp(fHi);
    if (slope == DB18 || slope == DB30)
    {
        Complex z[3], p[3];
        oddBellPrototype(slope == DB30, g, z, p);
        // Below 0.1 dB the 0.1 dB shape scaled with the gain, in dB.
        if (std::fabs(g) < 0.1)
        {
            oddBellPrototype(slope == DB30, g < 0 ? -0.1 : 0.1, z, p);
            return std::pow(bandTransformProto(wf, wLo, wHi, z, p, 3), std::fabs(g) / 0.1);
        }
        return bandTransformProto(wf, wLo, wHi, z, p, 3);
    }
    const int N = bellSlopeOrderTwiceForTest(slope) / 2;
    return butterBellProto(wf, wLo, wHi, g, N);
}

// Magnitude of the analog prototype of band (type, slope, f0, g, q) at f.
inline double bandPrototype(BandType type, int slope, double f, double f0, double g, double q, double fs)
{
    const double fc = protoFclamp(f0, fs);
    const auto bell = [](double x, double c, double gain, double qq) { return bellProto(x, c, gain, protoQclamp(qq)); };
    const auto ls = [](double x, double c, double gain) { return butterShelf2Proto(x, c, gain, false); };
    const auto hs = [](double x, double c, double gain) { return butterShelf2Proto(x, c, gain, true); };
    const auto fcl = [fs](double x) { return protoFclamp(x, fs); };
    const int s = std::min(std::max(slope, 0), 9);
    switch (type)
    {
        case BELL:
            if (s == DB12 || s == DB6)
                return g >= 0 ? bellProto(f, f0, g, 0.7071067811865476 * q)
                              : 1.0 / bellProto(f, f0, -g, 1.04 * 0.7071067811865476 * q);
            return slopedBellProto(f, f0, g, q, s, fs);
        case LOW_SHELF:
        case HIGH_SHELF:
        {
            const bool high = type == HIGH_SHELF;
            if (s == DB12)
                return shelf2QProto(f, fc, g, protoQclamp(q), high);
            return butterShelfNProto(f, fc, g, high, cutOrderForTest(s), std::pow(protoQclamp(q), 0.46875));
        }
        case LOW_CUT:
        case HIGH_CUT:
            return butterCutProto(f, fc, type == LOW_CUT, cutOrderForTest(s), protoQclamp(q));
        case NOTCH:
        {
            const Complex x(0, std::tan(kPi * f / fs) / std::tan(kPi * f0 / fs));
            return std::abs((x * x + 1.0) / (x * x + x / q + 1.0));
        }
        case ALLPASS:
            return 1.0;
        case TILT:
            return ls(f, f0, -g / 2) * hs(f, f0, g / 2);
        case SWORD:
            return bell(f, fc, g, 4 * q) * bell(f, fc, 0.35 * g, 0.5 * q);
        case FLAT_TOP:
        {
            const double r = 1.41421356 / q;
            const double sc = r < 0.5 ? 1.189207115002721 : std::pow(2.0, std::min(r, 6.0) / 2);
            return hs(f, fcl(f0 / sc), g) * hs(f, fcl(f0 * sc), -g);
        }
        case PASSIVE_LO:
        {
            const double b = std::max(g, 0.0);
            return ls(f, fc, b) * bell(f, fcl(2.8 * f0), -std::min(b, 10.0), 0.9);
        }
        case PASSIVE_HI_BOOST:
            return bell(f, fc, std::max(g, 0.0), std::min(std::max(q, 0.35), 2.5));
        case PASSIVE_HI_CUT:
            return hs(f, fc, std::min(g, 0.0));
        case PUNCH_BELL:
            return bell(f, fc, g, q * (std::fabs(g) / 9 + 1));
        case PUNCH_LS:
            return ls(f, fc, g) * bell(f, fcl(1.35 * f0), -0.18 * g, 1.2);
        case PUNCH_HS:
            return hs(f, fc, g) * bell(f, fcl(0.75 * f0), -0.18 * g, 1.2);
        case BRIT_HP:
        {
            const double W = std::tan(kPi * fc / fs) / std::tan(kPi * f / fs); // the bilinear first-order section
            return butterCutProto(f, fc, true, 2, std::sqrt(2.0)) / std::sqrt(1 + W * W);
        }
        case BRIT_LS:
            return ls(f, fcl(0.7 * f0), g / 2) * ls(f, fcl(1.6 * f0), g / 2);
        case BRIT_BELL:
            return bell(f, fc, g, 0.5 * q);
        case FLAT_TILT:
        {
            if (std::fabs(g) < 1e-12)
                return 1.0;
            const double k[4] = { 0.07549739416018597, 0.3595218404127574, 1.6982690883448281, 8.165182885846837 };
            const double w[4] = { 0.45516273, 0.4496559, 0.45118178, 0.46203172 };
            double m = fromDb(-0.9769494 * g);
            for (int i = 0; i < 4; ++i)
                m *= hs(f, fcl(k[i] * f0), w[i] * g);
            return m;
        }
        case BAND_PASS:
        {
            const double qb = protoQclamp(0.7071067811865476 * q);
            const Complex x(0, std::tan(kPi * f / fs) / std::tan(kPi * fc / fs));
            return std::abs((x / qb) / (x * x + x / qb + 1.0));
        }
        default:
            return 1.0;
    }
}
} // namespace dorvieq::test
