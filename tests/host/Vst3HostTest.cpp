// The built VST3 binary driven by a host of our own (Vst3TestHost): what it
// shows the host, the states a damaged session hands it, and blocks longer
// than the host promised. Run under the AddressSanitizer build too: a read or
// write outside the host's data fails there even where the release build
// happens to survive it.
#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <string>

#include "Vst3TestHost.h"
#include "support/AllocationGuard.h"

using namespace Steinberg;
using vst3host::Bytes;

namespace
{
std::string title(const Vst::ParameterInfo& info)
{
    std::string text;
    for (auto c : info.title)
    {
        if (c == 0)
            break;
        text += (char) c;
    }
    return text;
}

std::vector<float> noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    return v;
}
} // namespace

TEST(Vst3Host, BypassIsTheProcessorsOwnAndTheOrderIsUnchanged)
{
    vst3host::Plugin plugin(512);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    // The processor's 527 parameters in their own order, then only the
    // program list's parameter (the factory presets): the wrapper keeps a
    // bypass it is handed where it is, and Ardour records controls (and their
    // automation) by index.
    ASSERT_EQ(plugin.parameterCount(), 528);
    EXPECT_NE(plugin.parameterInfo(527).flags & Vst::ParameterInfo::kIsProgramChange, 0);
    int bypassFlags = 0;
    for (int32 i = 0; i < plugin.parameterCount(); ++i)
    {
        const auto info = plugin.parameterInfo(i);
        if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
        {
            ++bypassFlags;
            EXPECT_EQ(i, 0);
            EXPECT_EQ(title(info), "Bypass");
            EXPECT_EQ(info.stepCount, 1);
            EXPECT_NE(info.flags & Vst::ParameterInfo::kCanAutomate, 0);
        }
        // The wrapper's own bypass ('byps') would mean ours was not taken.
        EXPECT_NE(info.id, 0x62797073u) << i;
    }
    EXPECT_EQ(bypassFlags, 1);
    const std::pair<int, const char*> anchors[] = { { 1, "Phase Mode" },     { 16, "B1 Freq" },
                                                    { 302, "Air" },          { 306, "B1 Texture" },
                                                    { 521, "KB24 Channel" }, { 526, "Pultec Unity Gain" } };
    for (auto [index, name] : anchors)
        EXPECT_EQ(title(plugin.parameterInfo(index)), name) << index;
}

// Every trailer a damaged session can carry: refused whole (the plug-in keeps
// what it had) wherever the wrapper would read outside the block, taken where
// the processor's own block is intact and the trailer is sound.
TEST(Vst3Host, DamagedStateTrailersAreRefusedAndSoundOnesLoad)
{
    // The settings a refused state must leave in place, and the different ones
    // an accepted state installs.
    Bytes defaults;
    {
        vst3host::Plugin fresh(512);
        ASSERT_TRUE(fresh.ok()) << fresh.error();
        defaults = fresh.state();
    }
    vst3host::StateParts clean;
    ASSERT_TRUE(vst3host::splitState(defaults, clean)) << "this build writes JUCE's trailer";
    EXPECT_TRUE(clean.privateData.empty()) << "the processor owns the bypass, so the wrapper keeps nothing of its own";
    const Bytes& block = clean.processorBlock;

    // An earlier build's private data (the wrapper's own bypass state).
    juce::MemoryOutputStream old;
    juce::ValueTree legacy("JUCEPrivateData");
    legacy.setProperty("Bypass", true, nullptr);
    legacy.writeToStream(old);
    const Bytes privateData((const uint8_t*) old.getData(), (const uint8_t*) old.getData() + old.getDataSize());
    const auto sound = vst3host::joinState(block, privateData, privateData.size());

    auto cut = [](Bytes b, size_t drop)
    {
        b.resize(b.size() - drop);
        return b;
    };
    Bytes leadAtEnd = block;
    leadAtEnd.insert(leadAtEnd.end(), 16, 0);
    leadAtEnd.push_back(0xF0);

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool loads;
    };
    const Case cases[] = {
        { "this build's own state", defaults, true },
        { "an earlier build's trailer", sound, true },
        { "size field zero, private data behind it", vst3host::joinState(block, privateData, 0), true },
        { "size field larger than the data", vst3host::joinState(block, privateData, sound.size() + 1000), false },
        { "size field one word too large",
          vst3host::joinState(block, privateData, privateData.size() + block.size() + 8), false },
        { "huge size field", vst3host::joinState(block, privateData, uint64_t(1) << 62), false },
        { "negative size field", vst3host::joinState(block, privateData, ~uint64_t(0)), false },
        { "size field of INT64_MIN", vst3host::joinState(block, privateData, uint64_t(1) << 63), false },
        { "trailer cut inside its tag", cut(sound, 4), true },
        { "state cut inside the processor's block", Bytes(block.begin(), block.begin() + (long) block.size() / 2),
          false },
        { "a multi-byte UTF-8 lead as the last byte", leadAtEnd, false },
        { "empty state", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        vst3host::Plugin plugin(512);
        ASSERT_TRUE(plugin.ok()) << plugin.error();
        vst3host::ParameterChanges change;
        change.set(plugin.idOf("Output"), 0.3);
        change.set(plugin.idOf("B1 On"), 1.0);
        ASSERT_EQ(plugin.send(change), kResultTrue);
        const auto before = plugin.state();
        ASSERT_NE(before, defaults) << "the instance must differ from the state offered";

        plugin.restore(c.bytes);
        const auto after = plugin.state();
        if (c.loads)
            EXPECT_EQ(after, defaults);
        else
            EXPECT_EQ(after, before);
    }
}

// A host that hands process() more samples than it promised in
// setupProcessing gets the same audio as one that kept its promise.
TEST(Vst3Host, BlocksLongerThanPromisedAreProcessedInPreparedPieces)
{
    constexpr int kPromised = 512;
    const int lengths[] = { 513, 1027, 4096, 16385 };
    for (const bool inPlace : { false, true })
        for (const int length : lengths)
        {
            SCOPED_TRACE(std::to_string(length) + (inPlace ? " in place" : ""));
            vst3host::Plugin host(kPromised), reference(kPromised);
            ASSERT_TRUE(host.ok() && reference.ok()) << host.error();
            for (auto* p : { &host, &reference })
            {
                vst3host::ParameterChanges change;
                change.set(p->idOf("B1 On"), 1.0);
                change.set(p->idOf("B1 Gain"), 0.8);
                change.set(p->idOf("B1 Freq"), 0.5);
                change.set(p->idOf("Output"), 0.6);
                ASSERT_EQ(p->send(change), kResultTrue);
            }
            const auto left = noise((size_t) length, 1), right = noise((size_t) length, 2);
            std::vector<float> outL(left), outR(right);
            if (!inPlace)
            {
                std::fill(outL.begin(), outL.end(), 0.0f);
                std::fill(outR.begin(), outR.end(), 0.0f);
            }
            // In place, the host's input channels are its output channels.
            const float* inL = inPlace ? outL.data() : left.data();
            const float* inR = inPlace ? outR.data() : right.data();
            ASSERT_EQ(host.process(inL, inR, outL.data(), outR.data(), length), kResultTrue);

            std::vector<float> refL((size_t) length), refR((size_t) length);
            for (int done = 0; done < length; done += kPromised)
            {
                const int n = std::min(kPromised, length - done);
                ASSERT_EQ(reference.process(left.data() + done, right.data() + done, refL.data() + done,
                                            refR.data() + done, n),
                          kResultTrue);
            }
            double energy = 0;
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ(outL[(size_t) i], refL[(size_t) i]) << i;
                ASSERT_EQ(outR[(size_t) i], refR[(size_t) i]) << i;
                energy += (double) refL[(size_t) i] * refL[(size_t) i];
            }
            EXPECT_GT(energy, 1.0) << "the plug-in produced audio";
        }
}

// The pieces are cut on the host's audio thread, so the cutting must not
// allocate (the allocation guard sees every allocation of this thread, the
// loaded binary's included). JUCE 7.0.5's wrapper itself allocates a few bytes
// in every process() call (README, notes for hosts), so the measure is: a cut
// block costs exactly what the same number of whole blocks cost.
TEST(Vst3Host, CuttingABlockAllocatesNothingOfItsOwn)
{
    if (!testsupport::AllocationGuard::available())
        GTEST_SKIP() << "sanitizer build: allocations are not counted";
    constexpr int kPromised = 512;
    constexpr int kPieces = 5;
    vst3host::Plugin plugin(kPromised);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    vst3host::ParameterChanges settings, bypassOn, bypassOff;
    settings.set(plugin.idOf("B1 On"), 1.0);
    settings.set(plugin.idOf("Phase Mode"), 2.0 / 3.0);
    bypassOn.set(plugin.idOf("Bypass"), 1.0);
    bypassOff.set(plugin.idOf("Bypass"), 0.0);
    ASSERT_EQ(plugin.send(settings), kResultTrue);
    plugin.reactivate();
    const int length = (kPieces - 1) * kPromised + 5;
    auto left = noise((size_t) length, 3), right = noise((size_t) length, 4);
    std::vector<float> outL((size_t) length), outR((size_t) length);
    struct Step
    {
        const char* name;
        int samples;
        vst3host::ParameterChanges* changes;
    };
    const Step steps[] = { { "whole", kPromised, nullptr },         { "cut", length, nullptr },
                           { "bypass on, cut", length, &bypassOn }, { "bypassed", kPromised, nullptr },
                           { "bypass off", kPromised, &bypassOff }, { "cut again", length, nullptr } };
    // Once through to let the host's own queues settle.
    for (const auto& s : steps)
        plugin.process(left.data(), right.data(), outL.data(), outR.data(), s.samples, s.changes);
    size_t perCall = 0;
    for (const auto& s : steps)
    {
        size_t count = 0;
        {
            testsupport::AllocationGuard guard;
            const auto result =
                plugin.process(left.data(), right.data(), outL.data(), outR.data(), s.samples, s.changes);
            count = guard.count();
            EXPECT_EQ(result, kResultTrue) << s.name;
        }
        if (s.samples == kPromised && s.changes == nullptr && perCall == 0)
            perCall = count;
        const size_t calls = s.samples > kPromised ? kPieces : 1;
        EXPECT_EQ(count, calls * perCall) << s.name << ": the wrapper's own " << perCall << " per call";
    }
    EXPECT_LE(perCall, 1u) << "the wrapper allocates more per call than it did";
}
