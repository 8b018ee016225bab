/*
 * Checks the processor from the host's side and through its own counters: layouts, rate factor,
 * latency, the cutting of blocks into sub-blocks, state restore, the settings hash and the target
 * response. Parameters set before prepare are in force when it returns, while later changes are
 * picked up by the next block, a timer or async callback, or a direct query, and several tests
 * rest on that difference. The callbacks are run by hand so that each step has a known moment.
 * Sub-block counts also depend on the sample position, which earlier blocks in the same test have
 * moved.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/AllocationGuard.h"
#include "support/ProcessorFixture.h"

using testsupport::prepare;
using testsupport::setReal;

namespace
{
// Runs one host block and returns how many processCore calls it made.
uint64_t coreCallsForBlock(DorviEQAudioProcessor& p, int samples, int channels = 2)
{
    // The call counter is cumulative, so its difference across one processBlock is the number of
    // sub-blocks. The buffer is silent, but the block still moves the sample position, so the
    // order of these calls within a test matters.
    juce::AudioBuffer<float> buffer(channels, samples);
    buffer.clear();
    juce::MidiBuffer midi;
    const auto before = p.getProcessCoreCalls();
    p.processBlock(buffer, midi);
    return p.getProcessCoreCalls() - before;
}

// Sets all that makes a band dynamic, given a gain-bearing type and a large enough range. The band
// number is the one in the parameter IDs and starts at 1, whereas bandRuntime and the bands array
// count from 0.
void makeDynamic(DorviEQAudioProcessor& p, int band, float range, int typeIndex = 0)
{
    const auto n = juce::String(band);
    setReal(p, "b" + n + "_on", 1);
    setReal(p, "b" + n + "_dynOn", 1);
    setReal(p, "b" + n + "_type", (float) typeIndex);
    setReal(p, "b" + n + "_dynRange", range);
}
} // namespace

TEST(Processor, IdentityAndFrameworkAnswers)
{
    DorviEQAudioProcessor p;
    EXPECT_EQ(p.getName(), "DorviEQ");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    // "Default" and the factory presets (tests/core/PresetsTest.cpp).
    EXPECT_EQ(p.getNumPrograms(), 16);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    ASSERT_NE(p.getBypassParameter(), nullptr);
    EXPECT_EQ(p.getBypassParameter(), p.apvts.getParameter("bypass"));
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ(p.getThreadName(), "DorviEQ FIR");
    // The thread and the timer run from construction on; prepare has not been called here.
    EXPECT_TRUE(p.isThreadRunning());
    EXPECT_TRUE(p.isTimerRunning());
    // With no prepare the expected rate is 44100 Hz and the latency 0, so the tail is 65536
    // samples, about 1.49 s.
    EXPECT_EQ(p.getTailLengthSeconds(), (0 + 65536.0) / 44100.0);
}

TEST(Processor, BusLayouts)
{
    DorviEQAudioProcessor p;
    using S = juce::AudioChannelSet;
    struct L
    {
        S in, out;
        bool ok;
    };
    // Input and output must be the same and either mono or stereo. Conversions between the two, a
    // disabled side and 5.1 are refused.
    const L cases[] = { { S::stereo(), S::stereo(), true },      { S::mono(), S::mono(), true },
                        { S::mono(), S::stereo(), false },       { S::stereo(), S::mono(), false },
                        { S::disabled(), S::disabled(), false }, { S::stereo(), S::disabled(), false },
                        { S::disabled(), S::stereo(), false },   { S::create5point1(), S::create5point1(), false } };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(Processor, RateFactorByRate)
{
    struct R
    {
        double rate;
        int factor;
    };
    // Each limit belongs to the lower factor: 50000 Hz still gives 1 and 50001 gives 2; 100000
    // gives 2 and 100001 gives 4.
    for (auto [rate, factor] : { R { 44100, 1 }, R { 48000, 1 }, R { 50000, 1 }, R { 50001, 2 }, R { 96000, 2 },
                                 R { 100000, 2 }, R { 100001, 4 }, R { 192000, 4 } })
    {
        DorviEQAudioProcessor p;
        prepare(p, rate, 256);
        EXPECT_EQ(p.getRateFactor(), factor) << rate;
    }
}

TEST(Processor, LatencyByModeRateAndQuality)
{
    DorviEQAudioProcessor probe;
    prepare(probe, 48000, 512);
    // Asked of the processor instead of written down, so the test fixes only their order and that
    // the table's latencies include them.
    const int sat4 = probe.getSatLatency(1), sat8 = probe.getSatLatency(2);
    EXPECT_GT(sat4, 0);
    EXPECT_GT(sat8, sat4);

    struct C
    {
        int mode;
        double rate;
        int quality;
        int expected;
    };
    // The mode's part grows with the rate factor: mode 1 is 320 x factor, mode 2 is 16896 x factor
    // - 1 and mode 3 is 37120 x factor - 1, so mode 3 at 192 kHz gives 148480 - 1 = 148479. The
    // saturation part is added unscaled: the value measured at 48 kHz also holds at 96 and 192
    // kHz.
    const C cases[] = {
        { 0, 48000, 0, 0 },
        { 1, 48000, 0, 320 },
        { 2, 48000, 0, 16895 },
        { 3, 48000, 0, 37119 },
        { 1, 96000, 0, 640 },
        { 2, 96000, 0, 33791 },
        { 3, 192000, 0, 148479 },
        { 0, 192000, 0, 0 },
        { 2, 48000, 1, 16895 + sat4 },
        { 1, 96000, 1, 640 + sat4 },
        { 3, 192000, 1, 148479 + sat4 },
        { 0, 44100, 2, sat8 },
    };
    for (const auto& c : cases)
    {
        DorviEQAudioProcessor p;
        setReal(p, "phaseMode", (float) c.mode);
        setReal(p, "satQuality", (float) c.quality);
        prepare(p, c.rate, 512);
        EXPECT_EQ(p.getLatencySamples(), c.expected)
            << "mode " << c.mode << " at " << c.rate << " quality " << c.quality;
        EXPECT_EQ(p.getReportedLatency(), c.expected);
        // Mode 1 at 96 kHz without saturation latency: (640 + 2 x 65536) / 96000 = 1.372 s, the
        // same as at 48 kHz.
        EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), (c.expected + p.getRateFactor() * 65536.0) / c.rate);
    }
}

TEST(Processor, TimerReportsLatencyAfterAPhaseModeChange)
{
    DorviEQAudioProcessor p;
    prepare(p, 48000, 512);
    ASSERT_EQ(p.getLatencySamples(), 0);
    setReal(p, "phaseMode", 2);
    EXPECT_EQ(p.getLatencySamples(), 0); // not until the message thread reports it
    p.timerCallback();
    EXPECT_EQ(p.getLatencySamples(), 16895);

    // The background thread notices on its own and asks the message thread to report.
    setReal(p, "phaseMode", 1);
    // The wait is bounded, so a thread that never posts its update fails the ASSERT below instead
    // of hanging the test.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (!p.isUpdatePending() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(2);
    ASSERT_TRUE(p.isUpdatePending());
    p.handleUpdateNowIfNeeded(); // what the message thread does with the posted update
    EXPECT_EQ(p.getLatencySamples(), 320);
}

TEST(Processor, SubBlocksKeepTheSampleGrid)
{
    // Sub-blocks end on a grid of samples counted from prepare, so nothing
    // depends on where the host cuts its blocks: on the design grid (32 x rate
    // factor) while a design moves, on the decision grid (64 x rate factor)
    // while a band is dynamic, and otherwise only at maxBlockSize.
    DorviEQAudioProcessor p;
    prepare(p, 44100, 512);
    EXPECT_EQ(coreCallsForBlock(p, 512), 1u) << "nothing moves, nothing dynamic: one call on the whole block";
    EXPECT_EQ(coreCallsForBlock(p, 0), 1u) << "a zero-length block still reaches processCore once";
    EXPECT_EQ(coreCallsForBlock(p, 1300), 3u) << "a block longer than promised is cut at maxBlockSize";
    // 512 + 0 + 1300, chosen off both grids: the next design line is 1824, 12 samples on, and the
    // next decision line is 1856.
    ASSERT_EQ(p.getSamplePosition(), 1812u);

    makeDynamic(p, 5, 3.0f);
    EXPECT_EQ(coreCallsForBlock(p, 64), 3u) << "the change is designed on the design grid: 12 + 32 + 20";
    // The last block ended at 1812 + 64 = 1876, and 44 more samples reach 1920 = 30 x 64.
    EXPECT_EQ(coreCallsForBlock(p, 44), 1u) << "dynamic now: up to the decision grid at 1920";
    EXPECT_EQ(coreCallsForBlock(p, 512), 8u);
    EXPECT_EQ(coreCallsForBlock(p, 100), 2u) << "64 + 36";
    // The position is now 1920 + 512 + 100 = 2532, and the next decision line is 2560, 28 samples
    // away.
    EXPECT_EQ(coreCallsForBlock(p, 64), 2u) << "off the grid: 28 + 36";

    DorviEQAudioProcessor hi;
    prepare(hi, 96000, 512);
    makeDynamic(hi, 24, -3.0f);
    // The factor is 2 here, so the grids are 64 and 128 samples: 64 + 64 + 3 x 128 = 512.
    EXPECT_EQ(coreCallsForBlock(hi, 512), 5u) << "one 64-sample design step for the change, then 128-sample decisions";
    EXPECT_EQ(coreCallsForBlock(hi, 512), 4u) << "then 128-sample decisions";

    DorviEQAudioProcessor small;
    prepare(small, 192000, 100);
    makeDynamic(small, 1, 3.0f);
    // At factor 4 the decision grid is 256 samples, so the promised 100 is the smaller limit and
    // wins.
    EXPECT_EQ(small.subBlockLength(), 100) << "never longer than the promised block";
}

// A host may promise blocks of any size (a million samples, or a nonsensical
// zero or negative): the instance is sized by the sub-block, never by the
// promise, and a block of that promised size is processed as 4096-sample
// sub-blocks with the same result as small host blocks.
TEST(Processor, PromisedBlockSizeDoesNotSizeTheInstance)
{
    if (!testsupport::AllocationGuard::available())
        GTEST_SKIP() << "no allocation guard in sanitizer builds";
    auto preparedBytes = [](int promised)
    {
        DorviEQAudioProcessor p;
        setReal(p, "b3_on", 1);
        setReal(p, "b3_gain", 6);
        // Counting starts after construction and the parameter edits, so only what prepare
        // allocates is measured.
        testsupport::AllocationGuard guard;
        prepare(p, 48000, promised);
        return guard.bytes();
    };
    const size_t usual = preparedBytes(4096);
    // A buffer sized by this promise would be 256 times as long as one for 4096 samples, far
    // beyond the tenth allowed here.
    EXPECT_LE(preparedBytes(1 << 20), usual + usual / 10);
    EXPECT_LE(preparedBytes(-5), usual + usual / 10);

    DorviEQAudioProcessor big, small;
    for (auto* p : { &big, &small })
    {
        setReal(*p, "b3_on", 1);
        setReal(*p, "b3_gain", 6);
    }
    prepare(big, 48000, 1 << 20);
    prepare(small, 48000, 512);
    // Only big receives these 10000 silent samples, so the two processors enter the comparison
    // below at different sample positions. The settings do not move, so their outputs must still
    // agree.
    EXPECT_EQ(coreCallsForBlock(big, 10000), 3u) << "4096 + 4096 + 1808";
    juce::AudioBuffer<float> a(2, 20000), b(2, 20000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20000; ++i)
            a.setSample(c, i, 0.3f * std::sin(0.05f * (float) i + (float) c));
    b.makeCopyOf(a);
    juce::MidiBuffer midi;
    big.processBlock(a, midi);
    for (int start = 0; start < 20000; start += 512)
    {
        // Refers to b's own samples from start on, so the result is written in place. The last
        // view holds 20000 - 19968 = 32 samples.
        juce::AudioBuffer<float> view(b.getArrayOfWritePointers(), 2, start, std::min(512, 20000 - start));
        small.processBlock(view, midi);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << c << " " << i;
}

TEST(Processor, DynamicBandConditions)
{
    struct C
    {
        const char* name;
        float range;
        int typeIndex;
        bool on;
        bool dynOn;
        bool dynamic;
    };
    // A band counts as dynamic only if it is on, its dynamics are on, its type carries gain and
    // its range is beyond 0.05 in either direction. Exactly 0.05 does not count.
    const C cases[] = {
        { "bell 3 dB", 3.0f, 0, true, true, true },
        { "range exactly 0.05", 0.05f, 0, true, true, false },
        { "range 0.06 (the parameter's step is 0.01)", 0.06f, 0, true, true, true },
        { "negative range", -0.06f, 0, true, true, true },
        { "low cut is not gain-bearing", 12.0f, 2, true, true, false },
        { "notch", 12.0f, 5, true, true, false },
        { "band pass", 12.0f, 6, true, true, false },
        { "brit hp", 12.0f, 18, true, true, false },
        { "tilt shelf", 6.0f, 7, true, true, true },
        { "band off", 6.0f, 0, false, true, false },
        { "dynamics off", 6.0f, 0, true, false, false },
    };
    for (const auto& c : cases)
    {
        DorviEQAudioProcessor p;
        prepare(p, 48000, 512);
        setReal(p, "b3_on", c.on ? 1.0f : 0.0f);
        setReal(p, "b3_dynOn", c.dynOn ? 1.0f : 0.0f);
        setReal(p, "b3_type", (float) c.typeIndex);
        setReal(p, "b3_dynRange", c.range);
        // No block has run since the edits, so subBlockLength must read the parameters itself. 64
        // is the decision grid at factor 1, 512 the prepared block size.
        EXPECT_EQ(p.subBlockLength(), c.dynamic ? 64 : 512) << c.name;
    }
}

TEST(Processor, RuntimeDynamicStateKeepsShortSubBlocksUntilItSettles)
{
    DorviEQAudioProcessor p;
    prepare(p, 48000, 512);
    struct S
    {
        const char* name;
        void (*poke)(dorvieq::BandRuntime&);
    };
    // Any of these leftovers must keep sub-blocks short even though the band's parameters are
    // untouched. The NaN case matters because NaN makes ordinary greater-than and less-than tests
    // false, so such a test alone would take it for settled.
    const S states[] = {
        { "dynGain", [](dorvieq::BandRuntime& b) { b.dynGain = 0.5; } },
        { "NaN dynGain", [](dorvieq::BandRuntime& b) { b.dynGain = std::numeric_limits<double>::quiet_NaN(); } },
        { "prevDynGain", [](dorvieq::BandRuntime& b) { b.prevDynGain = -0.1; } },
        { "corrections", [](dorvieq::BandRuntime& b) { b.numCorrections = 2; } },
    };
    for (const auto& s : states)
    {
        s.poke(p.bandRuntime(7));
        EXPECT_EQ(p.subBlockLength(), 64) << s.name;
        p.bandRuntime(7).reset();
        EXPECT_EQ(p.subBlockLength(), 512) << s.name;
    }
}

TEST(Processor, StateRestoreRequestsAResetThatTheNextBlockHonours)
{
    DorviEQAudioProcessor p;
    prepare(p, 48000, 256);
    const int generation = p.getEngineGeneration();
    p.bandRuntime(0).dynGain = 1.0;
    // A root without any PARAM child is still a valid state and asks for the reset all the same.
    ASSERT_TRUE(p.applyStateXml(juce::XmlElement("PARAMETERS")));
    EXPECT_TRUE(p.isResetRequested());
    // The reset is carried out inside the audio block: it clears the request, raises the engine
    // generation by one and wipes the gain planted above.
    coreCallsForBlock(p, 256);
    EXPECT_FALSE(p.isResetRequested());
    EXPECT_EQ(p.getEngineGeneration(), generation + 1);
    EXPECT_EQ(p.bandRuntime(0).dynGain, 0.0);
}

TEST(Processor, ApplyingAStateReportsTheNewLatencyAtOnceOnTheMessageThread)
{
    DorviEQAudioProcessor p;
    prepare(p, 48000, 256);
    juce::XmlElement xml("PARAMETERS");
    auto* child = xml.createNewChildElement("PARAM");
    child->setAttribute("id", "phaseMode");
    child->setAttribute("value", 3);
    ASSERT_TRUE(p.applyStateXml(xml));
    // Neither timerCallback nor a pending update is run here, unlike after a plain parameter
    // change, so applyStateXml must have reported the latency itself.
    EXPECT_EQ(p.getLatencySamples(), 37119);
    EXPECT_FALSE(p.isSuspended());
}

TEST(Processor, DefaultSettingsPassAudioBitExact)
{
    DorviEQAudioProcessor p;
    prepare(p, 48000, 128);
    juce::AudioBuffer<float> buffer(2, 128);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            buffer.setSample(c, i, std::sin(0.1f * (float) i + (float) c));
    // processBlock overwrites its input, so the original is kept for a comparison that allows no
    // rounding difference at all.
    juce::AudioBuffer<float> copy(buffer);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(buffer.getSample(c, i), copy.getSample(c, i));
}

TEST(Processor, EqHashIgnoresSwitchedOffBandsAndSeesEverythingElse)
{
    DorviEQAudioProcessor p;
    const auto h0 = p.currentEqHash();
    setReal(p, "b4_freq", 3000);
    EXPECT_EQ(p.currentEqHash(), h0) << "editing a switched-off band changes nothing";
    setReal(p, "b4_on", 1);
    const auto h1 = p.currentEqHash();
    EXPECT_NE(h1, h0);
    setReal(p, "b4_gain", 3);
    EXPECT_NE(p.currentEqHash(), h1);
    const auto h2 = p.currentEqHash();
    // In units of 1/64 the gain of 3 is 192 and 3.001 is 192.064, so both fall on the same step
    // and the hash must not move.
    setReal(p, "b4_gain", 3.001f); // below the 1/64 quantum
    EXPECT_EQ(p.currentEqHash(), h2);
    setReal(p, "phaseMode", 2);
    EXPECT_NE(p.currentEqHash(), h2);
}

TEST(Processor, TargetResponseReadsTheCurrentParameters)
{
    DorviEQAudioProcessor p;
    prepare(p, 48000, 512);
    EXPECT_NEAR(std::abs(p.targetResponseAt(1000.0, 0, 0)), 1.0, 1e-9) << "all bands off: flat";
    setReal(p, "b17_on", 1); // 1 kHz by default
    setReal(p, "b17_gain", 6);
    setReal(p, "b17_chan", 3); // "Mid"
    const auto e = p.currentEqSettings();
    // Parameter IDs count from 1 and the array from 0, so b17 is bands[16].
    EXPECT_TRUE(e.bands[16].on);
    EXPECT_EQ(e.bands[16].chan, dorvieq::MID);
    EXPECT_DOUBLE_EQ(e.sampleRate, 48000.0);
    // The magnitude is a linear ratio, so it is turned into decibels first: 6 dB is a ratio of
    // about 1.995.
    EXPECT_NEAR(20.0 * std::log10(std::abs(p.targetResponseAt(1000.0, 0, 0))), 6.0, 0.05);
    EXPECT_NEAR(std::abs(p.targetResponseAt(1000.0, 0, 1)), 1.0, 1e-9) << "a MID band leaves the side channel alone";
}
