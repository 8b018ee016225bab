// Kernel swaps as the listener meets them: a change at sample t is heard at
// t plus the reported latency in every phase mode (within the 30 ms of Zero
// Latency's ramp), a swap splatters no more than a ramped filter change, and
// once the kernels have settled the output is the static render's. The
// partitioned engine's held, multi-block crossfade against references.
//
// The processor-level cases render offline (the audio thread builds the
// kernels in line), so they are deterministic and need no wall-clock waits;
// tests/core/KernelTimingTest.cpp covers the background build in real time.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "PhaseModeTestSupport.h"
#include "engines/PartitionedConv.h"

using dorvieq::engines::PartitionedConv;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kLatency[] = { 0, 320, 16895, 37119 };
// A change time that starts a host block at every block size tested.
constexpr int kChangeAt = 12 * 4096;

std::unique_ptr<DorviEQAudioProcessor> makeOffline(const sigtest::Settings& s, int maxBlock = 512)
{
    auto p = std::make_unique<DorviEQAudioProcessor>();
    sigtest::apply(*p, s);
    p->setNonRealtime(true);
    testsupport::prepare(*p, kRate, maxBlock, 2);
    return p;
}

// Renders `in` in host blocks, applying `change` before the block that starts at `changeAt`.
sigtest::Signal renderWithChange(DorviEQAudioProcessor& p, const sigtest::Signal& in, int block, int changeAt,
                                 const sigtest::Settings& change)
{
    sigtest::Signal out = in;
    const int total = (int) in[0].size();
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        if (start == changeAt)
            sigtest::apply(p, change);
        const int len = std::min(block, total - start);
        float* ptrs[2] = { out[0].data() + start, out[1].data() + start };
        juce::AudioBuffer<float> view(ptrs, 2, len);
        p.processBlock(view, midi);
    }
    return out;
}

// Level in dB of x around sample n (RMS over one period of the 300 Hz probe).
double levelAt(const std::vector<float>& x, int n) { return sigtest::db(sigtest::rms(x, n - 80, n + 80)); }

// First sample from `from` on where the level has risen halfway (in dB) from `before` to `after`.
int heardAt(const std::vector<float>& x, int from, double before, double after)
{
    const double half = 0.5 * (before + after);
    for (int n = from; n + 80 < (int) x.size(); n += 8)
        if (levelAt(x, n) >= half)
            return n;
    return -1;
}

const sigtest::Settings kBell300 = { { "b1_on", 1 }, { "b1_freq", 300 }, { "b1_gain", 0 }, { "b1_q", 1 } };
} // namespace

TEST(KernelSwap, AChangeIsHeardAtItsTimePlusTheLatencyWithoutSplatterInEveryMode)
{
    const int hostBlocks[] = { 64, 512, 2048 };
    double zeroLatencyResidual[3] {};
    for (int mode = 0; mode < 4; ++mode)
        for (int bi = 0; bi < 3; ++bi)
        {
            const int block = hostBlocks[bi];
            auto settings = kBell300;
            settings.push_back({ "phaseMode", (float) mode });
            auto p = makeOffline(settings, block);
            ASSERT_EQ(p->getLatencySamples(), kLatency[mode]);
            const int total = kChangeAt + kLatency[mode] + 24000;
            const auto in = sigtest::sine(2, total, 300.0, kRate, 0.25f);
            const auto out = renderWithChange(*p, in, block, kChangeAt, { { "b1_gain", 12 } });
            const int due = kChangeAt + kLatency[mode];
            const double before = levelAt(out[0], due - 4800), after = levelAt(out[0], total - 2400);
            EXPECT_NEAR(after - before, 12.0, 0.1) << "mode " << mode << ", block " << block;
            // Not early: a whole latency after the change the old level still holds.
            EXPECT_NEAR(levelAt(out[0], due - 1600), before, 0.05) << "mode " << mode << ", block " << block;
            const int heard = heardAt(out[0], kChangeAt, before, after);
            EXPECT_LE(std::abs(heard - due), 1440)
                << "heard " << (heard - due) / 48.0 << " ms off, mode " << mode << ", block " << block;
            // A swap splatters no more than Zero Latency's ramped change (the
            // IIR modes' own ramps are what the kernel modes are held to).
            const double residual = phasetest::residualAbove3k(kRate, out[0], kChangeAt - 12000, kChangeAt - 4800);
            if (mode == 0)
                zeroLatencyResidual[bi] = residual;
            EXPECT_LT(residual, zeroLatencyResidual[bi] + 1.0) << "mode " << mode << ", block " << block;
            if (mode >= 2)
                EXPECT_LT(residual, -95.0) << "mode " << mode << ", block " << block;
            std::cout << "mode " << mode << " block " << block << ": heard " << (heard - due) / 48.0
                      << " ms after t + latency, residual above 3 kHz " << residual << " dBFS\n";
        }
}

TEST(KernelSwap, AfterMovingTheOutputIsTheStaticRendersAtEveryHostBlock)
{
    const int hostBlocks[] = { 1, 32, 512, 2048, 4096 };
    const sigtest::Settings change = { { "b1_gain", -9 }, { "b1_freq", 700 }, { "b2_on", 1 }, { "b2_gain", 4 } };
    for (int mode = 0; mode < 4; ++mode)
        for (int block : hostBlocks)
        {
            const int changeAt = 6 * 4096;
            const int total = changeAt + kLatency[mode] + 14400;
            const auto in = sigtest::noise(2, total, 11, 0.2f);
            auto settings = kBell300;
            settings.push_back({ "phaseMode", (float) mode });
            auto moving = makeOffline(settings, std::max(block, 64));
            const auto out = renderWithChange(*moving, in, block, changeAt, change);
            auto finalSettings = settings;
            finalSettings.insert(finalSettings.end(), change.begin(), change.end());
            auto still = makeOffline(finalSettings, std::max(block, 64));
            const auto reference = sigtest::render(*still, in, block);
            // The last 100 ms: every ramp, crossfade and kernel has settled.
            const int from = total - 4800;
            EXPECT_LT(sigtest::maxAbsDiff(out[0], reference[0], from), 2e-5) << "mode " << mode << ", block " << block;
            EXPECT_LT(sigtest::maxAbsDiff(out[1], reference[1], from), 2e-5) << "mode " << mode << ", block " << block;
        }
}

TEST(KernelSwap, PartitionedEngineHoldsANewBankUntilItsTimeAndCrossesOverSmoothly)
{
    using namespace enginetest;
    const int hostBlocks[] = { 1, 32, 512, 2048, 4096 };
    const auto kOld = decayingKernel(20000, 11);
    auto kNew = decayingKernel(20000, 12);
    for (auto& v : kNew)
        v *= -0.5f;
    const auto load = [](PartitionedConv& e, const std::vector<float>& k)
    {
        int parts = 0;
        for (int c = 0; c < 2; ++c)
            parts = e.loadKernel(c, k.data(), (int) k.size());
        e.publish(parts, 1, false, 2);
    };
    for (int hostBlock : hostBlocks)
    {
        PartitionedConv switching, oldOnly, newOnly;
        const int B = switching.blockSize();
        switching.setCrossfadeBlocks(3);
        load(switching, kOld);
        load(oldOnly, kOld);
        load(newOnly, kNew);
        const int total = 80 * B;
        const int publishAt = 20 * B + 5, dueAt = 50 * B + 17; // due between two boundaries
        const auto x = noise(total, 21);
        std::vector<double> a = x, o = x, n2 = x;
        for (int done = 0; done < total;)
        {
            const int len = std::min(hostBlock, total - done);
            if (done <= publishAt && publishAt < done + len)
                load(switching, kNew);
            const int from = std::max(0, dueAt - done); // past len: not in this call
            switching.process(a.data() + done, 0, len, true, true, from);
            oldOnly.process(o.data() + done, 0, len, true, true);
            newOnly.process(n2.data() + done, 0, len, true, true);
            done += len;
            if (done > publishAt && done < dueAt + 3 * B)
                EXPECT_TRUE(switching.handOffPending()) << "acknowledged before the crossfade ended, at " << done;
        }
        // The first boundary at or after the due sample starts a raised cosine over three blocks.
        const int start = (dueAt + B - 1) / B * B;
        double worst = 0.0;
        for (int i = 0; i < total; ++i)
        {
            double expected = o[(size_t) i];
            if (i >= start + 3 * B)
                expected = n2[(size_t) i];
            else if (i >= start)
            {
                const double w = 0.5 - 0.5 * std::cos(sigtest::kPi * (i - start + 1) / (3.0 * B));
                expected = n2[(size_t) i] * w + o[(size_t) i] * (1.0 - w);
            }
            worst = std::max(worst, std::abs(a[(size_t) i] - expected));
        }
        EXPECT_LT(worst, 1e-6) << "host block " << hostBlock;
        EXPECT_FALSE(switching.handOffPending()) << hostBlock;
    }
}
