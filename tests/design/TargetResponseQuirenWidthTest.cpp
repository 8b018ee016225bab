// The Quiren mode splits the same curve that the other modes play: a bell has
// one width and a cut one shape whichever mode is chosen. Its cut part times
// its boost part is the Zero Latency target (the digital designs), and the
// cuts peak where the Linear Phase prototype peaks.

#include "TargetResponseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace dorvieq::test
{
namespace
{
double quirenDb(const EqSettings& s, double f)
{
    return magDb(targetResponseAt(s, f, 1, 0)) + magDb(targetResponseAt(s, f, 2, 0));
}

// Upper edge of a bell: where its dB value falls to half the gain.
double halfGainEdge(const std::function<double(double)>& db, double f0, double gainDb)
{
    double lo = f0, hi = std::min(f0 * 64.0, 23000.0);
    for (int i = 0; i < 80; ++i)
    {
        const double m = std::sqrt(lo * hi);
        (std::fabs(db(m)) > std::fabs(gainDb) / 2 ? lo : hi) = m;
    }
    return lo;
}
} // namespace

TEST(TargetResponseQuiren, BellHasTheWidthOfEveryOtherMode)
{
    struct Case
    {
        double f, g, q;
        int slope;
    } cases[] = { { 1000.0, 3.0, 1.0, DB12 }, { 1000.0, 12.0, 1.0, DB12 }, { 1000.0, -12.0, 1.0, DB12 },
                  { 300.0, 20.0, 0.5, DB12 }, { 4000.0, -6.0, 4.0, DB12 }, { 200.0, 3.0, 8.0, DB12 },
                  { 1000.0, 9.0, 1.0, DB48 }, { 2500.0, -9.0, 2.0, DB96 }, { 700.0, 6.0, 0.7, DB18 },
                  { 90.0, 4.0, 1.0, DB24 } };
    for (const Case& c : cases)
    {
        EqSettings q = settingsWith(QUIREN_CUT_BOOST), z = settingsWith(ZERO_LATENCY);
        q.bands[3] = z.bands[3] = band(BELL, c.f, c.g, c.q, c.slope);
        forProbeFrequencies(48000.0, 40,
                            [&](double f)
                            {
                                EXPECT_NEAR(quirenDb(q, f), magDb(targetResponseAt(z, f, 0, 0)), 1e-9)
                                    << c.f << " " << c.g << " " << c.q << " slope " << c.slope << " at " << f;
                            });
        const double quiren = halfGainEdge([&](double f) { return quirenDb(q, f); }, c.f, c.g);
        const double zero = halfGainEdge([&](double f) { return magDb(targetResponseAt(z, f, 0, 0)); }, c.f, c.g);
        EXPECT_NEAR(quiren / zero, 1.0, 1e-6) << c.f << " " << c.g << " " << c.q << " slope " << c.slope;
        if (c.slope == DB12 && c.g > 0.0)
        {
            // The 12 dB/oct boost is the analog bell of Q/sqrt(2), so the Linear
            // Phase target has the same half-gain edges.
            EqSettings l = settingsWith(LINEAR_PHASE);
            l.bands[3] = q.bands[3];
            const double linear = halfGainEdge([&](double f) { return magDb(targetResponseAt(l, f, 0, 0)); }, c.f, c.g);
            EXPECT_NEAR(quiren / linear, 1.0, 0.01) << c.f << " " << c.g << " " << c.q;
        }
    }
}

TEST(TargetResponseQuiren, CutsFollowTheOtherModesAtEveryQ)
{
    struct Case
    {
        BandType type;
        double f, q;
        int slope;
    } cases[] = { { LOW_CUT, 200.0, 40.0, DB24 },  { LOW_CUT, 200.0, 40.0, DB48 },   { LOW_CUT, 200.0, 40.0, DB12 },
                  { LOW_CUT, 200.0, 1.0, DB12 },   { HIGH_CUT, 3000.0, 40.0, DB24 }, { HIGH_CUT, 3000.0, 0.3, DB6 },
                  { HIGH_CUT, 8000.0, 1.0, DB96 }, { LOW_CUT, 60.0, 2.0, DB18 } };
    for (const Case& c : cases)
    {
        EqSettings q = settingsWith(QUIREN_CUT_BOOST), z = settingsWith(ZERO_LATENCY), l = settingsWith(LINEAR_PHASE);
        q.bands[0] = z.bands[0] = l.bands[0] = band(c.type, c.f, 0.0, c.q, c.slope);
        double peakQuiren = -1e9, peakLinear = -1e9;
        forProbeFrequencies(48000.0, 400,
                            [&](double f)
                            {
                                // A cut lies wholly in the cut part.
                                EXPECT_EQ(targetResponseAt(q, f, 2, 0), std::complex<double>(1.0, 0.0));
                                const double dbq = magDb(targetResponseAt(q, f, 1, 0));
                                // The same cascade, evaluated on a shared unit-circle point: equal to
                                // rounding, also 100 dB down in the stop band.
                                EXPECT_NEAR(dbq, magDb(targetResponseAt(z, f, 0, 0)), 1e-7)
                                    << c.type << " " << c.q << " at " << f;
                                if (f < 20000.0)
                                {
                                    peakQuiren = std::max(peakQuiren, dbq);
                                    peakLinear = std::max(peakLinear, magDb(targetResponseAt(l, f, 0, 0)));
                                }
                            });
        // Resonant cuts peak as high as the analog prototype (+23.7 dB at
        // 24 dB/oct Q 40, not +64 dB), and a 12 dB/oct cut follows its Q.
        EXPECT_NEAR(peakQuiren, peakLinear, 0.5) << c.type << " " << c.q << " slope " << c.slope;
        const double corner = magDb(targetResponseAt(q, c.f, 1, 0));
        const double cornerLinear = magDb(targetResponseAt(l, c.f, 0, 0));
        EXPECT_NEAR(corner, cornerLinear, 0.2) << c.type << " " << c.q << " slope " << c.slope;
    }
}
} // namespace dorvieq::test
