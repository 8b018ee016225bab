#include "design/CurveFit.h"

#include "base/Math.h"
#include "design/SkirtPower.h"

#include <algorithm>
#include <cmath>

namespace curvefit
{
namespace
{
constexpr double kTiny = 1e-300;
using dorvieq::kInvSqrt2;
} // namespace

BoostShape::BoostShape(dorvieq::BandType type, double centreHz, double gainDb, double quality, double stages) noexcept
    : centre(centreHz)
{
    const double g = std::pow(10.0, gainDb / 20.0);
    if (type != dorvieq::BELL)
    {
        // Second-order shelf with zeros at g4 and poles at 1/g4 of the corner
        // (g4 = G^(1/4)): 1 at DC, G above, sqrt(G) at the corner. The low
        // shelf is G times the high shelf of 1/G.
        kind = type == dorvieq::HIGH_SHELF ? highShelf : lowShelf;
        gain = kind == lowShelf ? g : 1.0;
        g4 = std::pow(kind == lowShelf ? 1.0 / g : g, 0.25);
        q = quality;
        return;
    }
    kind = bell;
    const double gb = gainDb / stages;
    g1 = std::pow(10.0, gb / 20.0);
    // Wider for larger gains, equal to q at 3 dB (the proportional-Q law).
    qe = quality * std::pow(10.0, (3.0 - gb) / 40.0);
    gr = std::pow(10.0, (gainDb - gb) / 20.0);
    const double n = stages - 1.0;
    stagesKind = stages == 1.0 ? 1 : (n == 1.0 ? 2 : 3);
    skirtExponent = 2.0 * n;
    skirtPower = skirtExponent == std::floor(skirtExponent) && skirtExponent > 0.0 ? (int) skirtExponent : 0;
}

double BoostShape::magnitudeAtRatio(double x) const noexcept
{
    if (kind != bell)
    {
        const double u = x * g4;
        const double v = x / g4;
        const double num = (1.0 - u * u) * (1.0 - u * u) + (u / q) * (u / q);
        const double den = (1.0 - v * v) * (1.0 - v * v) + (v / q) * (v / q);
        return gain * std::sqrt(num / std::max(kTiny, den));
    }
    const double c = (1.0 - x * x) * (1.0 - x * x);
    const double h1 = std::sqrt((c + g1 * x * x / (qe * qe)) / std::max(kTiny, c + x * x / (g1 * qe * qe)));
    if (stagesKind == 1)
        return h1;
    if (stagesKind == 2)
        return h1 * std::sqrt((c + gr * x * x / 0.5) / (c + x * x / (0.5 * gr)));

    // Skirt factor sqrt(gr (gr + v^2n) / (1 + gr v^2n)) of the log-symmetric
    // distance v from the centre; rewritten in v^-2n above v = 1 so that large
    // powers cannot overflow; exactly gr at the centre.
    const double xs = std::max(x, kTiny);
    const double v = std::fabs((xs - 1.0 / xs) * kInvSqrt2);
    if (v == 0.0)
        return h1 * gr;
    if (v > 1.0)
    {
        const double r = 1.0 / dorvieq::skirtPow(v, skirtPower, skirtExponent);
        return h1 * std::sqrt(gr * (gr * r + 1.0) / (gr + r));
    }
    const double p = dorvieq::skirtPow(v, skirtPower, skirtExponent);
    return h1 * std::sqrt(gr * (gr + p) / std::max(kTiny, 1.0 + gr * p));
}

double boostMagnitude(dorvieq::BandType type, double freqHz, double centreHz, double gainDb, double q,
                      double stages) noexcept
{
    return BoostShape(type, centreHz, gainDb, q, stages).magnitude(freqHz);
}
} // namespace curvefit
