// The phase modes while audio runs: a kernel rebuilt after an edit is heard
// at the edit plus the latency (Natural Phase: one block after it is
// published), without a click; a tour through every
// mode is click-free; dynamics act in the convolution modes as in Zero
// Latency; Natural Phase follows the band mask of the kernel in use.
#include <gtest/gtest.h>

#include "PhaseModeTestSupport.h"

#include <chrono>
#include <iostream>

using namespace phasetest;

namespace
{
// Plays a steady stereo sine through the processor in host blocks and keeps
// everything it output.
struct Player
{
    DorviEQAudioProcessor& p;
    int block;
    double freq, rate;
    float amp = 0.25f;
    std::vector<float> out[2];
    long long pos = 0;

    void play(int samples)
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += block)
        {
            for (int i = 0; i < block; ++i)
            {
                const float v = amp * (float) std::sin(2.0 * kPi * freq * (double) (pos + i) / rate);
                buffer.setSample(0, i, v);
                buffer.setSample(1, i, v);
            }
            p.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + block);
            pos += block;
        }
    }

    // Plays until the condition holds, giving the background thread wall-clock
    // time now and then; false after `limitSeconds` of audio or 20 s of time.
    template <typename Condition>
    bool playUntil(Condition&& condition, double limitSeconds = 30.0)
    {
        const auto start = std::chrono::steady_clock::now();
        const long long limit = pos + (long long) (limitSeconds * rate);
        int sinceSleep = 0;
        play(block); // the condition is judged on what a block did
        while (!condition())
        {
            if (pos > limit || std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
                return false;
            play(block);
            if ((sinceSleep += block) >= 1024)
            {
                sinceSleep = 0;
                juce::Thread::sleep(1);
            }
        }
        return true;
    }

    double rmsOf(int c, long long from, long long to) const { return rms(out[c], (int) from, (int) to); }
};

const int kHostBlocks[] = { 1, 32, 512, 2048, 4096 };
} // namespace

TEST(PhaseModeChanges, TourThroughEveryModeIsClickFree)
{
    for (int hostBlock : kHostBlocks)
    {
        auto p = make({ { "b1_on", 1 }, { "b1_freq", 200 }, { "b1_gain", 6 }, { "b1_q", 0.7f } });
        Player player { *p, hostBlock, 200.0, 48000.0 };
        player.play(24000);
        for (int mode : { 2, 3, 1, 0 })
        {
            testsupport::setReal(*p, "phaseMode", (float) mode);
            const long long changed = player.pos;
            ASSERT_TRUE(player.playUntil(
                [&]
                {
                    static constexpr int kLatency[] = { 0, 320, 16895, 37119 };
                    return player.pos > changed + 4800 && p->wasEngineReady()
                           && p->signalPath().dry.currentLatency() == kLatency[mode];
                }))
                << "mode " << mode << ", host block " << hostBlock;
            player.play(9600); // the fades in are over
        }
        // The largest step of a steady 200 Hz sine at the boosted level (about
        // +6 dB) bounds every step of the tour but for what the linear
        // crossfades between two delays add: no mode change clicks.
        const double steadyStep = maxStep(player.out[0], 12000, 24000);
        const double tourStep = maxStep(player.out[0], 12000, (int) player.out[0].size());
        EXPECT_LT(tourStep, 1.15 * steadyStep) << "host block " << hostBlock;
        // Back in Zero Latency, the output is the static render's.
        auto fresh = make({ { "b1_on", 1 }, { "b1_freq", 200 }, { "b1_gain", 6 }, { "b1_q", 0.7f } });
        Player reference { *fresh, hostBlock, 200.0, 48000.0 };
        reference.play((int) player.pos);
        EXPECT_LT(maxAbsDiff(std::vector<float>(player.out[0].end() - 4800, player.out[0].end()),
                             std::vector<float>(reference.out[0].end() - 4800, reference.out[0].end())),
                  1e-4)
            << "host block " << hostBlock;
    }
}

TEST(PhaseModeChanges, RebuiltKernelIsHeardAtTheEditPlusTheLatencyWithoutAClick)
{
    struct Case
    {
        int mode, hostBlock;
    };
    const Case cases[] = { { 2, 1 }, { 2, 512 }, { 2, 4096 }, { 3, 32 }, { 3, 2048 }, { 1, 512 }, { 1, 1 } };
    for (const auto& c : cases)
    {
        auto p = make(
            { { "phaseMode", (float) c.mode }, { "b1_on", 1 }, { "b1_freq", 1000 }, { "b1_gain", 0 }, { "b1_q", 1 } });
        Player player { *p, c.hostBlock, 1000.0, 48000.0 };
        // Ready, and the sine has come out of the latency.
        ASSERT_TRUE(player.playUntil([&] { return p->wasEngineReady() && player.pos > p->getLatencySamples(); }));
        player.play(9600);
        const auto counter = [&]
        {
            const auto& e = p->phaseDispatch().engines;
            return c.mode == 1 ? e.natural.publishCounter() : e.partitioned.publishCounter();
        };
        const uint32_t before = counter();
        const long long edited = player.pos;
        const auto t0 = std::chrono::steady_clock::now();
        testsupport::setReal(*p, "b1_gain", 6);
        // A band edit in Natural Phase also moves the IIR band (30 ms ramp);
        // in the convolution modes only the kernel changes.
        ASSERT_TRUE(player.playUntil([&] { return counter() != before; })) << c.mode;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const long long published = player.pos;     // the audio thread sees it from the next host block on
        EXPECT_LT(ms, 2000.0) << "mode " << c.mode; // rebuild time, with the background thread's wake-up
        // Natural Phase: heard at the new level one engine block (plus the
        // host block that saw the publication) after the publication, with
        // the IIR band's 30 ms ramp on top. Linear and Quiren: the kernel
        // acts on the input from the edit on, so it crosses in (three
        // blocks) at the edit plus the latency, or at once when published
        // later than that; in Quiren the spectral frame's overlap comes on top.
        const int engineBlock = c.mode == 1 ? 128 : 512;
        const long long settled = c.mode == 1 ? published + c.hostBlock + 2 * engineBlock + 1440
                                              : std::max(published, edited + p->getLatencySamples()) + c.hostBlock
                                                    + 4 * engineBlock + (c.mode == 3 ? 4096 : 0);
        player.play((int) std::max<long long>(24000, settled + 4800 - player.pos));
        const double gain = db(player.rmsOf(0, settled, settled + 4800) / (0.25 / std::sqrt(2.0)));
        EXPECT_NEAR(gain, 6.0, 0.1) << "mode " << c.mode << ", host block " << c.hostBlock;
        // The switch is no larger a step than the louder steady sine's.
        const double steady = maxStep(player.out[0], (int) settled, (int) settled + 4800);
        EXPECT_LT(maxStep(player.out[0], (int) edited - 4800, (int) settled), 1.02 * steady)
            << "mode " << c.mode << ", host block " << c.hostBlock;
    }
}

TEST(PhaseModeChanges, DynamicsInTheConvolutionModesActAsInZeroLatency)
{
    struct Case
    {
        const char* name;
        Settings settings;
    };
    const std::vector<Case> cases = {
        { "bell, cut by 6 dB above -30 dB",
          { { "b1_on", 1 },
            { "b1_freq", 1000 },
            { "b1_gain", 3 },
            { "b1_dynOn", 1 },
            { "b1_dynRange", -6 },
            { "b1_dynThr", -30 } } },
        { "mid high shelf, boost by 4 dB",
          { { "b1_on", 1 },
            { "b1_type", tHighShelf },
            { "b1_freq", 800 },
            { "b1_chan", cMid },
            { "b1_dynOn", 1 },
            { "b1_dynRange", 4 },
            { "b1_dynThr", -40 } } },
        { "left bell (in the IIR path)",
          { { "b1_on", 1 },
            { "b1_freq", 1000 },
            { "b1_chan", cLeft },
            { "b1_dynOn", 1 },
            { "b1_dynRange", -5 },
            { "b1_dynThr", -35 } } },
    };
    for (const auto& c : cases)
    {
        double zeroLatency = 0.0;
        for (int mode : { 0, 2, 3 })
        {
            auto settings = c.settings;
            settings.push_back({ "phaseMode", (float) mode });
            auto p = make(settings);
            Player player { *p, 512, 1000.0, 48000.0 };
            ASSERT_TRUE(player.playUntil([&] { return p->wasEngineReady(); }));
            // The detectors listen to the aligned dry signal; a LEFT band's
            // offset acts before the engine, so it is heard a latency later.
            player.play(48000 + 2 * p->getLatencySamples());
            const double gain = db(player.rmsOf(0, player.pos - 9600, player.pos) / (0.25 / std::sqrt(2.0)));
            // The offset moved the band: the gain differs from the static one.
            EXPECT_GT(std::fabs(p->bandDynGainDb[0].load()), 1.0) << c.name << " mode " << mode;
            if (mode == 0)
                zeroLatency = gain;
            else
                EXPECT_NEAR(gain, zeroLatency, 0.1) << c.name << " mode " << mode;
        }
    }
}

TEST(PhaseModeChanges, NaturalPhaseFollowsTheBandMask)
{
    for (int hostBlock : { 32, 512, 2048 })
    {
        auto p = make({ { "phaseMode", 1 },
                        { "b1_on", 1 },
                        { "b1_freq", 500 },
                        { "b1_gain", 3 },
                        { "b2_freq", 2000 },
                        { "b2_gain", 6 } });
        Player player { *p, hostBlock, 2000.0, 48000.0 };
        ASSERT_TRUE(player.playUntil([&] { return p->wasEngineReady(); }));
        player.play(4800);
        const auto& bands = p->signalPath().bands;
        // The mask the last block ran with.
        const auto maskHasBand2 = [&] { return (p->lastBandMask() & 2u) != 0; };
        // Band 2 on: its IIR band starts only with the kernel that has it.
        testsupport::setReal(*p, "b2_on", 1);
        bool started = false;
        ASSERT_TRUE(player.playUntil(
            [&]
            {
                const bool sounding = bands.band(1).cascade.numSections > 0;
                EXPECT_TRUE(!sounding || maskHasBand2()) << "band 2 sounds before its kernel, host block " << hostBlock;
                started = sounding;
                return started;
            }));
        player.play(9600);
        EXPECT_NEAR(db(player.rmsOf(0, player.pos - 4800, player.pos) / (0.25 / std::sqrt(2.0))), 6.0 + 0.2, 0.5);
        // Band 2 off: it keeps sounding until the kernel without it is in use.
        testsupport::setReal(*p, "b2_on", 0);
        ASSERT_TRUE(player.playUntil(
            [&]
            {
                const bool full = bands.band(1).active;
                EXPECT_TRUE(!full || maskHasBand2()) << "band 2 stops before its kernel, host block " << hostBlock;
                return bands.band(1).cascade.numSections == 0;
            }));
        player.play(9600);
        const double steady = maxStep(player.out[0], (int) player.pos - 4800, (int) player.pos);
        EXPECT_LT(maxStep(player.out[0], 0, (int) player.pos), 2.05 * steady) << "host block " << hostBlock;
    }
}

TEST(PhaseModeChanges, ClosingWhileAKernelBuildsIsSafe)
{
    // The largest build (Quiren at 192 kHz) started by an edit, and the
    // processor destroyed while it runs: the build ends early, the thread
    // stops within its limit, nothing is left to run on freed engines.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        auto p = make({ { "phaseMode", 3 }, { "b1_on", 1 }, { "b1_gain", 3 } }, 192000, 512);
        render(*p, silence(2, 512), 512);
        testsupport::setReal(*p, "b1_gain", -4.0f - attempt);
        juce::Thread::sleep(5 * attempt); // catch the build at different stages
        const auto t0 = std::chrono::steady_clock::now();
        p.reset();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    }
}

// A phase-mode change cannot be seamless (the latency moves), but it must not
// dip: the old mode fades to its dry signal, the dry signal crossfades to the
// new latency at equal power, the new mode fades in. Noise keeps its level in
// every 10 ms window (it dipped by 3 dB, and by 8-10 dB where the two delays'
// signals cancelled), and a 300 Hz tone's residual above 3 kHz stays under
// -70 dBFS (the linear 10 ms corners reached -43 dBFS). Offline, so each
// kernel is built before the block that plays it.
TEST(PhaseModeChanges, AModeChangeNeitherDipsNorSplatters)
{
    const double rate = 48000;
    const int block = 512, at = 96 * block; // at a block boundary past the longest latency (0.77 s)
    const std::pair<int, int> changes[] = { { 0, 2 }, { 2, 3 }, { 3, 2 }, { 1, 2 }, { 2, 0 }, { 0, 3 } };
    for (auto [from, to] : changes)
    {
        SCOPED_TRACE("mode " + std::to_string(from) + " -> " + std::to_string(to));
        for (int tone = 0; tone < 2; ++tone)
        {
            auto p = make({ { "phaseMode", (float) from } }, rate, block);
            p->setNonRealtime(true);
            const int total = at + (int) (1.5 * rate);
            const auto in = tone ? sine(2, total, 300.0, rate, 0.5f) : noise(2, total, 11, 0.5f);
            Signal out = in;
            juce::MidiBuffer midi;
            for (int start = 0; start < total; start += block)
            {
                if (start == at)
                    testsupport::setReal(*p, "phaseMode", (float) to);
                float* ptrs[2] = { out[0].data() + start, out[1].data() + start };
                juce::AudioBuffer<float> view(ptrs, 2, std::min(block, total - start));
                p->processBlock(view, midi);
            }
            if (tone)
            {
                const double residual = residualAbove3k(rate, out[0], at - 12000, at);
                std::cout << "mode " << from << " -> " << to << ": residual above 3 kHz " << residual << " dBFS\n";
                EXPECT_LT(residual, -70.0);
                continue;
            }
            const double steady = rms(out[0], at - 9600, at);
            const int w = (int) (0.010 * rate);
            double worst = 0.0;
            for (int s = at; s + w < total; s += w / 2)
                worst = std::min(worst, db(rms(out[0], s, s + w) / steady));
            std::cout << "mode " << from << " -> " << to << ": deepest 10 ms window of noise " << worst << " dB\n";
            EXPECT_GT(worst, -1.5) << "the deepest 10 ms window after the change, dB";
        }
    }
}
