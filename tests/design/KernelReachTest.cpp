// Which bands the linear-phase kernels hold: ordinary bands and every cut do,
// narrow low bells (whose peak or dip lasts longer than a sixth of the
// kernel's half window) do not, in Linear Phase and Quiren only.
#include <gtest/gtest.h>

#include "design/KernelReach.h"

using namespace dorvieq;

TEST(KernelReach, NarrowLowBellsLeaveTheKernelsAndEverythingElseStays)
{
    struct Case
    {
        const char* name;
        BandType type;
        double f, g, q;
        int slope;
        double fs;
        bool linear, quiren; // held by the kernel of each mode
    };
    const Case cases[] = {
        { "+12 dB Q 20 at 30 Hz", BELL, 30, 12, 20, DB12, 48000, false, false },
        { "+12 dB Q 10 at 30 Hz", BELL, 30, 12, 10, DB12, 48000, false, false },
        { "-12 dB Q 10 at 30 Hz", BELL, 30, -12, 10, DB12, 48000, false, false },
        { "+12 dB Q 40 at 100 Hz", BELL, 100, 12, 40, DB12, 48000, false, false },
        { "+6 dB Q 2 at 30 Hz, 768 kHz", BELL, 30, 6, 2, DB12, 768000, false, true },
        { "+6 dB Q 1 at 1 kHz", BELL, 1000, 6, 1, DB12, 48000, true, true },
        { "-4 dB low shelf at 30 Hz", LOW_SHELF, 30, -4, 0.7, DB12, 48000, true, true },
        { "+3 dB bell Q 4 at 60 Hz", BELL, 60, 3, 4, DB12, 48000, true, true },
        { "96 dB/oct low cut at 20 Hz, Q 2", LOW_CUT, 20, 0, 2, DB96, 48000, true, true },
        { "notch Q 40 at 50 Hz", NOTCH, 50, 0, 40, DB12, 48000, true, true },
        { "-30 dB Q 0.1 at 40 Hz (slow real poles)", BELL, 40, -30, 0.1, DB12, 96000, true, true },
        { "sword -30 dB Q 0.1 at 40 Hz", SWORD, 40, -30, 0.1, DB12, 96000, true, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(kernelHoldsBand(c.type, c.f, c.g, c.q, c.slope, c.fs, LINEAR_PHASE), c.linear) << c.name;
        EXPECT_EQ(kernelHoldsBand(c.type, c.f, c.g, c.q, c.slope, c.fs, QUIREN_CUT_BOOST), c.quiren) << c.name;
        EXPECT_TRUE(kernelHoldsBand(c.type, c.f, c.g, c.q, c.slope, c.fs, ZERO_LATENCY)) << c.name;
        EXPECT_TRUE(kernelHoldsBand(c.type, c.f, c.g, c.q, c.slope, c.fs, NATURAL_PHASE)) << c.name;
    }
}
