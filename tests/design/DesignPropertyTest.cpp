// Property test over the whole design space: every band type and slope, over
// a grid of gains, Q values, frequencies and the sample rates 44.1, 48, 96
// and 192 kHz, gives finite, stable sections within a stated tolerance of the
// analog prototype it stands for, over the audio band 20 Hz .. min(20 kHz,
// 0.45 fs), wherever the prototype is above -60 dB. The settings where
// designs were found off their prototypes are rows of the same table.

#include "BandPrototypes.h"

#include "design/BiquadDesign.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace dorvieq::test
{
namespace
{
constexpr double kPropertyRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

struct Setting
{
    BandType type;
    int slope;
    double f, g, q, fs;
};

// Largest |dB| difference over the audio band where the prototype is above floorDb.
double audioBandError(const Biquad* s, int n, const Setting& c, double floorDb = -60.0)
{
    const double top = std::min(20000.0, 0.45 * c.fs);
    double worst = 0.0;
    const int points = 72;
    for (int i = 0; i < points; ++i)
    {
        const double f = 20.0 * std::pow(top / 20.0, i / double(points - 1));
        const double p = toDb(bandPrototype(c.type, c.slope, f, c.f, c.g, c.q, c.fs));
        if (p < floorDb)
            continue;
        const double d = std::max(digitalDb(s, n, f, c.fs), floorDb);
        worst = std::max(worst, std::fabs(d - p));
    }
    return worst;
}

// The usual working range: corners up to fs/16 (2.8 kHz at 44.1 kHz), Q 0.7
// to 10, gains up to 12 dB; everything else of the grid is the full range.
int region(const Setting& c)
{
    const bool usual = c.f <= c.fs / 16 && c.q >= 0.7 && c.q <= 10.0 && std::fabs(c.g) <= 12.0;
    return usual ? 0 : 1;
}

// Per type and slope: the tolerance every design of the grid meets in the
// usual working range and over the full grid. The matched designs are much
// closer than these below a quarter of the sample rate; the full-range
// figures are set by corners near 20 kHz at 44.1 and 48 kHz, very wide or
// very sharp settings at +-30 dB, and the matched-z shelves whose mapped
// roots near Nyquist are not folded back, where one cascade cannot follow an
// analog curve that still moves at Nyquist.
struct Tolerance
{
    double usual, full;
};

Tolerance toleranceDb(BandType type, int slope)
{
    //                           12     24     48    6     18     30     36     72     96     brickwall
    static const Tolerance shelves[10] = { { 0.35, 8.0 },  { 0.015, 10.0 }, { 0.01, 10.0 }, { 0.12, 3.5 },
                                           { 0.03, 14.0 }, { 0.01, 10.0 },  { 0.01, 10.0 }, { 0.01, 5.5 },
                                           { 0.01, 4.0 },  { 0.01, 4.0 } };
    static const Tolerance lowCuts[10] = { { 0.1, 4.5 }, { 0.1, 5.0 }, { 0.1, 5.5 }, { 0.01, 0.3 }, { 0.1, 4.5 },
                                           { 0.1, 4.5 }, { 0.1, 5.5 }, { 0.1, 5.0 }, { 0.1, 4.5 },  { 0.1, 4.5 } };
    static const Tolerance highCuts[10] = { { 1.3, 1.7 },  { 1.2, 2.5 }, { 0.1, 4.5 },  { 0.3, 0.3 },  { 1.1, 1.8 },
                                            { 0.35, 2.5 }, { 0.3, 3.5 }, { 0.04, 6.0 }, { 0.03, 5.5 }, { 0.03, 5.5 } };
    const int s = std::min(std::max(slope, 0), 9);
    switch (type)
    {
        case BELL:
            return (s == DB12 || s == DB6) ? Tolerance { 0.35, 2.5 } : Tolerance { 1e-3, 1e-3 };
        case LOW_SHELF:
        case HIGH_SHELF:
            return shelves[s];
        case LOW_CUT:
            return lowCuts[s];
        case HIGH_CUT:
            return highCuts[s];
        case NOTCH:
        case ALLPASS:
        case BAND_PASS:
            return { 1e-6, 1e-6 };
        case TILT:
            return { 0.01, 1.2 };
        case SWORD:
            return { 0.25, 5.5 };
        case FLAT_TOP:
            return { 0.05, 0.75 };
        case PASSIVE_LO:
            return { 0.8, 2.4 };
        case PASSIVE_HI_BOOST:
            return { 0.25, 2.4 };
        case PASSIVE_HI_CUT:
            return { 0.01, 0.8 };
        case PUNCH_BELL:
            return { 0.05, 5.5 };
        case PUNCH_LS:
            return { 0.03, 1.6 };
        case PUNCH_HS:
            return { 0.01, 0.45 };
        case BRIT_HP:
            return { 0.03, 0.45 };
        case BRIT_LS:
            return { 0.01, 1.0 };
        case BRIT_BELL:
            return { 0.75, 5.5 };
        case FLAT_TILT:
            return { 0.15, 1.1 };
        default:
            return { 0.0, 0.0 };
    }
}

double toleranceFor(const Setting& c)
{
    const Tolerance t = toleranceDb(c.type, c.slope);
    return region(c) == 0 ? t.usual : t.full;
}

bool stableAndFinite(const Biquad* out, int n)
{
    bool ok = n >= 1 && n <= 8;
    for (int i = 0; i < n && ok; ++i)
        ok = sectionFinite(out[i]) && sectionStable(out[i]);
    return ok;
}
} // namespace

TEST(DesignProperty, EveryDesignStableAndWithinItsToleranceOfThePrototype)
{
    const double gains[] = { -30.0, -12.0, -3.0, -0.05, 0.05, 3.0, 12.0, 30.0 };
    const double qs[] = { 0.1, 0.7, 1.02, 1.2, 2.0, 4.0, 10.0, 40.0 };
    const double freqs[] = { 10.0, 25.0, 80.0, 300.0, 1000.0, 3000.0, 6000.0, 11000.0, 15000.0, 19000.0 };
    double worst[kNumBandTypes][kNumSlopes][2] = {};
    long failures = 0, designs = 0;
    for (int type = 0; type < kNumBandTypes; ++type)
    {
        const bool sloped = type <= HIGH_CUT;
        const bool gainless = type == LOW_CUT || type == HIGH_CUT || type == NOTCH || type == ALLPASS || type == BRIT_HP
                              || type == BAND_PASS;
        for (int slope = 0; slope < (sloped ? kNumSlopes : 1); ++slope)
            for (const double fs : kPropertyRates)
                for (const double f : freqs)
                    for (const double q : qs)
                        for (const double g : gains)
                        {
                            const Setting c { (BandType) type, slope, f, gainless ? 0.0 : g, q, fs };
                            Biquad out[kMaxBandSections];
                            const int n = makeBandCoeffs(out, c.f, c.g, c.q, c.type, c.slope, c.fs);
                            ++designs;
                            const double e = stableAndFinite(out, n) ? audioBandError(out, n, c) : HUGE_VAL;
                            double& w = worst[type][slope][region(c)];
                            w = std::max(w, e);
                            if (!(e <= toleranceFor(c)) && ++failures <= 20)
                                ADD_FAILURE()
                                    << "type " << type << " slope " << slope << " f " << f << " g " << c.g << " q " << q
                                    << " fs " << fs << ": " << e << " dB off (tolerance " << toleranceFor(c) << ")";
                            if (gainless)
                                break;
                        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(designs, (3L * 10 + 12) * 4 * 10 * 8 * 8 + (2L * 10 + 4) * 4 * 10 * 8);
    for (int t = 0; t < kNumBandTypes; ++t)
        for (int s = 0; s < (t <= HIGH_CUT ? kNumSlopes : 1); ++s)
            std::printf("[property] type %2d slope %d: worst %.4f dB usual (tolerance %.3f), %.4f dB full (%.3f)\n", t,
                        s, worst[t][s][0], toleranceDb((BandType) t, s).usual, worst[t][s][1],
                        toleranceDb((BandType) t, s).full);
}

// The settings where designs were found off their prototypes, each with the
// tolerance it now meets (the fault it showed in the comment).
TEST(DesignProperty, SettingsFoundOffTheirPrototypes)
{
    struct Row
    {
        Setting c;
        double tolDb;
        const char* fault;
    };
    const Row rows[] = {
        { { HIGH_SHELF, DB12, 4000.0, 12.0, 1.02, 48000.0 },
          0.3,
          "11.7 dB off: 0.3 dB at 4 and 16 kHz instead of 6 and 12" },
        { { LOW_SHELF, DB12, 4000.0, -12.0, 1.02, 48000.0 }, 0.3, "11.7 dB off, as the high shelf" },
        { { HIGH_SHELF, DB12, 11000.0, 6.0, 1.2, 44100.0 },
          0.3,
          "5.9 dB off: 0.1 dB at 11 kHz, a 1.9 dB bump at 4 kHz" },
        { { HIGH_SHELF, DB12, 15000.0, 30.0, 4.0, 44100.0 }, 2.0, "30.4 dB off, a +16 dB peak at 2 kHz" },
        { { HIGH_SHELF, DB12, 15000.0, 30.0, 4.0, 48000.0 }, 1.1, "32.0 dB off" },
        { { LOW_SHELF, DB12, 36512.8609, 6.0, 1.02, 192000.0 }, 0.1, "5.7 dB off, a narrow spike at 7.6 kHz" },
        { { LOW_SHELF, DB12, 12967.8, -9.0, 3.0, 48000.0 }, 0.2, "2.7 dB off near the corner" },
        { { HIGH_CUT, DB12, 10.0, 0.0, 2.0, 192000.0 }, 1.0, "123 dB off, a +3.7 dB shelf from 100 Hz to 10 kHz" },
        { { HIGH_CUT, DB12, 10.0, 0.0, 1.8280551225411983, 192000.0 }, 1.0, "102 dB off" },
        { { HIGH_CUT, DB24, 10.0, 0.0, 1.0, 192000.0 }, 1.0, "62 dB off, -37.6 dB at 100 Hz instead of -80" },
        { { BELL, DB18, 1000.0, 0.001, 1.0, 48000.0 }, 1e-4, "designed at +0.1 dB" },
        { { BELL, DB30, 1000.0, -0.001, 1.0, 48000.0 }, 1e-4, "designed at -0.1 dB" },
        { { BELL, DB18, 1000.0, 0.05, 2.0, 44100.0 }, 1e-4, "designed at +0.1 dB, 0.05 dB off" },
        { { LOW_CUT, DB96, 3000.0, 0.0, 1.0, 44100.0 }, 0.1, "0.19 dB off (+0.19 dB at 20 kHz)" },
        { { LOW_CUT, DB96, 3000.0, 0.0, 1.0, 48000.0 }, 0.1, "0.16 dB off" },
        { { LOW_CUT, DB72, 3000.0, 0.0, 2.0, 44100.0 }, 0.1, "0.10 dB off" },
        { { LOW_CUT, DB48, 3000.0, 0.0, 4.0, 44100.0 }, 0.1, "0.10 dB off" },
        { { LOW_CUT, DB96, 4500.0, 0.0, 1.0, 44100.0 }, 0.1, "0.44 dB off" },
        { { LOW_CUT, DB96, 8000.0, 0.0, 1.0, 44100.0 }, 0.1, "1.45 dB off" },
        { { LOW_CUT, DB96, 8000.0, 0.0, 1.0, 48000.0 }, 0.1, "1.16 dB off" },
        { { LOW_CUT, DB72, 8000.0, 0.0, 1.0, 44100.0 }, 0.1, "0.77 dB off" },
        { { LOW_CUT, DB48, 8000.0, 0.0, 1.0, 48000.0 }, 0.1, "0.60 dB off" },
        { { LOW_CUT, DB96, 12000.0, 0.0, 1.0, 48000.0 }, 0.1, "2.6 dB off" },
    };
    for (const Row& r : rows)
    {
        Biquad out[kMaxBandSections];
        const int n = makeBandCoeffs(out, r.c.f, r.c.g, r.c.q, r.c.type, r.c.slope, r.c.fs);
        ASSERT_TRUE(stableAndFinite(out, n)) << r.fault;
        // Held over the whole audio band, down to -120 dB.
        const double e = audioBandError(out, n, r.c, -120.0);
        EXPECT_LE(e, r.tolDb) << "type " << r.c.type << " slope " << r.c.slope << " f " << r.c.f << " g " << r.c.g
                              << " q " << r.c.q << " fs " << r.c.fs << " (was: " << r.fault << ")";
        std::printf("[found] type %2d slope %d f %g g %g q %g fs %g: %.4f dB (was: %s)\n", r.c.type, r.c.slope, r.c.f,
                    r.c.g, r.c.q, r.c.fs, e, r.fault);
    }
}

// A low cut's pass band stays within 0.1 dB of the analog prototype up to
// 20 kHz at 44.1 and 48 kHz, for every slope and Q, with corners up to 3 kHz
// (2 kHz for the single 12 dB/oct pair, whose three-point match sags by
// 0.17 dB at Q 0.5 and 3 kHz and is kept as it is), and up to 8 kHz for the
// 72 and 96 dB/oct cascades.
TEST(DesignProperty, LowCutPassBandUpTo20kHz)
{
    double worst = 0.0;
    for (const double fs : { 44100.0, 48000.0 })
        for (int slope = 0; slope < kNumSlopes; ++slope)
            for (const double f : { 20.0, 100.0, 500.0, 1000.0, 2000.0, 2500.0, 3000.0, 4500.0, 6000.0, 8000.0 })
                for (const double q : { 0.5, 0.7, 1.0, 1.5, 2.0, 4.0, 10.0 })
                {
                    if ((slope == DB12 && f > 2000.0) || (f > 3000.0 && slope != DB72 && slope < DB96))
                        continue;
                    Biquad out[kMaxBandSections];
                    const int n = makeBandCoeffs(out, f, 0.0, q, LOW_CUT, slope, fs);
                    double e = 0.0;
                    for (const double fm : logSweep(f, 20000.0, 120))
                        e = std::max(e, std::fabs(digitalDb(out, n, fm, fs)
                                                  - toDb(bandPrototype(LOW_CUT, slope, fm, f, 0.0, q, fs))));
                    EXPECT_LE(e, 0.1) << "slope " << slope << " f " << f << " q " << q << " fs " << fs;
                    worst = std::max(worst, e);
                }
    std::printf("[low-cut pass band] worst %.4f dB\n", worst);
}
} // namespace dorvieq::test
