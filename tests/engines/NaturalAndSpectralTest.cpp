// The natural direct convolution against a direct convolution (no block
// delay of its own, the kernel's pre-delay only), its bank crossfade and its
// delay-only inactive path; the spectral engine's exact reconstruction, its
// latency and its per-bin gains.
#include <gtest/gtest.h>

#include "engines/NaturalDirectConv.h"
#include "engines/SpectralEngine.h"
#include "EngineTestSupport.h"

using dorvieq::engines::NaturalDirectConv;
using dorvieq::engines::SpectralEngine;
using namespace enginetest;

namespace
{
// Gives both channels the same kernel and then publishes them together, so the engine sees one
// complete bank. A failed ASSERT leaves only this helper, not the calling test, but it does so
// before anything is published.
void load(NaturalDirectConv& e, const std::vector<float>& k)
{
    int p = 0;
    for (int c = 0; c < 2; ++c)
        p = e.loadKernel(c, k.data(), (int) k.size());
    ASSERT_GT(p, 0);
    e.publish((int) k.size(), p, false, 0xffffffu, 1);
}
} // namespace

// Noise goes through the engine in host blocks of various sizes and the mid output is compared
// sample by sample with the plain sum. The impulse case also ties the active path to the inactive
// one, which must have the same timing.
TEST(NaturalDirectConv, MatchesDirectConvolutionWithoutBlockDelay)
{
    struct Case
    {
        const char* name;
        int rate, hostBlock;
        bool impulseAtPreDelay;
    };
    const Case cases[] = {
        { "unit impulse at the pre-delay, host block 512", 1, 512, true },
        { "full kernel, host block 1", 1, 1, false },
        { "full kernel, host block 32", 1, 32, false },
        { "full kernel, host block 2048", 1, 2048, false },
        { "rate factor 2, host block 4096", 2, 4096, false },
        { "rate factor 4, host block 333", 4, 333, false },
    };
    for (const auto& c : cases)
    {
        NaturalDirectConv e;
        // The rate comes first, because the kernel length and the pre-delay read below have to be
        // those of the engine as it will run.
        e.setRate(c.rate);
        const int L = e.kernelLength();
        std::vector<float> kernel;
        if (c.impulseAtPreDelay)
        {
            kernel.assign((size_t) L, 0.0f);
            kernel[(size_t) e.preDelay()] = 1.0f;
        }
        else
            kernel = decayingKernel(L, 4);
        load(e, kernel);
        // From sample L - 1 on, every tap contributes to the output, so about two thirds of this
        // length test the whole kernel. The extra 1000 samples leave a shorter last host block for
        // several of the sizes.
        const int total = 3 * L + 1000;
        const auto x = noise(total, 8);
        auto y = x;
        // Mid and side interleaved per host block as the dispatch does.
        auto side = noise(total, 9);
        // Channel 0 passes false and channel 1 true as the fourth argument, so true marks the last
        // call for this stretch of samples. Swapping the two calls would break that order. The
        // side has its own noise and shares the engine, so any leak into the mid would show.
        for (int start = 0; start < total; start += c.hostBlock)
        {
            const int n = std::min(c.hostBlock, total - start);
            e.process(y.data() + start, 0, n, false, true);
            e.process(side.data() + start, 1, n, true, true);
        }
        double worst = 0.0;
        // The reference delay is zero because the pre-delay is part of the kernel: the engine
        // itself may add nothing.
        for (int n = 0; n < total; ++n)
            worst = std::max(worst, std::abs(y[(size_t) n] - convolveAt(x, kernel, n, 0)));
        EXPECT_LT(worst, 1e-5) << c.name;
        if (c.impulseAtPreDelay)
        {
            // The same timing as the inactive path.
            NaturalDirectConv inactive;
            // This engine gets no kernel at all, since with the active flag off it has to work as
            // a delay. It also takes the whole signal in one call, far longer than a host block.
            inactive.setRate(c.rate);
            auto z = x;
            inactive.process(z.data(), 0, total, true, false);
            for (int n = 0; n < total; ++n)
                ASSERT_NEAR(z[(size_t) n], y[(size_t) n], 1e-6) << n;
            // The delay has to return the very same doubles, so this is an exact comparison. The
            // one against the convolved output above allows 1e-6 for rounding.
            for (int n = inactive.preDelay(); n < total; ++n)
                ASSERT_EQ(z[(size_t) n], x[(size_t) (n - inactive.preDelay())]) << n;
        }
    }
}

// Three engines run side by side: one switches kernels, the other two keep the old and the new one
// throughout. The expected output is put together from those two, so the test needs no convolution
// of its own to describe the crossfade.
TEST(NaturalDirectConv, BankSwitchCrossesOverLinearlyWithinOneBlock)
{
    const int hostBlocks[] = { 1, 32, 512, 2048, 4096 };
    NaturalDirectConv probe;
    const auto kOld = decayingKernel(probe.kernelLength(), 1);
    // Another seed and a negative factor make the new kernel very different from the old one, so
    // that a jump or a crossfade in the wrong place gives a large error.
    auto kNew = decayingKernel(probe.kernelLength(), 2);
    for (auto& v : kNew)
        v *= -0.7f;
    for (int hostBlock : hostBlocks)
    {
        NaturalDirectConv switching, oldOnly, newOnly;
        const int B = switching.blockSize();
        load(switching, kOld);
        load(oldOnly, kOld);
        load(newOnly, kNew);
        const int total = 100 * B;
        // Five samples past a block boundary, so small host blocks publish in the middle of an
        // engine block, where the switch has to wait.
        const int switchAt = 60 * B + 5;
        const auto x = noise(total, 3);
        auto a = x, o = x, n2 = x;
        for (int done = 0; done < total; done += hostBlock)
        {
            const int len = std::min(hostBlock, total - done);
            // The half-open range matches exactly one host block, so the new bank is loaded once.
            // The first bank must have been taken by then, which the check on the pending hand-off
            // confirms before loadKernel writes again.
            if (done <= switchAt && switchAt < done + len)
            {
                ASSERT_FALSE(switching.handOffPending());
                load(switching, kNew);
            }
            switching.process(a.data() + done, 0, len, true, true);
            oldOnly.process(o.data() + done, 0, len, true, true);
            newOnly.process(n2.data() + done, 0, len, true, true);
        }
        const int publishedBefore = switchAt / hostBlock * hostBlock;
        // The crossfade begins at the first engine boundary after the publishing host block
        // starts. Taking B as 128, switchAt is 7685: host block 512 publishes at 7680, so the fade
        // starts at 7808, while host block 2048 publishes at 6144 and the fade starts at 6272.
        const int xfadeStart = (publishedBefore / B + 1) * B;
        double worst = 0.0;
        for (int i = 0; i < total; ++i)
        {
            double expected = i < xfadeStart ? o[(size_t) i] : n2[(size_t) i];
            if (i >= xfadeStart && i < xfadeStart + B)
            {
                // The weight runs from 1/B on the first sample to 1 on the last, so the block ends
                // entirely on the new kernel and the next one continues without a step.
                const double w = (i - xfadeStart + 1) / (double) B;
                expected = o[(size_t) i] + (n2[(size_t) i] - o[(size_t) i]) * w;
            }
            worst = std::max(worst, std::abs(a[(size_t) i] - expected));
        }
        EXPECT_LT(worst, 1e-6) << "host block " << hostBlock;
        EXPECT_FALSE(switching.handOffPending()) << hostBlock;
    }
}

// After a reset the first block can hold no contribution from the later taps, and settled must
// tell when the output is complete. The expected signal is a convolution with the kernel cut off
// after its head.
TEST(NaturalDirectConv, ResetLeavesOnlyTheHeadForTheFirstBlockAndCountsTheSettling)
{
    NaturalDirectConv e;
    const int B = e.blockSize(), H = e.headLength();
    const auto kernel = decayingKernel(e.kernelLength(), 6);
    load(e, kernel);
    e.reset();
    auto headOnly = kernel;
    std::fill(headOnly.begin() + H, headOnly.end(), 0.0f);
    const auto x = noise(B, 1);
    auto y = x;
    // One sample short of a full block, so no boundary is reached and the output comes from the
    // head alone.
    e.process(y.data(), 0, B - 1, true, true);
    EXPECT_FALSE(e.settled(0));
    for (int n = 0; n < B - 1; ++n)
        ASSERT_NEAR(y[(size_t) n], convolveAt(x, headOnly, n, 0), 1e-9) << n;
    // Silence as long as the pre-delay brings the count up to the settled state. Channel 1 was not
    // processed and must stay unsettled, which shows that the count is kept per channel.
    std::vector<double> more((size_t) e.preDelay(), 0.0);
    e.process(more.data(), 0, (int) more.size(), true, true);
    EXPECT_TRUE(e.settled(0));
    EXPECT_FALSE(e.settled(1));
}

// A missing table and a table of ones must both give back the input, one frame late. The cases mix
// both with host blocks that are shorter than, equal to or no divisor of the usual powers of two.
TEST(SpectralEngine, ReconstructsExactlyWithItsFrameLatency)
{
    struct Case
    {
        int rate, hostBlock;
        bool nullTable;
    };
    const Case cases[] = { { 1, 512, true }, { 1, 1, false }, { 2, 4096, false }, { 4, 333, true } };
    for (const auto& c : cases)
    {
        SpectralEngine e;
        e.setRate(c.rate);
        const int Ns = e.frameSize();
        const std::vector<float> ones((size_t) e.bins(), 1.0f);
        const auto x = noise(4 * Ns, 2);
        auto y = x;
        inBlocks(y, c.hostBlock, [&](double* p, int n) { e.process(p, 0, n, c.nullTable ? nullptr : ones.data()); });
        for (int n = 0; n < Ns; ++n)
            ASSERT_LT(std::abs(y[(size_t) n]), 1e-6) << n; // silent but for the float transform's rounding
        double worst = 0.0;
        // Output sample n is compared with input sample n - Ns, so the first possible match is at
        // n = Ns. Three full frames are checked.
        for (int n = Ns; n < 4 * Ns; ++n)
            worst = std::max(worst, std::abs(y[(size_t) n] - x[(size_t) (n - Ns)]));
        EXPECT_LT(worst, 1e-6) << "rate " << c.rate << " block " << c.hostBlock;
    }
}

TEST(SpectralEngine, AppliesEachBinsGainToAStationarySine)
{
    struct Case
    {
        int bin;
        float gain;
    };
    const Case cases[] = { { 40, 0.0f }, { 40, 0.5f }, { 300, 2.0f }, { 1500, 0.1f } };
    for (const auto& c : cases)
    {
        SpectralEngine e;
        const int Ns = e.frameSize();
        // The Hann window spreads a bin-centred sine over its bin and both
        // neighbours (1/2, -1/4, -1/4); all three carry the gain.
        std::vector<float> gains((size_t) e.bins(), 1.0f);
        for (int k = c.bin - 1; k <= c.bin + 1; ++k)
            gains[(size_t) k] = c.gain;
        const int total = 6 * Ns;
        std::vector<double> x((size_t) total);
        // The sine makes a whole number of cycles per frame, c.bin of them, which centres it on
        // that bin. The product is a double from the first factor on, so the division by Ns loses
        // nothing.
        for (int n = 0; n < total; ++n)
            x[(size_t) n] = 0.5 * std::sin(2.0 * 3.14159265358979323846 * c.bin * n / Ns);
        auto y = x;
        e.process(y.data(), 0, total, gains.data());
        // After the first full frames, the output is the delayed sine times the gain.
        double worst = 0.0;
        // Frames that overlap the start of the sine see a step instead of a steady tone, and their
        // spectrum spreads beyond the three bins. The comparison starts late enough to leave them
        // behind.
        for (int n = 3 * Ns; n < total; ++n)
            worst = std::max(worst, std::abs(y[(size_t) n] - c.gain * x[(size_t) (n - Ns)]));
        EXPECT_LT(worst, 1e-5) << "bin " << c.bin << " gain " << c.gain;
    }
}

// The paired call has to match two single calls through an inactive stretch from 60 B to 80 B and
// a bank switch at 120 B. The engines get identical calls otherwise, so a difference points to the
// paired path.
TEST(NaturalDirectConv, PairedChannelsEqualTwoSingleChannelCalls)
{
    const int hostBlocks[] = { 1, 32, 512, 2048, 4096 };
    for (int hostBlock : hostBlocks)
    {
        NaturalDirectConv paired, single;
        const int B = paired.blockSize();
        const auto kMid = decayingKernel(paired.kernelLength(), 1), kSide = decayingKernel(paired.kernelLength(), 2);
        auto loadBoth = [&](NaturalDirectConv& e, const std::vector<float>& a, const std::vector<float>& b)
        {
            // The count returned for the mid is not needed: both kernels have the same length, so
            // the side's count is valid for the bank.
            e.loadKernel(0, a.data(), (int) a.size());
            const int p = e.loadKernel(1, b.data(), (int) b.size());
            e.publish((int) a.size(), p, false, 1u, 1);
        };
        loadBoth(paired, kMid, kSide);
        loadBoth(single, kMid, kSide);
        const int total = 200 * B;
        const auto m = noise(total, 4), s = noise(total, 5);
        auto pm = m, ps = s, sm = m, ss = s;
        for (int start = 0; start < total; start += hostBlock)
        {
            const int n = std::min(hostBlock, total - start);
            // The flag is chosen from the start of the host block and holds for all of it. With
            // large host blocks the inactive stretch therefore begins and ends later than the
            // numbers suggest, but equally for both engines.
            const bool active = start < 60 * B || start >= 80 * B;
            if (start <= 120 * B && 120 * B < start + n)
                for (auto* e : { &paired, &single })
                {
                    ASSERT_FALSE(e->handOffPending());
                    // The switch exchanges the two kernels, so a channel that read the other one's
                    // bank, or kept its old one, would stand out.
                    loadBoth(*e, kSide, kMid);
                }
            paired.processPair(pm.data() + start, ps.data() + start, n, active);
            single.process(sm.data() + start, 0, n, false, active);
            single.process(ss.data() + start, 1, n, true, active);
        }
        double worst = 0.0;
        for (int i = 0; i < total; ++i)
            worst = std::max(
                { worst, std::abs(pm[(size_t) i] - sm[(size_t) i]), std::abs(ps[(size_t) i] - ss[(size_t) i]) });
        EXPECT_LT(worst, 1e-6) << "host block " << hostBlock;
        EXPECT_FALSE(paired.handOffPending()) << hostBlock;
    }
}

// Two equal, two different and one missing table go through the paired call, and the result must
// not depend on which of these it was given.
TEST(SpectralEngine, PairedChannelsEqualTwoSingleChannelCalls)
{
    SpectralEngine probe;
    std::vector<float> g1((size_t) probe.bins()), g2((size_t) probe.bins());
    for (int k = 0; k < probe.bins(); ++k)
    {
        // The gains vary smoothly and differ from bin to bin, from 0.2 to 1.8 here and 0.1 to 0.9
        // in the second table, so a swapped table or a shifted bin changes the output.
        g1[(size_t) k] = 1.0f + 0.8f * std::sin(0.01f * (float) k);
        g2[(size_t) k] = 0.5f + 0.4f * std::cos(0.003f * (float) k);
    }
    struct Case
    {
        const char* name;
        const float *mid, *side;
        int hostBlock;
    };
    const Case cases[] = { { "different tables", g1.data(), g2.data(), 512 },
                           { "one table", g1.data(), g1.data(), 1 },
                           { "equal tables", g1.data(), std::vector<float>(g1).data(), 4096 },
                           { "mid only", g1.data(), nullptr, 333 } };
    for (const auto& c : cases)
    {
        std::vector<float> sideCopy;
        const float* side = c.side;
        if (c.side != nullptr && c.side != c.mid && c.side != g2.data())
        {
            sideCopy = g1; // the "equal tables" case: a distinct array with the same values
            side = sideCopy.data();
        }
        SpectralEngine paired, single;
        const int total = 5 * paired.frameSize();
        const auto m = noise(total, 6), s = noise(total, 7);
        auto pm = m, ps = s, sm = m, ss = s;
        for (int start = 0; start < total; start += c.hostBlock)
        {
            const int n = std::min(c.hostBlock, total - start);
            // A null side table means unity gain, as in the reconstruction test, so the mid is
            // filtered while the side is just delayed by a frame.
            paired.processPair(pm.data() + start, ps.data() + start, n, c.mid, side);
            single.process(sm.data() + start, 0, n, c.mid);
            single.process(ss.data() + start, 1, n, side);
        }
        double worst = 0.0;
        for (int i = 0; i < total; ++i)
            worst = std::max(
                { worst, std::abs(pm[(size_t) i] - sm[(size_t) i]), std::abs(ps[(size_t) i] - ss[(size_t) i]) });
        EXPECT_LT(worst, 1e-6) << c.name;
    }
}
