#pragma once
// Shared helpers of the design tests: an independent evaluator of digital
// sections (deliberately not cascadeResponseAt, which is itself under test),
// analog prototype magnitudes written from the textbook transfer functions,
// and small table/measurement utilities.

#include "base/Biquad.h"

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace dorvieq::test
{
using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

inline double toDb(double mag) { return 20.0 * std::log10(mag); }
inline double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// |H(e^jw)| of sections evaluated term by term with polar unit-circle points.
inline double digitalMag(const Biquad* s, int n, double f, double fs)
{
    const double w = 2.0 * kPi * f / fs;
    const Complex z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    Complex h(1.0, 0.0);
    for (int i = 0; i < n; ++i)
        h *= (s[i].b0 + s[i].b1 * z1 + s[i].b2 * z2) / (1.0 + s[i].a1 * z1 + s[i].a2 * z2);
    return std::abs(h);
}
inline double digitalDb(const Biquad* s, int n, double f, double fs) { return toDb(digitalMag(s, n, f, fs)); }

// Poles strictly inside the unit circle (first-order sections included).
inline bool sectionStable(const Biquad& s)
{
    if (!(std::isfinite(s.a1) && std::isfinite(s.a2)))
        return false;
    const Complex d = std::sqrt(Complex(s.a1 * s.a1 - 4.0 * s.a2, 0.0));
    const Complex p1 = (-s.a1 + d) / 2.0, p2 = (-s.a1 - d) / 2.0;
    return std::abs(p1) < 1.0 && std::abs(p2) < 1.0;
}
inline bool sectionFinite(const Biquad& s)
{
    return std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.a1)
           && std::isfinite(s.a2);
}
inline bool sameCoefficients(const Biquad& x, const Biquad& y)
{
    return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
}

// ---- analog prototypes: magnitude at frequency f (Hz) -----------------------

// Bell (s^2 + s sqrt(G)/Q + 1) / (s^2 + s/(Q sqrt(G)) + 1), s = j f/f0.
inline double bellProto(double f, double f0, double gainDb, double Q)
{
    const double G = fromDb(gainDb);
    const Complex s(0.0, f / f0);
    return std::abs((s * s + s * std::sqrt(G) / Q + 1.0) / (s * s + s / (Q * std::sqrt(G)) + 1.0));
}

// Second-order Butterworth shelf, |H|^2 = (1 + g W^4)/(1 + W^4/g); high shelf
// goes 1 -> G, low shelf G -> 1.
inline double butterShelf2Proto(double f, double f0, double gainDb, bool high)
{
    const double G = fromDb(gainDb);
    const double g = high ? G : 1.0 / G;
    const double W4 = std::pow(f / f0, 4.0);
    const double m = std::sqrt((1.0 + g * W4) / (1.0 + W4 / g));
    return high ? m : G * m;
}

// Second-order shelf with Q: H(s) = A (A s^2 + (sqrt A/Qs) s + 1)/(s^2 + (sqrt A/Qs) s + A).
inline double shelf2QProto(double f, double f0, double gainDb, double qs, bool high)
{
    const double Qs = std::sqrt(std::pow(qs, 0.939509) / 2.0);
    const double G = fromDb(gainDb);
    const double A = high ? std::pow(10.0, gainDb / 40.0) : std::pow(10.0, -gainDb / 40.0);
    const Complex s(0.0, f / f0);
    const Complex h = A * (A * s * s + std::sqrt(A) / Qs * s + 1.0) / (s * s + std::sqrt(A) / Qs * s + A);
    return std::abs(h) * (high ? 1.0 : G);
}

// Order-n Butterworth shelf: zeros on radius G^(1/2n), poles on G^(-1/2n), the
// first pole pair's Q multiplied by qScale.
inline double butterShelfNProto(double f, double f0, double gainDb, bool high, int n, double qScale)
{
    const double G = fromDb(gainDb);
    const double rz = std::pow(G, 1.0 / (2.0 * n)), rp = 1.0 / rz;
    const Complex s(0.0, f / f0);
    Complex h(1.0, 0.0);
    if (n % 2)
        h *= (s + rz) / (s + rp);
    for (int m = 0; m < n / 2; ++m)
    {
        double Q = 1.0 / (2.0 * std::sin((2.0 * m + 1.0) * kPi / (2.0 * n)));
        if (m == 0)
            Q *= qScale;
        h *= (s * s + s * rz / Q + rz * rz) / (s * s + s * rp / Q + rp * rp);
    }
    const double lowMag = std::abs(h);
    return high ? G / lowMag : lowMag;
}

// Order-n Butterworth cut; the first pair's Q is qFirst / (2 sin theta_0),
// limited to 28.284271247461902.
inline double butterCutProto(double f, double fc, bool lowCut, int n, double qFirst)
{
    const double W = lowCut ? fc / f : f / fc; // the high-pass is the low-pass at 1/Omega
    double p = 1.0;
    if (n % 2)
        p /= (1.0 + W * W);
    for (int m = 0; m < n / 2; ++m)
    {
        double Q = (m == 0 ? qFirst : 1.0) / (2.0 * std::sin((2.0 * m + 1.0) * kPi / (2.0 * n)));
        Q = std::min(Q, 28.284271247461902);
        const double a = 1.0 - W * W, b = W / Q;
        p /= (a * a + b * b);
    }
    return std::sqrt(p);
}

// Analog band-pass transform of a low-frequency shelf prototype given by its
// roots: S = (s^2 + wl wh)/(s (wh - wl)).
inline double bandTransformProto(double f, double fLo, double fHi, const Complex* zeros, const Complex* poles, int n)
{
    const Complex s(0.0, f);
    const Complex S = (s * s + fLo * fHi) / (s * (fHi - fLo));
    Complex h(1.0, 0.0);
    for (int k = 0; k < n; ++k)
        h *= (S - zeros[k]) / (S - poles[k]);
    return std::abs(h);
}

// Band edges of a sloped bell for centre f and Q (prototype unit frequency).
inline void bellEdges(double f, double q, double& fLo, double& fHi)
{
    const double qb = std::max(0.025, 0.7071067811865476 * q);
    const double rho = 0.5 * (1.0 / qb + std::sqrt(1.0 / (qb * qb) + 4.0));
    fLo = f / rho;
    fHi = f * rho;
}

// Sloped Butterworth bell prototype of order N about [fLo, fHi].
inline double butterBellProto(double f, double fLo, double fHi, double gainDb, int N)
{
    const double G = fromDb(gainDb);
    Complex z[8], p[8];
    for (int k = 0; k < N; ++k)
    {
        const Complex e = std::polar(1.0, kPi * (2.0 * k + N + 1.0) / (2.0 * N));
        z[k] = std::pow(G, 1.0 / (2.0 * N)) * e;
        p[k] = std::pow(G, -1.0 / (2.0 * N)) * e;
    }
    return bandTransformProto(f, fLo, fHi, z, p, N);
}

// Prototype roots of the 18 (order3) and 30 (order5) dB/oct bells: a real root
// and two pairs, {key |dB|, c1, c2, c3, c4} rows interpolated geometrically.
inline void oddBellPrototype(bool order5, double gainDb, Complex* zeros, Complex* poles)
{
    static const double o3[11][5] = {
        { 0.1, 0.99011253, 0.93580015, 0.98598228, 1.00998621 }, { 1, 0.91461403, 0.9290002, 0.88608567, 1.09335739 },
        { 3, 0.81429664, 0.90670221, 0.7880709, 1.22805369 },    { 6, 0.71891784, 0.87969467, 0.73005994, 1.39097954 },
        { 9, 0.64614619, 0.85940376, 0.70090891, 1.54763737 },   { 12, 0.58490437, 0.84402557, 0.68260541, 1.7096812 },
        { 18, 0.48357994, 0.82425794, 0.6590776, 2.06791043 },   { 24, 0.40155239, 0.81565065, 0.64192522, 2.49033503 },
        { 30, 0.33372001, 0.81568639, 0.62627417, 2.99652395 },  { 36, 0.2772186, 0.82280474, 0.61044246, 3.60726155 },
        { 42, 0.23006815, 0.83598331, 0.59389957, 4.34653813 }
    };
    static const double o5[11][5] = {
        { 0.1, 0.99779583, 0.58077244, 1.00134416, 1.00220904 }, { 1, 0.97817493, 0.58080428, 1.01352172, 1.02231203 },
        { 3, 0.93592654, 0.58106107, 1.04107861, 1.06845993 },   { 6, 0.87585197, 0.5819221, 1.0835811, 1.14174545 },
        { 9, 0.81943433, 0.58333761, 1.12727094, 1.22035404 },   { 12, 0.76637226, 0.58527769, 1.1718703, 1.30484891 },
        { 18, 0.66928818, 0.59054558, 1.26248526, 1.49412469 },  { 24, 0.58286286, 0.59721061, 1.35248596, 1.71566945 },
        { 30, 0.50581573, 0.60452778, 1.43874778, 1.97700454 },  { 36, 0.43725285, 0.61157586, 1.51867661, 2.28700623 },
        { 42, 0.37656524, 0.61740885, 1.59103764, 2.65558235 }
    };
    const double(*t)[5] = order5 ? o5 : o3;
    const double m = std::min(std::max(std::fabs(gainDb), 0.1), 42.0);
    int i = 1;
    while (i < 10 && t[i][0] < m)
        ++i;
    const double u = (m - t[i - 1][0]) / (t[i][0] - t[i - 1][0]);
    double c[5];
    for (int k = 1; k <= 4; ++k)
        c[k] = t[i - 1][k] * std::pow(t[i][k] / t[i - 1][k], u);
    const Complex r = std::sqrt(Complex(c[2] * c[2] - 1.0, 0.0));
    Complex* z = gainDb >= 0 ? zeros : poles;
    Complex* p = gainDb >= 0 ? poles : zeros;
    z[0] = -c[3];
    z[1] = c[4] * (-c[2] + r);
    z[2] = c[4] * (-c[2] - r);
    p[0] = -c[3] * (c[4] / c[1]) * (c[4] / c[1]) / fromDb(m);
    p[1] = c[1] * (-c[2] + r);
    p[2] = c[1] * (-c[2] - r);
}

// Log-spaced frequencies from lo to hi inclusive.
inline std::vector<double> logSweep(double lo, double hi, int points)
{
    std::vector<double> v;
    for (int i = 0; i < points; ++i)
        v.push_back(lo * std::pow(hi / lo, i / double(points - 1)));
    return v;
}

// Largest |digital - prototype| in dB over a sweep, only where the prototype
// is above floorDb (deep stop bands and notch centres carry no shape).
inline double maxDeviationDb(const Biquad* s, int n, double fs, double lo, double hi,
                             const std::function<double(double)>& proto, double floorDb = -40.0)
{
    double worst = 0.0;
    for (double f : logSweep(lo, hi, 400))
    {
        const double p = toDb(proto(f));
        if (p < floorDb)
            continue;
        worst = std::max(worst, std::fabs(digitalDb(s, n, f, fs) - p));
    }
    return worst;
}
} // namespace dorvieq::test
