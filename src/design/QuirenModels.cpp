/*
 * Splits each band between a cut part and a boost part as exponents, and computes the real
 * magnitude curves used for shelves, bells and cuts. The constructor turns a band's settings into
 * a kind plus precomputed constants, and evaluate() then only branches on that kind. Its caller
 * must pass a frequency together with the tangent for that same frequency and the constructor's
 * sample rate, because some kinds read one and some the other.
 */
#include "design/QuirenModels.h"
#include "design/SkirtPower.h"

#include "design/BiquadDesign.h"
#include "design/CurveFit.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kTiny = 1e-300;

double smoothstep(double t) noexcept
{
    t = clamp01(t);
    return t * t * (3.0 - 2.0 * t);
}

// |L|^2 of the second-order low-pass with damping 1/q at ratio x.
double lowpass2Squared(double x, double q) noexcept
{
    const double a = 1.0 - x * x;
    return 1.0 / (a * a + (x / q) * (x / q));
}

} // namespace

double quirenPartWeight(BandType type, double f0, double g, double q, double fs, int phaseMode, int part) noexcept
{
    if (part != 1 && part != 2)
        return 1.0;
    // An all-pass has no magnitude to share out, so it enters neither part.
    if (type == ALLPASS)
        return 0.0;
    // A cut type with positive gain still counts as a cut, so it can never reach the boost part.
    const bool boost = !isCutType(type) && g > kBoostThresholdDb;
    if (boost && phaseMode == 3 && (type == BELL || type == LOW_SHELF || type == HIGH_SHELF))
    {
        double qe = q, a = 0.0, b = 0.0;
        if (type == BELL)
        {
            // The effective Q equals q at 3 dB and falls as the boost grows, so stronger boosts
            // count as wider.
            qe = q * std::pow(10.0, (3.0 - g) / 40.0);
            a = smoothstep((q - 3.0) / 3.0);
        }
        else if (type == LOW_SHELF)
        {
            // The share is 1 up to 100 Hz and fades to 0 at 200 Hz.
            b = 1.0 - smoothstep((f0 - 100.0) / 100.0);
        }
        // Narrow bells (under four bins of a 4096-point transform), very high
        // Q and low-frequency shelves need the long kernel; broad boosts suit
        // the spectral stage.
        const double bins = f0 / (std::max(qe, 0.025) * fs / 4096.0);
        // Fades from 0 at 4 bins to 1 at 12. With qe = 1 at 48 kHz a bin is 11.72 Hz, so a bell at
        // 93.75 Hz spans 8 bins, n is 0.5 and each part gets half.
        const double n = clamp01((bins - 4.0) * 0.125);
        const double cut = 1.0 - (1.0 - b) * (1.0 - a) * smoothstep(n);
        // The two exponents add up to 1, so the product of both parts restores the band's full
        // gain.
        const double w = part == 1 ? cut : 1.0 - cut;
        return w <= 1e-12 ? 0.0 : w;
    }
    // Here a band goes whole to one part; a gain within the threshold enters neither unless the
    // type is a cut.
    if (part == 1)
        return (g < -kBoostThresholdDb || isCutType(type)) ? 1.0 : 0.0;
    return boost ? 1.0 : 0.0;
}

bool followsDigitalInQuiren(BandType type, double g) noexcept
{
    return type == LOW_CUT || type == HIGH_CUT || (type == BELL && std::fabs(g) > kBoostThresholdDb);
}

bool hasQuirenModel(BandType type, double g) noexcept
{
    // Shares no type with followsDigitalInQuiren(), so both are never true for one band.
    return (type == LOW_SHELF || type == HIGH_SHELF) && std::fabs(g) > kBoostThresholdDb;
}

// Requires f0 strictly between 0 and fs / 2, where the tangent is positive and finite.
QuirenModel::QuirenModel(BandType type, double f0, double g, double quality, int slope, double fs) noexcept
    : invTanF0(1.0 / std::tan(kPi * f0 / fs)),
      q(quality)
{
    switch (type)
    {
        case LOW_CUT:
        case HIGH_CUT:
            kind = cut;
            lowCut = type == LOW_CUT;
            order = cutSlopeOrder(slope);
            return;
        case LOW_SHELF:
        case HIGH_SHELF:
            if (g > kBoostThresholdDb)
            {
                kind = boost;
                shape = curvefit::BoostShape(type, f0, g, quality, 1.0);
            }
            else
            {
                kind = shelfCut;
                // Half the gain, because evaluate() squares the result: -6 dB is stored as a -3 dB
                // shape. The corner is 1 because evaluate() passes a ratio.
                shape = curvefit::BoostShape(type, 1.0, 0.5 * g, quality, 1.0);
            }
            return;
        case BELL:
        {
            const double stages = 0.5 * bellSlopeOrderTwice(slope);
            if (g > kBoostThresholdDb)
            {
                kind = boost;
                shape = curvefit::BoostShape(BELL, f0, g, quality, stages);
                return;
            }
            // The half-gain bell whose square matches the digital cut, with a
            // Q fitted over the warped frequency axis.
            kind = bellCut;
            const double w0 = 2.0 * kPi * f0 / fs;
            const double u = quality / std::max(w0, 1e-12);
            // For u near or below 0.0715 this turns strongly negative, and the floor in the next
            // step takes over.
            const double qx = u - 0.05242098 / std::max(u - 0.07150168, 1e-12);
            const double g1 = g / stages;
            qy = std::max(qx, 0.00661159) * std::sin(w0) * std::pow(10.0, (6.0 - std::fabs(g1)) / 80.0);
            gh = std::pow(10.0, g1 / 40.0);
            // One stage takes g1 and the skirt the rest. For -12 dB over 3 stages, gh carries -4
            // dB and gr -8 dB, each squared at the centre.
            gr = std::pow(10.0, (g - g1) / 40.0);
            const double n = stages - 1.0;
            stagesKind = stages == 1.0 ? 1 : (n == 1.0 ? 2 : 3);
            skirtExponent = 2.0 * n;
            skirtPower = skirtExponent == std::floor(skirtExponent) && skirtExponent > 0.0 ? (int) skirtExponent : 0;
            return;
        }
        default:
            kind = none;
            return;
    }
}

double QuirenModel::evaluate(double fe, double tanOfFe) const noexcept
{
    // Bilinear-warped ratio: the cut models follow the digital frequency
    // axis, the boost models the plain analog one.
    double x = tanOfFe * invTanF0;
    switch (kind)
    {
        case boost:
            return shape.magnitude(fe);
        case shelfCut:
        {
            const double m = shape.magnitudeAtRatio(x);
            return m * m;
        }
        case cut:
        {
            // A low cut is the mirrored high cut: the same shapes at 1/x.
            if (lowCut)
                x = 1.0 / x;
            if (order < 4)
                return 1.0 / (1.0 + dorvieq::skirtPow(x, order, order));
            // The resonant pair supplies four of the orders: order 8 leaves a factor falling as
            // x^-4. At x = 1 the pair equals q squared.
            const double resonant = lowpass2Squared(x, q);
            return order == 4 ? resonant : resonant / (1.0 + dorvieq::skirtPow(x, order - 4, order - 4));
        }
        case bellCut:
        {
            const double c = (1.0 - x * x) * (1.0 - x * x);
            const double p1 = (c + gh * x * x / (qy * qy)) / std::max(kTiny, c + x * x / (gh * qy * qy));
            if (stagesKind == 1)
                return p1;
            // The general skirt below with n = 1, multiplied out so that it needs no 1/x.
            if (stagesKind == 2)
                return p1 * (c + gr * x * x / 0.5) / std::max(kTiny, c + x * x / (0.5 * gr));
            // Squared skirt gr (gr + v^2n)/(1 + gr v^2n), rewritten in v^-2n
            // above v = 1 so that large powers cannot overflow.
            const double xs = std::max(x, kTiny);
            // Zero at the centre and equal for x and 1/x, which keeps the skirts symmetric on a
            // log axis.
            const double v = std::fabs(xs - 1.0 / xs) * kInvSqrt2;
            if (v > 1.0)
            {
                const double r = 1.0 / dorvieq::skirtPow(v, skirtPower, skirtExponent);
                return p1 * gr * (gr * r + 1.0) / (gr + r);
            }
            // Both forms give p1 * gr at v = 1, so the curve has no step there.
            const double p = dorvieq::skirtPow(v, skirtPower, skirtExponent);
            return p1 * gr * (gr + p) / std::max(kTiny, 1.0 + gr * p);
        }
        default:
            return 1.0;
    }
}

double quirenMagnitude(BandType type, double fe, double f0, double g, double q, int slope, double fs) noexcept
{
    // Rebuilds the model on every call; loops over frequency should keep one QuirenModel instead.
    return QuirenModel(type, f0, g, q, slope, fs).evaluate(fe, std::tan(kPi * fe / fs));
}
} // namespace dorvieq
