// The analog prototypes and the Quiren magnitude models behind the target:
// checked against textbook transfer functions and their defining points.

#include "DesignTestSupport.h"

#include "design/AnalogPrototypes.h"
#include "design/BiquadDesign.h"
#include "design/QuirenModels.h"

#include <gtest/gtest.h>

namespace dorvieq::test
{
namespace
{
// Builds a fresh prototype for each call, so no state passes from one probe to the next. The
// result is a linear magnitude; callers that need decibels wrap it in toDb.
double protoMag(BandType type, double f, double f0, double g, double q, int slope = DB12, double fs = 48000.0)
{
    AnalogPrototype p;
    makeBandPrototype(p, type, f0, g, q, slope, fs);
    return std::abs(p.at(f));
}

// The points surround both corners used below, 1000 Hz for the shelves and 500 Hz for the cuts,
// and stay under the 24000 Hz Nyquist of the default rate.
const double kFreqs[] = { 12.0, 80.0, 400.0, 1000.0, 2500.0, 7000.0, 15000.0, 23000.0 };

TEST(AnalogPrototypes, SlopedShelvesAreButterworthShelvesWithTheQOnTheFirstPair)
{
    for (int slope = 0; slope < kNumSlopes; ++slope)
        for (bool high : { false, true })
            for (double g : { -12.0, 7.5 })
            {
                const int n = cutSlopeOrder(slope);
                const double q = 1.7;
                // A first-order shelf has no pole pair to carry the Q, so its scale stays 1.
                // Otherwise the Q is compressed by a power: 1.7 becomes about 1.283 at 12 dB/oct
                // and about 1.282 at the other slopes.
                const double qScale = n == 1 ? 1.0 : std::pow(q, slope == DB12 ? 0.47 : 0.46875);
                for (double f : kFreqs)
                {
                    const double expected = butterShelfNProto(f, 1000.0, g, high, n, qScale);
                    EXPECT_NEAR(protoMag(high ? HIGH_SHELF : LOW_SHELF, f, 1000.0, g, q, slope) / expected, 1.0, 1e-12)
                        << "slope " << slope << " high " << high << " g " << g << " f " << f;
                }
            }
}

TEST(AnalogPrototypes, CutsAreButterworthCutsWithTheQOnTheFirstPair)
{
    for (int slope = 0; slope < kNumSlopes; ++slope)
        for (bool low : { false, true })
            for (double q : { 0.5, 1.0, 40.0 })
                for (double f : kFreqs)
                {
                    const double expected = butterCutProto(f, 500.0, low, cutSlopeOrder(slope), q);
                    // Unlike the shelves, the cuts take the Q without compression. The tolerance
                    // has a relative term for the high resonance at Q 40 and an absolute one for
                    // the stop band, where the expected value is close to zero.
                    EXPECT_NEAR(protoMag(low ? LOW_CUT : HIGH_CUT, f, 500.0, 0.0, q, slope), expected,
                                1e-12 + 1e-12 * expected)
                        << "slope " << slope << " low " << low << " q " << q << " f " << f;
                }
}

struct EndPoints
{
    BandType type;
    double g, q;
    double dcDb, topDb; // magnitudes well below and well above the band at f0 = 1 kHz
};

TEST(AnalogPrototypes, CompositeTypesReachTheirShelfGains)
{
    // TILT spreads its gain as half down and half up, so 8 dB gives -4 and +4. FLAT_TILT is not
    // symmetric: its sums work out to about -5.86 dB at the bottom and +5.05 dB at the top for 6
    // dB. PASSIVE_LO leaves both ends flat when its gain is negative, and PASSIVE_HI_CUT does so
    // when its gain is positive.
    const EndPoints cases[] = {
        { TILT, 8.0, 1.0, -4.0, 4.0 },
        { FLAT_TILT, 6.0, 1.0, -6.0 * 0.9769494 + 0.0,
          6.0 * (0.45516273 + 0.4496559 + 0.45118178 + 0.46203172) - 6.0 * 0.9769494 },
        { PASSIVE_LO, 9.0, 1.0, 9.0, 0.0 },
        { PASSIVE_LO, -9.0, 1.0, 0.0, 0.0 },
        { PASSIVE_HI_CUT, -6.0, 1.0, 0.0, -6.0 },
        { PASSIVE_HI_CUT, 6.0, 1.0, 0.0, 0.0 },
        { PUNCH_LS, 6.0, 1.0, 6.0, 0.0 },
        { PUNCH_HS, -6.0, 1.0, 0.0, -6.0 },
        { BRIT_LS, 10.0, 0.7, 10.0, 0.0 },
        { FLAT_TOP, 6.0, 0.7, 0.0, 0.0 },
        { SWORD, 9.0, 1.0, 0.0, 0.0 },
        { NOTCH, 0.0, 2.0, 0.0, 0.0 },
        { ALLPASS, 0.0, 0.5, 0.0, 0.0 },
        { BRIT_HP, 0.0, 1.0, -300.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        // Both probes lie six decades from the 1 kHz corner, far enough for the curve to settle on
        // its limits. The upper one is far beyond Nyquist, which is possible because the prototype
        // is evaluated at analog frequencies.
        const double dc = toDb(protoMag(c.type, 1e-3, 1000.0, c.g, c.q));
        const double top = toDb(protoMag(c.type, 1e9, 1000.0, c.g, c.q));
        // A high-pass keeps falling towards DC and has no finite limit to compare with, so an
        // entry below -200 only asks for a deep enough level.
        if (c.dcDb < -200.0)
            EXPECT_LT(dc, -200.0) << c.type;
        else
            EXPECT_NEAR(dc, c.dcDb, 1e-6) << c.type;
        EXPECT_NEAR(top, c.topDb, 1e-6) << c.type;
    }
}

TEST(AnalogPrototypes, BellShapedTypesPeakAtTheirCentres)
{
    // The band frequency is 1000 Hz in all rows, and centre is where the extreme is measured. They
    // differ for PASSIVE_LO, whose dip sits at 2800 Hz. SWORD overshoots its gain by 1.35, so 9 dB
    // peaks at 12.15 dB.
    struct Case
    {
        BandType type;
        double g, q, centre, peakDb;
    } cases[] = {
        { BELL, 9.0, 1.0, 1000.0, 9.0 },
        { SWORD, 9.0, 1.0, 1000.0, 9.0 * 1.35 },
        { PUNCH_BELL, -6.0, 1.0, 1000.0, -6.0 },
        { BRIT_BELL, 4.0, 2.0, 1000.0, 4.0 },
        { PASSIVE_HI_BOOST, 5.0, 9.0, 1000.0, 5.0 },
        { PASSIVE_HI_BOOST, -5.0, 1.0, 1000.0, 0.0 },
        { PASSIVE_LO, 14.0, 1.0, 2800.0,
          -10.0 }, // the dip follows the boost up to 10 dB   { NOTCH, 0.0, 3.0, 1000.0, -400.0 },
        { FLAT_TOP, 6.0, 0.35, 1000.0, 6.0 },
    };
    for (const auto& c : cases)
    {
        const double db = toDb(protoMag(c.type, c.centre, 1000.0, c.g, c.q));
        if (c.peakDb < -300.0)
            EXPECT_LT(db, -250.0) << c.type;
        else if (c.type == PASSIVE_LO || c.type == FLAT_TOP)
            EXPECT_NEAR(db, c.peakDb, 0.5) << c.type; // the neighbouring shelf still adds a little
        else
            EXPECT_NEAR(db, c.peakDb, 1e-9) << c.type;
    }
    // An allpass only turns the phase, so its magnitude must be 1 away from the centre as well.
    EXPECT_NEAR(protoMag(ALLPASS, 321.0, 1000.0, 0.0, 0.3), 1.0, 1e-12);
}

TEST(AnalogPrototypes, BandPassEqualsTheBilinearDigitalBandPass)
{
    for (double fs : { 44100.0, 192000.0 })
        for (double q : { 0.1, 1.0, 30.0 })
        {
            Biquad bp[kMaxBandSections];
            const int n = makeBandCoeffs(bp, 3000.0, 0.0, q, BAND_PASS, DB12, fs);
            // digitalMag is told to evaluate one section, so the comparison is valid only if the
            // design produced exactly one.
            ASSERT_EQ(n, 1);
            AnalogPrototype p;
            makeBandPrototype(p, BAND_PASS, 3000.0, 0.0, q, DB12, fs);
            // The last probe sits just below Nyquist, where an unwarped analog band-pass would
            // part clearly from the digital one. Agreement there shows that this prototype depends
            // on the sample rate.
            for (double f : { 1.0, 100.0, 2999.0, 3000.0, 10000.0, 0.49 * fs })
                EXPECT_NEAR(std::abs(p.at(f)), digitalMag(bp, 1, f, fs), 1e-10) << "fs " << fs << " q " << q;
        }
}

TEST(AnalogPrototypes, MasterTiltIsAnEqualAndOppositeShelfPair)
{
    AnalogPrototype p;
    // The sign is that of the high end: -5 lifts the lows by 2.5 dB, lowers the highs by 2.5 dB
    // and crosses 0 dB at 650 Hz.
    makeTiltPrototype(p, -5.0);
    EXPECT_NEAR(toDb(std::abs(p.at(0.01))), 2.5, 1e-9);
    EXPECT_NEAR(toDb(std::abs(p.at(1e8))), -2.5, 1e-9);
    EXPECT_NEAR(toDb(std::abs(p.at(650.0))), 0.0, 1e-9);
}

TEST(QuirenModels, CutModelsMeetTheirCornerValues)
{
    // The first three rows expect exactly 0.5 although 0.7 squared is 0.49, so the Q has no effect
    // at those slopes. At 24 dB/oct Q 2 gives 4; at 48 dB/oct Q 0.5 gives 0.25, halved to 0.125.
    struct Case
    {
        int slope;
        double q, cornerMag; // at f0
    } cases[] = { { DB6, 0.7, 0.5 },  { DB12, 0.7, 0.5 },   { DB18, 0.7, 0.5 },
                  { DB24, 2.0, 4.0 }, { DB48, 0.5, 0.125 }, { DB96, 1.0, 0.5 } };
    for (const auto& c : cases)
        for (BandType type : { LOW_CUT, HIGH_CUT })
        {
            // |L|^2 = Q^2 at f0; the remaining variable slope halves it (order > 4).
            EXPECT_NEAR(quirenMagnitude(type, 2000.0, 2000.0, 0.0, c.q, c.slope, 48000.0), c.cornerMag, 1e-12)
                << "slope " << c.slope << " type " << type;
        }
    // Away from the corner the cuts must reach their limits: full pass or full stop near DC, and
    // unity just under the 24000 Hz Nyquist.
    EXPECT_NEAR(quirenMagnitude(HIGH_CUT, 1e-6, 2000.0, 0.0, 0.7, DB48, 48000.0), 1.0, 1e-12);
    EXPECT_NEAR(quirenMagnitude(LOW_CUT, 1e-6, 2000.0, 0.0, 0.7, DB48, 48000.0), 0.0, 1e-12);
    EXPECT_NEAR(quirenMagnitude(LOW_CUT, 23999.0, 2000.0, 0.0, 0.7, DB48, 48000.0), 1.0, 1e-6);
}

TEST(QuirenModels, CutBellsAndShelvesReachTheFullCut)
{
    for (int slope : { DB12, DB24, DB18, DB30, DB96 })
        for (double g : { -3.0, -12.0, -30.0 })
        {
            const double m = quirenMagnitude(BELL, 1500.0, 1500.0, g, 1.0, slope, 48000.0);
            EXPECT_NEAR(toDb(m), g, 1e-9) << "slope " << slope;
            // The 18 dB/oct skirt (order 1 in v) is the slowest to return to unity.
            EXPECT_NEAR(quirenMagnitude(BELL, 0.01, 1500.0, g, 1.0, slope, 48000.0), 1.0, 1e-4);
        }
    EXPECT_NEAR(toDb(quirenMagnitude(LOW_SHELF, 1e-6, 300.0, -10.0, 0.7, DB12, 48000.0)), -10.0, 1e-9);
    // The high shelf completes its cut towards Nyquist, so it is probed just below that point with
    // a wider tolerance. At the corner it must show half the gain in decibels, here -5.
    EXPECT_NEAR(toDb(quirenMagnitude(HIGH_SHELF, 23999.99, 300.0, -10.0, 0.7, DB12, 48000.0)), -10.0, 1e-3);
    EXPECT_NEAR(toDb(quirenMagnitude(HIGH_SHELF, 300.0, 300.0, -10.0, 0.7, DB12, 48000.0)), -5.0, 1e-9);
}

TEST(QuirenModels, PartWeightsFollowTheSplitRules)
{
    const double fs = 48000.0;
    // Gain sign alone does not decide the part. A narrow bell boost at 200 Hz goes to part 1, and
    // so does a notch with a positive gain, while SWORD changes part with its sign. An allpass and
    // a bell of 0.001 dB belong to neither.
    struct Case
    {
        BandType type;
        double f0, g, q;
        double part1, part2;
    } cases[] = {
        { BELL, 200.0, 3.0, 8.0, 1.0, 0.0 },       { HIGH_SHELF, 8000.0, 6.0, 0.7, 0.0, 1.0 },
        { LOW_SHELF, 60.0, 6.0, 0.7, 1.0, 0.0 },   { BELL, 3000.0, -4.0, 1.0, 1.0, 0.0 },
        { BELL, 3000.0, 0.001, 1.0, 0.0, 0.0 },    { NOTCH, 3000.0, 6.0, 1.0, 1.0, 0.0 },
        { BAND_PASS, 3000.0, 0.0, 1.0, 1.0, 0.0 }, { SWORD, 3000.0, 6.0, 1.0, 0.0, 1.0 },
        { SWORD, 3000.0, -6.0, 1.0, 1.0, 0.0 },    { ALLPASS, 3000.0, 0.0, 1.0, 0.0, 0.0 },
        { LOW_CUT, 30.0, 0.0, 0.7, 1.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        // These rows avoid the range where a band is shared, so the weights must be exactly 0 or
        // 1. The argument 3 selects the Quiren mode.
        EXPECT_EQ(quirenPartWeight(c.type, c.f0, c.g, c.q, fs, 3, 1), c.part1) << c.type << " " << c.f0;
        EXPECT_EQ(quirenPartWeight(c.type, c.f0, c.g, c.q, fs, 3, 2), c.part2) << c.type << " " << c.f0;
        // Part 0 is the whole curve, so even the bands that neither part takes keep full weight
        // there.
        EXPECT_EQ(quirenPartWeight(c.type, c.f0, c.g, c.q, fs, 3, 0), 1.0);
    }
    // Outside the Quiren mode a narrow bell boost is a plain boost: boost part only.
    EXPECT_EQ(quirenPartWeight(BELL, 200.0, 3.0, 8.0, fs, 2, 1), 0.0);
    EXPECT_EQ(quirenPartWeight(BELL, 200.0, 3.0, 8.0, fs, 2, 2), 1.0);
}
} // namespace
} // namespace dorvieq::test
