// When kernels are built and swapped as hosts drive the processor: offline
// renders build on the audio thread (three renders are byte-identical, a
// change is heard from the first block after it plus the latency, and the
// latency is reported from the first block); in real time the background
// thread builds, the swap is still heard on time, and the audio thread
// allocates nothing while a held bank swaps in.
#include <gtest/gtest.h>

#include "signal/SignalHarness.h"
#include "support/AllocationGuard.h"

#include <chrono>
#include <thread>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kLatency[] = { 0, 320, 16895, 37119 };

const sigtest::Settings kBell1k = { { "b1_on", 1 }, { "b1_type", 0 }, { "b1_freq", 1000 }, { "b1_gain", 12 } };

sigtest::Settings withMode(int mode)
{
    auto s = kBell1k;
    s.push_back({ "phaseMode", (float) mode });
    return s;
}

// Level in dB around n: RMS over ten periods of the 1 kHz probe.
double levelAt(const std::vector<float>& x, int n) { return sigtest::db(sigtest::rms(x, n - 240, n + 240)); }

int heardAt(const std::vector<float>& x, int from, double before, double after)
{
    const double half = 0.5 * (before + after);
    for (int n = from; n + 240 < (int) x.size(); n += 8)
        if ((after > before) == (levelAt(x, n) >= half))
            return n;
    return -1;
}

// One host block of a 1 kHz sine starting at `pos`.
void fillSine(juce::AudioBuffer<float>& b, long long pos)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float v = 0.25f * (float) std::sin(2.0 * sigtest::kPi * 1000.0 * (double) (pos + i) / kRate);
        b.setSample(0, i, v);
        b.setSample(1, i, v);
    }
}

// An offline render with the change at 1.0 s applied, as the tool does, at
// the first host block that starts at or after it.
std::vector<float> renderOffline(int mode, int block, int total, uint64_t* inlineBuilds = nullptr)
{
    DorviEQAudioProcessor p;
    sigtest::apply(p, withMode(mode));
    p.setNonRealtime(true);
    testsupport::prepare(p, kRate, block, 2);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    bool changed = false;
    for (long long pos = 0; pos < total; pos += block)
    {
        if (!changed && pos >= 48000)
        {
            testsupport::setReal(p, "b1_gain", -6);
            changed = true;
        }
        fillSine(buffer, pos);
        p.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    if (inlineBuilds != nullptr)
        *inlineBuilds = p.getInlineBuilds();
    return out;
}
} // namespace

TEST(KernelTiming, OfflineRendersAreByteIdenticalAndHeardFromTheFirstBlockAfterTheChangePlusTheLatency)
{
    const int block = 512;
    const int firstBlockAfter = (48000 + block - 1) / block * block;
    for (int mode = 1; mode <= 3; ++mode)
    {
        const int total = 48000 + kLatency[mode] + 48000;
        uint64_t builds = 0;
        const auto first = renderOffline(mode, block, total, &builds);
        EXPECT_GE(builds, 1u) << "mode " << mode; // the audio thread built the change's kernel
        for (int run = 0; run < 2; ++run)
        {
            const auto again = renderOffline(mode, block, total);
            ASSERT_EQ(again.size(), first.size());
            EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(float)), 0)
                << "mode " << mode << ", run " << run + 2;
        }
        const int due = firstBlockAfter + kLatency[mode];
        const double before = levelAt(first, due - 4800), after = levelAt(first, total - 2400);
        EXPECT_NEAR(before - after, 18.0, 0.2) << "mode " << mode;
        EXPECT_NEAR(levelAt(first, due - 1600), before, 0.05) << "mode " << mode; // not early
        const int heard = heardAt(first, due - 4800, before, after);
        EXPECT_LE(std::abs(heard - due), 1440) << "heard " << (heard - due) / 48.0 << " ms off, mode " << mode;
    }
}

TEST(KernelTiming, OfflineLatencyIsReportedFromTheFirstBlock)
{
    // Settings that arrive after prepare and before the first block (an LV2
    // host's patch:Set) change the latency at once, without a message thread.
    for (int mode = 1; mode <= 3; ++mode)
    {
        DorviEQAudioProcessor p;
        p.setNonRealtime(true);
        testsupport::prepare(p, kRate, 512, 2);
        ASSERT_EQ(p.getLatencySamples(), 0);
        sigtest::apply(p, withMode(mode));
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        fillSine(buffer, 0);
        p.processBlock(buffer, midi);
        EXPECT_EQ(p.getLatencySamples(), kLatency[mode]) << "mode " << mode;
    }
}

TEST(KernelTiming, RealTimeBuildsInTheBackgroundAndTheSwapIsHeardOnTimeWithoutAllocating)
{
    // Blocks paced to the clock, as a host's audio thread runs. The only
    // wait beyond the pacing is on the condition that the background build
    // has been published before its time comes (generous: 20 s).
    const int block = 512;
    for (int mode : { 2, 3 })
    {
        DorviEQAudioProcessor p;
        sigtest::apply(p, withMode(mode));
        testsupport::prepare(p, kRate, block, 2);
        const auto& conv = p.phaseDispatch().engines.partitioned;
        const int changeAt = 24 * block; // 0.256 s
        const int due = changeAt + kLatency[mode];
        const int total = due + 24000;
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        std::vector<float> out;
        uint32_t before = 0;
        size_t allocations = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long long pos = 0; pos < total; pos += block)
        {
            std::this_thread::sleep_until(start + std::chrono::microseconds((long long) (pos * 1e6 / kRate)));
            if (pos == changeAt)
            {
                before = conv.publishCounter();
                testsupport::setReal(p, "b1_gain", -6);
            }
            if (pos > changeAt && pos + 4 * block >= due)
            {
                const auto waitFrom = std::chrono::steady_clock::now();
                while (conv.publishCounter() == before && std::chrono::steady_clock::now() - waitFrom < std::chrono::seconds(20))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_NE(conv.publishCounter(), before) << "no background build, mode " << mode;
            }
            fillSine(buffer, pos);
            {
                testsupport::AllocationGuard guard;
                p.processBlock(buffer, midi);
                allocations += guard.count();
            }
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        }
        EXPECT_EQ(p.getInlineBuilds(), 0u) << "mode " << mode;
        EXPECT_EQ(conv.playingBank(), conv.publishCounter()) << "mode " << mode;
        EXPECT_FALSE(conv.crossfading()) << "mode " << mode;
        if (testsupport::AllocationGuard::available())
            EXPECT_EQ(allocations, 0u) << "mode " << mode;
        const double level0 = levelAt(out, due - 4800), level1 = levelAt(out, total - 2400);
        EXPECT_NEAR(level0 - level1, 18.0, 0.2) << "mode " << mode;
        EXPECT_NEAR(levelAt(out, due - 1600), level0, 0.05) << "mode " << mode;
        const int heard = heardAt(out, due - 4800, level0, level1);
        EXPECT_LE(std::abs(heard - due), 1440) << "heard " << (heard - due) / 48.0 << " ms off, mode " << mode;
    }
}
