// The Pultec curve model: lookups, clamping, interaction, corrections and
// the analog sections built from them.

#include "design/Pultec.h"
#include "design/PultecTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Checks the curve model at three levels: table lookups, the factors that combine or correct them,
// and the analog responses built from the results. Expected values are mostly recomputed from the
// same tables the lookups read, so those tests pin indexing, interpolation and clamping, while a
// few literals pin the data itself. The lookups return results through reference arguments, and
// the section tests feed such values into response functions evaluated at one frequency in Hz. The
// tests share only constants and one interpolation helper, so they can run in any order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pairs a raw knob setting with the table position it must resolve to. Rows are half a knob step
// apart, so knob 2.25 lands at 4.5, midway between rows 4 and 5.
struct KnobCase
{
    double knob;
    double expectedRowPosition; // 2 * effective knob
};

// Non-finite knobs count as 0; others are limited to 0..10.
const KnobCase kKnobCases[] = {
    { 0.0, 0.0 },  { 2.25, 4.5 }, { 5.0, 10.0 }, { 9.75, 19.5 }, { 10.0, 20.0 }, { 10.2, 20.0 },
    { 1e9, 20.0 }, { -3.0, 0.0 }, { kNaN, 0.0 }, { kInf, 0.0 },  { -kInf, 0.0 },
};

// Reference interpolation for the four-column tables; pos must already be within 0..20.
double rowAt(const double (&t)[21][4], int col, double pos)
{
    // Capping at 19 keeps i + 1 inside the 21 rows. At pos 20 the fraction becomes 1, which yields
    // row 20 without reading past the end.
    const int i = std::min((int) pos, 19);
    return t[i][col] + (t[i + 1][col] - t[i][col]) * (pos - i);
}

TEST(PultecLookup, LowTablesInterpolateBetweenKnobRowsAndClampTheKnob)
{
    // Infinity belongs with NaN here, not with large numbers: 1e9 gives the last row but +inf
    // gives row 0.
    for (const auto& k : kKnobCases)
        for (int col = 0; col < 4; ++col)
        {
            SCOPED_TRACE(testing::Message() << "knob " << k.knob << " column " << col);
            double g, fb, a, fa;
            pultec::lowBoost(k.knob, col, g, fb);
            pultec::lowAtten(k.knob, col, a, fa);
            EXPECT_DOUBLE_EQ(g, rowAt(pultec::gain21, col, k.expectedRowPosition));
            EXPECT_DOUBLE_EQ(fb, rowAt(pultec::corner21, col, k.expectedRowPosition));
            EXPECT_DOUBLE_EQ(a, rowAt(pultec::amount21, col, k.expectedRowPosition));
            EXPECT_DOUBLE_EQ(fa, rowAt(pultec::acorner21, col, k.expectedRowPosition));
        }
}

TEST(PultecLookup, HalfwayBetweenRowsIsTheMeanOfBothRows)
{
    double g, fb;
    pultec::lowBoost(2.25, 1, g, fb);
    EXPECT_DOUBLE_EQ(g, 0.5 * (pultec::gain21[4][1] + pultec::gain21[5][1]));
    double amount, corner;
    // 7.75 doubles to 15.5, hence the mean of rows 15 and 16.
    pultec::highAtten(7.75, 2, amount, corner);
    EXPECT_DOUBLE_EQ(amount, 0.5 * (pultec::haAmount21[15][2] + pultec::haAmount21[16][2]));
    EXPECT_DOUBLE_EQ(corner, 0.5 * (pultec::haCorner21[15][2] + pultec::haCorner21[16][2]));
}

TEST(PultecInteraction, IsNeutralWhenEitherKnobIsZeroOrNotFinite)
{
    // The -2 case is neutral because a negative knob is clamped to 0 before the lookup, even with
    // the other knob at full.
    const double cases[][2] = { { 0, 0 }, { 0, 7.3 }, { 6.1, 0 }, { kNaN, 4 }, { 4, kNaN }, { -2, 10 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c[0] << ", " << c[1]);
        double bs, bc, as, ac;
        pultec::lowInteraction(c[0], c[1], bs, bc, as, ac);
        // The factors multiply table values in lowSection, so neutral means 1.0 rather than 0.
        EXPECT_DOUBLE_EQ(bs, 1.0);
        EXPECT_DOUBLE_EQ(bc, 1.0);
        EXPECT_DOUBLE_EQ(as, 1.0);
        EXPECT_DOUBLE_EQ(ac, 1.0);
    }
}

TEST(PultecInteraction, InterpolatesBilinearlyAndClampsAtTen)
{
    double bs, bc, as, ac;
    // Interaction tables step by whole knob units, boost first and attenuation second. Boost 1.0
    // sits on row 1, and attenuation 2.5 averages columns 2 and 3.
    pultec::lowInteraction(1.0, 2.5, bs, bc, as, ac);
    EXPECT_DOUBLE_EQ(bs, 0.5 * (1.0559 + 1.2306)); // measured boost-knob-1 row
    pultec::lowInteraction(1.5, 3.5, bs, bc, as, ac);
    const auto& t = pultec::ixAttenCorner;
    // Both knobs are halfway between entries, so each of the four neighbours weighs 0.5 * 0.5 =
    // 0.25.
    EXPECT_DOUBLE_EQ(ac, 0.25 * (t[1][3] + t[2][3] + t[1][4] + t[2][4]));
    // Boost 12 must read the same entry as boost 10, the [10][10] corner.
    pultec::lowInteraction(12.0, 10.0, bs, bc, as, ac);
    EXPECT_DOUBLE_EQ(bs, 1.0598);
    EXPECT_DOUBLE_EQ(as, pultec::ixAttenScale[10][10]);
}

TEST(PultecCorrection, ReadsBandwidthLinearlyThenBoostPiecewise)
{
    // Indexed by frequency column, boost row, then bandwidth. Row 0 is boost 2.5, row 1 is boost 5
    // and row 3 is boost 10, so boost needs piecewise interpolation while bandwidth is read in
    // whole steps.
    const auto& t = pultec::gainCorr7;
    struct Case
    {
        double boost, bandwidth, expected;
    } cases[] = {
        { 2.5, 3.0, t[0][0][3] },
        { 0.0, 3.0, t[0][0][3] },                       // boost below 2.5 uses the first row
        { 3.75, 3.0, 0.5 * (t[0][0][3] + t[0][1][3]) }, // halfway between 2.5 and 5
        { 10.0, 3.0, t[0][3][3] },
        { 11.0, 3.0, t[0][3][3] },
        { 5.0, 2.5, 0.5 * (t[0][1][2] + t[0][1][3]) },
        { 5.0, kNaN, t[0][1][5] }, // non-finite bandwidth is 5
        { 5.0, 12.0, t[0][1][10] },
        { 5.0, -1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "boost " << c.boost << " bandwidth " << c.bandwidth);
        // The result is a multiplier, so the negative bandwidth case expects 1.0, meaning no
        // correction.
        EXPECT_DOUBLE_EQ(pultec::highCorrection7(t, 0, c.boost, c.bandwidth), c.expected);
    }
}

TEST(PultecHighBoost, BandwidthZeroUsesTheUncorrectedTables)
{
    for (int col = 0; col < 7; ++col)
        for (double knob : { 1.0, 4.5, 8.0, 10.0 })
        {
            SCOPED_TRACE(testing::Message() << "column " << col << " knob " << knob);
            double gain, q, centre, aux, auxCorner;
            pultec::highBoost(knob, 0.0, col, gain, q, centre, aux, auxCorner);
            // Knob 4.5 gives r = 9 and u = 0; knob 10 gives r = 20, the last row.
            const int r = (int) (2 * knob);
            // Keeps the upper neighbour inside the table when r is already 20.
            const int r1 = std::min(r + 1, 20);
            const double u = 2 * knob - r;
            auto row = [&](const double(&tab)[21][7])
            { return r == 20 ? tab[20][col] : tab[r][col] + (tab[r1][col] - tab[r][col]) * u; };
            EXPECT_DOUBLE_EQ(gain, row(pultec::hgain21));
            EXPECT_DOUBLE_EQ(q, row(pultec::quality21));
            EXPECT_DOUBLE_EQ(centre, row(pultec::centre21));
            EXPECT_DOUBLE_EQ(aux, row(pultec::auxAmount21));
            EXPECT_DOUBLE_EQ(auxCorner, row(pultec::auxCorner21));
        }
}

TEST(PultecHighBoost, BroadBandwidthLowersGainAndQButNotTheAuxiliaryTerm)
{
    double g0, q0, c0, a0, f0, g1, q1, c1, a1, f1;
    pultec::highBoost(7.0, 0.0, 3, g0, q0, c0, a0, f0);
    pultec::highBoost(7.0, 10.0, 3, g1, q1, c1, a1, f1);
    // A ratio bound rather than exact figures, so the correction tables may be retuned as long as
    // full bandwidth still costs over 30 percent.
    EXPECT_LT(g1, 0.7 * g0);
    EXPECT_LT(q1, 0.7 * q0);
    EXPECT_NEAR(c1 / c0, 1.0, 0.02);
    // Exact equality, because bandwidth must not enter the auxiliary values at all.
    EXPECT_EQ(a1, a0);
    EXPECT_EQ(f1, f0);
    // A NaN bandwidth is the middle setting.
    double gn, qn, cn, an, fn, g5, q5, c5, a5, f5;
    pultec::highBoost(7.0, kNaN, 3, gn, qn, cn, an, fn);
    pultec::highBoost(7.0, 5.0, 3, g5, q5, c5, a5, f5);
    EXPECT_EQ(gn, g5);
    EXPECT_EQ(qn, q5);
}

TEST(PultecSections, AllKnobsAtZeroLeaveOnlyTheFixedTop)
{
    const auto low = pultec::lowSection(0.0, 0.0, 2);
    // Exact zeros matter: they show that the neutral interaction factors add nothing to an idle
    // section.
    EXPECT_EQ(low.boost, 0.0);
    EXPECT_EQ(low.atten, 0.0);
    EXPECT_FALSE(low.present());
    double gain, q, centre, aux, auxCorner, amount, corner;
    pultec::highBoost(0.0, 5.0, 4, gain, q, centre, aux, auxCorner);
    EXPECT_EQ(gain, 0.0);
    pultec::highAtten(0.0, 1, amount, corner);
    EXPECT_EQ(amount, 0.0);

    EXPECT_DOUBLE_EQ(std::abs(pultec::topResponse(0.0)), 1.0);
    // 0.9592049 is about -0.36 dB, the level the fixed top settles at; the next check shows it is
    // practically reached by 200 kHz.
    EXPECT_NEAR(std::abs(pultec::topResponse(1e7)), 0.9592049, 1e-6);
    EXPECT_NEAR(20 * std::log10(std::abs(pultec::topResponse(200000.0))), -0.36, 0.01);
}

TEST(PultecSections, FullLowBoostOnTwentyCpsGivesSixteenPointSevenDbAtDc)
{
    // With attenuation at 0 the interaction is neutral, so the raw table entries must come through
    // unscaled.
    const auto low = pultec::lowSection(10.0, 0.0, 0);
    EXPECT_DOUBLE_EQ(low.boost, 5.8036);
    EXPECT_DOUBLE_EQ(low.boostCornerHz, 12.365);
    const double dc = std::abs(pultec::lowResponse(low, 0.0));
    // The boost adds to a direct path of 1, giving 1 + 5.8036 = 6.8036, or 16.65 dB.
    EXPECT_DOUBLE_EQ(dc, 6.8036);
    EXPECT_NEAR(20 * std::log10(dc), 16.65, 0.01);
    // The boost is a low shelf: back to unity far above its corner.
    EXPECT_NEAR(std::abs(pultec::lowResponse(low, 20000.0)), 1.0, 0.01);
}

TEST(PultecSections, LowSectionDcGainIsOnePlusBoostMinusAttenuation)
{
    for (int col = 0; col < 4; ++col)
    {
        // Both knobs are up, so the interaction factors take part; they depend on the knobs alone,
        // not on the column.
        const auto low = pultec::lowSection(4.0, 6.0, col);
        double g, fb, a, fa, bs, bc, as, ac;
        pultec::lowBoost(4.0, col, g, fb);
        pultec::lowAtten(6.0, col, a, fa);
        pultec::lowInteraction(4.0, 6.0, bs, bc, as, ac);
        EXPECT_DOUBLE_EQ(low.boost, g * bs);
        EXPECT_DOUBLE_EQ(low.boostCornerHz, fb * bc);
        EXPECT_DOUBLE_EQ(low.atten, a * as);
        EXPECT_DOUBLE_EQ(low.attenCornerHz, fa * ac);
        // The response is complex; its real part is compared so that the sign of 1 + boost - atten
        // is checked too.
        EXPECT_NEAR(pultec::lowResponse(low, 0.0).real(), 1.0 + low.boost - low.atten, 1e-12);
        EXPECT_TRUE(low.present());
        EXPECT_FALSE(low.pureAttenuation());
    }
    EXPECT_TRUE(pultec::lowSection(0.0, 3.0, 1).pureAttenuation());
}

TEST(PultecSections, HighBoostPeaksAtItsGainAtTheCentre)
{
    for (double gainDb : { 3.0, 12.0, 20.0 })
    {
        // Without the auxiliary term the bell reaches exactly its gain at the centre.
        const auto h = pultec::highBoostResponse(gainDb, 0.7, 8000.0, 0.0, 20000.0, 8000.0);
        EXPECT_NEAR(20 * std::log10(std::abs(h)), gainDb, 1e-9);
        // At 1 Hz, far below the centre, the bell must have returned to unity whatever its gain.
        EXPECT_NEAR(std::abs(pultec::highBoostResponse(gainDb, 0.7, 8000.0, 0.0, 20000.0, 1.0)), 1.0, 1e-6);
    }
    // Q is limited to 0.1..5.
    EXPECT_EQ(pultec::highBoostResponse(10.0, 50.0, 5000.0, -0.1, 20000.0, 4000.0),
              pultec::highBoostResponse(10.0, 5.0, 5000.0, -0.1, 20000.0, 4000.0));
    // The auxiliary term (amount <= 0) lifts the top end by 1/(1 - aux).
    const double top = std::abs(pultec::highBoostResponse(10.0, 1.0, 3000.0, -0.2, 15000.0, 1e8));
    // At 1e8 Hz the bell has died away and only the auxiliary term remains: 1 / (1 + 0.2) = 0.833,
    // about -1.6 dB.
    EXPECT_NEAR(top, 1.0 / 1.2, 1e-6);
}
} // namespace
