// The band bank through the processor: designs, routing, fades, amount,
// block-size independence and click-free parameter jumps.
#include "signal/SignalHarness.h"

#include "design/BiquadDesign.h"

using namespace sigtest;

namespace
{
// Reads the value the parameter holds after it was set, so the expected design is built from that
// and not from the number in the case table.
float rawValue(DorviEQAudioProcessor& p, const char* id) { return testsupport::getReal(p, id); }

// Runs an impulse through the band's own design, section by section, in double.
std::vector<double> designImpulse(double f, double g, double q, dorvieq::BandType type, int slope, double rate, int n)
{
    dorvieq::Biquad s[dorvieq::kMaxBandSections];
    const int ns = dorvieq::makeBandCoeffs(s, f, g, q, type, slope, rate);
    std::vector<double> y((size_t) n, 0.0);
    y[0] = 1.0;
    for (int k = 0; k < ns; ++k)
    {
        // Every section starts from rest; state carried over from the previous section would add a
        // false tail to the response.
        double s1 = 0, s2 = 0;
        for (auto& v : y)
        {
            // The input is copied first because v is overwritten with the output, while both state
            // updates still need the input.
            const double x = v;
            const double out = s[k].b0 * x + s1;
            // Transposed direct form II: s1 takes in the old s2, so it has to be updated before s2
            // is.
            s1 = s[k].b1 * x - s[k].a1 * out + s2;
            s2 = s[k].b2 * x - s[k].a2 * out;
            v = out;
        }
    }
    return y;
}
} // namespace

// Plays a unit impulse through band 5 of a full processor and compares both output channels,
// sample by sample, with the response designImpulse computes for the same settings.
TEST(BandBank, SingleBandImpulseMatchesItsDesign)
{
    struct Case
    {
        const char* name;
        int typeIndex, slopeIndex;
        float freq, gain, q;
    };
    const Case cases[] = {
        { "bell", tBell, s12, 1000, 6, 1.0f },
        { "narrow cut bell", tBell, s12, 3000, -12, 8.0f },
        { "low shelf 24", tLowShelf, s24, 200, 4, 0.7f },
        { "high shelf 6", tHighShelf, s6, 6000, -5, 0.7f },
        { "low cut 48", tLowCut, s48, 120, 0, 0.7f },
        { "high cut 96", tHighCut, s96, 8000, 0, 0.7f },
        { "notch", tNotch, s12, 500, 0, 4.0f },
        { "band pass", tBandPass, s12, 2000, 0, 2.0f },
        { "tilt", tTilt, s12, 800, 6, 0.7f },
        { "flat top", tFlatTop, s12, 1500, 5, 1.0f },
        { "allpass", tAllpass, s12, 700, 0, 1.0f },
        { "passive lo", tPassiveLo, s12, 60, 6, 1.0f },
        { "brit bell", tBritBell, s12, 2500, -6, 1.5f },
        { "sloped bell 48", tBell, s48, 1000, 9, 1.0f },
        { "frequency below range designs at 10 Hz", tLowCut, s12, 5, 0, 0.7f },
        { "frequency above 0.49 fs designs there", tHighShelf, s12, 30000, 6, 0.7f },
    };
    const double rate = 48000;
    for (const auto& c : cases)
    {
        auto p = make({ { "b5_on", 1 },
                        { "b5_type", (float) c.typeIndex },
                        { "b5_slope", (float) c.slopeIndex },
                        { "b5_freq", c.freq },
                        { "b5_gain", c.gain },
                        { "b5_q", c.q } },
                      rate, 4096);
        // 4096 samples are about 85 ms at 48 kHz, well past the 30 ms fade. Silence also keeps
        // signal out of the filter states, so the impulse that follows meets a band at rest.
        render(*p, silence(2, 4096), 4096); // the band's fade-in is over
        auto in = silence(2, 4096);
        in[0][0] = in[1][0] = 1.0f;
        const auto out = render(*p, in, 4096);

        // Mirrors the lower design limit: a parameter value of 5 Hz gives a reference designed at
        // 10 Hz.
        const double f = std::max(rawValue(*p, "b5_freq"), 10.0f);
        const double g = rawValue(*p, "b5_gain");
        const double q = rawValue(*p, "b5_q");
        // The table holds choice indices, while the design function wants the band type and slope
        // behind them, so both are looked up in the choice tables.
        const auto type = dorvieq::choiceValue(dorvieq::kBandTypeChoices, (float) c.typeIndex);
        const int slope = dorvieq::choiceValue(dorvieq::kSlopeChoices, (float) c.slopeIndex);
        // The upper limit is applied here: at 48 kHz it is 0.49 * 48000 = 23520 Hz, so a value of
        // 30000 Hz is designed at 23520 Hz.
        const auto want = designImpulse(std::min(f, 0.49 * rate), g, q, type, slope, rate, 4096);
        double err = 0, peak = 0;
        for (int i = 0; i < 4096; ++i)
        {
            err = std::max(err, std::fabs(out[0][(size_t) i] - want[(size_t) i]));
            err = std::max(err, std::fabs(out[1][(size_t) i] - want[(size_t) i]));
            peak = std::max(peak, std::fabs(want[(size_t) i]));
        }
        // The tolerance is absolute up to a peak of 1 and relative above it; a response peaking at
        // 2 may be off by 2e-6.
        EXPECT_LT(err, 1e-6 * std::max(1.0, peak)) << c.name;
        // An all-zero reference would let a silent output pass the comparison above, so the
        // reference must contain something.
        EXPECT_GT(peak, 0.0) << c.name;
    }
}

TEST(BandBank, RoutingTouchesOnlyItsSignal)
{
    // A strong bell on every routing; the signal it must leave alone is
    // compared with the input.
    struct Case
    {
        const char* name;
        int chanIndex, channels;
        // Which combination stays untouched: 0 L-R, 1 L+R, 2 L, 3 R, 4 everything.
        int untouched;
    };
    const Case cases[] = {
        { "mid leaves L-R", cMid, 2, 0 },   { "side leaves L+R", cSide, 2, 1 }, { "left leaves R", cLeft, 2, 3 },
        { "right leaves L", cRight, 2, 2 }, { "mono skips side", cSide, 1, 4 }, { "mono skips right", cRight, 1, 4 },
    };
    for (const auto& c : cases)
    {
        auto p = make({ { "b2_on", 1 },
                        { "b2_freq", 1000 },
                        { "b2_gain", 12 },
                        { "b2_q", 0.5f },
                        { "b2_chan", (float) c.chanIndex } },
                      48000, 512, c.channels);
        auto in = noise(c.channels, 48000);
        // The second channel becomes a mix of its own noise and the first channel's, so both the
        // sum and the difference of the channels carry signal.
        if (c.channels == 2)
            for (size_t i = 0; i < in[1].size(); ++i)
                in[1][i] = 0.3f * in[1][i] + 0.5f * in[0][i]; // correlated, but not identical
        const auto out = render(*p, in, 512);
        double changed = 0, kept = 0;
        for (size_t i = 0; i < in[0].size(); ++i)
        {
            // Reduces one sample frame to the combination the routing must preserve. The default
            // case reads channel 0 alone, which is the whole signal because the cases using it are
            // mono.
            auto comb = [&](const Signal& s)
            {
                switch (c.untouched)
                {
                    case 0:
                        return (double) s[0][i] - s[1][i];
                    case 1:
                        return (double) s[0][i] + s[1][i];
                    case 2:
                        return (double) s[0][i];
                    case 3:
                        return (double) s[1][i];
                    default:
                        return (double) s[0][i];
                }
            };
            kept = std::max(kept, std::fabs(comb(out) - comb(in)));
            for (size_t ch = 0; ch < in.size(); ++ch)
                changed = std::max(changed, (double) std::fabs(out[ch][i] - in[ch][i]));
        }
        EXPECT_LT(kept, 1e-6) << c.name;
        // In the mono cases the band has no signal to act on, so the output has to equal the input
        // and no change is demanded.
        if (c.untouched != 4)
            EXPECT_GT(changed, 0.05) << c.name << ": the band must act on its own signal";
    }
}

TEST(BandBank, GainBandsFadeTheirGainAndOtherTypesTheirContribution)
{
    const double rate = 48000;
    // Bell at 1 kHz, +12 dB, switched on with a 1 kHz tone playing.
    {
        auto p = make({ { "b1_freq", 1000 }, { "b1_gain", 12 }, { "b1_q", 1 } }, rate, 64);
        // The 4800 samples hold exactly 100 cycles of 1 kHz, so the next buffer carries the tone
        // on without a jump in phase that could disturb the measurement.
        render(*p, sine(2, 4800, 1000, rate), 64);
        testsupport::setReal(*p, "b1_on", 1);
        const auto in = sine(2, 9600, 1000, rate);
        const auto out = render(*p, in, 64);
        const double full = std::pow(10.0, 12.0 / 20.0);
        // The window of 96 samples is two whole cycles of 1 kHz at 48 kHz, so the RMS ratio does
        // not depend on where in a cycle it starts. At 2 ms it covers samples 96 to 191.
        auto gainAt = [&](double ms)
        {
            const int at = (int) (ms * rate / 1000);
            return rms(out[0], at, at + 96) / rms(in[0], at, at + 96);
        };
        EXPECT_LT(gainAt(2), 1.5) << "starts near 0 dB";
        EXPECT_GT(gainAt(15), 1.5);
        // Full gain is 10^(12/20), about 3.98, so the gain at 15 ms has to lie between 1.5 and
        // about 3.58.
        EXPECT_LT(gainAt(15), full * 0.9) << "still rising halfway";
        EXPECT_NEAR(gainAt(60), full, 0.05 * full) << "at its gain after 30 ms";

        testsupport::setReal(*p, "b1_on", 0);
        const auto off = render(*p, in, 64);
        const auto offGain = [&](double ms)
        {
            const int at = (int) (ms * rate / 1000);
            return rms(off[0], at, at + 96) / rms(in[0], at, at + 96);
        };
        EXPECT_GT(offGain(2), 2.5) << "fades out rather than stopping";
        EXPECT_NEAR(offGain(60), 1.0, 0.01);
        // The level alone can't show this: a band at 0 dB that still ran would sound the same, so
        // the cascade's section count is read directly.
        EXPECT_EQ(p->signalPath().bands.band(0).cascade.numSections, 0) << "stops being processed";
    }
    // A low cut at 1 kHz switched on with a 100 Hz tone: it has no gain to
    // fade, so its contribution (out - in) fades in and out over the 30 ms,
    // and it leaves the cascade only when that has reached 0.
    {
        auto p = make({ { "b1_type", tLowCut }, { "b1_freq", 1000 }, { "b1_slope", s48 } }, rate, 64);
        render(*p, sine(2, 4800, 100, rate), 64);
        testsupport::setReal(*p, "b1_on", 1);
        const auto in = sine(2, 4800, 100, rate);
        const auto out = render(*p, in, 64);
        // Samples 480 to 960 are one full cycle of 100 Hz. The cut all but removes a tone more
        // than three octaves below its corner, so what remains here is mostly the input that has
        // not yet been faded out.
        const double halfway = rms(out[0], 480, 960) / rms(in[0], 480, 960);
        EXPECT_GT(halfway, 0.2) << "still fading in 10 to 20 ms after";
        EXPECT_LT(halfway, 0.8);
        EXPECT_LT(rms(out[0], 1920, 2400) / rms(in[0], 1920, 2400), 0.01) << "fully on after 30 ms";
        testsupport::setReal(*p, "b1_on", 0);
        const auto off = render(*p, in, 64);
        // A band that stopped at once would return the input unchanged from the first sample, so a
        // clear difference within the first 10 ms proves there is a fade.
        EXPECT_GT(maxAbsDiff(std::vector<float>(off[0].begin(), off[0].begin() + 480),
                             std::vector<float>(in[0].begin(), in[0].begin() + 480)),
                  0.05)
            << "fades out rather than stopping";
        // 1440 samples are the 30 ms fade at 48 kHz, and the extra 64 allow for one host block.
        EXPECT_LT(maxAbsDiff(off[0], in[0], 1440 + 64), 1e-7) << "gone after 30 ms";
        EXPECT_EQ(p->signalPath().bands.band(0).cascade.numSections, 0) << "stops being processed";
    }
}

TEST(BandBank, AmountScalesOnlyGainBearingBands)
{
    const double rate = 48000;
    const Settings cut = { { "b3_on", 1 }, { "b3_type", tLowCut }, { "b3_freq", 200 }, { "b3_slope", s24 } };
    // The settings are taken by value, so the bell and amount added here do not leak into the
    // shared cut, which is also used for the baseline.
    auto with = [&](Settings s, float bellGain, float amount)
    {
        s.push_back({ "b1_on", 1 });
        s.push_back({ "b1_freq", 1000 });
        s.push_back({ "b1_gain", bellGain });
        s.push_back({ "amount", amount });
        auto p = make(s, rate, 512);
        render(*p, silence(2, 4800), 512);
        return render(*p, noise(2, 24000), 512);
    };
    auto only = [&](const Settings& s)
    {
        auto p = make(s, rate, 512);
        render(*p, silence(2, 4800), 512);
        return render(*p, noise(2, 24000), 512);
    };
    const auto cutAlone = only(cut);
    EXPECT_LT(maxAbsDiff(with(cut, 9, 0), cutAlone), 1e-6) << "amount 0: the bell is flat, the cut stays";
    // 6 dB at 200 % and 12 dB at 100 % both come to 12 dB, so the two renders should agree.
    EXPECT_LT(maxAbsDiff(with({}, 6, 200), with({}, 12, 100)), 1e-5) << "200 % doubles the gain";
    // 20 dB at 200 % would be 40 dB; the limit brings it to the same 30 dB as the other render.
    EXPECT_LT(maxAbsDiff(with({}, 20, 200), with({}, 30, 100)), 1e-5) << "still limited to 30 dB";
}

TEST(BandBank, OutputDoesNotDependOnHostBlockSize)
{
    const Settings settings = {
        { "b1_on", 1 },          { "b1_type", tLowCut },
        { "b1_freq", 40 },       { "b1_slope", s48 },
        { "b2_on", 1 },          { "b2_freq", 300 },
        { "b2_gain", 5 },        { "b2_chan", cMid },
        { "b3_on", 1 },          { "b3_freq", 3000 },
        { "b3_gain", -6 },       { "b3_chan", cSide },
        { "b4_on", 1 },          { "b4_type", tHighShelf },
        { "b4_freq", 8000 },     { "b4_gain", 4 },
        { "b4_chan", cLeft },    { "b5_on", 1 },
        { "b5_type", tHighCut }, { "b5_freq", 15000 },
        { "b5_slope", s96 },     { "b5_chan", cRight },
        { "b6_on", 1 },          { "b6_type", tBritBell },
        { "b6_freq", 1200 },     { "b6_gain", 3 },
        { "tilt", 2 },           { "pultec", 1 },
        { "plLowBoost", 4 },     { "plHighBoost", 3 },
        { "pultecUnity", 0 },    { "airLevel", 40 },
        { "output", -3 },
    };
    const auto in = noise(2, 20000, 11);
    Signal reference;
    // The first size, 4096, supplies the reference that the others are held to. 1 is the smallest
    // possible block, and 17 does not line up with powers of two.
    for (int block : { 4096, 1, 17, 64, 512 })
    {
        // Every processor is prepared for 4096 whatever size it is then fed, so the block size of
        // the measured render is the only thing that differs between passes.
        auto p = make(settings, 48000, 4096);
        render(*p, silence(2, 4096), 4096); // fades over, identically for all
        const auto out = render(*p, in, block);
        if (reference.empty())
        {
            reference = out;
            continue;
        }
        EXPECT_LT(maxAbsDiff(out[0], reference[0]), 1e-6) << "block " << block;
        EXPECT_LT(maxAbsDiff(out[1], reference[1]), 1e-6) << "block " << block;
    }
}

TEST(BandBank, ParameterJumpsDoNotClick)
{
    // A 200 Hz sine; one parameter jumps in the middle. The output's largest
    // sample-to-sample change must stay near what the steady output has.
    struct Case
    {
        const char* name;
        Settings before, after;
    };
    const Settings base = { { "b1_on", 1 }, { "b1_freq", 200 }, { "b1_gain", 0.0f }, { "b1_q", 1 } };
    const Case cases[] = {
        { "gain", { { "b1_gain", -6 } }, { { "b1_gain", 6 } } },
        { "frequency", { { "b1_gain", 6 } }, { { "b1_freq", 3000 } } },
        { "type", { { "b1_gain", 6 } }, { { "b1_type", tHighShelf } } },
        { "routing", { { "b1_gain", 6 } }, { { "b1_chan", cMid } } },
        { "switched on", { { "b1_on", 0 }, { "b1_gain", 6 } }, { { "b1_on", 1 } } },
    };
    const double rate = 48000;
    for (const auto& c : cases)
    {
        auto p = make(base, rate, 64);
        apply(*p, c.before);
        const auto in = sine(2, 24000, 200, rate, 0.5f);
        // The sine is cut in two at sample 12000 and both halves go through the same processor, so
        // the parameter change falls between two blocks while the input itself runs on unbroken.
        const auto first = render(
            *p, Signal { { in[0].begin(), in[0].begin() + 12000 }, { in[1].begin(), in[1].begin() + 12000 } }, 64);
        apply(*p, c.after);
        const auto second =
            render(*p, Signal { { in[0].begin() + 12000, in[0].end() }, { in[1].begin() + 12000, in[1].end() } }, 64);
        const double inputStep = maxStep(in[0], 1, 24000);
        // Steady steps are taken from 6000 samples (125 ms) into each half, after the transitions
        // have died away. The larger one counts, since the jump may make the output louder or
        // quieter.
        const double steady = std::max(maxStep(first[0], 6000, 12000), maxStep(second[0], 6000, 12000));
        // Covers the first 100 ms after the jump. The step from the last sample of the first half
        // to the first of the second lies in neither buffer, so it is added by hand.
        const double across = std::max(maxStep(second[0], 1, 4800), (double) std::fabs(second[0][0] - first[0].back()));
        // The input's own step is a floor for outputs quieter than the input. With a 0.5 sine at
        // 200 Hz that step is about 0.013; at +6 dB the output's is about 0.026, which allows
        // about 0.039.
        EXPECT_LT(across, std::max(steady, inputStep) * 1.5) << c.name;
    }
}
