// The processor's own filter designs and target response, compiled to
// WebAssembly for the page: the scope draws what the processor computes, not
// a second model of it. Plain C functions over static buffers, so the page
// needs no allocator and no imports.
//
//   qe_buffer()                        -> pointer to kBuffer doubles the page fills with frequencies
//   qe_result()                        -> pointer to kBuffer doubles the results are written to
//   qe_band_sections(f, g, q, type, slope, fs) -> n; sections (b0 b1 b2 a1 a2) x n in qe_result()
//   qe_tilt_sections(tiltDb, fs)       -> 2; the Zero Latency tilt stage's two shelves in qe_result()
//   qe_pultec_sections(lb, la, hb, hq, ha, lowSel, highSel, attenSel, fs)
//                                      -> 5; the Zero Latency Pultec stage's sections in qe_result(),
//                                         then its two low-branch weights (boost, atten)
//   qe_air(tone, fs)                   -> the air high-pass's gx, gy in qe_result()
//   qe_clear()                         every band off, masters neutral
//   qe_set_band(i, on, type, f, g, q, slope, chan)
//   qe_set_globals(mode, amount, tilt, fs)
//   qe_set_pultec(on, unity, lowSel, lowBoost, lowAtten, highSel, highBoost, highQ, attenSel, highAtten)
//   qe_target_db(n, part, channel)     20 log10 |targetResponseAt| at the n frequencies of qe_buffer()
//   qe_kernel_holds(f, g, q, type, slope, fs, mode)
//                                      -> 1 when Linear Phase's or Quiren's kernel holds the band,
//                                         0 when it stays in the minimum-phase cascade
#include "design/AirDesign.h"
#include "design/BiquadDesign.h"
#include "design/EqSettings.h"
#include "design/KernelReach.h"
#include "design/PultecSections.h"
#include "design/TargetResponse.h"

#include <cmath>

using namespace dorvieq;

namespace
{
constexpr int kBuffer = 8192;
double frequencies[kBuffer];
double results[kBuffer];
EqSettings settings;

double toDb(double magnitude) { return 20.0 * std::log10(magnitude > 1e-300 ? magnitude : 1e-300); }
} // namespace

extern "C"
{
    __attribute__((used, visibility("default"))) double* qe_buffer() { return frequencies; }
    __attribute__((used, visibility("default"))) double* qe_result() { return results; }
    __attribute__((used, visibility("default"))) int qe_capacity() { return kBuffer; }

    __attribute__((used, visibility("default"))) int qe_band_sections(double freqHz, double gainDb, double q, int type,
                                                                      int slope, double sampleRate)
    {
        Biquad sections[kMaxBandSections];
        if (type < 0 || type >= kNumBandTypes)
            return 0;
        const int n = makeBandCoeffs(sections, freqHz, gainDb, q, (BandType) type, slope, sampleRate);
        for (int i = 0; i < n; ++i)
        {
            results[5 * i + 0] = sections[i].b0;
            results[5 * i + 1] = sections[i].b1;
            results[5 * i + 2] = sections[i].b2;
            results[5 * i + 3] = sections[i].a1;
            results[5 * i + 4] = sections[i].a2;
        }
        return n;
    }

    // The master tilt of the Zero Latency path: matched shelves at 650 Hz, Q 1/√2,
    // −t/2 below and +t/2 above (as the tilt stage designs them).
    __attribute__((used, visibility("default"))) int qe_tilt_sections(double tiltDb, double sampleRate)
    {
        Biquad shelves[2];
        vicanekBiquad(LOW_SHELF, 650.0, -0.5 * tiltDb, 0.70710678, sampleRate, shelves[0]);
        vicanekBiquad(HIGH_SHELF, 650.0, 0.5 * tiltDb, 0.70710678, sampleRate, shelves[1]);
        for (int i = 0; i < 2; ++i)
        {
            results[5 * i + 0] = shelves[i].b0;
            results[5 * i + 1] = shelves[i].b1;
            results[5 * i + 2] = shelves[i].b2;
            results[5 * i + 3] = shelves[i].a1;
            results[5 * i + 4] = shelves[i].a2;
        }
        return 2;
    }

    __attribute__((used, visibility("default"))) int qe_pultec_sections(double lowBoost, double lowAtten,
                                                                        double highBoost, double highQ,
                                                                        double highAtten, int lowSel, int highSel,
                                                                        int attenSel, double sampleRate)
    {
        const PultecSections d = designPultecSections(
            { lowBoost, lowAtten, highBoost, highQ, highAtten, lowSel, highSel, attenSel }, sampleRate);
        for (int i = 0; i < PultecSections::kNumSections; ++i)
        {
            results[5 * i + 0] = d.sections[i].b0;
            results[5 * i + 1] = d.sections[i].b1;
            results[5 * i + 2] = d.sections[i].b2;
            results[5 * i + 3] = d.sections[i].a1;
            results[5 * i + 4] = d.sections[i].a2;
        }
        results[5 * PultecSections::kNumSections] = d.boostWeight;
        results[5 * PultecSections::kNumSections + 1] = d.attenWeight;
        return PultecSections::kNumSections;
    }

    __attribute__((used, visibility("default"))) void qe_air(int airTone, double sampleRate)
    {
        const AirCoeffs c = airHighPass(airTone, sampleRate);
        results[0] = c.gx;
        results[1] = c.gy;
    }

    __attribute__((used, visibility("default"))) void qe_clear() { settings = EqSettings {}; }

    __attribute__((used, visibility("default"))) void qe_set_band(int index, int on, int type, double freqHz,
                                                                  double gainDb, double q, int slope, int chan)
    {
        if (index < 0 || index >= kNumBands)
            return;
        BandSettings& b = settings.bands[(size_t) index];
        b.on = on != 0;
        b.type = (BandType) (type < 0 || type >= kNumBandTypes ? 0 : type);
        b.freqHz = freqHz;
        b.gainDb = gainDb;
        b.q = q;
        b.slope = slope;
        b.chan = (ChannelMode) (chan < 0 || chan > 4 ? 0 : chan);
    }

    __attribute__((used, visibility("default"))) void qe_set_globals(int mode, double amountPercent, double tiltDb,
                                                                     double sampleRate)
    {
        settings.phaseMode = mode;
        settings.amountPercent = amountPercent;
        settings.tiltDb = tiltDb;
        settings.sampleRate = sampleRate;
    }

    __attribute__((used, visibility("default"))) void qe_set_pultec(int on, int unity, int lowSel, double lowBoost,
                                                                    double lowAtten, int highSel, double highBoost,
                                                                    double highQ, int attenSel, double highAtten)
    {
        PultecSettings& p = settings.pultec;
        p.on = on != 0;
        p.unity = unity != 0;
        p.lowFreq = lowSel;
        p.lowBoost = lowBoost;
        p.lowAtten = lowAtten;
        p.highFreq = highSel;
        p.highBoost = highBoost;
        p.highQ = highQ;
        p.attenSel = attenSel;
        p.highAtten = highAtten;
    }

    __attribute__((used, visibility("default"))) int qe_kernel_holds(double freqHz, double gainDb, double q, int type,
                                                                     int slope, double sampleRate, int mode)
    {
        if (type < 0 || type >= kNumBandTypes)
            return 1;
        return kernelHoldsBand((BandType) type, freqHz, gainDb, q, slope, sampleRate, mode) ? 1 : 0;
    }

    __attribute__((used, visibility("default"))) void qe_target_db(int n, int part, int channel)
    {
        if (n > kBuffer)
            n = kBuffer;
        for (int i = 0; i < n; ++i)
            results[i] = toDb(std::abs(targetResponseAt(settings, frequencies[i], part, channel)));
    }
}
