// The KASANE transfer curves as generated from data/kasane_curves.json: the
// measured values are met, every curve passes through 0, rises, is smooth
// where it is read, and the deeper depths compress harder; lutShape2 reads
// them continuously across its fine/coarse blend and beyond the tables.

#include "design/KasaneCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using Table = const double (&)[3][257];

struct Curve
{
    std::string name;
    Table fine;
    Table coarse;
};

const std::vector<Curve>& curves()
{
    static const std::vector<Curve> c = {
        { "warm", dorvieq::k_sp_warm_fine, dorvieq::k_sp_warm },
        { "classb", dorvieq::k_sp_classb_fine, dorvieq::k_sp_classb },
        { "diode", dorvieq::k_sp_diode_fine, dorvieq::k_sp_diode },
    };
    return c;
}

double fineX(int i) { return -0.125 + i / 1024.0; }
double coarseX(int i) { return -1.25 + i * 0.009765625; }

TEST(KasaneCurves, MeetTheMeasuredValues)
{
    struct Case
    {
        const char* what;
        const double* table;
        int index;
        double expected;
    };
    using namespace dorvieq;
    const Case cases[] = {
        { "warm fine -0.125", k_sp_warm_fine[0], 0, -0.2031 },
        { "warm fine +0.125", k_sp_warm_fine[0], 256, 0.2031 },
        { "warm -1.25", k_sp_warm[0], 0, -0.7217 },
        { "warm +1.25", k_sp_warm[0], 256, 0.7217 },
        { "classb fine -0.0625", k_sp_classb_fine[0], 64, -0.0995 },
        { "classb fine +0.0625", k_sp_classb_fine[0], 192, 0.0995 },
        { "classb -1.25", k_sp_classb[0], 0, -1.6257 },
        { "classb +1.25", k_sp_classb[0], 256, 1.6257 },
        { "diode fine -0.125", k_sp_diode_fine[0], 0, -0.1112 },
        { "diode fine +0.125", k_sp_diode_fine[0], 256, 0.1800 },
        { "diode -1.25", k_sp_diode[0], 0, -0.8447 },
        { "diode +1.25", k_sp_diode[0], 256, 0.7590 },
        { "warm Mid +1.25", k_sp_warm[1], 256, 0.4927 },
        { "warm Deep +1.25", k_sp_warm[2], 256, 0.3436 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.table[c.index], c.expected, 5e-5) << c.what;

    // The observed slopes: warm about 1.7 at the origin and 0.08 at 1.25;
    // class-B about 1.5 at the origin, about 1.96 near 0.3, 0.38 at 1.25;
    // diode about 1.5 at the origin.
    auto slope = [](const double* t, int i, double h) { return (t[i + 1] - t[i - 1]) / (2.0 * h); };
    EXPECT_NEAR(slope(k_sp_warm_fine[0], 128, 1 / 1024.0), 1.7, 0.05);
    EXPECT_NEAR(slope(k_sp_warm[0], 255, 0.009765625), 0.08, 0.01);
    EXPECT_NEAR(slope(k_sp_classb_fine[0], 128, 1 / 1024.0), 1.5, 0.1);
    EXPECT_NEAR(slope(k_sp_classb[0], 128 + 31, 0.009765625), 1.96, 0.02); // x = 0.303
    EXPECT_NEAR(slope(k_sp_classb[0], 255, 0.009765625), 0.38, 0.02);
    EXPECT_NEAR(slope(k_sp_diode_fine[0], 128, 1 / 1024.0), 1.5, 0.05);
}

TEST(KasaneCurves, PassThroughZeroRiseAndAreSmoothWhereRead)
{
    for (const auto& c : curves())
        for (int m = 0; m < 3; ++m)
            for (int fine = 0; fine < 2; ++fine)
            {
                const double* t = fine ? c.fine[m] : c.coarse[m];
                const std::string what = c.name + (fine ? " fine" : "") + " m" + std::to_string(m);
                EXPECT_EQ(t[128], 0.0) << what;
                for (int i = 0; i < 256; ++i)
                    ASSERT_GT(t[i + 1], t[i]) << what << " at " << i;
                // Smooth: the curvature (second difference) changes by at most a
                // quarter of its largest value from one point to the next, over
                // the range lutShape2 reads the table (the fine one everywhere,
                // the coarse one from |x| = 0.09 outwards).
                auto read = [&](int i) { return fine || std::fabs(coarseX(i)) >= 0.09 - 0.02; };
                auto d2 = [&](int i) { return t[i + 1] - 2.0 * t[i] + t[i - 1]; };
                double maxD2 = 0.0;
                for (int i = 1; i < 256; ++i)
                    if (read(i))
                        maxD2 = std::fmax(maxD2, std::fabs(d2(i)));
                for (int i = 2; i < 256; ++i)
                    if (read(i) && read(i - 1))
                        EXPECT_LE(std::fabs(d2(i) - d2(i - 1)), 0.25 * maxD2 + 1e-12) << what << " at " << i;
            }
}

TEST(KasaneCurves, FineAndCoarseAgreeWhereTheirGridsMeet)
{
    // Every tenth fine point inside +-0.125 is a coarse point.
    for (const auto& c : curves())
        for (int m = 0; m < 3; ++m)
            for (int k = -12; k <= 12; ++k)
                EXPECT_NEAR(c.coarse[m][128 + k], c.fine[m][128 + 10 * k], 1e-12) << c.name << " m" << m << " k" << k;
}

TEST(KasaneCurves, DeeperDepthsCompressHarder)
{
    for (const auto& c : curves())
        for (int m = 1; m < 3; ++m)
        {
            // Below the previous depth everywhere away from the origin...
            for (int i = 0; i < 257; ++i)
                if (i != 128)
                    EXPECT_LE(std::fabs(c.coarse[m][i]), std::fabs(c.coarse[m - 1][i]) + 1e-12)
                        << c.name << " m" << m << " at " << i;
            // ...clearly so at full scale, on both sides.
            for (int end : { 0, 256 })
                EXPECT_LT(std::fabs(c.coarse[m][end]), 0.9 * std::fabs(c.coarse[m - 1][end])) << c.name << " m" << m;
            // Large-signal gain relative to small-signal gain falls.
            const double r = c.coarse[m][256] / c.fine[m][256];
            const double rPrev = c.coarse[m - 1][256] / c.fine[m - 1][256];
            EXPECT_LT(r, rPrev) << c.name << " m" << m;
        }
}

TEST(KasaneCurves, LutShape2IsContinuousAndMonotonicEverywhere)
{
    for (const auto& c : curves())
        for (int m = 0; m < 3; ++m)
        {
            const double* fine = c.fine[m];
            const double* coarse = c.coarse[m];
            double maxSlope = 0.0;
            for (int i = 0; i < 256; ++i)
                maxSlope = std::fmax(maxSlope, (fine[i + 1] - fine[i]) * 1024.0);
            const double dx = 1e-4;
            double prev = kasane::lutShape2(fine, coarse, -4.0);
            for (double x = -4.0 + dx; x <= 4.0; x += dx)
            {
                const double y = kasane::lutShape2(fine, coarse, x);
                ASSERT_GT(y, prev) << c.name << " m" << m << " x " << x;
                ASSERT_LT(y - prev, 1.2 * maxSlope * dx) << c.name << " m" << m << " x " << x;
                prev = y;
            }
            // Table points are met exactly where one table alone is read.
            EXPECT_NEAR(kasane::lutShape2(fine, coarse, fineX(150)), fine[150], 1e-15);
            EXPECT_NEAR(kasane::lutShape2(fine, coarse, coarseX(200)), coarse[200], 1e-15);
            EXPECT_EQ(kasane::lutShape2(fine, coarse, 0.0), 0.0);
            EXPECT_EQ(kasane::lutShape2(fine, coarse, INFINITY), 0.0);
            EXPECT_EQ(kasane::lutShape2(fine, coarse, -INFINITY), 0.0);
            EXPECT_EQ(kasane::lutShape2(fine, coarse, NAN), 0.0);
        }
}

TEST(KasaneCurves, MemorylessTexturesAtLowLevel)
{
    // Small-signal gain of each texture, depth Soft: Clean 10^(6.49/20), Glow
    // 10^(6.34/20) (the bias is removed at 0), the table curves their slope.
    const auto k = kasane::ShapeConstants::forMode(0);
    const double x = 1e-5;
    EXPECT_NEAR(kasane::shapeMemoryless(kasane::CLEAN, k, x) / x, std::pow(10.0, 6.49 / 20.0), 1e-6);
    EXPECT_NEAR(kasane::shapeMemoryless(kasane::GLOW, k, x) / x, std::pow(10.0, 6.34 / 20.0), 1e-4);
    EXPECT_EQ(kasane::shapeMemoryless(kasane::GLOW, k, 0.0), 0.0);
    EXPECT_NEAR(kasane::shapeMemoryless(kasane::WARM, k, x) / x, 1.69, 0.01);
    // Deeper Clean drives harder: same small-signal shape, earlier limit.
    for (int m = 1; m < 3; ++m)
    {
        const auto km = kasane::ShapeConstants::forMode(m);
        const auto kp = kasane::ShapeConstants::forMode(m - 1);
        EXPECT_LT(kasane::shapeMemoryless(kasane::CLEAN, km, 10.0), kasane::shapeMemoryless(kasane::CLEAN, kp, 10.0));
    }
}
} // namespace
