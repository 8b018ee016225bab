// The output stays within what the settings can give, whatever the user
// switches while audio runs, and the output guard is the last resort that
// never has to act on a sane session.
#include "signal/BypassStage.h"
#include "signal/SignalHarness.h"

#include <algorithm>
#include <deque>

using namespace sigtest;

namespace
{
struct RandomBand
{
    int band = 1;
    bool on = false, dynOn = false;
    int type = 0, slope = 1, chan = cStereo;
    float freq = 1000.0f, gain = 0.0f, q = 1.0f, range = 0.0f, thr = -40.0f;

    void draw(std::mt19937& rng)
    {
        auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        on = uni(0, 1) < 0.85f;
        dynOn = uni(0, 1) < 0.6f;
        type = std::uniform_int_distribution<int>(0, 20)(rng);
        slope = std::uniform_int_distribution<int>(0, 9)(rng);
        chan = std::uniform_int_distribution<int>(0, 4)(rng);
        freq = std::exp(uni(std::log(25.0f), std::log(18000.0f)));
        gain = uni(-9, 9);
        q = uni(0.5f, 2.0f);
        range = uni(-9, 9);
        thr = uni(-60, -20);
    }

    void apply(DorviEQAudioProcessor& p) const
    {
        testsupport::setReal(p, bandId(band, "on"), on ? 1.0f : 0.0f);
        testsupport::setReal(p, bandId(band, "type"), (float) type);
        testsupport::setReal(p, bandId(band, "slope"), (float) slope);
        testsupport::setReal(p, bandId(band, "chan"), (float) chan);
        testsupport::setReal(p, bandId(band, "freq"), freq);
        testsupport::setReal(p, bandId(band, "gain"), gain);
        testsupport::setReal(p, bandId(band, "q"), q);
        testsupport::setReal(p, bandId(band, "dynOn"), dynOn ? 1.0f : 0.0f);
        testsupport::setReal(p, bandId(band, "dynRange"), range);
        testsupport::setReal(p, bandId(band, "dynThr"), thr);
    }

    // The most this band can lift any frequency, in dB: its boost and its
    // dynamic range when they lift, and a resonant cut's peak (Q up to 2).
    float liftDb() const
    {
        if (!on)
            return 0.0f;
        return std::max(0.0f, gain) + (dynOn ? std::max(0.0f, range) : 0.0f) + 6.0f;
    }
};
} // namespace

// Every few blocks a random band changes type, slope, routing, gain and its
// dynamics, in every phase mode and at host blocks from 1 to 4096. The output
// never exceeds the input's peak lifted by the sum of what the bands could
// lift (plus 12 dB for a linear-phase kernel's peaks), taken over the settings
// heard within the mode's latency; and the output guard never acts.
TEST(OutputBound, RandomSwitchingOfTypesSlopesAndDynamicsStaysBounded)
{
    const double rate = 48000;
    const float inputPeak = 0.25f;
    for (int mode = 0; mode < 4; ++mode)
        for (int block : { 1, 32, 512, 2048, 4096 })
        {
            std::mt19937 rng((unsigned) (1000 * mode + block));
            auto p = make({ { "phaseMode", (float) mode } }, rate, block);
            std::array<RandomBand, 4> bands;
            for (int b = 0; b < 4; ++b)
                bands[(size_t) b].band = b + 1;

            const int total = (int) (2.0 * rate);
            const int every = std::max(block, 2400) / block * block; // a change every 50 ms or every block
            const auto in = noise(2, total, (unsigned) (7 + mode), inputPeak);
            const int window = p->getLatencySamples() + (int) (0.1 * rate) + every;
            // (start sample, bound) of the settings heard since `window` ago.
            std::deque<std::pair<int, float>> heard;
            auto bound = [&]
            {
                float db = 12.0f;
                for (const auto& b : bands)
                    db += b.liftDb();
                return inputPeak * std::pow(10.0f, db / 20.0f);
            };
            Signal out = in;
            juce::MidiBuffer midi;
            for (int start = 0; start < total; start += block)
            {
                if (start % every == 0)
                {
                    auto& b = bands[(size_t) std::uniform_int_distribution<int>(0, 3)(rng)];
                    b.draw(rng);
                    b.apply(*p);
                    heard.emplace_back(start, bound());
                }
                const int len = std::min(block, total - start);
                float* ptrs[2] = { out[0].data() + start, out[1].data() + start };
                juce::AudioBuffer<float> view(ptrs, 2, len);
                p->processBlock(view, midi);
                while (heard.size() > 1 && heard[1].first + window < start)
                    heard.pop_front();
                float limit = 0.0f;
                for (const auto& h : heard)
                    limit = std::max(limit, h.second);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < len; ++i)
                        ASSERT_LE(std::fabs(out[(size_t) c][(size_t) (start + i)]), limit)
                            << "mode " << mode << " block " << block << " at " << (start + i) / rate << " s";
            }
            EXPECT_EQ(p->getOutputGuardEngagements(), 0u) << "mode " << mode << " block " << block;
        }
}

// A dynamic band switched from a gain type to a cut or an all-pass while its
// offset still fades: the correction cascade of Linear Phase and Quiren once
// divided by the cut's sections (zeros on the unit circle) and burst to
// +91 dBFS. Each case holds the output under the band's own lift.
TEST(OutputBound, DynamicBandSwitchedToAGainlessTypeDoesNotBurst)
{
    const double rate = 48000;
    struct Case
    {
        int from, to, slope;
        float freq;
    };
    const Case cases[] = {
        { tBell, tHighCut, s96, 1000 }, { tBell, tLowCut, s48, 25 },     { tHighShelf, tAllpass, s72, 1000 },
        { tBell, tNotch, s96, 300 },    { tBell, tBandPass, s48, 5000 }, { tLowShelf, tBritHp, s96, 80 },
    };
    for (int mode = 0; mode < 4; ++mode)
        for (const auto& c : cases)
        {
            auto p = make({ { "phaseMode", (float) mode },
                            { "b1_on", 1 },
                            { "b1_type", (float) c.from },
                            { "b1_slope", (float) c.slope },
                            { "b1_freq", c.freq },
                            { "b1_dynOn", 1 },
                            { "b1_dynRange", 12 },
                            { "b1_dynThr", -60 } },
                          rate, 512);
            const auto in = noise(2, (int) (4.0 * rate), 3, 0.25f);
            const int at = (int) (2.0 * rate) / 512 * 512;
            Signal first { { in[0].begin(), in[0].begin() + at }, { in[1].begin(), in[1].begin() + at } };
            Signal rest { { in[0].begin() + at, in[0].end() }, { in[1].begin() + at, in[1].end() } };
            render(*p, first, 512);
            testsupport::setReal(*p, "b1_type", (float) c.to);
            const auto out = render(*p, rest, 512);
            double peak = 0.0;
            for (const auto& ch : out)
                for (float v : ch)
                    peak = std::max(peak, (double) std::fabs(v));
            // +12 dB of range and 12 dB for a kernel's peaks and the cut's edge.
            EXPECT_LT(peak, 0.25 * std::pow(10.0, 24.0 / 20.0))
                << "mode " << mode << " type " << c.from << " -> " << c.to;
            EXPECT_EQ(p->getOutputGuardEngagements(), 0u) << "mode " << mode << " type " << c.from << " -> " << c.to;
        }
}

// The guard itself: a finite but absurd block is bent under the ceiling with
// unity slope at the knee and counted; the next sane block passes untouched.
TEST(OutputBound, GuardLimitsAbsurdLevelsAndLeavesSaneOnesAlone)
{
    auto p = make({}, 48000, 256);
    const auto sane = sine(2, 4800, 300, 48000, 0.5f);
    const auto quiet = render(*p, sane, 256);
    EXPECT_EQ(maxAbsDiff(quiet, sane), 0.0) << "default settings pass the input";
    EXPECT_EQ(p->getOutputGuardEngagements(), 0u);

    Signal hot = sine(2, 256, 300, 48000, 1.0e6f);
    hot[0][10] = 1000.5f; // just past the knee: barely bent
    hot[1][10] = -999.0f; // under it: untouched
    const auto limited = render(*p, hot, 256);
    for (const auto& ch : limited)
        for (float v : ch)
            ASSERT_LE(std::fabs(v), dorvieq::BypassStage::kGuardCeiling);
    EXPECT_NEAR(limited[0][10], 1000.5f, 1e-3f);
    EXPECT_EQ(limited[1][10], -999.0f);
    EXPECT_GT(p->getOutputGuardEngagements(), 0u);

    const auto count = p->getOutputGuardEngagements();
    const auto after = render(*p, sane, 256);
    EXPECT_EQ(maxAbsDiff(after, sane), 0.0);
    EXPECT_EQ(p->getOutputGuardEngagements(), count);
}
