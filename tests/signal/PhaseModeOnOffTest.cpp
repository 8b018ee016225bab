// A band switched on or off in Natural Phase, Linear Phase and Quiren: a band
// inside the kernels changes with the rebuilt kernel (the engine crossfades
// to it), a band routed left or right stays in the minimum-phase cascade and
// fades there. Neither may click, and each ends on what a processor prepared
// with the new setting plays.
#include "signal/SignalHarness.h"

#include <chrono>

using namespace sigtest;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kTone = 100.0;

// Plays a steady 100 Hz sine (the right channel at another phase and level)
// through the processor in host blocks and keeps all it output.
struct Player
{
    DorviEQAudioProcessor& p;
    int block;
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
                const double w = 2.0 * kPi * kTone * (double) (pos + i) / kRate;
                buffer.setSample(0, i, (float) (0.5 * std::sin(w)));
                buffer.setSample(1, i, (float) (0.35 * std::sin(w + 1.3)));
            }
            p.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + block);
            pos += block;
        }
    }

    // Plays until the condition holds, giving the background thread
    // wall-clock time now and then; false after 60 s of audio or 20 s of time.
    template <typename Condition>
    bool playUntil(Condition&& condition)
    {
        const auto start = std::chrono::steady_clock::now();
        const long long limit = pos + (long long) (60.0 * kRate);
        int sinceSleep = 0;
        play(std::max(block, 4800));
        while (!condition())
        {
            if (pos > limit || std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
                return false;
            play(std::max(block, 480));
            if ((sinceSleep += std::max(block, 480)) >= 2400)
            {
                sinceSleep = 0;
                juce::Thread::sleep(1);
            }
        }
        return true;
    }

    // Level (dB) of the last 0.1 s, both channels.
    double tailDb() const
    {
        const int n = (int) out[0].size(), from = n - (int) (0.1 * kRate);
        return db(0.5 * (rms(out[0], from, n) + rms(out[1], from, n)));
    }
};

std::unique_ptr<DorviEQAudioProcessor> prepared(const Settings& s, int mode, bool on, int block)
{
    auto p = std::make_unique<DorviEQAudioProcessor>();
    apply(*p, s);
    testsupport::setReal(*p, "phaseMode", (float) mode);
    testsupport::setReal(*p, "b2_on", on ? 1.0f : 0.0f);
    testsupport::prepare(*p, kRate, block);
    return p;
}
} // namespace

TEST(ClickFree, BandOnAndOffInEveryPhaseMode)
{
    struct Case
    {
        const char* name;
        Settings band;
    };
    const Case cases[] = {
        { "bell -8 dB at 150 Hz", { { "b2_freq", 150 }, { "b2_gain", -8 }, { "b2_q", 1 } } },
        { "low cut at 150 Hz", { { "b2_type", tLowCut }, { "b2_freq", 150 } } },
        { "left-routed low cut (in the cascade)",
          { { "b2_type", tLowCut }, { "b2_freq", 150 }, { "b2_chan", cLeft }, { "b2_slope", s48 } } },
    };
    for (int mode : { 1, 2, 3 })
        for (const auto& c : cases)
            for (const bool on : { false, true })
                // Not host block 1: the convolution modes at one sample per
                // call would take minutes, and Natural Phase hands over to a
                // rebuilt kernel within one block, which at one sample is a
                // step now and then whatever the band does (the engine's).
                for (int block : { 32, 512, 4096 })
                {
                    const std::string what = std::string(c.name) + (on ? " on" : " off") + ", mode "
                                             + std::to_string(mode) + ", block " + std::to_string(block);
                    // What a processor prepared with the new setting plays.
                    auto ref = prepared(c.band, mode, on, 512);
                    Player reference { *ref, 512 };
                    ASSERT_TRUE(reference.playUntil([&] { return ref->wasEngineReady() && reference.pos > 96000; }))
                        << what;
                    const double wantDb = reference.tailDb();

                    auto p = prepared(c.band, mode, !on, block);
                    Player player { *p, block };
                    ASSERT_TRUE(player.playUntil([&] { return p->wasEngineReady() && player.pos > 96000; })) << what;
                    const int changed = (int) player.pos;
                    const double before = std::max(maxStep(player.out[0], changed - 24000, changed),
                                                   maxStep(player.out[1], changed - 24000, changed));
                    testsupport::setReal(*p, "b2_on", on ? 1.0f : 0.0f);
                    // Until the new kernel plays and the output has settled on the reference.
                    ASSERT_TRUE(player.playUntil(
                        [&]
                        {
                            return p->wasEngineReady() && (int) player.pos > changed + 9600
                                   && std::fabs(player.tailDb() - wantDb) <= 0.01;
                        }))
                        << what << ": level " << player.tailDb() << " dB, want " << wantDb;
                    player.play(24000);
                    const int end = (int) player.pos;
                    const double after = std::max(maxStep(player.out[0], end - 24000, end),
                                                  maxStep(player.out[1], end - 24000, end));
                    const double during = std::max(maxStep(player.out[0], changed, end),
                                                   maxStep(player.out[1], changed, end));
                    EXPECT_LE(during / std::max(before, after), 1.25) << what;
                    EXPECT_NEAR(player.tailDb(), wantDb, 0.01) << what;
                }
}
