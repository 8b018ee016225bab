// Stages driven directly through the plain snapshot, without a processor:
// where a moving design must land, exactly, whatever the sub-blocks.
#include <gtest/gtest.h>

#include "base/ParamSnapshot.h"
#include "base/Stage.h"
#include "design/BandCoeffs.h"
#include "signal/BandBank.h"
#include "signal/Dynamics.h"

#include <cmath>
#include <vector>

namespace
{
using namespace dorvieq;

constexpr double kRate = 48000.0;

StageSpec stageSetup()
{
    StageSpec s;
    s.sampleRate = kRate;
    s.maxBlockSize = 512;
    return s;
}

struct Drive
{
    std::vector<double> left, right;
    double* work[2];
    uint64_t pos = 0;

    explicit Drive(int n) : left((size_t) n), right((size_t) n), work { left.data(), right.data() } {}

    // One sub-block of n samples of a sine through the bank at the current position.
    void run(BandBank& bank, const ParamSnapshot& params, int n)
    {
        for (int i = 0; i < n; ++i)
            left[(size_t) i] = right[(size_t) i] = std::sin(0.05 * (double) (pos + (uint64_t) i));
        SubBlock block;
        block.work = work;
        block.numChannels = 2;
        block.numSamples = n;
        block.samplePos = pos;
        bank.updateCoefficients(block, params);
        bank.process(block, params);
        pos += (uint64_t) n;
    }
};

// Sub-blocks of `size` that never cross the design grid, as processBlock cuts them.
void runFor(BandBank& bank, Drive& d, const ParamSnapshot& params, int samples, int size)
{
    for (int done = 0; done < samples;)
    {
        const int toGrid = 32 - (int) (d.pos % 32);
        const int n = std::min({ size, toGrid, samples - done });
        d.run(bank, params, n);
        done += n;
    }
}
} // namespace

TEST(StageBandBank, AMovingDesignLandsExactlyOnTheStaticDesign)
{
    // After a frequency, gain and Q change has travelled, both cascades hold
    // exactly the coefficients of the final values' design, for any cut.
    for (int size : { 1, 7, 32 })
    {
        BandBank bank;
        bank.prepare(stageSetup());
        ParamSnapshot p;
        auto& b = p.band[4];
        b.on = true;
        b.freq = 200.0f;
        b.gain = -9.0f;
        b.q = 0.7f;
        Drive d(512);
        runFor(bank, d, p, 960, size);
        b.freq = 5000.0f;
        b.gain = 14.0f;
        b.q = 3.0f;
        runFor(bank, d, p, 4800, size); // 30 ms of ramps and the last travel, and more
        EXPECT_FALSE(bank.isMoving()) << size;

        BandSections expected;
        computeBandCoeffs(expected, 5000.0, 14.0, 3.0, BELL, DB12, kRate);
        const auto& got = bank.band(4).cascade;
        ASSERT_EQ(got.numSections, expected.numSections);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < got.numSections; ++s)
            {
                const auto& g = got.sections[c][s];
                const auto& e = expected.sections[0][s];
                EXPECT_TRUE(g.b0 == e.b0 && g.b1 == e.b1 && g.b2 == e.b2 && g.a1 == e.a1 && g.a2 == e.a2)
                    << "sub-blocks of " << size << ", channel " << c << ", section " << s;
            }
    }
}

TEST(StageBandBank, ARoutingChangeCrossfadesAndThenRunsOnlyTheNewCascade)
{
    BandBank bank;
    bank.prepare(stageSetup());
    ParamSnapshot p;
    p.band[0].on = true;
    p.band[0].gain = 6.0f;
    Drive d(512);
    runFor(bank, d, p, 512, 64);
    p.band[0].chan = SIDE;
    runFor(bank, d, p, 32, 32);
    EXPECT_GT(bank.band(0).fadeLeft, 0) << "the outgoing cascade plays on";
    EXPECT_EQ(bank.band(0).outgoingChan, STEREO);
    runFor(bank, d, p, 1440, 32);
    EXPECT_EQ(bank.band(0).fadeLeft, 0) << "30 ms later only the new routing is left";
    EXPECT_EQ(bank.runtime(0).lastChan, SIDE);
    EXPECT_FALSE(bank.isMoving());
}

TEST(StageDynamics, OffsetsChangeOnlyOnTheDecisionGrid)
{
    // Sub-blocks that end off the 64-sample grid leave the offset alone; the
    // one that ends on it decides.
    BandRuntime runtimes[kNumBands] {};
    std::atomic<float> gain[kNumBands] {}, level[kNumBands] {};
    Dynamics dyn;
    dyn.connect(runtimes, gain, level);
    dyn.prepare(stageSetup());
    ParamSnapshot p;
    p.band[2].on = true;
    p.band[2].dynOn = true;
    p.band[2].dynThr = -40.0f;
    p.band[2].dynRange = -12.0f;
    p.band[2].dynAtk = 0.1f;
    std::vector<float> in(64, 0.5f);
    const float* dry[2] = { in.data(), in.data() };
    uint64_t pos = 0;
    auto run = [&](int n)
    {
        SubBlock block;
        block.dry = dry;
        block.numChannels = 2;
        block.numSamples = n;
        block.samplePos = pos;
        dyn.process(block, p);
        pos += (uint64_t) n;
    };
    run(20);
    run(30);
    EXPECT_EQ(runtimes[2].dynGain, 0.0) << "50 samples in: no decision yet";
    run(14);
    EXPECT_LT(runtimes[2].dynGain, -11.0) << "at 64: decided";
    const double decided = runtimes[2].dynGain;
    p.band[2].dynOn = false;
    run(10);
    EXPECT_EQ(runtimes[2].dynGain, decided) << "switched off between decisions: held until the grid";
    run(54);
    EXPECT_LT(runtimes[2].dynGain, 0.0) << "then it fades";
    EXPECT_GT(runtimes[2].dynGain, decided) << "towards 0";
    for (int k = 0; k < 40; ++k)
        run(64);
    EXPECT_EQ(runtimes[2].dynGain, 0.0) << "and is gone within 30 ms";
}
