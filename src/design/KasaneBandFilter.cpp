/*
 * Computes biquad coefficients for a bell or shelf boost in H - 1 form and evaluates the resulting
 * boost curve in dB. designForSettings limits a band's settings and passes them to
 * designBandFilter; its coefficients then go to bandFilterMagnitudeDb, which needs the same rate
 * to give the right curve. Nothing is kept between calls.
 */
#include "design/KasaneBandFilter.h"

#include <algorithm>
#include <cmath>

namespace kasane
{
MinusOneCoeffs designBandFilter(int group, double freqHz, double driveDb, double q, double rate) noexcept
{
    MinusOneCoeffs m;
    if (group < 0 || !(rate > 0.0) || !std::isfinite(rate))
        return m;
    const double f = freqHz < 10.0 ? 10.0 : std::min(freqHz, 0.47 * rate);
    // A is the square root of the linear boost: 12 dB gives A near 2, and the bell's centre gain
    // reaches A * A, near 4.
    const double A = std::pow(10.0, driveDb / 40.0);
    const double w0 = 2.0 * M_PI * f / rate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * std::max(q, 0.05));
    double b0, b1, b2, a0, a1, a2;
    if (group == BELL_GROUP)
    {
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cw;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha / A;
    }
    else
    {
        const double sA = 2.0 * std::sqrt(A) * alpha;
        const double s = group == LOW_GROUP ? 1.0 : -1.0; // the high shelf mirrors the cosine terms
        b0 = A * ((A + 1.0) - s * (A - 1.0) * cw + sA);
        b1 = s * 2.0 * A * ((A - 1.0) - s * (A + 1.0) * cw);
        b2 = A * ((A + 1.0) - s * (A - 1.0) * cw - sA);
        a0 = (A + 1.0) + s * (A - 1.0) * cw + sA;
        a1 = -s * 2.0 * ((A - 1.0) + s * (A + 1.0) * cw);
        a2 = (A + 1.0) + s * (A - 1.0) * cw - sA;
    }
    // H and 1 share the denominator a, so H - 1 has the numerator b - a. At drive 0, A is 1 and b
    // equals a, so c0 to c2 are 0 while a1 and a2 keep their values.
    m.c0 = b0 / a0 - 1.0;
    m.c1 = (b1 - a1) / a0;
    m.c2 = (b2 - a2) / a0;
    m.a1 = a1 / a0;
    m.a2 = a2 / a0;
    // A NaN frequency, drive or Q slips through the limits above and is caught here.
    if (!(std::isfinite(m.c0) && std::isfinite(m.c1) && std::isfinite(m.c2) && std::isfinite(m.a1)
          && std::isfinite(m.a2)))
        m = {};
    return m;
}

double limitDrive(double driveDb) noexcept { return driveDb < 0.0 ? 0.0 : std::min(driveDb, 12.0); }
double limitQ(double q) noexcept { return std::clamp(q, 0.1, 10.0); }

MinusOneCoeffs designForSettings(int type, double freqHz, double driveDb, double q, double rate) noexcept
{
    return designBandFilter(groupOf(type), std::max(freqHz, 20.0), limitDrive(driveDb), limitQ(q), rate);
}

double bandFilterMagnitudeDb(const MinusOneCoeffs& c, double evalHz, double rate) noexcept
{
    const double w = 2.0 * M_PI * std::min(evalHz, 0.499 * rate) / rate;
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    // 1 + N/D = (D + N)/D with D = 1 + a1 z^-1 + a2 z^-2 and N the minus-one numerator.
    const double dr = 1.0 + c.a1 * c1 + c.a2 * c2, di = -(c.a1 * s1 + c.a2 * s2);
    const double nr = dr + c.c0 + c.c1 * c1 + c.c2 * c2, ni = di - (c.c1 * s1 + c.c2 * s2);
    // The floors keep the logarithm and the division finite when either polynomial vanishes.
    return 10.0 * std::log10(std::max(nr * nr + ni * ni, 1e-30) / std::max(dr * dr + di * di, 1e-30));
}
} // namespace kasane
