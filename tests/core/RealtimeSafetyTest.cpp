// The audio thread never allocates: every processBlock path, measured.
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/AllocationGuard.h"
#include "support/ProcessorFixture.h"

using testsupport::AllocationGuard;
using testsupport::setReal;

namespace
{
void* volatile escape = nullptr; // keeps the compiler from eliding the allocations below
}

TEST(AllocationGuard, SeesAllocations)
{
    size_t seen = 0;
    {
        AllocationGuard guard;
        auto* p = new int[16];
        escape = p;
        void* m = std::malloc(100);
        escape = m;
        juce::String grown;
        for (int i = 0; i < 100; ++i)
            grown << "x";
        escape = (void*) grown.toRawUTF8();
        seen = guard.count();
        delete[] p;
        std::free(m);
    }
    EXPECT_GE(seen, 3u);
}

TEST(RealtimeSafety, ProcessBlockNeverAllocates)
{
    struct Setting
    {
        const char* name;
        int channels;
        int hostBlock;
        std::vector<std::pair<const char*, float>> params;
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
        { "bypass and every master control", 2, 512,
          { { "bypass", 1 }, { "pultec", 1 }, { "plLowBoost", 5 }, { "tilt", 3 }, { "airLevel", 50 }, { "autoGain", 1 },
            { "output", -6 }, { "satMix", 50 }, { "kb1_on", 1 }, { "kb1_gain", 6 } }, false },
    };
    for (const auto& s : settings)
    {
        DorviEQAudioProcessor p;
        for (auto [id, v] : s.params)
            setReal(p, id, v);
        testsupport::prepare(p, 48000, 512, s.channels);
        if (s.restoreState)
            ASSERT_TRUE(p.applyStateXml(juce::XmlElement("PARAMETERS")));
        juce::AudioBuffer<float> buffer(s.channels, std::max(1, s.hostBlock));
        buffer.setSize(s.channels, s.hostBlock, false, false, true);
        juce::MidiBuffer midi;
        size_t allocations = 0;
        for (int block = 0; block < 20; ++block)
        {
            for (int c = 0; c < s.channels; ++c)
                for (int i = 0; i < s.hostBlock; ++i)
                    buffer.setSample(c, i, 0.25f * std::sin(0.05f * (float) (block * s.hostBlock + i)));
            AllocationGuard guard;
            p.processBlock(buffer, midi);
            allocations += guard.count();
        }
        EXPECT_EQ(allocations, 0u) << s.name;
    }
}
