// Dynamic bands: the knee, steady tones against a fixed and an automatic
// threshold, and the one-sub-block delay between detection and gain.
#include "engines/PhaseModeTestSupport.h"
#include "signal/SignalHarness.h"

#include "design/BiquadDesign.h"

#include <complex>

using namespace sigtest;

TEST(Dynamics, SoftKneeFollowsTheLevelOverTheThresholdUpToTheRange)
{
    // Knee width W = 0.04663 R^2 + 3.91 dB; half-way into the knee the offset
    // is W/8, past it the level above the threshold, limited by the range.
    const float w6 = 0.04663f * 36.0f + 3.91f;
    struct Case
    {
        float over, range, want;
    };
    const Case cases[] = {
        { -20.0f, -6.0f, 0.0f },    { -w6 / 2, -6.0f, 0.0f }, { 0.0f, -6.0f, -w6 / 8 },
        { w6 / 2, -6.0f, -w6 / 2 }, { 4.0f, -6.0f, -4.0f },   { 12.0f, -6.0f, -6.0f },
        { 12.0f, 10.0f, 10.0f },    { 40.0f, 45.0f, 30.0f },  { 5.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(dorvieq::Dynamics::gainOffset(c.over, c.range), c.want, 1e-4)
            << c.over << " over, range " << c.range;
    EXPECT_NEAR(-w6 / 8, -0.70, 0.005);
}

TEST(Dynamics, SteadyToneAboveAFixedThreshold)
{
    // A 1 kHz tone at -20 dBFS peak into a bell's detector at 1 kHz (unity
    // peak): level -20 dB, 20 dB over a -40 dB threshold.
    struct Case
    {
        const char* name;
        float range, want;
        int typeIndex;
    };
    const Case cases[] = { { "cut", -6, -6, tBell },
                           { "boost", 10, 10, tBell },
                           { "flat tilt is broadband", -6, -6, tFlatTilt } };
    for (const auto& c : cases)
    {
        auto p = make({ { "b4_on", 1 },
                        { "b4_type", (float) c.typeIndex },
                        { "b4_freq", 1000 },
                        { "b4_dynOn", 1 },
                        { "b4_dynThr", -40 },
                        { "b4_dynRange", c.range } });
        render(*p, sine(2, 48000, 1000, 48000, 0.1f), 512);
        EXPECT_NEAR(p->bandDynLevelDb[3], -20.0f, 0.3f) << c.name;
        EXPECT_NEAR(p->bandDynGainDb[3], c.want, 0.05f) << c.name;
        EXPECT_EQ(p->bandRuntime(3).prevDynGain, p->bandRuntime(3).dynGain) << c.name;
    }
    // A tone away from the band's region stays under the threshold.
    auto p = make({ { "b4_on", 1 },
                    { "b4_freq", 1000 },
                    { "b4_q", 4 },
                    { "b4_dynOn", 1 },
                    { "b4_dynThr", -25 },
                    { "b4_dynRange", -6 } });
    render(*p, sine(2, 48000, 100, 48000, 0.1f), 512);
    EXPECT_EQ(p->bandDynGainDb[3], 0.0f);
}

TEST(Dynamics, AutomaticThresholdSettlesOnASteadyToneAndReactsToJumps)
{
    // The automatic threshold is the band's own smoothed level and the knee
    // starts there, so a steady tone keeps a zero offset: from its start (the
    // smoothed level follows the rising attack stage) and again once a jump
    // has been caught up. The jump itself moves the gain at once.
    for (const float range : { -8.0f, -6.0f, 10.0f, -30.0f })
    {
        auto p = make({ { "b2_on", 1 }, { "b2_freq", 500 }, { "b2_dynOn", 1 }, { "b2_dynRange", range } });
        const auto quiet = sine(2, 4800, 500, 48000, 0.05f);
        float worst = 0.0f;
        for (int chunk = 0; chunk < 40; ++chunk) // 4 s in 100 ms pieces
        {
            render(*p, quiet, 512);
            if (chunk >= 1)
                worst = std::max(worst, std::fabs(p->bandDynGainDb[1].load()));
        }
        EXPECT_LT(worst, 0.1f) << range << " dB: a steady tone from its start";
        EXPECT_NEAR(p->bandDynGainDb[1], 0.0f, 0.02f) << range << " dB: settled";
        if (range == -8.0f)
        {
            render(*p, sine(2, 4800, 500, 48000, 0.2f), 512);
            EXPECT_LT(p->bandDynGainDb[1], -5.0f) << "12 dB louder: pulled down at once";
            render(*p, sine(2, 48000 * 10, 500, 48000, 0.2f), 512);
            EXPECT_NEAR(p->bandDynGainDb[1], 0.0f, 0.05f) << "settled again at the new level";
        }
    }
}

// A steady tone on the automatic threshold keeps a zero offset in every
// phase mode: from the start (Linear Phase and Quiren detect on an input
// aligned to their latency, silent for its first 0.35 / 0.77 s) and after two
// seconds of silence, which once sank the smoothed level so that the band
// slammed to its whole range for seconds.
TEST(Dynamics, AutomaticThresholdKeepsAZeroOffsetOnAToneAfterSilenceInEveryMode)
{
    const double rate = 48000;
    for (int mode = 0; mode < 4; ++mode)
    {
        auto p = make({ { "phaseMode", (float) mode },
                        { "b1_on", 1 },
                        { "b1_freq", 1000 },
                        { "b1_gain", 6 },
                        { "b1_dynOn", 1 },
                        { "b1_dynRange", -6 } },
                      rate, 512);
        if (mode > 0)
            ASSERT_TRUE(phasetest::playUntilPublished(*p, rate)) << "mode " << mode;
        const int latency = p->getLatencySamples();
        const auto tone = sine(2, 512, 1000, rate, 0.01f); // -40 dBFS, whole periods per block
        const auto quiet = silence(2, 512);
        for (int round = 0; round < 2; ++round)
        {
            float worst = 0.0f;
            const int heardFrom = latency + (int) (0.1 * rate);
            for (int done = 0; done < (int) (3.0 * rate); done += 512)
            {
                render(*p, tone, 512);
                if (done >= heardFrom)
                    worst = std::max(worst, std::fabs(p->bandDynGainDb[0].load()));
            }
            EXPECT_LT(worst, 0.25f) << "mode " << mode << (round == 0 ? ": from the start" : ": after silence");
            for (int done = 0; done < (int) (2.0 * rate); done += 512)
                render(*p, quiet, 512);
        }
    }
}

TEST(Dynamics, GainIsPublishedAndUsedOneSubBlockLater)
{
    // A quiet tone under the threshold jumps 30 dB at a sub-block boundary;
    // with the fastest attack the detector sees it in that sub-block, the
    // band's coefficients take it in the next.
    auto p = make({ { "b1_on", 1 },
                    { "b1_freq", 1000 },
                    { "b1_q", 0.3f },
                    { "b1_dynOn", 1 },
                    { "b1_dynThr", -20 },
                    { "b1_dynRange", -12 },
                    { "b1_dynAtk", 0.1f },
                    { "b1_dynRel", 5 } },
                  48000, 64);
    const auto quiet = sine(2, 64 * 100, 1000, 48000, 0.01f);
    render(*p, quiet, 64);
    ASSERT_EQ(p->bandDynGainDb[0], 0.0f);

    auto loud = sine(2, 64 * 3, 1000, 48000, 0.3f);
    auto block = [&](int k)
    {
        return Signal { { loud[0].begin() + 64 * k, loud[0].begin() + 64 * (k + 1) },
                        { loud[1].begin() + 64 * k, loud[1].begin() + 64 * (k + 1) } };
    };
    const auto first = render(*p, block(0), 64);
    const float published = p->bandDynGainDb[0];
    EXPECT_LT(published, -8.0f) << "detected in the sub-block of the jump";
    EXPECT_EQ(p->bandRuntime(0).prevDynGain, 0.0) << "but the band still ran without it";
    EXPECT_GT(rms(first[0], 32, 64), 0.9 * rms(block(0)[0], 32, 64));

    render(*p, block(1), 64);
    EXPECT_EQ((float) p->bandRuntime(0).prevDynGain, published) << "the next sub-block's coefficients carry it";
    const auto third = render(*p, block(2), 64);
    EXPECT_LT(rms(third[0], 0, 64), 0.5 * rms(block(2)[0], 0, 64)) << "and the band turns the tone down";
}

TEST(Dynamics, SwitchingOffReturnsTheBandToItsStaticCurve)
{
    auto p =
        make({ { "b1_on", 1 }, { "b1_freq", 1000 }, { "b1_dynOn", 1 }, { "b1_dynThr", -50 }, { "b1_dynRange", -12 } });
    render(*p, sine(2, 24000, 1000, 48000, 0.3f), 512);
    ASSERT_LT(p->bandDynGainDb[0], -11.0f);
    testsupport::setReal(*p, "b1_dynRange", 0.05f); // treated as static
    render(*p, sine(2, 4800, 1000, 48000, 0.3f), 512);
    EXPECT_EQ(p->bandDynGainDb[0], 0.0f);
    EXPECT_EQ(p->bandDynLevelDb[0], -60.0f);
    EXPECT_EQ(p->bandRuntime(0).prevDynGain, 0.0) << "redesigned without the offset";
    EXPECT_EQ(p->subBlockLength(), 512);
}

namespace
{
std::complex<double> cascadeAt(const dorvieq::Biquad* s, int n, double f, double rate)
{
    const auto z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    std::complex<double> h = 1.0;
    for (int k = 0; k < n; ++k)
        h *= (s[k].b0 + s[k].b1 * z1 + s[k].b2 * z1 * z1) / (1.0 + s[k].a1 * z1 + s[k].a2 * z1 * z1);
    return h;
}
} // namespace

TEST(Dynamics, CorrectionCascadeIsTheOffsetBandOverTheStaticBand)
{
    // In Linear Phase the static band lives in the kernel; the correction
    // cascade must carry exactly the change the offset makes.
    struct Case
    {
        const char* name;
        int typeIndex, slopeIndex;
        float gain;
    };
    const Case cases[] = { { "bell", tBell, s12, 4 },
                           { "low shelf 24", tLowShelf, s24, -3 },
                           { "sloped bell", tBell, s48, 2 },
                           { "flat tilt: the offset's tilt alone", tFlatTilt, s12, 3 } };
    const double rate = 48000;
    for (const auto& c : cases)
    {
        auto p = make({ { "phaseMode", 2 },
                        { "amount", 150 },
                        { "b9_on", 1 },
                        { "b9_type", (float) c.typeIndex },
                        { "b9_slope", (float) c.slopeIndex },
                        { "b9_freq", 700 },
                        { "b9_gain", c.gain },
                        { "b9_dynOn", 1 },
                        { "b9_dynThr", -40 },
                        { "b9_dynRange", -6 } },
                      rate, 512);
        render(*p, noise(2, 24000, 5, 0.5f), 512);
        const auto& rt = p->bandRuntime(8);
        ASSERT_NE(rt.dynGain, 0.0) << c.name;
        ASSERT_GT(rt.numCorrections, 0) << c.name;
        const auto& band = p->signalPath().dynamics.band(8);
        const float d = band.correctionKey.offset;
        EXPECT_NEAR(d, rt.dynGain, 0.011) << c.name;

        const auto type = dorvieq::choiceValue(dorvieq::kBandTypeChoices, (float) c.typeIndex);
        const int slope = dorvieq::choiceValue(dorvieq::kSlopeChoices, (float) c.slopeIndex);
        const double f0 = testsupport::getReal(*p, "b9_freq"), q = testsupport::getReal(*p, "b9_q");
        const double g = std::clamp(testsupport::getReal(*p, "b9_gain") * 1.5, -30.0, 30.0);
        dorvieq::Biquad with[16], without[16];
        int nA, nB = 0;
        if (type == dorvieq::FLAT_TILT)
            nA = dorvieq::makeBandCoeffs(with, f0, d, q, type, slope, rate);
        else
        {
            nA = dorvieq::makeBandCoeffs(with, f0, g + d, q, type, slope, rate);
            nB = dorvieq::makeBandCoeffs(without, f0, g, q, type, slope, rate);
        }
        for (double f : { 30.0, 200.0, 700.0, 2000.0, 9000.0 })
        {
            const auto want = cascadeAt(with, nA, f, rate) / cascadeAt(without, nB, f, rate);
            const auto got = cascadeAt(band.correction[0], rt.numCorrections, f, rate);
            EXPECT_LT(std::abs(got - want), 1e-6 * std::abs(want)) << c.name << " at " << f;
        }
    }
}

// The correction cascade of Linear Phase and Quiren divides by the static
// band's sections. An offset still fading when the band becomes a cut, a
// notch, a band pass or an all-pass (whose zeros sit on the unit circle) once
// made that division an unbounded filter: those types carry no offset, and
// every correction that is made is stable.
TEST(Dynamics, CorrectionsOfAFadingOffsetAreStableOrNone)
{
    struct Case
    {
        dorvieq::BandType type;
        int slope;
        bool corrected;
    };
    const Case cases[] = {
        { dorvieq::HIGH_CUT, dorvieq::DB96, false },  { dorvieq::LOW_CUT, dorvieq::DB48, false },
        { dorvieq::ALLPASS, dorvieq::DB72, false },   { dorvieq::NOTCH, dorvieq::DB12, false },
        { dorvieq::BAND_PASS, dorvieq::DB12, false }, { dorvieq::BRIT_HP, dorvieq::DB96, false },
        { dorvieq::BELL, dorvieq::DB96, true },       { dorvieq::HIGH_SHELF, dorvieq::DB48, true },
        { dorvieq::BELL, dorvieq::DB12, true },
    };
    for (const auto& c : cases)
    {
        dorvieq::BandRuntime runtimes[dorvieq::kNumBands];
        dorvieq::Dynamics dynamics;
        dynamics.connect(runtimes, nullptr, nullptr);
        dorvieq::StageSpec setup;
        setup.sampleRate = 48000.0;
        dynamics.prepare(setup);
        dorvieq::ParamSnapshot params;
        auto& b = params.band[0];
        b.on = true;
        b.type = c.type;
        b.slope = c.slope;
        b.freq = 1000.0f;
        b.gain = 3.0f;
        b.dynOn = true;
        b.dynRange = 12.0f;
        runtimes[0].dynGain = 6.0; // an offset on its way back to 0
        dorvieq::SubBlock block;
        dynamics.designCorrections(block, params);
        const int nc = runtimes[0].numCorrections;
        EXPECT_EQ(nc > 0, c.corrected) << "type " << c.type << " slope " << c.slope;
        for (int k = 0; k < nc; ++k)
        {
            const auto& s = dynamics.band(0).correction[0][k];
            EXPECT_TRUE(dorvieq::isStableSection(s.a1, s.a2)) << "type " << c.type << " section " << k;
        }
    }
}
