// Exports the magnitude of the KASANE band filter the processor runs (the
// boost H whose H - 1 the stage extracts), for band settings, host rates and
// saturation qualities, as JSON, so the page's saturation-band curves can be
// checked against it.
//
//   export-kasane-refs > ui/tests/fixtures/kasane-refs.json

#include "base/Types.h"
#include "design/KasaneBandFilter.h"

#include <cmath>
#include <cstdio>

namespace
{
struct Case
{
    dorvieq::BandType type;
    double freq, drive, q, hostFs;
    int quality;
};

const Case kCases[] = {
    { dorvieq::BELL, 1000.0, 6.0, 1.0, 48000.0, 0 },
    { dorvieq::BELL, 1000.0, 6.0, 1.0, 48000.0, 1 },
    { dorvieq::SWORD, 200.0, 12.0, 4.0, 44100.0, 2 },
    { dorvieq::PUNCH_BELL, 15000.0, 20.0, 0.7, 48000.0, 0 }, // drive limited to 12 dB
    { dorvieq::BRIT_BELL, 8000.0, 3.0, 0.05, 96000.0, 1 },   // Q limited to 0.1
    { dorvieq::FLAT_TOP, 40.0, 9.0, 12.0, 48000.0, 2 },      // Q limited to 10
    { dorvieq::PASSIVE_HI_BOOST, 12000.0, 5.0, 1.5, 44100.0, 0 },
    { dorvieq::LOW_SHELF, 120.0, 6.0, 0.707, 48000.0, 0 },
    { dorvieq::PASSIVE_LO, 60.0, 12.0, 1.0, 96000.0, 2 },
    { dorvieq::PUNCH_LS, 400.0, 4.0, 2.0, 48000.0, 1 },
    { dorvieq::BRIT_LS, 5000.0, 8.0, 0.5, 44100.0, 0 },
    { dorvieq::HIGH_SHELF, 5000.0, 6.0, 0.707, 48000.0, 0 },
    { dorvieq::PASSIVE_HI_CUT, 2000.0, 10.0, 1.2, 48000.0, 2 },
    { dorvieq::PUNCH_HS, 18000.0, 7.0, 1.0, 44100.0, 1 },
    { dorvieq::HIGH_SHELF, 16000.0, 12.0, 3.0, 192000.0, 0 },
    { dorvieq::BELL, 1000.0, -4.0, 1.0, 48000.0, 0 },   // no negative drive
    { dorvieq::LOW_CUT, 1000.0, 6.0, 1.0, 48000.0, 0 }, // not a saturation shape
    { dorvieq::TILT, 1000.0, 6.0, 1.0, 48000.0, 1 },
};

constexpr int kPoints = 31;
constexpr int kFactor[] = { 1, 4, 8 };
} // namespace

int main()
{
    std::printf("{\n  \"cases\": [\n");
    const int numCases = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));
    for (int c = 0; c < numCases; ++c)
    {
        const Case& k = kCases[c];
        const double rate = k.hostFs * kFactor[k.quality];
        const auto coeffs = kasane::designForSettings(k.type, k.freq, k.drive, k.q, rate);
        std::printf("    { \"type\": %d, \"freq\": %.17g, \"gain\": %.17g, \"q\": %.17g, \"hostFs\": %.17g, "
                    "\"satQuality\": %d,\n",
                    static_cast<int>(k.type), k.freq, k.drive, k.q, k.hostFs, k.quality);
        std::printf("      \"points\": [");
        for (int i = 0; i < kPoints; ++i)
        {
            const double f = 20.0 * std::pow(1000.0, static_cast<double>(i) / (kPoints - 1));
            std::printf("%s[%.17g, %.17g]", i == 0 ? "" : ", ", f, kasane::bandFilterMagnitudeDb(coeffs, f, rate));
        }
        std::printf("] }%s\n", c + 1 < numCases ? "," : "");
    }
    std::printf("  ]\n}\n");
    return 0;
}
