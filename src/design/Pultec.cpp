/*
 * Maps knob positions to filter parameters by interpolating tables, and evaluates the analog
 * responses of such parameters at one frequency. lowSection joins the low boost, the low
 * attenuation and their interaction into the struct that lowResponse reads. The values from
 * highBoost are the arguments of highBoostResponse, and those from highAtten fit highCutResponse.
 * All functions depend only on their arguments and constant tables.
 */
#include "design/Pultec.h"

#include "design/PultecTables.h"

#include <algorithm>
#include <cmath>

namespace pultec
{
namespace
{
// The finite test comes first because clamp would let NaN through; an infinite knob also gives the
// fallback, not the nearer limit.
double knobOr(double knob, double fallback, double lo, double hi) noexcept
{
    return std::isfinite(knob) ? std::clamp(knob, lo, hi) : fallback;
}

// Knob rows are 0, 0.5, ..., 10: linear interpolation between the two rows
// around 2 * knob.
template <int Cols>
double knobRow(const double (&table)[21][Cols], int col, double knob) noexcept
{
    const double t = 2.0 * knobOr(knob, 0.0, 0.0, 10.0);
    // The cap keeps row i + 1 inside the table: knob 10 gives t = 20, i = 19, u = 1, which is the
    // last row. Knob 3.3 gives t = 6.6, so 40 % of row 6 and 60 % of row 7.
    const int i = std::min((int) t, 19);
    const double u = t - i;
    return table[i][col] + (table[i + 1][col] - table[i][col]) * u;
}

double bilinear(const double (&table)[11][11], int i, int j, double fb, double fa) noexcept
{
    return table[i][j] * (1.0 - fb) * (1.0 - fa) + table[i + 1][j] * fb * (1.0 - fa) + table[i][j + 1] * (1.0 - fb) * fa
           + table[i + 1][j + 1] * fb * fa;
}

int clampIndex(int index, int count) noexcept { return std::clamp(index, 0, count - 1); }
} // namespace

void lowBoost(double knob, int freqIndex, double& gain, double& cornerHz) noexcept
{
    const int c = clampIndex(freqIndex, 4);
    gain = knobRow(gain21, c, knob);
    cornerHz = knobRow(corner21, c, knob);
}

void lowAtten(double knob, int freqIndex, double& amount, double& cornerHz) noexcept
{
    const int c = clampIndex(freqIndex, 4);
    amount = knobRow(amount21, c, knob);
    cornerHz = knobRow(acorner21, c, knob);
}

void lowInteraction(double boostKnob, double attenKnob, double& boostScale, double& boostCornerScale,
                    double& attenScale, double& attenCornerScale) noexcept
{
    const double b = knobOr(boostKnob, 0.0, 0.0, 10.0);
    const double a = knobOr(attenKnob, 0.0, 0.0, 10.0);
    // Rows are whole knob steps here; capping at 9 makes knob 10 the far edge of the last cell,
    // with fraction 1.
    const int i = std::min((int) b, 9);
    const int j = std::min((int) a, 9);
    const double fb = b - i;
    const double fa = a - j;
    boostScale = bilinear(ixBoostScale, i, j, fb, fa);
    boostCornerScale = bilinear(ixBoostCorner, i, j, fb, fa);
    attenScale = bilinear(ixAttenScale, i, j, fb, fa);
    attenCornerScale = bilinear(ixAttenCorner, i, j, fb, fa);
}

// Interpolates along the bandwidth knob in each of the four boost rows, then between the two rows
// around the boost knob. The result is a factor, not a value in its own unit.
double highCorrection7(const double table[7][4][11], int freqIndex, double boostKnob, double bandwidthKnob) noexcept
{
    const int c = clampIndex(freqIndex, 7);
    const double d = knobOr(bandwidthKnob, 5.0, 0.0, 10.0);
    const int e = std::min((int) d, 9);
    const double fd = d - e;
    double r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = table[c][k][e] + (table[c][k][e + 1] - table[c][k][e]) * fd;

    // Piecewise linear over the boost positions of the rows (knobX).
    const double o = knobOr(boostKnob, 0.0, knobX[0], knobX[3]);
    if (o <= knobX[0])
        return r[0];
    for (int k = 0; k < 3; ++k)
        if (o <= knobX[k + 1])
            return r[k] + (o - knobX[k]) * (r[k + 1] - r[k]) / (knobX[k + 1] - knobX[k]);
    return r[3];
}

// The bandwidth knob corrects gain, quality and centre only; the auxiliary pair follows the boost
// knob alone.
void highBoost(double boostKnob, double bandwidthKnob, int freqIndex, double& gainDb, double& quality, double& centreHz,
               double& auxAmount, double& auxCornerHz) noexcept
{
    const int c = clampIndex(freqIndex, 7);
    gainDb = knobRow(hgain21, c, boostKnob) * highCorrection7(gainCorr7, c, boostKnob, bandwidthKnob);
    quality = knobRow(quality21, c, boostKnob) * highCorrection7(qualityCorr7, c, boostKnob, bandwidthKnob);
    centreHz = knobRow(centre21, c, boostKnob) * highCorrection7(centreCorr7, c, boostKnob, bandwidthKnob);
    auxAmount = knobRow(auxAmount21, c, boostKnob);
    auxCornerHz = knobRow(auxCorner21, c, boostKnob);
}

void highAtten(double knob, int selIndex, double& amount, double& cornerHz) noexcept
{
    const int c = clampIndex(selIndex, 3);
    amount = knobRow(haAmount21, c, knob);
    cornerHz = knobRow(haCorner21, c, knob);
}

// The interaction scales depend on both knobs, so turning one also moves the other's amount and
// corner. The plain values must be set before they are scaled.
LowSection lowSection(double boostKnob, double attenKnob, int freqIndex) noexcept
{
    LowSection s;
    double boostScale, boostCornerScale, attenScale, attenCornerScale;
    lowBoost(boostKnob, freqIndex, s.boost, s.boostCornerHz);
    lowAtten(attenKnob, freqIndex, s.atten, s.attenCornerHz);
    lowInteraction(boostKnob, attenKnob, boostScale, boostCornerScale, attenScale, attenCornerScale);
    s.boost *= boostScale;
    s.boostCornerHz *= boostCornerScale;
    s.atten *= attenScale;
    s.attenCornerHz *= attenCornerScale;
    return s;
}

// Both terms are one-pole low-passes added to the direct path: the response is 1 + boost - atten
// at 0 Hz and returns to 1 far above the corners. Boost 2 with atten 0.5 gives 2.5 at 0 Hz.
std::complex<double> lowResponse(const LowSection& low, double freqHz) noexcept
{
    const std::complex<double> one(1.0, 0.0);
    const std::complex<double> sb(0.0, freqHz / low.boostCornerHz);
    const std::complex<double> sa(0.0, freqHz / low.attenCornerHz);
    return one + low.boost / (one + sb) - low.atten / (one + sa);
}

// Falls from 1 at 0 Hz towards 1 - amount; with amount 0.5 the magnitude at the corner is about
// 0.79.
std::complex<double> highCutResponse(double amount, double cornerHz, double freqHz) noexcept
{
    const std::complex<double> x(0.0, freqHz / cornerHz);
    return 1.0 - amount * x / (1.0 + x);
}

std::complex<double> topResponse(double freqHz) noexcept { return highCutResponse(kTopAmount, kTopCornerHz, freqHz); }

std::complex<double> highBoostResponse(double gainDb, double quality, double centreHz, double auxAmount,
                                       double auxCornerHz, double freqHz) noexcept
{
    // At the centre x * x + 1 cancels and the bell equals a * a, the full linear gain: 20 dB gives
    // 10.
    const double a = std::sqrt(std::pow(10.0, gainDb / 20.0));
    const double q = std::clamp(quality, 0.1, 5.0);
    const std::complex<double> x(0.0, freqHz / centreHz);
    const std::complex<double> bell = (x * x + x * (a / q) + 1.0) / (x * x + x / (a * q) + 1.0);
    // Dividing by the cut turns it into a treble lift: amount 0.5 approaches a factor of 2 far
    // above the corner.
    return bell / highCutResponse(auxAmount, auxCornerHz, freqHz);
}
} // namespace pultec
