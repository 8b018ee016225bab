// The built LV2 binary driven as hosts drive it, including hosts that break
// their side of the contract: damaged state strings from a session file, ports
// left unconnected, absurd block lengths, deactivate and activate.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#if DORVIEQ_HAVE_LILV
#include "Lv2TestHost.h"
#include "support/AllocationGuard.h"
#include "formats/Lv2Ports.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
using lv2test::BlockOption;
using lv2test::Host;
using lv2test::World;
namespace ports = dorvieq::formats::lv2ports;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

struct Stereo
{
    explicit Stereo(uint32_t n)
        : in { std::vector<float>(n), std::vector<float>(n) },
          out { std::vector<float>(n), std::vector<float>(n) }
    {
    }
    void noise(std::mt19937& rng, float level)
    {
        std::uniform_real_distribution<float> d(-level, level);
        for (auto& ch : in)
            for (auto& s : ch)
                s = d(rng);
    }
    void silence()
    {
        for (auto& ch : in)
            std::fill(ch.begin(), ch.end(), 0.0f);
    }
    void connect(Host& h, World& w)
    {
        h.connect(w.portIndex("audio_in_1"), in[0].data());
        h.connect(w.portIndex("audio_in_2"), in[1].data());
        h.connect(w.portIndex("audio_out_1"), out[0].data());
        h.connect(w.portIndex("audio_out_2"), out[1].data());
    }
    float peakOut() const
    {
        float p = 0.0f;
        for (const auto& ch : out)
            for (float s : ch)
                p = std::isfinite(s) ? std::max(p, std::abs(s)) : INFINITY;
        return p;
    }
    std::vector<float> in[2], out[2];
};

TEST(Lv2Host, PortsAreNumberedAsTheEntryLayerAssumes)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    EXPECT_EQ(w.portIndex("audio_in_1"), ports::kAudioIn[0]);
    EXPECT_EQ(w.portIndex("audio_in_2"), ports::kAudioIn[1]);
    EXPECT_EQ(w.portIndex("audio_out_1"), ports::kAudioOut[0]);
    EXPECT_EQ(w.portIndex("audio_out_2"), ports::kAudioOut[1]);
    EXPECT_EQ(w.portIndex("in"), ports::kEventsIn);
    EXPECT_EQ(w.portIndex("out"), ports::kEventsOut);
    EXPECT_EQ(w.portIndex("latency"), ports::kLatency);
    EXPECT_EQ(w.portIndex("freeWheeling"), ports::kFreeWheeling);
    EXPECT_EQ(w.portIndex("enabled"), ports::kEnabled);
    EXPECT_EQ(lilv_plugin_get_num_ports(w.plugin), ports::kNumPorts);
}

// A session file with a few damaged characters in the state string. Each must
// be refused without touching the settings; before the checks the first four
// ended the host (std::bad_alloc out of the restore call).
TEST(Lv2Host, DamagedStateStringsAreRefusedAndTheSettingsKept)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    Host h(w, kRate, {});
    ASSERT_TRUE(h.ok());
    Stereo audio(kBlock);
    audio.connect(h, w);
    h.activate();
    h.set("b1_on", 1.0f);
    h.set("b1_gain", 7.5f);
    h.set("phaseMode", 1.0f);
    h.run(kBlock);
    const auto kept = h.save();
    ASSERT_TRUE(kept.has_value());
    const std::string& good = *kept;
    ASSERT_NE(good.find('.'), std::string::npos);
    const std::string payload = good.substr(good.find('.') + 1);

    // The checks accept what the plug-in writes, and a restore does change
    // the settings, so "kept" below is not a restore that never acts.
    h.set("b1_gain", -3.0f);
    h.run(kBlock);
    ASSERT_NE(h.save(), kept);
    ASSERT_EQ(h.restore(good), LV2_STATE_SUCCESS);
    h.run(kBlock);
    ASSERT_EQ(h.save(), kept);
    EXPECT_EQ(h.restore(good, false), LV2_STATE_SUCCESS) << "a host that stores no NUL";

    const std::string count = good.substr(0, good.find('.'));
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        { "negative count", "-1.AAAA" },
        { "count 2^31", "2147483648." },
        { "count 2^32-1", "4294967295." },
        { "count 10^12", "1000000000000." },
        { "negative count before a real payload", "-1." + payload },
        { "count 2^31 before a real payload", "2147483648." + payload },
        { "count longer than the data", "100.AAAA" },
        { "count one more than the data", std::to_string(std::stoul(count) + 1) + "." + payload },
        { "count one less than the data", std::to_string(std::stoul(count) - 1) + "." + payload },
        { "data cut short", count + "." + payload.substr(0, payload.size() / 2) },
        { "garbage", "garbage" },
        { "no count", "." + payload },
        { "no separator", count },
        { "sign", "+" + good },
        { "blank in the count", " " + good },
        { "character outside the alphabet", count + "." + payload.substr(0, 10) + "=" + payload.substr(11) },
        { "empty", "" },
        { "only a NUL", std::string(1, '\0') },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NE(h.restore(c.text), LV2_STATE_SUCCESS);
        h.run(kBlock);
        EXPECT_EQ(h.save(), kept) << "the settings changed";
        EXPECT_LT(audio.peakOut(), 1.0e3f);
    }
}

// A session whose state carries a hundred thousand entries this version does
// not know (a newer version's parameters, damage): the known one loads, and
// the next save is the size of a clean state, not a copy of the damage.
TEST(Lv2Host, UnknownStateEntriesAreDroppedAndSavesKeepTheirSize)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    Host h(w, kRate, {});
    ASSERT_TRUE(h.ok());
    Stereo audio(kBlock);
    audio.connect(h, w);
    h.activate();
    h.run(kBlock);
    const auto clean = h.save();
    ASSERT_TRUE(clean.has_value());

    std::string xml = "<PARAMETERS version=\"3\"><PARAM id=\"b2_gain\" value=\"4\"/>";
    for (int i = 0; i < 100000; ++i)
        xml += "<PARAM id=\"future" + std::to_string(i) + "\" value=\"1\"/>";
    xml += "</PARAMETERS>";
    // The processor's block: magic, length, the text and its NUL.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt((int) xml.size());
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    out.flush();
    const auto text = block.toBase64Encoding().toStdString();
    ASSERT_GT(text.size(), clean->size() * 50);
    ASSERT_EQ(h.restore(text), LV2_STATE_SUCCESS);
    h.run(kBlock);
    const auto after = h.save();
    ASSERT_TRUE(after.has_value());
    EXPECT_LE(after->size(), clean->size() + 64) << "saved " << after->size() << " bytes, clean " << clean->size();
    EXPECT_NE(*after, *clean) << "b2_gain loaded";
}

// A host that leaves a port unconnected (or connects it to NULL). Inputs read
// as silence, the event output is written somewhere harmless; the connected
// channels carry on.
TEST(Lv2Host, NullPortsReadAsSilenceAndNeverCrash)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    const struct
    {
        const char* what;
        std::vector<const char*> nulls;
    } cases[] = {
        { "left input", { "audio_in_1" } },
        { "right input", { "audio_in_2" } },
        { "both inputs", { "audio_in_1", "audio_in_2" } },
        { "both outputs", { "audio_out_1", "audio_out_2" } },
        { "event input", { "in" } },
        { "event output", { "out" } },
        { "every port",
          { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency", "freeWheeling",
            "enabled" } },
    };
    std::mt19937 rng(7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Host h(w, kRate, {});
        ASSERT_TRUE(h.ok());
        Stereo audio(kBlock);
        audio.connect(h, w);
        auto isNull = [&](const char* symbol)
        {
            return std::find_if(c.nulls.begin(), c.nulls.end(),
                                [&](const char* s) { return std::strcmp(s, symbol) == 0; })
                   != c.nulls.end();
        };
        for (const char* symbol : c.nulls)
            h.connect(w.portIndex(symbol), nullptr);
        h.activate();
        for (int block = 0; block < 40; ++block)
        {
            audio.noise(rng, 0.25f);
            if (block == 1)
                h.set("b1_on", 1.0f); // something for the event output to report
            h.run(kBlock);
            if (isNull("audio_out_1"))
                continue;
            // The default settings pass the input through (Zero Latency, no
            // band on until block 1 and then a flat one): an unconnected input
            // is a silent channel.
            for (int ch = 0; ch < 2; ++ch)
            {
                const bool silent = isNull(ch == 0 ? "audio_in_1" : "audio_in_2");
                float peak = 0.0f;
                for (float s : audio.out[ch])
                    peak = std::max(peak, std::isfinite(s) ? std::abs(s) : INFINITY);
                if (silent)
                    EXPECT_EQ(peak, 0.0f) << "channel " << ch << " block " << block;
                else
                    EXPECT_GT(peak, 0.05f) << "channel " << ch << " block " << block;
                EXPECT_LT(peak, 1.0f);
            }
        }
    }
}

// The maximum block length the host announces sizes the processor's buffers.
// Below one it is refused; absurdly large it is clamped and the instance
// still runs blocks of any size up to what the host announced.
TEST(Lv2Host, MaximumBlockLengthIsCheckedBeforeTheWrapperSizesBuffers)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    using T = BlockOption::Type;
    const struct
    {
        const char* what;
        BlockOption option;
        bool instantiates;
        uint32_t runFrames;
    } cases[] = {
        { "-1 as Int", { T::Int, -1 }, false, 0 },
        { "0 as Int", { T::Int, 0 }, false, 0 },
        { "-2^40 as Long", { T::Long, -(int64_t(1) << 40) }, false, 0 },
        { "no option", { T::None, 0 }, false, 0 },
        { "2^40 as Long", { T::Long, int64_t(1) << 40 }, true, 4096 },
        { "2^31-1 as Int", { T::Int, 2147483647 }, true, 4096 },
        { "1e9 as Float", { T::Float, 1000000000 }, true, 4096 },
        { "1 as Int", { T::Int, 1 }, true, 1 },
        { "4096 as Long", { T::Long, 4096 }, true, 4096 },
    };
    std::mt19937 rng(11);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Host h(w, kRate, c.option);
        ASSERT_EQ(h.ok(), c.instantiates);
        if (!h.ok())
            continue;
        Stereo audio(c.runFrames);
        audio.connect(h, w);
        h.activate();
        for (int block = 0; block < 8; ++block)
        {
            audio.noise(rng, 0.25f);
            h.run(c.runFrames);
            EXPECT_GT(audio.peakOut(), 0.0f);
            EXPECT_LT(audio.peakOut(), 1.0f);
        }
    }
}

// Deactivate then activate (Qtractor's activate switch, some hosts' transport
// relocation) must start clean: silence in gives silence out from the first
// block, in every phase mode, with nothing of the audio from before.
TEST(Lv2Host, ActivateAfterDeactivateStartsCleanInEveryPhaseMode)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    std::mt19937 rng(3);
    for (int mode = 0; mode <= 3; ++mode)
    {
        SCOPED_TRACE("phase mode " + std::to_string(mode));
        Host h(w, kRate, {});
        ASSERT_TRUE(h.ok());
        Stereo audio(kBlock);
        audio.connect(h, w);
        h.activate();
        // A narrow loud bell that rings on long after its input (Q 40).
        h.set("phaseMode", (float) mode);
        h.set("b1_on", 1.0f);
        h.set("b1_type", 0.0f);
        h.set("b1_freq", 1000.0f);
        h.set("b1_q", 40.0f);
        h.set("b1_gain", 18.0f);
        // Two seconds of noise: the filters, the dry line and the phase
        // engines all hold audio when the host stops.
        float before = 0.0f;
        for (uint32_t done = 0; done < 2 * (uint32_t) kRate; done += kBlock)
        {
            audio.noise(rng, 0.25f);
            h.run(kBlock);
            before = std::max(before, audio.peakOut());
        }
        ASSERT_GT(before, 0.05f) << "the plug-in played the noise";
        h.deactivate();
        h.activate();
        audio.silence();
        float after = 0.0f;
        int64_t firstHeard = -1;
        for (uint32_t done = 0; done < 2 * (uint32_t) kRate; done += kBlock)
        {
            h.run(kBlock);
            after = std::max(after, audio.peakOut());
            if (after > 0.0f && firstHeard < 0)
                firstHeard = done;
        }
        EXPECT_EQ(after, 0.0f) << "old audio from " << firstHeard << " samples after activate on";
    }
}
// The enabled port drives `bypass` on its changes only: a bypass set any
// other way (the editor's button, a patch:Set, a restored session) holds
// while the port stays enabled, and the port's own change still bypasses.
TEST(Lv2Host, BypassSetOtherwiseHoldsWhileTheEnabledPortStaysOn)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    Host h(w, kRate, {});
    ASSERT_TRUE(h.ok());
    Stereo audio(kBlock);
    audio.connect(h, w);
    h.activate();
    h.set("b1_on", 1.0f);
    h.set("b1_freq", 1000.0f);
    h.set("b1_gain", 12.0f);
    h.set("bypass", 1.0f);
    std::mt19937 rng(9);
    auto playsTheInput = [&]
    {
        double worst = 0.0;
        for (uint32_t done = 0; done < (uint32_t) kRate; done += kBlock)
        {
            audio.noise(rng, 0.25f);
            h.run(kBlock);
            if (done >= (uint32_t) (0.1 * kRate)) // past the 25 ms crossfade
                for (int c = 0; c < 2; ++c)
                    for (uint32_t i = 0; i < kBlock; ++i)
                        worst = std::max(worst, (double) std::fabs(audio.out[c][i] - audio.in[c][i]));
        }
        return worst < 1e-6;
    };
    EXPECT_TRUE(playsTheInput()) << "bypass by patch:Set, enabled port on";
    h.set("bypass", 0.0f);
    EXPECT_FALSE(playsTheInput()) << "bypass off again: equalised";
    h.enabled = 0.0f;
    EXPECT_TRUE(playsTheInput()) << "the host's enabled port off";
    h.enabled = 1.0f;
    EXPECT_FALSE(playsTheInput()) << "the host's enabled port on again";
}

// The entry layer's run, with its stand-ins in use, adds no allocation to the
// audio thread (the guard counts every malloc of this thread, the plug-in's
// included).
TEST(Lv2Host, RunAllocatesNothingWithOrWithoutStandIns)
{
    if (!testsupport::AllocationGuard::available())
        GTEST_SKIP() << "no allocation guard in sanitizer builds";
    World w;
    ASSERT_NE(w.plugin, nullptr);
    const struct
    {
        const char* what;
        std::vector<const char*> nulls;
    } cases[] = { { "all connected", {} }, { "left input and event output NULL", { "audio_in_1", "out" } } };
    std::mt19937 rng(5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Host h(w, kRate, {});
        ASSERT_TRUE(h.ok());
        Stereo audio(kBlock);
        audio.connect(h, w);
        for (const char* symbol : c.nulls)
            h.connect(w.portIndex(symbol), nullptr);
        h.activate();
        h.set("b1_on", 1.0f);
        h.set("b1_gain", 6.0f);
        for (int block = 0; block < 50; ++block)
        {
            audio.noise(rng, 0.25f);
            h.run(kBlock);
        }
        h.deactivate();
        h.activate(); // the reset it asks for runs inside the next blocks
        size_t allocations = 0;
        for (int block = 0; block < 200; ++block)
        {
            audio.noise(rng, 0.25f);
            const testsupport::AllocationGuard guard;
            h.run(kBlock);
            allocations += guard.count();
        }
        EXPECT_EQ(allocations, 0u);
        if (c.nulls.empty())
        {
            // The guard does see the plug-in's own allocations: a block over
            // the announced maximum makes the wrapper grow its buffer.
            Stereo longer(2 * kBlock);
            longer.connect(h, w);
            const testsupport::AllocationGuard guard;
            h.run(2 * kBlock);
            EXPECT_GT(guard.count(), 0u) << "the guard counts nothing inside the plug-in";
        }
    }
}
} // namespace
#endif
