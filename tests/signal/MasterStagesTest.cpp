// Master stages and the end of the chain: Pultec level and residue, tilt and
// air shapes, auto gain limits, output mute, bypass crossfade and the
// non-finite guard.
#include "design/AirDesign.h"
#include "signal/SignalHarness.h"

using namespace sigtest;

TEST(MasterStages, PultecUnityAndVintageLevel)
{
    const double rate = 48000;
    auto render1k = [&](bool unity)
    {
        auto p = make({ { "pultec", 1 }, { "pultecUnity", unity ? 1.0f : 0.0f } }, rate);
        const auto in = sine(2, 48000, 1000, rate, 0.5f);
        return std::make_pair(in, render(*p, in, 512));
    };
    const auto [in, unity] = render1k(true);
    const auto vintage = render1k(false).second;
    const double unityGain = rms(unity[0], 24000, 48000) / rms(in[0], 24000, 48000);
    const double vintageGain = rms(vintage[0], 24000, 48000) / rms(in[0], 24000, 48000);
    EXPECT_NEAR(db(unityGain), 0.0, 0.05) << "knobs at 0: flat at 1 kHz";
    EXPECT_NEAR(db(vintageGain / unityGain), 20.0 * std::log10(1.1406691), 0.02);

    // The residue: what remains after taking out the clean gain.
    double residue = 0;
    for (int i = 24000; i < 48000; ++i)
        residue = std::max(residue, std::fabs(vintage[0][(size_t) i] - 1.1406691 * unity[0][(size_t) i]));
    EXPECT_GT(residue, 1e-5) << "vintage adds harmonics";
    EXPECT_LT(residue, 1e-2) << "only a trace of them";
}

TEST(MasterStages, PultecBoostShapesTheLowEnd)
{
    auto p = make({ { "pultec", 1 }, { "plLowFreq", 1 }, { "plLowBoost", 8 } });
    const double low = sineGainDb(*p, 40);
    auto q = make({ { "pultec", 1 }, { "plLowFreq", 1 }, { "plLowBoost", 8 } });
    const double mid = sineGainDb(*q, 3000);
    EXPECT_GT(low, 4.0);
    EXPECT_NEAR(mid, 0.0, 0.5);
}

TEST(MasterStages, TiltAndAirShapes)
{
    struct Case
    {
        const char* name;
        Settings settings;
        double freq, lo, hi;
    };
    const Case cases[] = {
        { "tilt +6: lows -3 dB", { { "tilt", 6 } }, 20, -3.1, -2.8 },
        { "tilt +6: hinge", { { "tilt", 6 } }, 650, -0.3, 0.3 },
        { "tilt +6: highs +3 dB", { { "tilt", 6 } }, 20000, 2.8, 3.1 },
        { "air 20k: mids untouched", { { "airLevel", 100 }, { "airTone", 1 } }, 1000, -0.05, 0.05 },
        { "air 20k: +4 dB at the corner", { { "airLevel", 100 }, { "airTone", 1 } }, 20000, 3.5, 4.5 },
        { "air 12k: lower corner", { { "airLevel", 100 }, { "airTone", 0 } }, 12000, 3.5, 4.5 },
        { "air 50 %", { { "airLevel", 50 }, { "airTone", 1 } }, 20000, 1.5, 2.6 },
    };
    for (const auto& c : cases)
    {
        auto p = make(c.settings);
        const double g = sineGainDb(*p, c.freq);
        EXPECT_GE(g, c.lo) << c.name;
        EXPECT_LE(g, c.hi) << c.name;
    }
    EXPECT_NEAR(dorvieq::airCornerHz(2, 44100), 19845.0, 1e-6) << "Silk 32k stops at 0.45 fs";
}

TEST(MasterStages, AutoGainCompensatesWithinTwelveDecibels)
{
    struct Case
    {
        const char* name;
        float bellGain, outputDb;
        double want;
    };
    const Case cases[] = {
        { "small boost fully compensated", 6, 0, 0.0 },
        { "+30 dB limited to -12", 30, 0, 18.0 },
        { "-30 dB limited to +12", -30, 0, -18.0 },
        { "output gain is outside the loop", 6, -6, -6.0 },
    };
    for (const auto& c : cases)
    {
        auto p = make({ { "autoGain", 1 },
                        { "b1_on", 1 },
                        { "b1_freq", 1000 },
                        { "b1_q", 0.1f },
                        { "b1_gain", c.bellGain },
                        { "output", c.outputDb } });
        EXPECT_NEAR(sineGainDb(*p, 1000), c.want, 0.3) << c.name;
    }
}

TEST(MasterStages, OutputGainAndMute)
{
    auto p = make({ { "output", -6 } });
    EXPECT_NEAR(sineGainDb(*p, 1000), -6.0, 0.01);
    auto m = make({ { "output", -120 } });
    const auto out = render(*m, sine(2, 4800, 1000, 48000), 512);
    EXPECT_EQ(rms(out[0], 0, 4800), 0.0);
}

TEST(EndOfChain, BypassCrossfadesToTheExactInput)
{
    const double rate = 48000;
    auto p = make({ { "b1_on", 1 }, { "b1_freq", 1000 }, { "b1_gain", 12 } }, rate, 64);
    const auto in = sine(2, 9600, 1000, rate);
    render(*p, in, 64);
    testsupport::setReal(*p, "bypass", 1);
    const auto out = render(*p, in, 64);
    EXPECT_GT(rms(out[0], 0, 120), 2.0 * rms(in[0], 0, 120)) << "still processed at first";
    EXPECT_LT(maxAbsDiff(out[0], in[0], 1300), 1e-7) << "exactly the input after 25 ms";
    // Equal power: half-way the processed and dry parts each weigh sin/cos(pi/4).
    testsupport::setReal(*p, "bypass", 0);
    const auto back = render(*p, in, 64);
    EXPECT_GT(rms(back[0], 500, 700), rms(in[0], 500, 700) * 1.5);
    EXPECT_NEAR(rms(back[0], 4800, 9600) / rms(in[0], 4800, 9600), 4.0, 0.2);
}

TEST(EndOfChain, NonFiniteInputGivesASilentBlockAndACleanNextOne)
{
    auto p = make({ { "b1_on", 1 }, { "b1_freq", 500 }, { "b1_gain", 4 } }, 48000, 256);
    render(*p, sine(2, 4800, 300, 48000), 256);
    auto bad = sine(2, 256, 300, 48000);
    bad[0][100] = std::numeric_limits<float>::quiet_NaN();
    const auto out = render(*p, bad, 256);
    for (const auto& ch : out)
        for (float v : ch)
            ASSERT_EQ(v, 0.0f);
    const auto in = sine(2, 4800, 300, 48000);
    const auto next = render(*p, in, 256);
    for (const auto& ch : next)
        for (float v : ch)
            ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(rms(next[0], 2400, 4800), 0.5 * rms(in[0], 2400, 4800));
    EXPECT_LT(rms(next[0], 2400, 4800), 2.0 * rms(in[0], 2400, 4800));
}

TEST(EndOfChain, PhaseModesGiveTheAlignedDrySignalUntilTheirEngineIsReady)
{
    // After a switch to Linear Phase the engine restarts and needs 33 blocks
    // of input before it plays, whatever the background thread does: until
    // then the output is the dry path (here still crossfading its latency).
    auto p = make({ { "b1_on", 1 }, { "b1_gain", 12 } });
    const auto in = noise(2, 48000);
    render(*p, Signal { { in[0].begin(), in[0].begin() + 16384 }, { in[1].begin(), in[1].begin() + 16384 } }, 512);
    testsupport::setReal(*p, "phaseMode", 2);
    const Signal rest { { in[0].begin() + 16384, in[0].end() }, { in[1].begin() + 16384, in[1].end() } };
    const auto out = render(*p, rest, 512);
    // Past the fade out of Zero Latency (25 ms, to the next block) and the latency crossfade
    // (30 ms) the output is exactly the input 16895 samples earlier.
    for (int i = 3000; i < 32 * 512; ++i)
        ASSERT_EQ(out[0][(size_t) i], in[0][(size_t) (16384 + i - 16895)]) << i;
}

TEST(EndOfChain, LatencyChangeCrossfadesTheDrySignal)
{
    // Zero Latency to Linear Phase at 48 kHz: the dry path moves from 0 to
    // 16895 samples of delay over 1440 samples (30 ms, at equal power).
    auto p = make({});
    const auto in = noise(2, 48000);
    auto first =
        render(*p, Signal { { in[0].begin(), in[0].begin() + 24000 }, { in[1].begin(), in[1].begin() + 24000 } }, 512);
    testsupport::setReal(*p, "phaseMode", 2);
    auto second =
        render(*p, Signal { { in[0].begin() + 24000, in[0].end() }, { in[1].begin() + 24000, in[1].end() } }, 512);
    EXPECT_TRUE(p->signalPath().dry.currentLatency() == 16895);
    // Past the old mode's fade to the dry path (25 ms, to the next block) and the latency
    // crossfade (30 ms) the output is the input 16895 samples earlier, until the
    // restarted engine has had the 33 blocks it needs (after that it may play as
    // soon as the background thread has built its kernel).
    for (int i = 3000; i < 32 * 512; ++i)
        ASSERT_EQ(second[0][(size_t) i], in[0][(size_t) (24000 + i - 16895)]) << i;
}
