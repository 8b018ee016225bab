// The EQP-1A tables as generated from data/pultec_tables.json: the measured
// rows are met exactly, and the derived values keep the measured trends.

#include "design/PultecTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Pairs one compiled table with the three of its 21 rows that were measured. Rows are half a knob
// unit apart, so knob 0, 5 and 10 sit at rows 0, 10 and 20. The name is more than a label:
// rowZeroIsZero, trendOf and the choice of domain in the smoothness test compare it as text, so a
// renamed entry quietly falls into the default branch of each.
struct MeasuredRows
{
    std::string name;
    // Borrowed pointer into the compiled array, never freed here.
    const double* table; // 21 rows of `cols` values
    int cols;
    // Each needs at least cols values, because the tests index them without a bounds check.
    std::vector<double> knob0, knob5, knob10;
};

// Fixing 21 in the parameter type makes a table with another row count fail to compile. The width
// C is deduced but not passed on, so cols has to be written by hand to match.
template <int C>
const double* flat(const double (&t)[21][C])
{
    return &t[0][0];
}

std::vector<MeasuredRows> measuredRows()
{
    using namespace pultec;
    // The values are compared for exact equality, so each literal has to round to the same double
    // as the table entry; dropping a digit here would fail the test.
    return {
        { "gain21",
          flat(gain21),
          4,
          { 0, 0, 0, 0 },
          { 1.46623, 1.46279, 1.46188, 1.46144 },
          { 5.8036, 5.70748, 5.69619, 5.69306 } },
        { "corner21",
          flat(corner21),
          4,
          { 6976.5, 13335.7, 14397.2, 15911.7 },
          { 48.6584, 114.019, 215.782, 354.965 },
          { 12.365, 29.3702, 55.6507, 91.5389 } },
        { "amount21",
          flat(amount21),
          4,
          { 0, 0, 0, 0 },
          { 0.630938, 0.630623, 0.630356, 0.630199 },
          { 0.904392, 0.903616, 0.903307, 0.903238 } },
        { "acorner21",
          flat(acorner21),
          4,
          { 5111, 10049.4, 20000, 20000 },
          { 267.686, 462.568, 1118.79, 1976.67 },
          { 188.996, 326.695, 789.919, 1394.56 } },
        { "centre21",
          flat(centre21),
          7,
          { 2948.12, 4092.81, 4996.07, 7916.47, 9836.82, 11885.3, 15361.4 },
          { 2946.73, 4092.99, 4991.59, 7916.47, 9855.63, 11941.5, 15413.1 },
          { 2948.14, 4095.89, 4995.66, 7930.22, 9862.05, 11911.2, 15391.2 } },
        { "hgain21",
          flat(hgain21),
          7,
          { 0, 0, 0, 0, 0, 0, 0 },
          { 5.18304, 5.1861, 5.18783, 5.20135, 5.20967, 5.22855, 5.26242 },
          { 19.8761, 19.8859, 19.8933, 19.9401, 19.9755, 20.0187, 20.0695 } },
        { "quality21",
          flat(quality21),
          7,
          { 5, 4.97652, 5, 5, 4.15464, 5, 5 },
          { 0.702543, 0.655483, 0.803376, 0.67825, 0.547026, 0.680316, 1.56081 },
          { 0.817332, 0.762085, 0.933731, 0.787027, 0.636247, 0.794401, 1.82327 } },
        { "auxAmount21",
          flat(auxAmount21),
          7,
          { 0, 0, 0, 0, 0, 0, 0 },
          { -0.0098269, -0.0213762, -0.0240171, -0.0865172, -0.137283, -0.132906, -0.0829396 },
          { -0.0437803, -0.0812668, -0.0893175, -0.201564, -0.263176, -0.258013, -0.137793 } },
        { "auxCorner21",
          flat(auxCorner21),
          7,
          { 15000, 16000, 16999.9, 20000, 21000, 20999.9, 20993.4 },
          { 14997.5, 15992.9, 16983.3, 19875.8, 20808.6, 20870.2, 20961.9 },
          { 15071.3, 16233.3, 17005.7, 19396.4, 20315.2, 20737.9, 21203.6 } },
        { "haAmount21",
          flat(haAmount21),
          3,
          { 0, 0, 0 },
          { 0.387537, 0.38556, 0.378664 },
          { 0.901231, 0.888831, 0.853379 } },
        { "haCorner21",
          flat(haCorner21),
          3,
          { 3078.35, 5810.95, 9474.94 },
          { 721.515, 1444.28, 2779.17 },
          { 607.801, 1220.79, 2367.47 } },
    };
}

// Row-major lookup with no range check: in a four-column table, row 10 column 2 is element 42. A
// wrong cols would read the wrong cells or run past the array.
double at(const MeasuredRows& t, int row, int col) { return t.table[row * t.cols + col]; }

// Selects the tables whose knob-0 row is all zeros. Any other name is expected to repeat row 0 in
// row 1 instead.
bool rowZeroIsZero(const std::string& name)
{
    return name == "gain21" || name == "amount21" || name == "hgain21" || name == "auxAmount21" || name == "haAmount21";
}

TEST(PultecTables, MeasuredKnobRowsAreMetExactly)
{
    for (const auto& t : measuredRows())
        for (int c = 0; c < t.cols; ++c)
        {
            SCOPED_TRACE(t.name + " column " + std::to_string(c));
            EXPECT_EQ(at(t, 0, c), t.knob0[(size_t) c]);
            EXPECT_EQ(at(t, 10, c), t.knob5[(size_t) c]);
            EXPECT_EQ(at(t, 20, c), t.knob10[(size_t) c]);
        }
}

TEST(PultecTables, RowHalfEqualsRowZeroExceptWhereRowZeroIsSilent)
{
    // Row 1 is knob 0.5. Where row 0 holds a usable non-zero value, row 1 copies it; where row 0
    // is zero, a copy would leave the knob without effect at 0.5, so row 1 must already differ
    // from zero.
    for (const auto& t : measuredRows())
        for (int c = 0; c < t.cols; ++c)
        {
            SCOPED_TRACE(t.name + " column " + std::to_string(c));
            if (rowZeroIsZero(t.name))
            {
                EXPECT_EQ(at(t, 0, c), 0.0);
                EXPECT_NE(at(t, 1, c), 0.0);
            }
            else
            {
                EXPECT_EQ(at(t, 1, c), at(t, 0, c));
            }
        }
}

// +1: rises with the knob, -1: falls, 0: no trend (moves by a fraction of a per cent).
int trendOf(const std::string& name)
{
    if (name == "gain21" || name == "amount21" || name == "hgain21" || name == "haAmount21")
        return +1;
    // auxAmount21 counts as falling because its values are negative and grow in size: column 0
    // goes 0, -0.0098269, -0.0437803.
    if (name == "corner21" || name == "acorner21" || name == "auxAmount21" || name == "haCorner21")
        return -1;
    // centre21, quality21 and auxCorner21 end here, as does any unlisted name. quality21 has no
    // single direction: its column 0 goes from 5 down to 0.702543 and back up to 0.817332. A
    // result of 0 skips the monotonic test and selects the looser smoothness rule.
    return 0;
}

TEST(PultecTables, AmountsAndCornersAreStrictlyMonotonicInTheKnob)
{
    for (const auto& t : measuredRows())
    {
        const int trend = trendOf(t.name);
        if (trend == 0)
            continue;
        // Corners are flat between rows 0 and 0.5 by construction.
        const int first = rowZeroIsZero(t.name) ? 0 : 1;
        for (int c = 0; c < t.cols; ++c)
            for (int r = first; r < 20; ++r)
            {
                SCOPED_TRACE(t.name + " column " + std::to_string(c) + " row " + std::to_string(r));
                // Multiplying by the trend lets one comparison serve both directions: a falling
                // step of -3 with trend -1 gives +3. Equal neighbours give 0 and fail.
                EXPECT_GT(trend * (at(t, r + 1, c) - at(t, r, c)), 0.0);
            }
    }
}

TEST(PultecTables, AmountsStayInTheirRanges)
{
    for (const auto& t : measuredRows())
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < t.cols; ++c)
            {
                SCOPED_TRACE(t.name + " row " + std::to_string(r));
                const double v = at(t, r, c);
                // The upper bound keeps 1 - v above 0.09, so the logarithm taken of it in the
                // smoothness test stays finite. gain21 and hgain21 match no branch here; their
                // zero first row and the strictly rising check already rule out negative values.
                if (t.name == "amount21" || t.name == "haAmount21")
                    EXPECT_TRUE(v >= 0.0 && v < 0.91);
                else if (t.name == "auxAmount21")
                    EXPECT_LE(v, 0.0);
                else if (t.name != "hgain21" && t.name != "gain21")
                    EXPECT_GT(v, 0.0);
            }
}

// No kinks: in the domain where the knob acts nearly linearly (dB for the
// amounts, log for corners and Q), consecutive row steps of a monotonic table
// differ by less than a factor 2, and those of the other tables change by
// little compared with their largest step. The first step after the flat rows
// 0 and 0.5 is left out: there the corners leave the fit's degenerate knob-0
// value.
TEST(PultecTables, DerivedRowsAreSmoothInTheKnob)
{
    // Zero maps to 0 dB, so the stored value acts as the excess over unity gain: 5.8036 becomes 20
    // log10(6.8036), about 16.7 dB.
    const std::function<double(double)> dbOfOnePlus = [](double g) { return 20.0 * std::log10(1.0 + g); };
    // Works on what remains below 1: 0.904392 leaves 0.095608, whose natural logarithm is about
    // -2.35. Steps near the top of the range thus count for more than their raw size suggests.
    const std::function<double(double)> logOfRest = [](double a) { return std::log(1.0 - a); };
    const std::function<double(double)> logOf = [](double v) { return std::log(v); };
    const std::function<double(double)> same = [](double v) { return v; };
    for (const auto& t : measuredRows())
    {
        // All four candidates share one std::function type, so the conditional yields a reference
        // to one of them without a copy. hgain21, auxAmount21, centre21 and auxCorner21 are
        // compared untransformed.
        const auto& domain =
            t.name == "gain21"                                 ? dbOfOnePlus
            : (t.name == "amount21" || t.name == "haAmount21") ? logOfRest
            : (t.name == "corner21" || t.name == "acorner21" || t.name == "haCorner21" || t.name == "quality21") ? logOf
                                                                                                                 : same;
        for (int c = 0; c < t.cols; ++c)
        {
            std::vector<double> steps;
            // Gives 18 steps, where steps[i] runs from row i + 2 to row i + 3; a failure traced as
            // step 5 therefore concerns rows 7 and 8.
            for (int r = 2; r < 20; ++r)
                steps.push_back(domain(at(t, r + 1, c)) - domain(at(t, r, c)));
            double largest = 0.0;
            for (double s : steps)
                largest = std::max(largest, std::fabs(s));
            for (size_t i = 1; i < steps.size(); ++i)
            {
                SCOPED_TRACE(t.name + " column " + std::to_string(c) + " step " + std::to_string(i));
                if (trendOf(t.name) != 0)
                {
                    // A change of direction makes the ratio negative and fails too. A zero
                    // previous step gives infinity or NaN, which also fails the range check.
                    const double ratio = steps[i] / steps[i - 1];
                    EXPECT_TRUE(ratio > 0.5 && ratio < 2.0) << ratio;
                }
                else
                {
                    // A ratio would be meaningless where steps may cross zero, so the change is
                    // measured against the column's largest step: with a largest step of 0.1,
                    // neighbours may differ by 0.05. A constant column passes as 0 <= 0.
                    EXPECT_LE(std::fabs(steps[i] - steps[i - 1]), 0.5 * largest);
                }
            }
        }
    }
}

struct Interaction
{
    const char* name;
    // Points at the first row; the type fixes the width of 11 but not the number of rows, which
    // the loops take to be 11 as well.
    const double (*table)[11];
};

TEST(PultecTables, InteractionTablesAreNeutralWhenEitherKnobIsZero)
{
    using namespace pultec;
    for (const Interaction& t :
         { Interaction { "ixBoostScale", ixBoostScale }, Interaction { "ixBoostCorner", ixBoostCorner },
           Interaction { "ixAttenScale", ixAttenScale }, Interaction { "ixAttenCorner", ixAttenCorner } })
        for (int k = 0; k < 11; ++k)
        {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(k));
            // Index 0 on either axis must be exactly 1, so multiplying by the entry changes
            // nothing.
            EXPECT_EQ(t.table[0][k], 1.0);
            EXPECT_EQ(t.table[k][0], 1.0);
            for (int j = 0; j < 11; ++j)
                EXPECT_TRUE(t.table[k][j] > 0.6 && t.table[k][j] < 1.8);
        }
}

TEST(PultecTables, BoostScaleInteractionMeetsTheMeasuredRows)
{
    const double boost1[11] = { 1, 1.0003, 1.0559, 1.2306, 1.4204, 1.5523, 1.6258, 1.6621, 1.6785, 1.6849, 1.6867 };
    const double boost10[11] = { 1, 0.99942, 1.0042, 1.0142, 1.0282, 1.0412, 1.0501, 1.0553, 1.0581, 1.0595, 1.0598 };
    for (int j = 0; j < 11; ++j)
    {
        // Only rows 1 and 10 have measured values. In the last column they are 1.6867 and 1.0598,
        // and the rows between must fall strictly from one to the other.
        EXPECT_EQ(pultec::ixBoostScale[1][j], boost1[j]);
        EXPECT_EQ(pultec::ixBoostScale[10][j], boost10[j]);
    }
    // Between the measured rows the correction shrinks as the boost grows.
    for (int i = 1; i < 10; ++i)
        EXPECT_GT(pultec::ixBoostScale[i][10], pultec::ixBoostScale[i + 1][10]);
}

TEST(PultecTables, CorrectionTablesFollowTheBandwidthKnob)
{
    using namespace pultec;
    const double measured[11] = { 1,       0.85439, 0.78005, 0.71765, 0.66453, 0.61876,
                                  0.57893, 0.54392, 0.51292, 0.48528, 0.46047 };
    // The measured list covers only the first frequency and first boost row; the other
    // combinations are held to the trends and bounds below.
    for (int d = 0; d < 11; ++d)
        EXPECT_EQ(gainCorr7[0][0][d], measured[d]);

    for (int c = 0; c < 7; ++c)
        for (int r = 0; r < 4; ++r)
        {
            SCOPED_TRACE("frequency " + std::to_string(c) + " boost row " + std::to_string(r));
            EXPECT_EQ(gainCorr7[c][r][0], 1.0);
            EXPECT_EQ(qualityCorr7[c][r][0], 1.0);
            EXPECT_EQ(centreCorr7[c][r][0], 1.0);
            for (int d = 0; d < 10; ++d)
            {
                // Starting at exactly 1 and falling strictly, while staying above 0, confines both
                // corrections to the range from 0 to 1.
                EXPECT_LT(gainCorr7[c][r][d + 1], gainCorr7[c][r][d]);
                EXPECT_LT(qualityCorr7[c][r][d + 1], qualityCorr7[c][r][d]);
            }
            for (int d = 0; d < 11; ++d)
            {
                EXPECT_GT(gainCorr7[c][r][d], 0.0);
                EXPECT_GT(qualityCorr7[c][r][d], 0.0);
                // The centre correction has no required direction, only a limit of 2 per cent
                // either way.
                EXPECT_NEAR(centreCorr7[c][r][d], 1.0, 0.02);
            }
        }
    // Exact comparison is sound because these four values have exact binary representations.
    EXPECT_EQ(knobX[0], 2.5);
    EXPECT_EQ(knobX[1], 5.0);
    EXPECT_EQ(knobX[2], 7.5);
    EXPECT_EQ(knobX[3], 10.0);
}
// Every number of the named (nested) array in the data file, in order.
std::vector<double> numbersOf(const std::string& json, const std::string& name)
{
    std::vector<double> out;
    // The quotes are part of the search, so looking for gain21 cannot stop inside hgain21. An
    // unknown name returns an empty list, which the caller's size check reports.
    const size_t key = json.find("\"" + name + "\"");
    if (key == std::string::npos)
        return out;
    size_t i = json.find('[', key);
    int depth = 0;
    for (; i < json.size(); ++i)
    {
        const char c = json[i];
        if (c == '[')
            ++depth;
        else if (c == ']')
        {
            // Depth returns to 0 only at the bracket closing the outermost array, so inner rows
            // are flattened in order, matching the contiguous layout of the C arrays.
            if (--depth == 0)
                break;
        }
        else if (c == '-' || (c >= '0' && c <= '9'))
        {
            char* end = nullptr;
            out.push_back(std::strtod(json.c_str() + i, &end));
            // strtod consumes the whole number, sign and exponent included. Stepping back one
            // offsets the loop's increment: for 0.5 starting at 10, end is 13, i becomes 12, and
            // the next pass reads the character at 13.
            i = (size_t) (end - json.c_str()) - 1;
        }
    }
    return out;
}

TEST(PultecTables, CompiledArraysAreTheDataFileValueForValue)
{
    // Read from the source tree at run time, so the test needs that directory present where it
    // runs.
    std::ifstream file(std::string(DORVIEQ_SOURCE_DIR) + "/data/pultec_tables.json");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    const std::string json = text.str();
    using namespace pultec;
    struct Table
    {
        const char* name;
        const double* values;
        // Total elements over all dimensions, such as 21 * 7 = 147 or 7 * 4 * 11 = 308. It bounds
        // the reads through values, so it must change together with the array's dimensions.
        size_t count;
    };
    const Table tables[] = {
        { "gain21", &gain21[0][0], 84 },
        { "corner21", &corner21[0][0], 84 },
        { "amount21", &amount21[0][0], 84 },
        { "acorner21", &acorner21[0][0], 84 },
        { "ixBoostScale", &ixBoostScale[0][0], 121 },
        { "ixBoostCorner", &ixBoostCorner[0][0], 121 },
        { "ixAttenScale", &ixAttenScale[0][0], 121 },
        { "ixAttenCorner", &ixAttenCorner[0][0], 121 },
        { "centre21", &centre21[0][0], 147 },
        { "hgain21", &hgain21[0][0], 147 },
        { "quality21", &quality21[0][0], 147 },
        { "auxAmount21", &auxAmount21[0][0], 147 },
        { "auxCorner21", &auxCorner21[0][0], 147 },
        { "gainCorr7", &gainCorr7[0][0][0], 308 },
        { "qualityCorr7", &qualityCorr7[0][0][0], 308 },
        { "centreCorr7", &centreCorr7[0][0][0], 308 },
        { "knobX", &knobX[0], 4 },
        { "haAmount21", &haAmount21[0][0], 63 },
        { "haCorner21", &haCorner21[0][0], 63 },
    };
    for (const auto& t : tables)
    {
        const std::vector<double> fromFile = numbersOf(json, t.name);
        // A fatal check, since the loop below indexes fromFile up to count. It ends the whole
        // test, so tables later in the list are not compared after a size mismatch.
        ASSERT_EQ(fromFile.size(), t.count) << t.name;
        for (size_t i = 0; i < t.count; ++i)
            EXPECT_EQ(fromFile[i], t.values[i]) << t.name << " [" << i << "]";
    }
}
} // namespace
