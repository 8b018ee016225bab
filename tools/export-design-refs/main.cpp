// Exports the magnitude of the processor's own band designs (makeBandCoeffs
// evaluated with cascadeResponseAt) at 48 kHz and of its analog Pultec stage
// model, as JSON, so the page's display models can be checked against what
// the processor actually runs.
//
//   export-design-refs > ui/tests/fixtures/design-refs.json

#include "base/Types.h"
#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"
#include "design/Pultec.h"

#include <cmath>
#include <complex>
#include <cstdio>

namespace
{
struct Case
{
    dorvieq::BandType type;
    int slope;
    double freq, gain, q;
};

// Slope codes: 0 = 12, 1 = 24, 2 = 48, 3 = 6, 4 = 18, 8 = 96 dB/oct, 9 = brickwall.
const Case kCases[] = {
    { dorvieq::BELL, 0, 1000.0, 6.0, 1.0 },
    { dorvieq::BELL, 0, 200.0, -9.0, 2.5 },
    { dorvieq::BELL, 0, 8000.0, 4.0, 0.7 },
    { dorvieq::LOW_SHELF, 0, 120.0, 6.0, 0.707 },
    { dorvieq::LOW_SHELF, 0, 400.0, -8.0, 1.0 },
    { dorvieq::HIGH_SHELF, 0, 5000.0, 5.0, 0.707 },
    { dorvieq::HIGH_SHELF, 0, 2000.0, -6.0, 1.2 },
    { dorvieq::HIGH_SHELF, 1, 3000.0, 6.0, 1.0 },
    { dorvieq::LOW_SHELF, 2, 300.0, -6.0, 1.0 },
    { dorvieq::HIGH_SHELF, 8, 6000.0, 8.0, 1.0 },
    { dorvieq::LOW_SHELF, 4, 250.0, 5.0, 1.0 },
    { dorvieq::LOW_SHELF, 0, 150.0, 9.0, 4.0 },
    { dorvieq::HIGH_SHELF, 0, 4000.0, -7.0, 0.3 },
    { dorvieq::HIGH_SHELF, 1, 1500.0, 10.0, 3.0 },
    { dorvieq::HIGH_CUT, 0, 5000.0, 0.0, 1.0 },
    { dorvieq::HIGH_CUT, 1, 2000.0, 0.0, 1.0 },
    { dorvieq::HIGH_CUT, 3, 3000.0, 0.0, 1.0 },
    { dorvieq::HIGH_CUT, 4, 8000.0, 0.0, 1.0 },
    { dorvieq::HIGH_CUT, 8, 12000.0, 0.0, 1.0 },
    { dorvieq::HIGH_CUT, 9, 1000.0, 0.0, 2.0 },
    { dorvieq::HIGH_CUT, 0, 3000.0, 0.0, 0.3 },
    { dorvieq::HIGH_CUT, 1, 6000.0, 0.0, 6.0 },
    { dorvieq::LOW_CUT, 0, 100.0, 0.0, 1.0 },
    { dorvieq::LOW_CUT, 1, 80.0, 0.0, 1.0 },
    { dorvieq::LOW_CUT, 3, 200.0, 0.0, 1.0 },
    { dorvieq::LOW_CUT, 8, 60.0, 0.0, 1.0 },
    { dorvieq::NOTCH, 0, 1000.0, 0.0, 4.0 },
    { dorvieq::BAND_PASS, 0, 1000.0, 0.0, 1.0 },
};

// Pultec settings: low frequency, high frequency and attenuation selections,
// then the knobs low boost, low atten, high boost, bandwidth, high atten.
struct PultecCase
{
    int lowSel, highSel, attSel;
    double lb, la, hb, bw, ha;
};

const PultecCase kPultecCases[] = {
    { 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0 },
    { 0, 0, 0, 10.0, 0.0, 0.0, 0.0, 0.0 },
    { 1, 5, 1, 5.5, 2.0, 4.2, 0.0, 1.5 },
    { 3, 2, 2, 3.3, 7.7, 6.1, 4.4, 8.25 },
    { 2, 6, 0, 8.0, 8.0, 10.0, 10.0, 10.0 },
    { 0, 3, 1, 1.25, 0.0, 2.5, 6.5, 0.0 },
};

double pultecDb(const PultecCase& p, double f)
{
    std::complex<double> h = pultec::topResponse(f);
    const pultec::LowSection low = pultec::lowSection(p.lb, p.la, p.lowSel);
    if (low.present())
        h *= pultec::lowResponse(low, f);
    double gainDb = 0, quality = 0, centreHz = 0, auxAmount = 0, auxCornerHz = 0;
    pultec::highBoost(p.hb, p.bw, p.highSel, gainDb, quality, centreHz, auxAmount, auxCornerHz);
    if (gainDb > pultec::kBoostGainThresholdDb)
        h *= pultec::highBoostResponse(gainDb, quality, centreHz, auxAmount, auxCornerHz, f);
    double amount = 0, cornerHz = 0;
    pultec::highAtten(p.ha, p.attSel, amount, cornerHz);
    if (amount > pultec::kAmountThreshold)
        h *= pultec::highCutResponse(amount, cornerHz, f);
    const double mag = std::abs(h);
    return 20.0 * std::log10(mag > 1e-300 ? mag : 1e-300);
}

constexpr double kFs = 48000.0;
constexpr int kPoints = 31;
} // namespace

int main()
{
    std::printf("{\n  \"sampleRate\": %.17g,\n  \"cases\": [\n", kFs);
    const int numCases = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));
    for (int c = 0; c < numCases; ++c)
    {
        const Case& k = kCases[c];
        dorvieq::Biquad sections[dorvieq::kMaxBandSections];
        const int n = dorvieq::makeBandCoeffs(sections, k.freq, k.gain, k.q, k.type, k.slope, kFs);
        std::printf("    { \"type\": %d, \"slope\": %d, \"freq\": %.17g, \"gain\": %.17g, \"q\": %.17g, \"sections\": %d,\n",
                    static_cast<int>(k.type), k.slope, k.freq, k.gain, k.q, n);
        std::printf("      \"points\": [");
        for (int i = 0; i < kPoints; ++i)
        {
            // 20 Hz to 20 kHz, logarithmic.
            const double f = 20.0 * std::pow(1000.0, static_cast<double>(i) / (kPoints - 1));
            const double mag = std::abs(dorvieq::cascadeResponseAt(sections, n, f, kFs));
            const double db = 20.0 * std::log10(mag > 1e-300 ? mag : 1e-300);
            std::printf("%s[%.17g, %.17g]", i == 0 ? "" : ", ", f, db);
        }
        std::printf("] }%s\n", c + 1 < numCases ? "," : "");
    }
    std::printf("  ],\n  \"pultec\": [\n");
    const int numPultec = static_cast<int>(sizeof(kPultecCases) / sizeof(kPultecCases[0]));
    for (int c = 0; c < numPultec; ++c)
    {
        const PultecCase& p = kPultecCases[c];
        std::printf("    { \"plLowFreq\": %d, \"plHighFreq\": %d, \"plAttenSel\": %d, \"plLowBoost\": %.17g, "
                    "\"plLowAtten\": %.17g, \"plHighBoost\": %.17g, \"plHighQ\": %.17g, \"plHighAtten\": %.17g,\n",
                    p.lowSel, p.highSel, p.attSel, p.lb, p.la, p.hb, p.bw, p.ha);
        std::printf("      \"points\": [");
        for (int i = 0; i < kPoints; ++i)
        {
            const double f = 10.0 * std::pow(3000.0, static_cast<double>(i) / (kPoints - 1));
            std::printf("%s[%.17g, %.17g]", i == 0 ? "" : ", ", f, pultecDb(p, f));
        }
        std::printf("] }%s\n", c + 1 < numPultec ? "," : "");
    }
    std::printf("  ]\n}\n");
    return 0;
}
