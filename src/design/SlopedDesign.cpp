// Sloped bells (shelf prototype moved to the band) and the entry point of the
// shelf designs.
//
// The bell uses the classic low-pass to band-pass substitution in the digital
// domain (A. G. Constantinides, "Spectral transformations for digital
// filters", 1970) applied to the bilinear image of an analog low-frequency
// shelf; the band edges are prewarped, so the digital bell has exactly half
// its gain in dB at them. The Butterworth shelf prototype places zeros and
// poles on circles of radius G^(+-1/2N) (S. J. Orfanidis, "High-order digital
// parametric equalizer design", JAES 2005).

#include "design/SlopedDesign.h"

#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"
#include "design/ShelfDesign.h"

#include <algorithm>
#include <complex>

namespace dorvieq
{
namespace
{
using Complex = std::complex<double>;

// Odd-order bell prototypes fitted per gain (key = |gain| dB): a real root and
// two second-order pairs given as {key, c1, c2, c3, c4}; see fitOddPrototype.
constexpr double order3[11][5] = {
    { 0.1, 0.99011253, 0.93580015, 0.98598228, 1.00998621 }, { 1, 0.91461403, 0.9290002, 0.88608567, 1.09335739 },
    { 3, 0.81429664, 0.90670221, 0.7880709, 1.22805369 },    { 6, 0.71891784, 0.87969467, 0.73005994, 1.39097954 },
    { 9, 0.64614619, 0.85940376, 0.70090891, 1.54763737 },   { 12, 0.58490437, 0.84402557, 0.68260541, 1.7096812 },
    { 18, 0.48357994, 0.82425794, 0.6590776, 2.06791043 },   { 24, 0.40155239, 0.81565065, 0.64192522, 2.49033503 },
    { 30, 0.33372001, 0.81568639, 0.62627417, 2.99652395 },  { 36, 0.2772186, 0.82280474, 0.61044246, 3.60726155 },
    { 42, 0.23006815, 0.83598331, 0.59389957, 4.34653813 },
};
constexpr double order5[11][5] = {
    { 0.1, 0.99779583, 0.58077244, 1.00134416, 1.00220904 }, { 1, 0.97817493, 0.58080428, 1.01352172, 1.02231203 },
    { 3, 0.93592654, 0.58106107, 1.04107861, 1.06845993 },   { 6, 0.87585197, 0.5819221, 1.0835811, 1.14174545 },
    { 9, 0.81943433, 0.58333761, 1.12727094, 1.22035404 },   { 12, 0.76637226, 0.58527769, 1.1718703, 1.30484891 },
    { 18, 0.66928818, 0.59054558, 1.26248526, 1.49412469 },  { 24, 0.58286286, 0.59721061, 1.35248596, 1.71566945 },
    { 30, 0.50581573, 0.60452778, 1.43874778, 1.97700454 },  { 36, 0.43725285, 0.61157586, 1.51867661, 2.28700623 },
    { 42, 0.37656524, 0.61740885, 1.59103764, 2.65558235 },
};

// Three-root prototype of the 18 and 30 dB/oct bells, interpolated
// geometrically between the table rows around |gain|.
void fitOddPrototype(const double (&table)[11][5], double g, Complex* zeros, Complex* poles) noexcept
{
    const double magnitude = std::min(std::fabs(g), 42.0);
    const double m = std::max(magnitude, 0.1);
    int i = 10;
    for (int r = 1; r <= 10; ++r)
        if (table[r][0] >= m)
        {
            i = r;
            break;
        }
    const double t = (m - table[i - 1][0]) / (table[i][0] - table[i - 1][0]);
    double c[5];
    for (int k = 1; k <= 4; ++k)
        c[k] = std::exp(std::log(table[i - 1][k]) + t * std::log(table[i][k] / table[i - 1][k]));
    // Below the first row the root radii move towards 1 in proportion to the
    // gain (their logarithms are linear in the gain near 0 dB, as the first
    // rows show), so the bell keeps its shape, fades out with the gain and is
    // designed at exactly its gain instead of at 0.1 dB.
    if (magnitude < 0.1)
    {
        const double u = magnitude / 0.1;
        c[1] = std::pow(c[1], u);
        c[3] = std::pow(c[3], u);
        c[4] = std::pow(c[4], u);
    }
    const double Ga = dbToGain(magnitude);
    const Complex root = std::sqrt(Complex(c[2] * c[2] - 1.0, 0.0));
    const Complex unitPlus = -c[2] + root, unitMinus = -c[2] - root;
    Complex* z = g >= 0.0 ? zeros : poles;
    Complex* p = g >= 0.0 ? poles : zeros;
    z[0] = Complex(-c[3], 0.0);
    z[1] = c[4] * unitPlus;
    z[2] = c[4] * unitMinus;
    // The real pole is placed so that the prototype's DC gain is exactly Ga.
    p[0] = Complex(-c[3] * (c[4] / c[1]) * (c[4] / c[1]) / Ga, 0.0);
    p[1] = c[1] * unitPlus;
    p[2] = c[1] * unitMinus;
}

// Principal square root (branch cut on the negative real axis, the sign of a
// zero imaginary part respected as in C99 csqrt) without the library's
// overflow-safe hypot: the arguments here are of order one.
Complex principalSqrt(const Complex& z) noexcept
{
    const double x = z.real(), y = z.imag();
    const double m = std::sqrt(x * x + y * y);
    if (m == 0.0)
        return { 0.0, y };
    if (x >= 0.0)
    {
        const double t = std::sqrt(0.5 * (m + x));
        return { t, y / (2.0 * t) };
    }
    const double t = std::sqrt(0.5 * (m - x));
    return { std::fabs(y) / (2.0 * t), std::copysign(t, y) };
}

bool isReal(const Complex& z) noexcept { return std::fabs(z.imag()) <= 1e-12 * std::fabs(z.real()); }

// Conjugate pairing: each unused root with the unused later root nearest to
// its conjugate, searched among roots of the same kind (real with real,
// complex with complex). Near DC or Nyquist the two real images of a real
// prototype root can lie farther apart than a complex root lies from them; an
// unrestricted nearest-conjugate search would then pair a real root with a
// complex one and the real parts taken below would no longer describe the
// cascade. Falls back to any unused root when none of the same kind is left.
// Returns the number of pairs (sum, product).
int pairRoots(const Complex* roots, int count, Complex* sums, Complex* products) noexcept
{
    bool used[16] = {}, real[16];
    for (int k = 0; k < count; ++k)
        real[k] = isReal(roots[k]);
    int pairs = 0;
    for (int l = 0; l < count; ++l)
    {
        if (used[l])
            continue;
        const Complex target = std::conj(roots[l]);
        int best = -1, bestAny = -1;
        double bestDist = 0.0, bestAnyDist = 0.0;
        for (int m = l + 1; m < count; ++m)
        {
            if (used[m])
                continue;
            const double d = std::norm(roots[m] - target); // same order as the distance, no hypot
            if (bestAny < 0 || d < bestAnyDist)
            {
                bestAny = m;
                bestAnyDist = d;
            }
            if (real[m] == real[l] && (best < 0 || d < bestDist))
            {
                best = m;
                bestDist = d;
            }
        }
        if (best < 0)
            best = bestAny;
        if (best < 0)
            break;
        used[l] = used[best] = true;
        sums[pairs] = roots[l] + roots[best];
        products[pairs] = roots[l] * roots[best];
        ++pairs;
    }
    return pairs;
}
} // namespace

int makeSlopedBellCoeffs(Biquad* out, double freqHz, double gainDb, double q, int slope, double sampleRate) noexcept
{
    const int s = clampSlope(slope);
    const int N = (s == DB18 || s == DB30) ? 3 : bellSlopeOrderTwice(s) / 2;
    const double fs = sampleRate, g = gainDb;
    if (std::fabs(g) < 1e-10)
    {
        for (int i = 0; i < N; ++i)
            out[i].setIdentity();
        return N;
    }

    Complex zeros[8], poles[8];
    if (s == DB18 || s == DB30)
        fitOddPrototype(s == DB18 ? order3 : order5, g, zeros, poles);
    else
    {
        const double G = dbToGain(g);
        const double rz = std::pow(G, 1.0 / (2.0 * N)), rp = 1.0 / rz;
        for (int k = 0; k < N; ++k)
        {
            const Complex e = std::polar(1.0, kPi * (2.0 * k + N + 1.0) / (2.0 * N));
            zeros[k] = rz * e;
            poles[k] = rp * e;
        }
    }

    // Band edges: the prototype's unit frequency maps to them.
    const double qb = std::max(0.025, kInvSqrt2 * q);
    const double fb = freqHz < 1.0 ? 1.0 : std::min(freqHz, 0.49 * fs);
    const double rho = 0.5 * (1.0 / qb + std::sqrt(1.0 / (qb * qb) + 4.0));
    double fLo = fb / rho;
    fLo = fLo < 0.001 ? 0.001 : std::min(fLo, 0.499 * fs);
    double fHi = fb * rho;
    fHi = fHi < fLo + 0.001 ? fLo + 0.001 : std::min(fHi, 0.499 * fs);
    const double wLo = 2.0 * kPi * fLo / fs, wHi = 2.0 * kPi * fHi / fs;
    const double W0 = 2.0 * std::atan(std::sqrt(std::max(1e-20, std::tan(0.5 * wLo) * std::tan(0.5 * wHi))));
    const double T = std::tan(0.5 * (wHi - wLo));
    const double c = std::cos(W0);

    // Each prototype root r gives the two roots of (1 - rT) z^2 - 2c z + (1 + rT).
    Complex dz[16], dp[16];
    const auto transform = [c, T](const Complex* roots, int n, Complex* dst) noexcept
    {
        for (int k = 0; k < n; ++k)
        {
            const Complex rT = roots[k] * T;
            const Complex root = principalSqrt(c * c - 1.0 + rT * rT);
            const Complex inv = 1.0 / (1.0 - rT);
            dst[2 * k] = (c + root) * inv;
            dst[2 * k + 1] = (c - root) * inv;
        }
    };
    transform(zeros, N, dz);
    transform(poles, N, dp);

    Complex zs[8], zp[8], ps[8], pp[8];
    const int nz = pairRoots(dz, 2 * N, zs, zp);
    const int np = pairRoots(dp, 2 * N, ps, pp);
    for (int i = 0; i < N; ++i)
    {
        if (i < nz && i < np)
            out[i].setCoefficients(1.0, -zs[i].real(), zp[i].real(), -ps[i].real(), pp[i].real());
        else
            out[i].setIdentity();
    }

    const double h = cascadeResponseAt(out, N, 0.0, fs).real();
    if (std::fabs(h) > 1e-20)
    {
        const double inv = 1.0 / h;
        out[0].b0 *= inv;
        out[0].b1 *= inv;
        out[0].b2 *= inv;
    }
    return N;
}

int makeMatchedSlopedShelfCoeffs(Biquad* out, double freqHz, double gainDb, double q, BandType type, int slope,
                                 double sampleRate) noexcept
{
    const double fc = fclamp(freqHz, sampleRate);
    const double qs = qclamp(q);
    const bool high = type == HIGH_SHELF;
    if (std::fabs(gainDb) < 1e-12)
    {
        out[0].setIdentity();
        return 1;
    }
    if (slope <= 0)
    {
        makeMatchedShelf12(out[0], fc, gainDb, qs, high, sampleRate);
        return 1;
    }
    const double w = 2.0 * kPi * fc / sampleRate;
    return makeMatchedShelfSectionsOrderN(out, w, gainDb, qs, high, cutSlopeOrder(slope), 0.46875);
}
} // namespace dorvieq
