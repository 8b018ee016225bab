#pragma once
// Analog prototypes of the band types: the curves the digital designs
// approximate, as products of first- and second-order sections in
// s = j*f/fc. They are what the Natural Phase correction aims at and what the
// Linear Phase kernel is made of. Built once per setting, evaluated per
// frequency without allocation or transcendental calls (except the warped
// band-pass, one tangent).

#include "base/Math.h"
#include "base/Types.h"

#include <cmath>
#include <complex>

namespace dorvieq
{
// H(s) = (n2 s^2 + n1 s + n0) / (d2 s^2 + d1 s + d0) with s = j f / fc.
struct AnalogSection
{
    double invFc = 1.0; // 1 / fc
    double n0 = 1.0, n1 = 0.0, n2 = 0.0;
    double d0 = 1.0, d1 = 0.0, d2 = 0.0;
};

struct AnalogPrototype
{
    static constexpr int kMaxSections = 10;

    double gain = 1.0;
    int count = 0;
    AnalogSection sections[kMaxSections];
    // Band-pass only: s = j tan(pi f / fs) / tan(pi f0 / fs), so the analog
    // curve equals the bilinear digital band-pass exactly.
    bool warped = false;
    double warpSampleRate = 0.0;
    double warpTanF0 = 1.0;

    void clear() noexcept;
    void add(const AnalogSection& s) noexcept;
    void scale(double g) noexcept { gain *= g; }

    // Numerator and denominator at freqHz, accumulated separately so that a
    // caller needs one division per prototype (or per ratio of two).
    void evaluate(double freqHz, double& nr, double& ni, double& dr, double& di) const noexcept;
    std::complex<double> at(double freqHz) const noexcept
    {
        double nr, ni, dr, di;
        evaluate(freqHz, nr, ni, dr, di);
        const double inv = 1.0 / (dr * dr + di * di);
        return { (nr * dr + ni * di) * inv, (ni * dr - nr * di) * inv };
    }
};

// Numerator and denominator of gain times the sections' product at
// frequency ratios w = freqHz / fc (or the given warped w for every section).
// The sections' factors are independent; two interleaved products keep the
// multiply chains short.
inline void evaluateSections(const AnalogSection* sections, int count, double gain, double freqHz, bool warped,
                             double warpedW, double& nr, double& ni, double& dr, double& di) noexcept
{
    double pr[2] = { gain, 1.0 }, pi[2] = { 0.0, 0.0 }, qr[2] = { 1.0, 1.0 }, qi[2] = { 0.0, 0.0 };
    for (int i = 0; i < count; ++i)
    {
        const AnalogSection& s = sections[i];
        const double w = warped ? warpedW : freqHz * s.invFc;
        const double w2 = w * w;
        const double ar = s.n0 - s.n2 * w2, ai = s.n1 * w;
        const double br = s.d0 - s.d2 * w2, bi = s.d1 * w;
        const int k = i & 1;
        const double tpr = pr[k] * ar - pi[k] * ai;
        pi[k] = pr[k] * ai + pi[k] * ar;
        pr[k] = tpr;
        const double tqr = qr[k] * br - qi[k] * bi;
        qi[k] = qr[k] * bi + qi[k] * br;
        qr[k] = tqr;
    }
    nr = pr[0] * pr[1] - pi[0] * pi[1];
    ni = pr[0] * pi[1] + pi[0] * pr[1];
    dr = qr[0] * qr[1] - qi[0] * qi[1];
    di = qr[0] * qi[1] + qi[0] * qr[1];
}

inline void AnalogPrototype::evaluate(double freqHz, double& nr, double& ni, double& dr, double& di) const noexcept
{
    // The magnitudes stay far inside double range for the at most ten
    // sections of a 10 Hz .. Nyquist design.
    const double warpedW = warped ? std::tan(kPi * freqHz / warpSampleRate) / warpTanF0 : 0.0;
    evaluateSections(sections, count, gain, freqHz, warped, warpedW, nr, ni, dr, di);
}

AnalogSection makeAnalogSection(double fc, double n0, double n1, double n2, double d0, double d1, double d2) noexcept;

// Building blocks (gain in dB; each appends its sections).
void addBell(AnalogPrototype& p, double fc, double gainDb, double q) noexcept;
void addHighShelf(AnalogPrototype& p, double fc, double gainDb) noexcept; // Butterworth, 1 at DC, G above
void addLowShelf(AnalogPrototype& p, double fc, double gainDb) noexcept;  // G at DC, 1 above
void addSlopedShelf(AnalogPrototype& p, bool high, double fc, double gainDb, double q, int slope) noexcept;
void addCut(AnalogPrototype& p, bool lowCut, double fc, double q, int slope) noexcept;

// The analog prototype of one band: f0, gainDb and q are the band's values
// after frequency and Q clamping and the amount scaling.
void makeBandPrototype(AnalogPrototype& p, BandType type, double f0, double gainDb, double q, int slope,
                       double sampleRate) noexcept;

// Master tilt: low shelf (650 Hz, -tilt/2) times high shelf (650 Hz, +tilt/2).
void makeTiltPrototype(AnalogPrototype& p, double tiltDb) noexcept;
} // namespace dorvieq
