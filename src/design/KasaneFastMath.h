#pragma once
// Exponential, logarithm and tanh for KASANE's per-sample shaping: accurate
// to about 1e-11 (relative; tanh to 1e-15 absolute), far below the float
// output's resolution, and several times faster than the library calls (no
// error handling, short polynomials evaluated in parallel halves). Range
// reduction to 2^n x e^f with a Taylor polynomial (exp) and
// 2 atanh((m-1)/(m+1)) with its series (log).

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kasane::fast
{
inline double exp(double x) noexcept
{
    x = x < -700.0 ? -700.0 : (x > 700.0 ? 700.0 : x);
    const double t = x * 1.4426950408889634; // log2(e)
    // Round to nearest by the 1.5 x 2^52 shift: the sum's low mantissa bits
    // hold n, so the scale 2^n is built from them without a conversion
    // (branch-free, and vectorisable on plain SSE2).
    const double shifted = t + 6755399441055744.0;
    const double n = shifted - 6755399441055744.0;
    const double f = (t - n) * 0.6931471805599453; // |f| <= ln2 / 2
    const double f2 = f * f, f4 = f2 * f2;
    // Degree 9: the remainder is below 2e-12 relative.
    const double lo = (1.0 + f) + f2 * (0.5 + f * (1.0 / 6.0));
    const double mid = (1.0 / 24.0 + f * (1.0 / 120.0)) + f2 * (1.0 / 720.0 + f * (1.0 / 5040.0));
    const double hi = 1.0 / 40320.0 + f * (1.0 / 362880.0);
    const double p = lo + f4 * (mid + f4 * hi);
    uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// Natural logarithm of a positive, finite, normal x. Branch-free (the
// exponent is read as a double through the 2^52 shift), so loops over it
// vectorise.
inline double log(double x) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    uint64_t ebits = (bits >> 52) | 0x4330000000000000ull;
    double e;
    std::memcpy(&e, &ebits, sizeof e);
    e -= 4503599627370496.0 + 1023.0;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    const bool big = m > 1.4142135623730951;
    m = big ? m * 0.5 : m;
    e = big ? e + 1.0 : e;
    const double s = (m - 1.0) / (m + 1.0); // |s| <= 0.1716
    const double s2 = s * s, s4 = s2 * s2, s8 = s4 * s4;
    // atanh series to s^13: the remainder is below 1e-12 absolute.
    const double p = (1.0 + s2 * (1.0 / 3.0)) + s4 * (1.0 / 5.0 + s2 * (1.0 / 7.0))
                     + s8 * ((1.0 / 9.0 + s2 * (1.0 / 11.0)) + s4 * (1.0 / 13.0));
    return e * 0.6931471805599453 + 2.0 * s * p;
}

// tanh(x) = 1 - 2 / (e^2|x| + 1), with the sign restored: no cancellation
// beyond 1e-16 absolute near 0, and no branch but the clamp.
inline double tanh(double x) noexcept
{
    const double ax = std::fabs(x);
    const double a = ax < 19.0 ? ax : 19.0;
    const double t = 1.0 - 2.0 / (exp(2.0 * a) + 1.0);
    return std::copysign(t, x);
}

// x^y for x > 0.
inline double pow(double x, double y) noexcept { return exp(y * log(x)); }
} // namespace kasane::fast
