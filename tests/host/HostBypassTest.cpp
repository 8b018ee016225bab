// The host's bypass, through the built binaries: the VST3 bypass parameter
// (the one flagged kIsBypass, driven by our own VST3 host) and the LV2
// `enabled` port (through JUCE's LV2 hosting, which offers the port as the
// instance's bypass parameter). Either must give what our own `bypass` gives:
// the input delayed by the reported latency once the crossfade is over, in
// every phase mode, and on re-enable no audio from before the bypass.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Vst3TestHost.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// The bypass crossfade (25 ms) and one block for the parameter to arrive.
constexpr int kCrossfade = 1200 + kBlock;
// Latency the host is told at 48 kHz, by phase mode.
constexpr int kLatency[] = { 0, 320, 16895, 37119 };

class Driver
{
public:
    virtual ~Driver() = default;
    virtual void process(const float* l, const float* r, float* outL, float* outR, int n) = 0;
    virtual void setHostBypass(bool on) = 0;
    virtual int latency() = 0;
};

class Vst3Driver : public Driver
{
public:
    Vst3Driver() : plugin(kBlock, kRate) {}
    bool start(int mode)
    {
        if (!plugin.ok())
            return false;
        for (int32_t i = 0; i < plugin.parameterCount(); ++i)
            if ((plugin.parameterInfo(i).flags & Steinberg::Vst::ParameterInfo::kIsBypass) != 0)
                bypassId = plugin.parameterInfo(i).id;
        vst3host::ParameterChanges settings;
        settings.set(plugin.idOf("Phase Mode"), mode / 3.0);
        settings.set(plugin.idOf("B1 On"), 1.0);
        settings.set(plugin.idOf("B1 Freq"), 0.5);
        settings.set(plugin.idOf("B1 Gain"), 0.8);
        if (bypassId == Steinberg::Vst::kNoParamId || plugin.send(settings) != Steinberg::kResultTrue)
            return false;
        // A host re-activates after a latency change; the plug-in prepares for
        // the new mode (its kernel included) there.
        plugin.reactivate();
        return true;
    }
    void process(const float* l, const float* r, float* outL, float* outR, int n) override
    {
        ASSERT_EQ(plugin.process(l, r, outL, outR, n, pending.empty() ? nullptr : &pending), Steinberg::kResultTrue);
        pending.clear();
    }
    void setHostBypass(bool on) override { pending.set(bypassId, on ? 1.0 : 0.0); }
    int latency() override { return (int) plugin.latency(); }

private:
    vst3host::Plugin plugin;
    vst3host::ParameterChanges pending;
    Steinberg::Vst::ParamID bypassId = Steinberg::Vst::kNoParamId;
};

class Lv2Driver : public Driver
{
public:
    bool start(int mode)
    {
        juce::LV2PluginFormat format;
        const juce::File bundle(DORVIEQ_LV2_BUNDLE);
        format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false);
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, DORVIEQ_LV2_URI);
        for (const auto* t : types)
            if (t->fileOrIdentifier == DORVIEQ_LV2_URI)
            {
                juce::String error;
                instance = format.createInstanceFromDescription(*t, kRate, kBlock, error);
            }
        if (instance == nullptr || instance->getBypassParameter() == nullptr)
            return false;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::stereo());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        instance->setBusesLayout(layout);
        instance->setRateAndBufferSizeDetails(kRate, kBlock);
        instance->prepareToPlay(kRate, kBlock);
        const std::pair<const char*, float> settings[] = {
            { "Phase Mode", (float) mode / 3.0f }, { "B1 On", 1.0f }, { "B1 Freq", 0.5f }, { "B1 Gain", 0.8f }
        };
        for (auto [name, value] : settings)
            for (auto* p : instance->getParameters())
                if (p->getName(64) == name)
                    p->setValueNotifyingHost(value);
        // LV2 settings travel inside the processing call and the kernel of the
        // new mode is built in the background: run until the latency port
        // reports the mode's latency and the equaliser is heard.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<float> in(kBlock), out(kBlock);
        uint32_t seed = 99;
        while (std::chrono::steady_clock::now() < deadline)
        {
            juce::AudioBuffer<float> buffer(2, kBlock);
            buffer.clear();
            processBlock(buffer);
            if (instance->getLatencySamples() == kLatency[mode] && heard(seed))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "LV2: latency " << instance->getLatencySamples() << ", equaliser not heard after 60 s";
        return false;
    }
    void process(const float* l, const float* r, float* outL, float* outR, int n) override
    {
        juce::AudioBuffer<float> buffer(2, n);
        buffer.copyFrom(0, 0, l, n);
        buffer.copyFrom(1, 0, r, n);
        processBlock(buffer);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + n, outL);
        std::copy(buffer.getReadPointer(1), buffer.getReadPointer(1) + n, outR);
    }
    void setHostBypass(bool on) override { instance->getBypassParameter()->setValueNotifyingHost(on ? 1.0f : 0.0f); }
    int latency() override { return instance->getLatencySamples(); }

private:
    void processBlock(juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        instance->processBlock(buffer, midi);
    }
    // A full latency of noise and a block after it: does the output differ
    // from the input as delayed (the engine is ready and the band is on)?
    bool heard(uint32_t& seed)
    {
        const int latencyNow = instance->getLatencySamples();
        const int length = (latencyNow / kBlock + 5) * kBlock; // whole blocks
        std::vector<float> in((size_t) length);
        for (auto& x : in)
        {
            seed = seed * 1664525u + 1013904223u;
            x = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
        }
        double difference = 0;
        for (int done = 0; done < length; done += kBlock)
        {
            juce::AudioBuffer<float> buffer(2, kBlock);
            buffer.copyFrom(0, 0, in.data() + done, kBlock);
            buffer.copyFrom(1, 0, in.data() + done, kBlock);
            processBlock(buffer);
            if (done >= latencyNow + kBlock)
                for (int i = 0; i < kBlock; ++i)
                    difference = std::max(difference, (double) std::abs(buffer.getSample(0, i) - in[(size_t) (done + i - latencyNow)]));
        }
        return difference > 1e-3;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Noise, the host's bypass on, the input silent soon after, re-enable once
// every engine has had time to empty, then silence: whatever comes out after
// re-enable can only be audio from before the bypass.
void checkHostBypass(Driver& plugin, int mode)
{
    const int latency = plugin.latency();
    EXPECT_EQ(latency, kLatency[mode]) << "the latency the host compensates";
    auto blocks = [](int samples) { return (samples + kBlock - 1) / kBlock * kBlock; };
    const int bypassAt = blocks(std::max(2 * latency, 0) + 8192);
    const int silentFrom = bypassAt + 2048;
    const int enableAt = blocks(silentFrom + 2 * latency + 8192);
    const int end = enableAt + blocks(2 * latency + 8192);

    std::vector<float> inL((size_t) end, 0.0f), inR((size_t) end, 0.0f);
    uint32_t seed = 7;
    for (int i = 0; i < silentFrom; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        inL[(size_t) i] = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
        seed = seed * 1664525u + 1013904223u;
        inR[(size_t) i] = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    std::vector<float> outL((size_t) end), outR((size_t) end);
    for (int done = 0; done < end; done += kBlock)
    {
        if (done == bypassAt)
            plugin.setHostBypass(true);
        if (done == enableAt)
            plugin.setHostBypass(false);
        plugin.process(inL.data() + done, inR.data() + done, outL.data() + done, outR.data() + done, kBlock);
    }
    auto delayed = [&](const std::vector<float>& in, int t) { return t >= latency ? in[(size_t) (t - latency)] : 0.0f; };

    double processedDifference = 0;
    for (int t = latency + 4096; t < bypassAt; ++t)
        processedDifference = std::max(processedDifference, (double) std::abs(outL[(size_t) t] - delayed(inL, t)));
    EXPECT_GT(processedDifference, 1e-3) << "before the bypass the equaliser is heard";

    double bypassedError = 0;
    int worst = -1;
    for (int t = bypassAt + kCrossfade; t < enableAt; ++t)
        for (const auto* ch : { &inL, &inR })
        {
            const auto& out = ch == &inL ? outL : outR;
            const double e = std::abs(out[(size_t) t] - delayed(*ch, t));
            if (e > bypassedError)
            {
                bypassedError = e;
                worst = t;
            }
        }
    EXPECT_LE(bypassedError, 1e-6) << "bypassed: the input delayed by " << latency << " samples (worst at " << worst << ")";

    double oldAudio = 0;
    int oldAt = -1;
    for (int t = enableAt; t < end; ++t)
    {
        const double a = std::max(std::abs(outL[(size_t) t]), std::abs(outR[(size_t) t]));
        if (a > oldAudio)
        {
            oldAudio = a;
            oldAt = t;
        }
    }
    EXPECT_LE(oldAudio, 1e-6) << "re-enabled on silence: nothing from before the bypass (peak at " << oldAt - enableAt
                              << " samples after re-enable)";
}
} // namespace

class HostBypass : public ::testing::TestWithParam<int>
{
};

TEST_P(HostBypass, Vst3BypassParameterIsOursInEveryPhaseMode)
{
    Vst3Driver plugin;
    ASSERT_TRUE(plugin.start(GetParam()));
    checkHostBypass(plugin, GetParam());
}

TEST_P(HostBypass, Lv2EnabledPortIsOursInEveryPhaseMode)
{
    Lv2Driver plugin;
    ASSERT_TRUE(plugin.start(GetParam()));
    checkHostBypass(plugin, GetParam());
}

INSTANTIATE_TEST_SUITE_P(PhaseModes, HostBypass, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });
