// curvefit::boostMagnitude: the boost shapes of the phase-engine target.

#include "design/CurveFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using dorvieq::BandType;

// Amplitude ratio rather than power: 20 dB gives 10, and 6 dB about 1.995.
double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// The stages of the bell slope codes (twiceL / 2).
const double kStages[] = { 1, 2, 4, 1, 1.5, 2.5, 3, 6, 8, 8 };

// At the centre a bell's Q drops out and its stages multiply back to the full gain: 12 dB over 4
// stages is 3 dB from the first factor and 9 dB from the second, hence the tight relative
// tolerance at every Q.
TEST(CurveFitBell, ReachesExactlyTheBandGainAtTheCentre)
{
    for (double stages : kStages)
        for (double gainDb : { 0.5, 3.0, 12.0, 30.0 })
            for (double q : { 0.1, 0.7, 6.0 })
            {
                SCOPED_TRACE(testing::Message() << stages << " stages, " << gainDb << " dB, Q " << q);
                const double m = curvefit::boostMagnitude(dorvieq::BELL, 1234.5, 1234.5, gainDb, q, stages);
                EXPECT_NEAR(m / fromDb(gainDb), 1.0, 1e-12);
            }
}

// The second factor for stages other than 1 and 2: skirts of order 2(L - 1),
// written here directly from |H2|^2 = Gr (Gr + v^2n) / (1 + Gr v^2n).
double referenceBell(double x, double gainDb, double q, double stages)
{
    // The first factor takes one equal share of the dB gain; 9 dB over 2.5 stages gives 3.6 dB
    // here and leaves 5.4 dB for gr.
    const double gb = gainDb / stages;
    const double g1 = fromDb(gb);
    // Q is unchanged at a 3 dB share and shrinks above it: at 3.6 dB, 1.2 becomes about 1.159.
    const double qe = q * std::pow(10.0, (3.0 - gb) / 40.0);
    const double c = (1 - x * x) * (1 - x * x);
    const double h1 = std::sqrt((c + g1 * x * x / (qe * qe)) / (c + x * x / (g1 * qe * qe)));
    const double gr = fromDb(gainDb - gb);
    // The absolute value matters below the centre, where x - 1/x is negative: 2.5 stages raise v
    // to the power 3, which would turn p negative.
    const double v = std::fabs((x - 1 / x) / std::sqrt(2.0));
    const double p = std::pow(v, 2 * (stages - 1));
    // With p = 0 at the centre this factor is gr; far out, where p dominates, it tends to 1.
    return h1 * std::sqrt(gr * (gr + p) / (1 + gr * p));
}

TEST(CurveFitBell, ThirtyDbPerOctaveUsesOrderThreeSkirts)
{
    for (double x : { 0.2, 0.5, 0.9, 1.3, 3.0, 10.0 })
    {
        SCOPED_TRACE(x);
        const double m = curvefit::boostMagnitude(dorvieq::BELL, x * 500.0, 500.0, 9.0, 1.2, 2.5);
        EXPECT_NEAR(m, referenceBell(x, 9.0, 1.2, 2.5), 1e-12 * m);
    }
}

TEST(CurveFitBell, TwoStagesUseASecondBellOfQHalfRootTwo)
{
    const double x = 1.7, gainDb = 8.0, q = 2.0;
    const double gb = gainDb / 2;
    const double g1 = fromDb(gb), qe = q * std::pow(10.0, (3.0 - gb) / 40.0);
    const double c = (1 - x * x) * (1 - x * x);
    const double h1 = std::sqrt((c + g1 * x * x / (qe * qe)) / (c + x * x / (g1 * qe * qe)));
    // The 0.5 is Q squared for Q = 1/sqrt(2), and unlike qe it isn't adjusted for the gain.
    const double h2 = std::sqrt((c + g1 * x * x / 0.5) / (c + x * x / (0.5 * g1)));
    EXPECT_NEAR(curvefit::boostMagnitude(dorvieq::BELL, x, 1.0, gainDb, q, 2.0), h1 * h2, 1e-12);
}

TEST(CurveFitBell, SteepSkirtsStayFiniteAndReturnToUnity)
{
    for (double stages : { 3.0, 6.0, 8.0 })
        for (double x : { 1e-9, 1e-3, 1e3, 1e9 })
        {
            SCOPED_TRACE(testing::Message() << stages << " stages at x = " << x);
            const double m = curvefit::boostMagnitude(dorvieq::BELL, x * 1000.0, 1000.0, 24.0, 1.0, stages);
            ASSERT_TRUE(std::isfinite(m));
            EXPECT_NEAR(m, 1.0, 1e-3);
        }
    // At 0 Hz the 1/x term is infinite, so the ratio evaluated as in referenceBell would be
    // infinity over infinity, a NaN.
    EXPECT_TRUE(std::isfinite(curvefit::boostMagnitude(dorvieq::BELL, 0.0, 1000.0, 24.0, 1.0, 8.0)));
}

TEST(CurveFitBell, MoreStagesNarrowTheSkirts)
{
    // An octave and a half away the steeper bell has fallen further.
    const double wide = curvefit::boostMagnitude(dorvieq::BELL, 2828.0, 1000.0, 12.0, 1.0, 1.0);
    // With 8 stages the first factor holds only 1.5 dB; v is 1.75 here, and its 14th power brings
    // the other factor almost to 1.
    const double steep = curvefit::boostMagnitude(dorvieq::BELL, 2828.0, 1000.0, 12.0, 1.0, 8.0);
    EXPECT_LT(steep, wide);
}

struct ShelfCase
{
    BandType type;
    // x is the frequency over the corner, so 1e-6 and 1e6 stand in for the two ends of the curve.
    double x, expectedDb; // of a +12 dB shelf
};

TEST(CurveFitShelf, GoesFromDcToTopGainThroughHalfGainAtTheCorner)
{
    const ShelfCase cases[] = {
        { dorvieq::HIGH_SHELF, 1e-6, 0.0 },
        { dorvieq::HIGH_SHELF, 1.0, 6.0 },
        { dorvieq::HIGH_SHELF, 1e6, 12.0 },
        { dorvieq::LOW_SHELF, 1e-6, 12.0 },
        { dorvieq::LOW_SHELF, 1.0, 6.0 },
        { dorvieq::LOW_SHELF, 1e6, 0.0 },
        // Every type but BELL and HIGH_SHELF takes the low-shelf shape.
        { dorvieq::TILT, 1e-6, 12.0 },
        { dorvieq::PUNCH_LS, 1e6, 0.0 },
    };
    for (const auto& c : cases)
        for (double q : { 0.5, 0.707, 2.0 })
        {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " x " << c.x << " q " << q);
            const double m = curvefit::boostMagnitude(c.type, c.x * 8000.0, 8000.0, 12.0, q, 1.0);
            EXPECT_NEAR(20 * std::log10(m), c.expectedDb, 1e-6);
        }
}

// A -9 dB high shelf runs from 0 to -9 dB; adding 9 dB makes it run from 9 to 0 dB, which is the
// low shelf.
TEST(CurveFitShelf, LowShelfIsTheGainTimesTheMirroredHighShelf)
{
    for (double x : { 0.1, 0.8, 1.5, 6.0 })
    {
        const double low = curvefit::boostMagnitude(dorvieq::LOW_SHELF, x, 1.0, 9.0, 0.9, 1.0);
        const double high = curvefit::boostMagnitude(dorvieq::HIGH_SHELF, x, 1.0, -9.0, 0.9, 1.0);
        EXPECT_NEAR(low, fromDb(9.0) * high, 1e-12);
    }
}
} // namespace
