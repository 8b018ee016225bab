// Robustness sweep: every band type and slope over the whole control range
// and every supported sample rate must give finite, stable sections and a
// finite response. The count of failures is reported per type so a fault
// shows where it lives.

#include "DesignTestSupport.h"

#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"

#include <gtest/gtest.h>

namespace dorvieq::test
{
TEST(DesignSweep, EverySectionFiniteAndStableEveryResponseFinite)
{
    const double gains[] = { -42.0, -30.0, -12.0, -0.5, 0.0, 1e-11, 0.5, 12.0, 30.0, 42.0 };
    const double qs[] = { 0.025, 0.1, 0.7, 1.0, 3.0, 10.0, 40.0 };
    long designs = 0;
    for (int type = 0; type < kNumBandTypes; ++type)
    {
        long bad = 0;
        for (int slope = 0; slope < kNumSlopes; ++slope)
            for (const double fs : kRates)
                for (const double f : { 10.0, 20.0, 100.0, 1000.0, 5000.0, 15000.0, 0.45 * fs, 0.49 * fs })
                    for (const double g : gains)
                        for (const double q : qs)
                        {
                            Biquad out[kMaxBandSections];
                            const int n = makeBandCoeffs(out, f, g, q, (BandType) type, slope, fs);
                            ++designs;
                            bool ok = n >= 1 && n <= 8;
                            for (int i = 0; i < n && ok; ++i)
                                ok = sectionFinite(out[i]) && sectionStable(out[i]);
                            for (const double fm : { 0.0, 0.1 * f, f, 0.45 * fs, 0.5 * fs })
                                ok = ok && std::isfinite(std::abs(cascadeResponseAt(out, n, fm, fs)));
                            if (!ok)
                            {
                                if (++bad <= 5)
                                    ADD_FAILURE() << "type " << type << " slope " << slope << " fs " << fs << " f " << f
                                                  << " g " << g << " q " << q << " n " << n;
                            }
                        }
        EXPECT_EQ(bad, 0) << "type " << type;
    }
    EXPECT_EQ(designs, 21L * 10 * 5 * 8 * 10 * 7);
}
} // namespace dorvieq::test
