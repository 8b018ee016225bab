// The partitioned convolution against a direct convolution: exact B samples
// of delay, every partition in place, bank switches as a one-block linear
// crossfade, and the inactive path as a pure delay.
#include <gtest/gtest.h>

#include "engines/PartitionedConv.h"
#include "engines/SpectralEngine.h"
#include "EngineTestSupport.h"

using dorvieq::engines::PartitionedConv;
using namespace enginetest;

namespace
{
// Puts the same kernel in both channels and publishes it as one bank, using the partition count
// loadKernel returned. A count of 0 means the kernel was refused; the assertion then leaves this
// helper before publish, while the calling test runs on.
void load(PartitionedConv& e, const std::vector<float>& k, int mode = 2)
{
    int p = 0;
    for (int c = 0; c < 2; ++c)
        p = e.loadKernel(c, k.data(), (int) k.size());
    ASSERT_GT(p, 0);
    e.publish(p, 1, false, mode);
}
} // namespace

TEST(PartitionedConv, MatchesDirectConvolutionWithItsBlockDelay)
{
    struct Case
    {
        const char* name;
        int rate, taps, hostBlock;
    };
    // With B = 512 at rate 1, 65023 taps need 127 partitions, since 126 × 512 = 64512 is too few,
    // and 65536 = 128 × 512 fills the largest allowed kernel exactly. A host block of 333 puts the
    // engine's boundaries at changing places inside the calls.
    const Case cases[] = {
        { "unit impulse, host block 512", 1, 1, 512 },
        { "linear-phase length, host block 1", 1, 32767, 1 },
        { "linear-phase length, host block 32", 1, 32767, 32 },
        { "quiren length (127 partitions), host block 2048", 1, 65023, 2048 },
        { "all 128 partitions, host block 4096", 1, 65536, 4096 },
        { "rate factor 2, host block 333", 2, 65535, 333 },
    };
    for (const auto& c : cases)
    {
        PartitionedConv e;
        e.setRate(c.rate);
        const int B = e.blockSize();
        const auto kernel = c.taps == 1 ? std::vector<float> { 1.0f } : decayingKernel(c.taps, 7);
        load(e, kernel);
        // The input outlasts the kernel by six blocks. After the B samples of delay, about five
        // blocks remain in which every tap meets input, so an error in the last partition would
        // show too.
        const int total = c.taps + 6 * B;
        const auto x = noise(total, 3);
        auto y = x;
        inBlocks(y, c.hostBlock, [&](double* p, int n) { e.process(p, 0, n, false, true); });
        double worst = 0.0;
        // A direct sum over tens of thousands of taps is slow, so long kernels are checked at
        // every 61st sample. As 61 is odd and B = 512 is a power of two, the checked samples still
        // reach every position within a block.
        for (int n = 0; n < total; n += (c.taps > 1000 ? 61 : 1))
            worst = std::max(worst, std::abs(y[(size_t) n] - convolveAt(x, kernel, n, B)));
        EXPECT_LT(worst, 2e-5) << c.name;
        // Directly after the reset the output is silent for B samples.
        EXPECT_EQ(y[0], 0.0) << c.name;
        // Index B - 1 is the last silent sample; input sample 0 is first heard at index B.
        EXPECT_EQ(y[(size_t) B - 1], 0.0) << c.name;
    }
}

TEST(PartitionedConv, InactiveIsAPureDelayOfOneBlockAndTakesNewBanksAtOnce)
{
    PartitionedConv e;
    const int B = e.blockSize();
    load(e, decayingKernel(4000, 2));
    const auto x = noise(8 * B, 5);
    auto y = x;
    // The last argument is the active flag. The 100-sample host blocks do not divide B, so the
    // delay is also exercised across block boundaries that fall inside a call.
    inBlocks(y, 100, [&](double* p, int n) { e.process(p, 0, n, true, false); });
    // The comparison is exact, because a pure delay hands the samples through without arithmetic.
    // The first B outputs have no input to match and are skipped.
    for (int n = B; n < 8 * B; ++n)
        ASSERT_EQ(y[(size_t) n], x[(size_t) (n - B)]) << n;
    // A bank published while inactive is taken over (and acknowledged)
    // without a crossfade.
    EXPECT_EQ(e.consumedCounter(), e.publishCounter());
    EXPECT_FALSE(e.handOffPending());
}

TEST(PartitionedConv, BankSwitchCrossesOverLinearlyWithinOneBlock)
{
    const int hostBlocks[] = { 1, 32, 512, 2048, 4096 };
    const auto kOld = decayingKernel(20000, 11);
    auto kNew = decayingKernel(20000, 12);
    for (auto& v : kNew)
        v *= -0.5f; // a large change, so any click would show
    for (int hostBlock : hostBlocks)
    {
        // All three engines get the same input from the first sample. The single-bank engines
        // therefore supply both ends of the crossfade with full input history, which is what the
        // switching engine has to reproduce.
        PartitionedConv switching, oldOnly, newOnly;
        const int B = switching.blockSize();
        load(switching, kOld);
        load(oldOnly, kOld);
        load(newOnly, kNew);
        const int total = 80 * B;
        // 50 blocks exceed the 40 partitions that 20000 taps need, so the old kernel is fully fed
        // with input before the switch.
        const int switchAt = 50 * B + 17; // publish between two boundaries
        const auto x = noise(total, 21);
        std::vector<double> a = x, o = x, n2 = x;
        int done = 0;
        uint32_t publishedAt = 0;
        while (done < total)
        {
            const int len = std::min(hostBlock, total - done);
            // True for exactly one host block, the one containing switchAt. The new bank is
            // published before that block is processed.
            if (done <= switchAt && switchAt < done + len)
            {
                ASSERT_FALSE(switching.handOffPending());
                load(switching, kNew);
                publishedAt = switching.publishCounter();
            }
            switching.process(a.data() + done, 0, len, true, true);
            oldOnly.process(o.data() + done, 0, len, true, true);
            newOnly.process(n2.data() + done, 0, len, true, true);
            done += len;
        }
        // The publication comes before the host block holding switchAt; the
        // first boundary inside that block computes the next output block as
        // the crossfade.
        const int publishedBefore = switchAt / hostBlock * hostBlock;
        // With B = 512, switchAt is 25617. Host block 32 publishes at 25600, in block 50, so the
        // fade starts at 51 × 512 = 26112; host block 4096 publishes at 24576, in block 48, and
        // the fade starts earlier, at 25088.
        const int xfadeStart = (publishedBefore / B + 1) * B;
        double worst = 0.0;
        for (int i = 0; i < total; ++i)
        {
            double expected;
            if (i < xfadeStart)
                expected = o[(size_t) i];
            else if (i < xfadeStart + B)
            {
                // The weight runs from 1/B on the first sample to exactly 1 on the last, so the
                // sample after the fade continues the new bank alone without a step.
                const double w = (i - xfadeStart + 1) / (double) B;
                expected = n2[(size_t) i] * w + o[(size_t) i] * (1.0 - w);
            }
            else
                expected = n2[(size_t) i];
            worst = std::max(worst, std::abs(a[(size_t) i] - expected));
        }
        EXPECT_LT(worst, 1e-6) << "host block " << hostBlock;
        EXPECT_EQ(switching.consumedCounter(), publishedAt) << hostBlock;
    }
}

TEST(PartitionedConv, AnotherModesBankReplacesTheOutputWithoutCrossfade)
{
    PartitionedConv e, reference;
    const int B = e.blockSize();
    load(e, decayingKernel(3000, 1), 2);
    // The reference plays the second kernel in mode 3 from the start, so it already holds the
    // output that the other engine must jump to.
    load(reference, decayingKernel(3000, 2), 3);
    const auto x = noise(20 * B, 9);
    auto a = x, r = x;
    for (int blk = 0; blk < 20; ++blk)
    {
        // Published before block 10 is processed, so the boundary that ends this block, at 11·B,
        // is the first to use it. The changed mode number is what rules out the crossfade seen in
        // the previous test.
        if (blk == 10)
            load(e, decayingKernel(3000, 2), 3);
        e.process(a.data() + blk * B, 0, B, true, true);
        reference.process(r.data() + blk * B, 0, B, true, true);
    }
    // The new mode's kernel is heard from the block after the boundary at 11·B.
    for (int i = 11 * B; i < 20 * B; ++i)
        ASSERT_NEAR(a[(size_t) i], r[(size_t) i], 1e-6) << i;
}

TEST(PartitionedConv, RejectsKernelsLongerThan128Partitions)
{
    PartitionedConv e;
    const std::vector<float> tooLong((size_t) (128 * e.blockSize() + 1), 0.0f);
    EXPECT_EQ(e.loadKernel(0, tooLong.data(), (int) tooLong.size()), 0);
    const std::vector<float> exact((size_t) (128 * e.blockSize()), 0.0f);
    EXPECT_EQ(e.loadKernel(0, exact.data(), (int) exact.size()), 128);
}

TEST(PartitionedConv, PairedChannelsEqualTwoSingleChannelCalls)
{
    // Through a bank switch and an inactive stretch, at host blocks from 1 to 4096.
    const int hostBlocks[] = { 1, 32, 512, 2048, 4096 };
    for (int hostBlock : hostBlocks)
    {
        PartitionedConv paired, single;
        const int B = paired.blockSize();
        std::vector<float> kMid = decayingKernel(32767, 1), kSide = decayingKernel(32767, 2);
        for (auto* e : { &paired, &single })
        {
            // 32767 taps make 64 partitions of 512, the count passed to publish below. Mid and
            // side get different kernels and different noise, so mixing up the channels would fail
            // the comparison.
            e->loadKernel(0, kMid.data(), (int) kMid.size());
            e->loadKernel(1, kSide.data(), (int) kSide.size());
            e->publish(64, 1, false, 2);
        }
        const int total = 90 * B;
        const auto m = noise(total, 4), s = noise(total, 5);
        auto pm = m, ps = s, sm = m, ss = s;
        for (int start = 0; start < total; start += hostBlock)
        {
            const int n = std::min(hostBlock, total - start);
            // The flag is decided once per host block, from its start. With 4096 samples the block
            // starting at 24·B stays active up to 32·B, but both engines get the same flag, so the
            // comparison holds.
            const bool active = start < 30 * B || start >= 40 * B;
            if (start <= 60 * B && 60 * B < start + n)
                for (auto* e : { &paired, &single })
                {
                    ASSERT_FALSE(e->handOffPending());
                    e->loadKernel(0, kSide.data(), (int) kSide.size());
                    e->loadKernel(1, kMid.data(), (int) kMid.size());
                    e->publish(64, 1, false, 2);
                }
            paired.processPair(pm.data() + start, ps.data() + start, n, active);
            // The paired call must equal these two calls for the same stretch of input. The fourth
            // argument is false for the first channel and true for the second, which completes the
            // block.
            single.process(sm.data() + start, 0, n, false, active);
            single.process(ss.data() + start, 1, n, true, active);
        }
        double worst = 0.0;
        for (int i = 0; i < total; ++i)
            worst = std::max(
                { worst, std::abs(pm[(size_t) i] - sm[(size_t) i]), std::abs(ps[(size_t) i] - ss[(size_t) i]) });
        EXPECT_LT(worst, 1e-6) << "host block " << hostBlock;
        EXPECT_EQ(paired.consumedCounter(), paired.publishCounter()) << hostBlock;
        EXPECT_EQ(single.consumedCounter(), single.publishCounter()) << hostBlock;
    }
}

TEST(PartitionedConv, SwapsAtEveryPointOfTheLongWindowCrossBetweenTheRightBanks)
{
    // The long partitions' window is summed ahead for the banks that may play
    // it; a swap every few blocks, landing at every block of the K window (the
    // one before the long boundary and the boundary itself included), between
    // two alternating kernels, must still give exactly old → new crossfades of
    // the two banks' own outputs. Paired channels, mid and side with their own
    // kernels; a linear one-block and a raised-cosine three-block crossfade.
    struct Case
    {
        int hostBlock, fadeBlocks, taps;
    };
    const Case cases[] = {
        { 1, 1, 20000 }, { 77, 3, 20000 }, { 512, 1, 65023 }, { 3000, 3, 32767 }, { 200, 3, 65023 },
    };
    for (const auto& c : cases)
    {
        PartitionedConv swapping, onlyA, onlyB;
        const int B = swapping.blockSize();
        const auto aMid = decayingKernel(c.taps, 31), aSide = decayingKernel(c.taps, 32);
        auto bMid = decayingKernel(c.taps, 33), bSide = decayingKernel(c.taps, 34);
        // Only the mid kernel is inverted and scaled, so mid and side change differently at each
        // swap and a bank taken from the wrong channel would show.
        for (auto& v : bMid)
            v *= -0.7f;
        // Both kernels have the same length, so the first count serves for both channels. The mode
        // stays 2, because a change of mode would replace the output instead of crossfading.
        auto publish = [&](PartitionedConv& e, const std::vector<float>& m, const std::vector<float>& s)
        {
            const int p = e.loadKernel(0, m.data(), (int) m.size());
            e.loadKernel(1, s.data(), (int) s.size());
            e.publish(p, 1, false, 2);
        };
        publish(swapping, aMid, aSide);
        publish(onlyA, aMid, aSide);
        publish(onlyB, bMid, bSide);
        swapping.setCrossfadeBlocks(c.fadeBlocks);

        const int total = 150 * B;
        const auto m = noise(total, 41), s = noise(total, 42);
        auto wm = m, ws = s, am = m, as = s, bm = m, bs = s;
        // Where each crossfade begins (output sample) and whether it goes to B.
        std::vector<std::pair<int, bool>> swaps;
        bool toB = true;
        int lastPublish = -1;
        int gap = 3 * B + 101;
        for (int start = 0; start < total; start += c.hostBlock)
        {
            const int n = std::min(c.hostBlock, total - start);
            // The first swap comes as soon as 20 blocks have played, as lastPublish starts at -1.
            // A further one also waits until the last bank has been handed over.
            if (start >= 20 * B && start - lastPublish >= gap && !swapping.handOffPending())
            {
                publish(swapping, toB ? bMid : aMid, toB ? bSide : aSide);
                // The fade begins at the first boundary after start, even when start lies on a
                // boundary itself: with B = 512, a start of 10240 gives 10752.
                swaps.emplace_back((start / B + 1) * B, toB);
                toB = !toB;
                lastPublish = start;
                // With B = 512 the gaps run 1637, 2698, 3759, 4820, then 4820 % 4608 + 1061 =
                // 1273. They are not whole blocks, so the swaps drift through the window instead
                // of repeating the same positions.
                gap = gap % (9 * B) + 2 * B + 37; // walks across the K window
            }
            swapping.processPair(wm.data() + start, ws.data() + start, n, true);
            onlyA.processPair(am.data() + start, as.data() + start, n, true);
            onlyB.processPair(bm.data() + start, bs.data() + start, n, true);
        }
        ASSERT_GE(swaps.size(), 12u) << c.hostBlock;
        // Every block position within the K window saw a swap begin.
        std::vector<bool> seen(PartitionedConv::kBlocksPerLong, false);
        for (const auto& sw : swaps)
            seen[(size_t) ((sw.first / B) % PartitionedConv::kBlocksPerLong)] = true;
        // Full coverage is asked only of host blocks shorter than B; longer ones offer fewer
        // places to publish.
        if (c.hostBlock < B)
            for (size_t i = 0; i < seen.size(); ++i)
                EXPECT_TRUE(seen[i]) << "no swap at block " << i << " of the window, host block " << c.hostBlock;

        const double fadeLen = (double) c.fadeBlocks * B;
        double worst = 0.0;
        size_t next = 0;
        bool playingB = false;
        for (int i = 0; i < total; ++i)
        {
            // A swap counts as finished once its whole fade lies behind sample i; its target then
            // becomes the playing bank. This loop allows for one fade at a time.
            while (next < swaps.size() && swaps[next].first + c.fadeBlocks * B <= i)
                playingB = swaps[next++].second;
            // Despite their names, newM and newS hold the bank that was playing before the pending
            // swap, the one that fades out. Outside a fade they are the expected output.
            const double newM = playingB ? bm[(size_t) i] : am[(size_t) i];
            const double newS = playingB ? bs[(size_t) i] : as[(size_t) i];
            double em = newM, es = newS;
            if (next < swaps.size() && swaps[next].first <= i)
            {
                const double j = i - swaps[next].first + 1;
                // Both shapes reach 1 at j = fadeLen. For three blocks of 512 the raised cosine
                // gives 0.5 at j = 768 and 1 at j = 1536.
                const double w = c.fadeBlocks == 1 ? j / fadeLen : 0.5 - 0.5 * std::cos(j * 3.14159265358979323846 / fadeLen);
                const bool to = swaps[next].second;
                const double toM = to ? bm[(size_t) i] : am[(size_t) i], toS = to ? bs[(size_t) i] : as[(size_t) i];
                em = toM * w + newM * (1.0 - w);
                es = toS * w + newS * (1.0 - w);
            }
            worst = std::max({ worst, std::abs(wm[(size_t) i] - em), std::abs(ws[(size_t) i] - es) });
        }
        EXPECT_LT(worst, 2e-6) << "host block " << c.hostBlock << ", fade " << c.fadeBlocks << ", taps " << c.taps;
    }
}
