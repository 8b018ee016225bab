// Exports what the processor does, as a dense table the page's response
// models are held to: for every row (a band, the master tilt, the Pultec
// section, the amount) its magnitude in dB at a fixed grid of frequencies
// from 10 Hz to 30 kHz, computed natively with the processor's own code:
//
// - phase mode 0, and the master tilt there: the band bank's cascade
//   (makeBandCoeffs with the bank's limits: amount on gain-bearing types,
//   gain within ±30 dB, frequency within 10 Hz … Nyquist, Q at least 0.025)
//   and the tilt stage's shelves, as cascadeResponseAt evaluates them;
// - phase modes 1 to 3: the phase engines' target (targetResponseAt, the
//   whole equaliser), which their kernels realise, except a band Linear
//   Phase's or Quiren's kernel cannot hold: the cascade, as there it plays;
// - the Pultec stage as it renders in phase mode 0 (its sections, the two
//   low branches in parallel), its level step when UNITY is off (every
//   mode), and the air stage (every mode).
//
// Above Nyquist the value at Nyquist is given (a digital response repeats
// there; the page holds it).
//
//   export-design-refs OUTDIR   writes OUTDIR/design-table.json (the rows'
//                               settings and the grid) and design-table.bin
//                               (float32 dB, one row after the other)

#include "base/Types.h"
#include "design/KernelReach.h"
#include "design/AirDesign.h"
#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"
#include "design/EqSettings.h"
#include "design/PultecSections.h"
#include "design/TargetResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

using namespace dorvieq;

namespace
{
constexpr int kPoints = 48;
constexpr double kRates[] = { 44100.0, 48000.0, 96000.0 };
constexpr double kGains[] = { -30.0, -12.0, -3.0, 3.0, 12.0, 30.0 };
constexpr double kQs[] = { 0.1, 0.7, 4.0, 20.0 };
// Band frequencies, taken in turn: the lows, the middle and near the top,
// where the digital designs part from their prototypes.
constexpr double kBandFreqs[] = { 40.0, 1000.0, 15000.0 };

struct Row
{
    std::string kind;
    int mode = 0;
    double fs = 48000.0;
    int type = -1, slope = 0;
    double freq = 0, gain = 0, q = 0, amount = 100, tilt = 0, airLevel = 0;
    int airTone = 1;
    PultecSettings pultec {};
};

double grid(int i) { return 10.0 * std::pow(3000.0, (double) i / (kPoints - 1)); }
double held(double f, double fs) { return std::min(f, 0.5 * fs); }
double toDb(double m) { return 20.0 * std::log10(m > 1e-300 ? m : 1e-300); }

// The band bank's design of one band (mode 0).
double cascadeDb(const Row& r, double f)
{
    Biquad sections[kMaxBandSections];
    const double amount = std::clamp(r.amount / 100.0, 0.0, 2.0);
    const double g = std::clamp(r.gain * (isGainBearing(r.type) ? amount : 1.0), -30.0, 30.0);
    const double f0 = std::clamp(r.freq, 10.0, 0.5 * r.fs);
    const int n = makeBandCoeffs(sections, f0, g, std::max(r.q, 0.025), (BandType) r.type, r.slope, r.fs);
    return toDb(std::abs(cascadeResponseAt(sections, n, held(f, r.fs), r.fs)));
}

// The tilt stage of the Zero Latency path.
double tiltDb(const Row& r, double f)
{
    if (std::fabs(r.tilt) < 0.01)
        return 0.0;
    Biquad shelves[2];
    vicanekBiquad(LOW_SHELF, 650.0, -0.5 * r.tilt, 0.70710678, r.fs, shelves[0]);
    vicanekBiquad(HIGH_SHELF, 650.0, 0.5 * r.tilt, 0.70710678, r.fs, shelves[1]);
    return toDb(std::abs(cascadeResponseAt(shelves, 2, held(f, r.fs), r.fs)));
}

double targetDb(const Row& r, double f)
{
    EqSettings s;
    s.phaseMode = r.mode;
    s.amountPercent = r.amount;
    s.tiltDb = r.tilt;
    s.sampleRate = r.fs;
    s.pultec = r.pultec;
    if (r.type >= 0)
    {
        BandSettings& b = s.bands[0];
        b.on = true;
        b.type = (BandType) r.type;
        b.freqHz = r.freq;
        b.gainDb = r.gain;
        b.q = r.q;
        b.slope = r.slope;
        b.chan = STEREO;
    }
    return toDb(std::abs(targetResponseAt(s, held(f, r.fs), 0, 0)));
}

using C = std::complex<double>;
C sectionAt(const Biquad& s, double f, double fs)
{
    const C z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
}

// The Zero Latency Pultec stage: y = x + wB LPb(x) - wA LPa(x), then the
// high-boost peak and the two shelves in series.
double pultecStageDb(const Row& r, double f)
{
    const PultecSettings& p = r.pultec;
    const PultecSections d = designPultecSections(
        { p.lowBoost, p.lowAtten, p.highBoost, p.highQ, p.highAtten, p.lowFreq, p.highFreq, p.attenSel }, r.fs);
    const double fh = held(f, r.fs);
    C h = 1.0 + d.boostWeight * sectionAt(d.sections[PultecSections::lowBoostLp], fh, r.fs)
          - d.attenWeight * sectionAt(d.sections[PultecSections::lowAttenLp], fh, r.fs);
    for (int s :
         { (int) PultecSections::highBoostPeak, (int) PultecSections::auxShelf, (int) PultecSections::highAttenShelf })
        h *= sectionAt(d.sections[s], fh, r.fs);
    return toDb(std::abs(h));
}

// The Pultec stage's level step with UNITY off (after the filters or the
// engines, in every mode).
double vintageDb(const Row& r)
{
    constexpr float kVintageGain = 1.1406691f;
    return r.pultec.on && !r.pultec.unity ? 20.0 * std::log10((double) kVintageGain) : 0.0;
}

// The air stage: y = x + level/100 hp, hp the air tone's first-order high-pass.
double airDb(const Row& r, double f)
{
    const double v = r.airLevel * 0.01;
    if (std::fabs(v) < 1e-4)
        return 0.0;
    const AirCoeffs a = airHighPass(r.airTone, r.fs);
    const C z1 = std::polar(1.0, -2.0 * kPi * held(f, r.fs) / r.fs);
    const C hp = a.gx * (1.0 - z1) / (1.0 - a.gy * z1);
    return toDb(std::abs(1.0 + v * hp));
}

double rowDb(const Row& r, double f)
{
    if (r.kind == "air")
        return airDb(r, f);
    if (r.kind == "pultec")
        return (r.mode == 0 ? pultecStageDb(r, f) : targetDb(r, f)) + vintageDb(r);
    if (r.mode == 0)
        return r.type >= 0 ? cascadeDb(r, f) : tiltDb(r, f);
    // A band the linear-phase kernels cannot hold plays in the band bank's
    // cascade in Linear Phase and Quiren (design/KernelReach.h).
    if (r.type >= 0)
    {
        const double amount = std::clamp(r.amount / 100.0, 0.0, 2.0);
        const double g = std::clamp(r.gain * (isGainBearing(r.type) ? amount : 1.0), -30.0, 30.0);
        if (!kernelHoldsBand((BandType) r.type, r.freq, g, r.q, r.slope, r.fs, r.mode))
            return cascadeDb(r, f);
    }
    return targetDb(r, f);
}

std::vector<Row> rows()
{
    std::vector<Row> out;
    int turn = 0;
    for (int mode = 0; mode < 4; ++mode)
        for (double fs : kRates)
        {
            for (int type = 0; type < kNumBandTypes; ++type)
                for (int slope = 0; slope < 10; ++slope)
                    for (double g : kGains)
                    {
                        if (!isGainBearing(type) && g != kGains[0])
                            continue; // the gain does nothing to these types
                        for (double q : kQs)
                        {
                            Row r;
                            r.kind = "band";
                            r.mode = mode;
                            r.fs = fs;
                            r.type = type;
                            r.slope = slope;
                            r.freq = kBandFreqs[turn++ % 3];
                            r.gain = isGainBearing(type) ? g : 0.0;
                            r.q = q;
                            out.push_back(r);
                        }
                    }
            for (double t : { -6.0, -2.5, 0.005, 1.0, 6.0 })
            {
                Row r;
                r.kind = "tilt";
                r.mode = mode;
                r.fs = fs;
                r.tilt = t;
                out.push_back(r);
            }
        }
    // The amount scales gain-bearing types and is limited with the gain.
    for (int mode = 0; mode < 4; ++mode)
        for (int type = 0; type < kNumBandTypes; ++type)
            for (double amount : { 0.0, 50.0, 200.0 })
                for (double g : { -20.0, 9.0, 20.0 })
                    for (int slope : { (int) DB12, (int) DB48 })
                    {
                        Row r;
                        r.kind = "amount";
                        r.mode = mode;
                        r.type = type;
                        r.slope = slope;
                        r.freq = kBandFreqs[turn++ % 3];
                        r.gain = g;
                        r.q = 0.7;
                        r.amount = amount;
                        out.push_back(r);
                    }
    // The Pultec section in the phase engines' target.
    const PultecSettings pultecCases[] = {
        { true, 0, 0.0, 0.0, 0, 0.0, 0.0, 0, 0.0, true },    { true, 0, 10.0, 0.0, 0, 0.0, 0.0, 0, 0.0, true },
        { true, 1, 5.5, 2.0, 5, 4.2, 0.0, 1, 1.5, true },    { true, 3, 3.3, 7.7, 2, 6.1, 4.4, 2, 8.25, false },
        { true, 2, 8.0, 8.0, 6, 10.0, 10.0, 0, 10.0, true }, { true, 0, 1.25, 0.0, 3, 2.5, 6.5, 1, 0.0, false },
    };
    for (int mode = 0; mode < 4; ++mode)
        for (double fs : kRates)
            for (const auto& p : pultecCases)
            {
                Row r;
                r.kind = "pultec";
                r.mode = mode;
                r.fs = fs;
                r.pultec = p;
                out.push_back(r);
            }
    // Air, three tones, in every mode (the stage follows the engines).
    for (int mode = 0; mode < 4; ++mode)
        for (double fs : kRates)
            for (int tone = 0; tone < 3; ++tone)
                for (double level : { 0.0, 50.0, 100.0 })
                {
                    Row r;
                    r.kind = "air";
                    r.mode = mode;
                    r.fs = fs;
                    r.airTone = tone;
                    r.airLevel = level;
                    out.push_back(r);
                }
    return out;
}

void writeRow(FILE* json, const Row& r, bool last)
{
    std::fprintf(json, "[\"%s\",%d,%.17g,%d,%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%d", r.kind.c_str(), r.mode, r.fs,
                 r.type, r.slope, r.freq, r.gain, r.q, r.amount, r.tilt, r.airLevel, r.airTone);
    const PultecSettings& p = r.pultec;
    std::fprintf(json, ",[%d,%d,%d,%.17g,%.17g,%d,%.17g,%.17g,%d,%.17g]]%s\n", p.on ? 1 : 0, p.unity ? 1 : 0, p.lowFreq,
                 p.lowBoost, p.lowAtten, p.highFreq, p.highBoost, p.highQ, p.attenSel, p.highAtten, last ? "" : ",");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: export-design-refs OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto table = rows();
    FILE* json = std::fopen((dir + "/design-table.json").c_str(), "w");
    FILE* bin = std::fopen((dir + "/design-table.bin").c_str(), "wb");
    if (json == nullptr || bin == nullptr)
    {
        std::fprintf(stderr, "export-design-refs: cannot write to %s\n", dir.c_str());
        return 1;
    }
    std::fprintf(json,
                 "{\n\"columns\": [\"kind\",\"mode\",\"fs\",\"type\",\"slope\",\"freq\",\"gain\",\"q\",\"amount\","
                 "\"tilt\",\"airLevel\",\"airTone\",\"pultec\"],\n\"pultecColumns\": "
                 "[\"on\",\"unity\",\"lowFreq\",\"lowBoost\",\"lowAtten\","
                 "\"highFreq\",\"highBoost\",\"highQ\",\"attenSel\",\"highAtten\"],\n\"frequencies\": [");
    for (int i = 0; i < kPoints; ++i)
        std::fprintf(json, "%s%.17g", i ? "," : "", grid(i));
    std::fprintf(json, "],\n\"rows\": [\n");
    std::vector<float> values((size_t) kPoints);
    for (size_t k = 0; k < table.size(); ++k)
    {
        writeRow(json, table[k], k + 1 == table.size());
        for (int i = 0; i < kPoints; ++i)
            values[(size_t) i] = (float) rowDb(table[k], grid(i));
        std::fwrite(values.data(), sizeof(float), values.size(), bin);
    }
    std::fprintf(json, "]\n}\n");
    std::fclose(json);
    std::fclose(bin);
    std::printf("%zu rows x %d frequencies\n", table.size(), kPoints);
    return 0;
}
