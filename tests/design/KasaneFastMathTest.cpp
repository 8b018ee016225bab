// The fast exp, log, tanh and pow of the saturation stage against the
// library, over the ranges the stage feeds them and beyond.

#include "design/KasaneFastMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double relErr(double a, double b) { return std::fabs(a - b) / std::fmax(std::fabs(b), 1e-300); }

TEST(KasaneFastMath, AgreesWithTheLibraryFarBelowFloatResolution)
{
    double worstExp = 0, worstLog = 0, worstTanh = 0, worstPow = 0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const double x = i * 1e-4 * 3.7; // -74 ... 74
        worstExp = std::fmax(worstExp, relErr(kasane::fast::exp(x), std::exp(x)));
        worstTanh = std::fmax(worstTanh, std::fabs(kasane::fast::tanh(x / 4.0) - std::tanh(x / 4.0)));
        const double y = std::exp(x / 3.0); // 2e-11 ... 5e10
        worstLog = std::fmax(worstLog, std::fabs(kasane::fast::log(y) - std::log(y)));
        worstPow =
            std::fmax(worstPow, relErr(kasane::fast::pow(y, 0.7498191933729563), std::pow(y, 0.7498191933729563)));
    }
    EXPECT_LT(worstExp, 1e-11);
    EXPECT_LT(worstTanh, 1e-11);
    EXPECT_LT(worstLog, 1e-11);
    EXPECT_LT(worstPow, 1e-10);
    // Small arguments keep their relative accuracy where it matters for the
    // textures' linear region.
    for (double x : { 1e-3, 1e-5, 1e-7 })
        EXPECT_LT(relErr(kasane::fast::tanh(x), std::tanh(x)), 1e-15 / x) << x;
    EXPECT_EQ(kasane::fast::tanh(0.0), 0.0);
    EXPECT_NEAR(kasane::fast::tanh(-40.0), -1.0, 2e-16);
    EXPECT_EQ(kasane::fast::log(1.0), 0.0);
}
} // namespace
