// The audio thread never allocates: every processBlock path, measured.
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/AllocationGuard.h"
#include "support/ProcessorFixture.h"

using testsupport::AllocationGuard;
using testsupport::setReal;

namespace
{
// The pointer itself is volatile, so each store to it is a side effect the compiler must keep, and
// with it the allocation whose address is stored.
void* volatile escape = nullptr; // keeps the compiler from eliding the allocations below
}

// Sanitizer builds leave the counting allocator out.
#define SKIP_WITHOUT_GUARD()                                                                                           \
    if (!AllocationGuard::available())                                                                                 \
    GTEST_SKIP() << "no allocation guard in sanitizer builds"

// A positive control for the two suites below: a count of zero only means something if the guard
// does count. It provokes three kinds of heap use, an array new, a plain malloc and the growth of
// a juce::String, and expects to see each of them.
TEST(AllocationGuard, SeesAllocations)
{
    // The macro has to stand in the test body itself, since GTEST_SKIP returns from the enclosing
    // function; from a helper it would only leave the helper.
    SKIP_WITHOUT_GUARD();
    size_t seen = 0;
    {
        AllocationGuard guard;
        auto* p = new int[16];
        escape = p;
        void* m = std::malloc(100);
        escape = m;
        // An empty string that grows by one character at a time to 100 has to take heap storage at
        // least once, which gives the third allocation after the new and the malloc.
        juce::String grown;
        for (int i = 0; i < 100; ++i)
            grown << "x";
        escape = (void*) grown.toRawUTF8();
        // The count is read while the guard is still alive and before the two blocks are released,
        // so it covers the allocations alone.
        seen = guard.count();
        delete[] p;
        std::free(m);
    }
    // A lower bound, because how often the string reallocates on its way to 100 characters is up
    // to JUCE. One new, one malloc and at least one growth make 3.
    EXPECT_GE(seen, 3u);
}

// Runs each setting on a fresh processor for 20 blocks with parameters that stay put, so that what
// is measured is the steady path and the very first blocks after prepare.
TEST(RealtimeSafety, ProcessBlockNeverAllocates)
{
    SKIP_WITHOUT_GUARD();
    struct Setting
    {
        const char* name;
        int channels;
        int hostBlock;
        std::vector<std::pair<const char*, float>> params;
        // When set, an empty state is applied between prepare and the first block, so the work a
        // restore leaves for the audio thread falls under the guard.
        bool restoreState;
    };
    const std::vector<Setting> settings = {
        { "defaults stereo", 2, 512, {}, false },
        { "mono", 1, 512, {}, false },
        { "dynamic band sub-blocks", 2, 512, { { "b3_on", 1 }, { "b3_dynRange", 6 } }, false },
        { "longer than promised", 2, 2048, {}, false },
        { "zero length", 2, 0, {}, false },
        { "odd block with dynamics", 2, 333, { { "b1_on", 1 }, { "b1_dynRange", -4 } }, false },
        { "reset request after a state restore", 2, 512, {}, true },
        { "phase modes and saturation quality", 2, 512, { { "phaseMode", 2 }, { "satQuality", 2 } }, false },
        { "bypass and every master control",
          2,
          512,
          { { "bypass", 1 },
            { "pultec", 1 },
            { "plLowBoost", 5 },
            { "tilt", 3 },
            { "airLevel", 50 },
            { "autoGain", 1 },
            { "output", -6 },
            { "satMix", 50 },
            { "kb1_on", 1 },
            { "kb1_gain", 6 } },
          false },
    };
    for (const auto& s : settings)
    {
        DorviEQAudioProcessor p;
        for (auto [id, v] : s.params)
            setReal(p, id, v);
        // The prepared size is never below 512, so the zero-length setting is prepared for 512
        // samples and then handed 0, and the 333-sample one gets blocks shorter than it was
        // prepared for.
        testsupport::prepare(p, 48000, std::max(512, s.hostBlock), s.channels);
        if (s.restoreState)
            ASSERT_TRUE(p.applyStateXml(juce::XmlElement("PARAMETERS")));
        // The buffer is first allocated with at least one sample and then resized with
        // avoidReallocating set. For a host block of 0 this gives a buffer that has its channels
        // but reports 0 samples, instead of one built from a zero-sized allocation.
        juce::AudioBuffer<float> buffer(s.channels, std::max(1, s.hostBlock));
        buffer.setSize(s.channels, s.hostBlock, false, false, true);
        juce::MidiBuffer midi;
        size_t allocations = 0;
        for (int block = 0; block < 20; ++block)
        {
            // The sine runs on across block borders because its phase comes from block * hostBlock
            // + i: at 512 samples, block 1 starts at sample 512, where block 0 left off. A restart
            // in each block would add clicks to the input.
            for (int c = 0; c < s.channels; ++c)
                for (int i = 0; i < s.hostBlock; ++i)
                    buffer.setSample(c, i, 0.25f * std::sin(0.05f * (float) (block * s.hostBlock + i)));
            // Created after the buffer is filled and gone at the end of each turn, so only
            // processBlock lies between its start and the count. Anything the test allocates while
            // preparing the input stays out of the total.
            AllocationGuard guard;
            p.processBlock(buffer, midi);
            allocations += guard.count();
        }
        // Checked once per setting on the sum of all its blocks; the name tells which setting
        // allocated.
        EXPECT_EQ(allocations, 0u) << s.name;
    }
}

// Every stage of the signal path in motion: bands of every type and the
// steepest slopes, every routing, dynamics with both thresholds, solo, the
// Pultec section with its saturation, tilt, air, auto gain and output, the
// bypass crossfade, a phase-mode change and a non-finite input. Changes land
// half-way, so ramps, fades, redesigns and crossfades run under the guard.
TEST(RealtimeSafety, EveryStageInMotionNeverAllocates)
{
    // The lists built from here on pair parameter ids with real values. One list is applied before
    // prepare, the other half-way through playback, and every change is made outside the guard.
    SKIP_WITHOUT_GUARD();
    using Params = std::vector<std::pair<juce::String, float>>;
    // The before list is set ahead of prepare, the during list at block 20. A soloBand of -1 means
    // no solo; otherwise it is a zero-based index, so 5 stands for the band whose ids start with
    // b6.
    struct Setting
    {
        const char* name;
        int channels;
        int hostBlock;
        Params before, during;
        int soloBand;
        bool nanInput;
    };
    Params allTypes, allSlopes, routings;
    // Band b gets type index b - 1, so 21 bands cover indices 0 to 20 once each. Slopes follow (b
    // * 7) % 10: as 7 and 10 share no factor, bands 1 to 10 give 7, 4, 1, 8, 5, 2, 9, 6, 3, 0,
    // which is each slope index once. The routing b % 5 goes round the indices 0 to 4.
    for (int b = 1; b <= 21; ++b)
    {
        const auto n = juce::String(b);
        allTypes.push_back({ "b" + n + "_on", 1 });
        allTypes.push_back({ "b" + n + "_type", (float) (b - 1) });
        allTypes.push_back({ "b" + n + "_gain", 4 });
        allSlopes.push_back({ "b" + n + "_slope", (float) ((b * 7) % 10) });
        routings.push_back({ "b" + n + "_chan", (float) (b % 5) });
    }
    // Saturation bands of every texture, shape group and routing.
    Params kasaneBands;
    // The steps are chosen so that neighbouring bands differ in every property. Types (b * 5) % 21
    // give 5, 10, 15, 20, 4, 9 and so on, twelve different ones; gains run from 3 to 11, colours
    // through 0 to 5, and frequencies from 50 for band 1 to 50 * 144 = 7200 for band 12.
    for (int b = 1; b <= 12; ++b)
    {
        const auto n = juce::String(b);
        kasaneBands.push_back({ "kb" + n + "_on", 1 });
        kasaneBands.push_back({ "kb" + n + "_gain", 3.0f + (float) (b % 9) });
        kasaneBands.push_back({ "kb" + n + "_color", (float) (b % 6) });
        kasaneBands.push_back({ "kb" + n + "_type", (float) ((b * 5) % 21) });
        kasaneBands.push_back({ "kb" + n + "_chan", (float) (b % 5) });
        kasaneBands.push_back({ "kb" + n + "_freq", 50.0f * (float) (b * b) });
    }
    // Keeps the order of the parts. The loops below call setReal in that order, so if an id occurs
    // twice the later pair wins; put overrides after the lists they override.
    auto join = [](std::initializer_list<Params> parts)
    {
        Params all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<Setting> settings = {
        { "every type switched on and re-routed", 2, 512, {}, join({ allTypes, allSlopes, routings }), -1, false },
        { "every type switched off while sounding (contribution fades, then leaves)",
          2,
          512,
          join({ allTypes, allSlopes, routings }),
          [&]
          {
              // Only the switches are sent. Type, slope, gain and routing stay as the before list
              // set them, so each band leaves from the state in which it was sounding.
              Params off;
              for (int b = 1; b <= 21; ++b)
                  off.push_back({ "b" + juce::String(b) + "_on", 0 });
              return off;
          }(),
          -1,
          false },
        { "every type, steep slopes, moving",
          2,
          256,
          join({ allTypes, allSlopes }),
          { { "b1_freq", 5000 }, { "b2_gain", -9 }, { "b3_q", 6 }, { "amount", 180 } },
          -1,
          false },
        { "mono bank", 1, 512, join({ allTypes, routings }), { { "b4_chan", 4 }, { "b5_on", 0 } }, -1, false },
        { "dynamics, fixed and automatic threshold",
          2,
          512,
          { { "b1_on", 1 },
            { "b1_dynRange", -6 },
            { "b1_dynThr", -30 },
            { "b2_on", 1 },
            { "b2_type", 1 },
            { "b2_dynRange", 8 },
            { "b3_on", 1 },
            { "b3_type", 8 },
            { "b3_dynRange", -3 },
            { "b3_chan", 3 } },
          { { "b1_dynOn", 0 }, { "b2_chan", 4 } },
          -1,
          false },
        { "solo of a bell, then of a cut",
          2,
          512,
          { { "b6_on", 1 }, { "b7_type", 2 } },
          { { "b6_freq", 300 } },
          5,
          false },
        { "Pultec vintage with saturation",
          2,
          512,
          { { "pultec", 1 }, { "pultecUnity", 0 }, { "plLowBoost", 6 }, { "plHighBoost", 4 }, { "plHighAtten", 3 } },
          { { "pultecUnity", 1 }, { "plLowFreq", 3 }, { "plAttenSel", 2 } },
          -1,
          false },
        { "tilt, air, auto gain, output moving",
          2,
          512,
          { { "autoGain", 1 }, { "b1_on", 1 }, { "b1_gain", 9 } },
          { { "tilt", -4 }, { "airLevel", 80 }, { "airTone", 2 }, { "output", -12 } },
          -1,
          false },
        { "bypass crossfade", 2, 512, { { "b1_on", 1 }, { "b1_gain", 6 } }, { { "bypass", 1 } }, -1, false },
        { "phase-mode change and saturation quality",
          2,
          512,
          { { "b1_on", 1 } },
          { { "phaseMode", 2 }, { "satQuality", 1 } },
          -1,
          false },
        { "dynamic corrections in Linear Phase",
          2,
          512,
          { { "phaseMode", 2 },
            { "b1_on", 1 },
            { "b1_dynRange", -6 },
            { "b1_dynThr", -40 },
            { "b2_on", 1 },
            { "b2_type", 8 },
            { "b2_dynRange", 4 },
            { "b2_dynThr", -40 } },
          { { "b1_gain", 5 }, { "b1_slope", 8 } },
          -1,
          false },
        { "non-finite input", 2, 512, { { "b1_on", 1 }, { "b1_gain", 3 } }, {}, -1, true },
        // Choice values are display indices: High Shelf 3, Low Cut 2, High Cut 4; 12 dB/oct 1, 96 dB/oct 8.
        { "checked designs: 12 dB/oct shelves off their first candidate, steep cuts",
          2,
          512,
          { { "b1_on", 1 },
            { "b1_type", 3 },
            { "b1_freq", 4000 },
            { "b1_gain", 12 },
            { "b1_q", 1 },
            { "b1_slope", 1 },
            { "b2_on", 1 },
            { "b2_type", 2 },
            { "b2_freq", 2500 },
            { "b2_slope", 8 },
            { "b3_on", 1 },
            { "b3_type", 4 },
            { "b3_freq", 10 },
            { "b3_q", 2 },
            { "b3_slope", 1 } },
          { { "b1_q", 1.02f }, { "b1_freq", 11000 }, { "b2_freq", 8000 }, { "b3_freq", 12 } },
          -1,
          false },
        { "sounding bands change type, slope and routing (crossfades)", 2, 4096, join({ allTypes, allSlopes }),
          join({ routings, { { "b1_type", 3 }, { "b2_slope", 9 }, { "b9_type", 0 } } }), -1, false },
        { "Pultec switched on, then off, at host block 1024",
          2,
          1024,
          { { "plLowBoost", 6 }, { "pultecUnity", 0 } },
          { { "pultec", 1 } },
          -1,
          false },
        { "Pultec switched off with its saturation tail",
          2,
          512,
          { { "pultec", 1 }, { "plLowBoost", 6 }, { "pultecUnity", 0 } },
          { { "pultec", 0 } },
          -1,
          false },
        { "auto gain switched off, dynamics range to 0",
          2,
          512,
          { { "autoGain", 1 }, { "b1_on", 1 }, { "b1_gain", 9 }, { "b1_dynRange", -8 }, { "b1_dynThr", -40 } },
          { { "autoGain", 0 }, { "b1_dynRange", 0 } },
          -1,
          false },
        { "saturation bands: Normal to Good, textures and routings moving",
          2,
          512,
          join({ kasaneBands, { { "satMix", 70 }, { "satMode", 1 } } }),
          { { "satQuality", 1 }, { "kb1_color", 3 }, { "kb2_type", 3 }, { "kb3_chan", 3 }, { "kb4_gain", 0 } },
          -1,
          false },
        { "saturation bands: Good to Best, depth and de-emphasis",
          2,
          256,
          join({ kasaneBands, { { "satMix", 100 }, { "satQuality", 1 } } }),
          { { "satQuality", 2 }, { "satMode", 2 }, { "deEmph", 1 }, { "kb5_freq", 9000 } },
          -1,
          false },
        { "saturation bands: Best to Normal, mono",
          1,
          512,
          join({ kasaneBands, { { "satMix", 50 }, { "satQuality", 2 } } }),
          { { "satQuality", 0 }, { "kb6_on", 0 }, { "kb1_color", 5 } },
          -1,
          false },
    };
    for (const auto& s : settings)
    {
        DorviEQAudioProcessor p;
        for (const auto& [id, v] : s.before)
            setReal(p, id, v);
        // Settings with 256-sample blocks are prepared for 512, the one with 4096 for exactly
        // that. The before list is already in place here, so its values are not seen as changes
        // during playback.
        testsupport::prepare(p, 48000, std::max(512, s.hostBlock), s.channels);
        juce::AudioBuffer<float> buffer(s.channels, s.hostBlock);
        juce::MidiBuffer midi;
        size_t allocations = 0;
        // Twenty blocks for the first state to settle, then twenty for the ramps and crossfades
        // that the change sets off.
        for (int block = 0; block < 40; ++block)
        {
            // Made ahead of the guard, because setting a parameter from the test may allocate;
            // what counts is how processBlock takes up the new values.
            if (block == 20)
                for (const auto& [id, v] : s.during)
                    setReal(p, id, v);
            // From block 20 on the solo moves to the next band: a soloBand of 5 solos index 5 for
            // the first half and index 6 for the second, so the switch between two soloed bands is
            // measured too. Settings with -1 keep -1 throughout.
            p.soloBandIndex = s.soloBand >= 0 ? s.soloBand + (block >= 20 ? 1 : 0) : -1;
            // Plays the part of an open editor. The read time is renewed before each block, since
            // the check on written() at the end relies on the analyzer tap running in all 40 of
            // them.
            p.analyzerLastReadMs = juce::Time::getMillisecondCounter();
            for (int c = 0; c < s.channels; ++c)
                for (int i = 0; i < s.hostBlock; ++i)
                    buffer.setSample(c, i, 0.25f * std::sin(0.05f * (float) (block * s.hostBlock + i)));
            // A single NaN in the middle of block 25 on channel 0. The 14 blocks after it carry
            // finite input again, so both the handling of the bad sample and the return to normal
            // run under the guard.
            if (s.nanInput && block == 25)
                buffer.setSample(0, s.hostBlock / 2, std::numeric_limits<float>::quiet_NaN());
            AllocationGuard guard;
            p.processBlock(buffer, midi);
            allocations += guard.count();
        }
        EXPECT_EQ(allocations, 0u) << s.name;
        // The editor was reading, so the analyzer tap ran, its level meters included.
        EXPECT_GE(p.signalPath().analyzerTap.meters().written(), 40u) << s.name;
    }
}

// The phase engines under the guard: every mode in stereo and mono, with
// bank switches after edits (the background thread builds, the audio thread
// crossfades) and a tour through the modes, at several host blocks.
TEST(RealtimeSafety, PhaseEnginesNeverAllocate)
{
    SKIP_WITHOUT_GUARD();
    // One processor per setting plays all its modes in turn, so in the tour each engine takes over
    // from the one before it while sound is running.
    struct Setting
    {
        const char* name;
        int channels, hostBlock;
        std::vector<int> modes; // played in turn, each until its engine is ready and a bank switch is over
    };
    const std::vector<Setting> settings = {
        { "Natural Phase, stereo", 2, 512, { 1 } },
        { "Linear Phase, mono, short blocks", 1, 64, { 2 } },
        { "Quiren, stereo, long blocks", 2, 4096, { 3 } },
        { "a tour through the modes", 2, 333, { 2, 3, 1, 0 } },
    };
    for (const auto& s : settings)
    {
        DorviEQAudioProcessor p;
        setReal(p, "b1_on", 1);
        setReal(p, "b1_gain", 4);
        setReal(p, "b2_on", 1);
        setReal(p, "b2_type", 3);      // high shelf
        setReal(p, "b2_dynRange", -4); // dynamics: corrections in Linear Phase and Quiren
        setReal(p, "b2_dynThr", -40);
        setReal(p, "phaseMode", (float) s.modes.front());
        // The prepared maximum is 4096 for every setting, whatever the host block, so the 64 and
        // 333-sample settings run the engines with blocks far shorter than the maximum.
        testsupport::prepare(p, 48000, 4096, s.channels);
        juce::AudioBuffer<float> buffer(s.channels, s.hostBlock);
        juce::MidiBuffer midi;
        size_t allocations = 0;
        // Counts samples over all calls of play, so the sine stays continuous through the waits,
        // edits and mode changes. A jump in the input would blur what the engine switches
        // themselves cause.
        long long pos = 0;
        auto play = [&](int blocks)
        {
            for (int b = 0; b < blocks; ++b, pos += s.hostBlock)
            {
                for (int c = 0; c < s.channels; ++c)
                    for (int i = 0; i < s.hostBlock; ++i)
                        buffer.setSample(c, i, 0.25f * std::sin(0.05f * (float) (pos + i)));
                // One guard per block. The sleeps, polls and parameter changes between the blocks
                // lie outside it.
                AllocationGuard guard;
                p.processBlock(buffer, midi);
                allocations += guard.count();
            }
        };
        // Plays until the engine is ready (or 20 s of wall-clock time pass).
        auto playUntilReady = [&]
        {
            // The counter is an unsigned 32-bit number of milliseconds, and the difference is
            // taken in the same type, so the elapsed time stays right even if the counter wraps
            // during the wait.
            const auto start = juce::Time::getMillisecondCounter();
            // Plays before it asks: four blocks run with the new mode before wasEngineReady is
            // read for the first time, so the answer is not simply the one left from the mode
            // before. The short sleep gives the background thread time to build.
            do
            {
                play(4);
                juce::Thread::sleep(1);
            } while (!p.wasEngineReady() && juce::Time::getMillisecondCounter() - start < 20000);
            return p.wasEngineReady();
        };
        // Raised by 1.5 before each edit, so the tour sends -1.5, 0, 1.5 and 3. None of them
        // equals the starting gain of 4 or the value sent before.
        float editGain = -3.0f;
        for (int mode : s.modes)
        {
            setReal(p, "phaseMode", (float) mode);
            ASSERT_TRUE(playUntilReady()) << s.name << " mode " << mode;
            // An edit: a new bank is built and switched in while playing.
            const auto& e = p.phaseDispatch().engines;
            // Read before the edit. If it were read afterwards, a bank published in between would
            // already be included and the loop below would wait for another that never comes. Mode
            // 1 publishes through the natural engine, modes 2 and 3 through the partitioned one.
            const uint32_t before = mode == 1 ? e.natural.publishCounter() : e.partitioned.publishCounter();
            setReal(p, "b1_gain", editGain += 1.5f); // a new value each time, so a new kernel
            const auto start = juce::Time::getMillisecondCounter();
            // Mode 0 skips the wait. For the others, blocks go on playing while the background
            // thread builds, so the audio thread is measured during the build as well.
            while (mode != 0 && (mode == 1 ? e.natural.publishCounter() : e.partitioned.publishCounter()) == before
                   && juce::Time::getMillisecondCounter() - start < 20000)
            {
                play(1);
                juce::Thread::sleep(1);
            }
            // Plays on after the new bank is published, so that the crossfade into it falls under
            // the guard and is over before the next mode is chosen.
            play(40);
        }
        EXPECT_EQ(allocations, 0u) << s.name;
    }
}
