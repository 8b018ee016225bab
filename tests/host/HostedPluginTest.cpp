// Loads the built bundles the way a host does, through JUCE's own hosting.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <random>
#include <juce_events/juce_events.h>

namespace juce
{
// The framework's Linux message pump step (used by its own modal loops).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Runs the same four tests against the VST3 and the LV2 bundle, checking names, state, unchanged
// audio at default settings and the gain of one band. Each test takes an index into formats(),
// makes the JUCE format object, has load find and create the plug-in, and, where audio or state is
// involved, calls prepareStereo before any block is processed. Parameters are then set through the
// host-side objects with normalised values from 0 to 1, and reach the LV2 build only with the next
// processed block. The format object is declared before the instances made from it, so it is
// destroyed after them.
struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    juce::String location; // the built bundle
};

std::vector<Format> formats()
{
    return { { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, DORVIEQ_VST3_BUNDLE },
             { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, DORVIEQ_LV2_BUNDLE } };
}

// Our plug-in and nothing else: the VST3 by its bundle's path, the LV2 by its
// URI after loading the build's own LV2 folder (the system's LV2 folders may
// hold other plug-ins, which JUCE's LV2 world also knows).
std::unique_ptr<juce::AudioPluginInstance> load(juce::AudioPluginFormat& format, const juce::String& location)
{
    juce::OwnedArray<juce::PluginDescription> types;
    juce::String identifier = location;
    const bool lv2 = dynamic_cast<juce::LV2PluginFormat*>(&format) != nullptr;
    if (lv2)
    {
        const juce::File bundle(location);
        // The list of files found is dropped: the search is run so that the format knows the
        // bundle when it is asked for the URI below. It takes the folder that holds the bundle,
        // not the bundle itself.
        format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false);
        identifier = DORVIEQ_LV2_URI;
    }
    format.findAllTypesForFile(types, identifier);
    // Points into types, which owns the descriptions, so types has to outlive the creation of the
    // instance.
    const juce::PluginDescription* ours = nullptr;
    for (const auto* t : types)
        if (t->name == "Quiren EQ" && (!lv2 || t->fileOrIdentifier == identifier))
            ours = t;
    // ADD_FAILURE records the failure and goes on; the ASSERT macros cannot be used in a function
    // that returns a value. Callers get null and must stop on it themselves.
    if (ours == nullptr)
    {
        ADD_FAILURE() << format.getName() << ": no Quiren EQ at " << identifier << " (bundle " << location
                      << "; built?), " << types.size() << " other plug-in(s) there";
        return {};
    }
    juce::String error;
    auto instance = format.createInstanceFromDescription(*ours, 48000.0, 512, error);
    if (instance == nullptr)
        ADD_FAILURE() << format.getName() << ": " << identifier << " did not instantiate: " << error;
    return instance;
}

// Sets a stereo layout in and out before prepareToPlay, because the bus layout must be settled
// when the processor allocates for playback. Blocks processed later must not be longer than the
// block size given here.
void prepareStereo(juce::AudioPluginInstance& p, double rate, int block)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    p.setBusesLayout(layout);
    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);
}

// LV2 parameter changes travel as messages inside the processing call, in
// both directions, so a host exchanges them by running a block.
void runOneBlock(juce::AudioPluginInstance& p)
{
    // 256 silent stereo samples, the block size the state test prepares with.
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
}

// Returns the first parameter with this name, or null. "Bypass" occurs twice in the list, so a
// search for it finds the earlier one.
juce::AudioProcessorParameter* byName(juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(64) == name)
            return param;
    return nullptr;
}
} // namespace

class HostedPlugin : public ::testing::TestWithParam<size_t>
{
};

TEST_P(HostedPlugin, LoadsWithItsNameAndAllParameters)
{
    const auto f = formats()[GetParam()];
    auto format = f.make();
    auto plugin = load(*format, f.location);
    ASSERT_NE(plugin, nullptr) << f.name << " bundle " << f.location;
    EXPECT_EQ(plugin->getName(), "Quiren EQ");
    // The 527 parameters. The VST3 wrapper takes our `bypass` as the host's
    // bypass where it is and adds the program list's "Program" parameter last;
    // JUCE's LV2 hosting adds the `enabled` port as a parameter of its own
    // (named "Bypass" like ours).
    const bool vst3 = juce::String(f.name) == "VST3";
    const auto& params = plugin->getParameters();
    ASSERT_EQ(params.size(), 528);
    if (vst3)
        EXPECT_EQ(params.getLast()->getName(64), "Program");
    juce::StringArray names;
    for (auto* p : params)
        names.add(p->getName(64));
    juce::StringArray distinct(names);
    distinct.removeDuplicates(false);
    EXPECT_EQ(distinct.size(), vst3 ? 528 : 527);
    for (auto* name : { "Bypass", "Phase Mode", "B1 Freq", "Air", "B1 Texture", "KB24 Channel", "Pultec Unity Gain" })
        EXPECT_TRUE(names.contains(name)) << f.name << " " << name;
    if (vst3) // LV2 hosts list parameters by URI and show no texts of ours
    {
        const std::pair<int, const char*> order[] = {
            { 0, "Bypass" },       { 1, "Phase Mode" },     { 16, "B1 Freq" },           { 302, "Air" },
            { 306, "B1 Texture" }, { 521, "KB24 Channel" }, { 526, "Pultec Unity Gain" }
        };
        for (auto [index, name] : order)
            EXPECT_EQ(names[index], name) << index;
        EXPECT_EQ(plugin->getPluginDescription().version, "1.4.0");
        auto* freq = params[16];
        EXPECT_EQ(freq->getText(freq->getDefaultValue(), 32), "25.000 Hz");
        EXPECT_EQ(freq->getText(1.0f, 32), "30000 Hz");
    }
}

TEST_P(HostedPlugin, StateRoundTripsBetweenTwoInstances)
{
    const auto f = formats()[GetParam()];
    auto format = f.make();
    auto a = load(*format, f.location);
    auto b = load(*format, f.location);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    prepareStereo(*a, 48000, 256);
    prepareStereo(*b, 48000, 256);

    const std::pair<const char*, float> changes[] = {
        { "B3 Gain", 0.8f }, { "B3 On", 1.0f }, { "Phase Mode", 1.0f }, { "Output", 0.25f }, { "KB7 Freq", 0.3f }
    };
    for (auto [name, value] : changes)
    {
        auto* p = byName(*a, name);
        ASSERT_NE(p, nullptr) << name;
        p->setValueNotifyingHost(value);
    }
    // Carries the new values into the LV2 plug-in; without it the state could be taken before they
    // arrive.
    runOneBlock(*a);
    juce::MemoryBlock state;
    a->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);
    b->setStateInformation(state.getData(), (int) state.getSize());
    // Lets the second instance send its restored values back, so that the host-side parameters
    // read below show them.
    runOneBlock(*b);
    for (auto [name, value] : changes)
        EXPECT_NEAR(byName(*b, name)->getValue(), value, 1e-4f) << f.name << " " << name;
}

// The factory presets as the host sees them: named programs (LV2 presets,
// the VST3 program list), and choosing one installs it.
TEST_P(HostedPlugin, FactoryPresetsAreNamedProgramsThatLoad)
{
    const auto f = formats()[GetParam()];
    auto format = f.make();
    auto plugin = load(*format, f.location);
    ASSERT_NE(plugin, nullptr);
    prepareStereo(*plugin, 48000, 256);
    ASSERT_EQ(plugin->getNumPrograms(), 16) << f.name;
    juce::StringArray names;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
    {
        EXPECT_TRUE(plugin->getProgramName(i).trim().isNotEmpty()) << f.name << " program " << i;
        names.add(plugin->getProgramName(i));
    }
    for (const char* name : { "Default", "Vocal Presence", "Telephone", "Cut/Boost Master" })
        EXPECT_TRUE(names.contains(name)) << f.name << " " << name << " in " << names.joinIntoString(", ");
    const int telephone = names.indexOf("Telephone");
    ASSERT_GE(telephone, 0);
    // JUCE 7's in-process VST3 host does not bring the values a program
    // change sets back into its own parameter cache, so only the LV2 host
    // can show the load from outside (the processor's own test covers both
    // paths: tests/core/PresetsTest.cpp).
    if (juce::String(f.name) == "VST3")
        return;
    plugin->setCurrentProgram(telephone);
    // Telephone: b1 a low cut at 400 Hz. The host hears of the new values
    // through blocks (LV2) or the controller's restart on the message thread
    // (VST3): waited for, with a generous limit.
    auto* on = byName(*plugin, "B1 On");
    auto* freq = byName(*plugin, "B1 Freq");
    ASSERT_NE(on, nullptr);
    ASSERT_NE(freq, nullptr);
    for (int i = 0; i < 500 && on->getValue() < 0.5f; ++i)
    {
        runOneBlock(*plugin);
        for (int k = 0; k < 20 && juce::dispatchNextMessageOnSystemQueue(true); ++k)
        {
        }
        juce::Thread::sleep(2);
    }
    EXPECT_GT(on->getValue(), 0.5f) << f.name;
    // VST3 hosts see the normalised value of the log mapping, LV2 hosts the
    // real value over the linear range the description gives.
    const double expected =
        juce::String(f.name) == "VST3" ? std::log(400.0 / 10.0) / std::log(3000.0) : (400.0 - 10.0) / (30000.0 - 10.0);
    EXPECT_NEAR(freq->getValue(), expected, 1e-3) << f.name;
    EXPECT_EQ(plugin->getCurrentProgram(), telephone) << f.name;
    plugin->releaseResources();
}

TEST_P(HostedPlugin, DefaultSettingsLeaveAudioUnchanged)
{
    const auto f = formats()[GetParam()];
    auto format = f.make();
    auto plugin = load(*format, f.location);
    ASSERT_NE(plugin, nullptr);
    prepareStereo(*plugin, 48000, 256);
    EXPECT_EQ(plugin->getLatencySamples(), 0);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> buffer(2, 256);
        // The phase runs on across blocks, and the right channel has twice the left's frequency,
        // so swapped or merged channels would fail the comparison too.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(c, i, 0.5f * std::sin(0.01f * (float) (block * 256 + i) * (float) (c + 1)));
        // processBlock overwrites its buffer, so the input is copied first.
        const juce::AudioBuffer<float> input(buffer);
        plugin->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR(buffer.getSample(c, i), input.getSample(c, i), 1e-6f) << f.name << " block " << block;
    }
    plugin->releaseResources();
}

TEST_P(HostedPlugin, ABellBandEqualisesInZeroLatency)
{
    const auto f = formats()[GetParam()];
    auto format = f.make();
    auto plugin = load(*format, f.location);
    ASSERT_NE(plugin, nullptr);
    prepareStereo(*plugin, 48000, 256);
    byName(*plugin, "B17 On")->setValueNotifyingHost(1.0f);
    // Gain runs linearly from -30 to 30 dB, so 0.7 means 0.7 * 60 - 30 = 12 dB, the value expected
    // at the end. The band's frequency and type stay at their defaults.
    byName(*plugin, "B17 Gain")->setValueNotifyingHost(0.7f);
    juce::MidiBuffer midi;
    double in = 0, out = 0;
    for (int block = 0; block < 100; ++block) // ~0.5 s: the 30 ms fade-in is long over
    {
        juce::AudioBuffer<float> buffer(2, 256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(c, i,
                                 0.1f * std::sin(2.0f * 3.14159265f * 1000.0f * (float) (block * 256 + i) / 48000.0f));
        const juce::AudioBuffer<float> input(buffer);
        plugin->processBlock(buffer, midi);
        // Measures the left channel from block 50 on, sample 12800 or about 267 ms, when the
        // fade-in and the filter's own settling no longer count.
        if (block >= 50)
            for (int i = 0; i < 256; ++i)
            {
                in += input.getSample(0, i) * input.getSample(0, i);
                out += buffer.getSample(0, i) * buffer.getSample(0, i);
            }
    }
    // The sums are energies, hence 10 and not 20 times the logarithm: 12 dB is a ratio of about
    // 15.8.
    EXPECT_NEAR(10.0 * std::log10(out / in), 12.0, 0.2) << f.name;
    plugin->releaseResources();
}

// A value as a host's generic editor sets it: VST3 through the plug-in's own
// text parsing, LV2 (which shows real values, choices as their index) as the
// number the property holds.
void setFromText(juce::AudioPluginInstance& p, bool lv2, const juce::String& name, const juce::String& text,
                 int choiceIndex = -1)
{
    auto* param = byName(p, name);
    ASSERT_NE(param, nullptr) << name;
    param->setValueNotifyingHost(param->getValueForText(lv2 && choiceIndex >= 0 ? juce::String(choiceIndex) : text));
}

// A dynamic band switched from a bell to a steep high cut while its offset
// fades burst to +91 dBFS in Linear Phase and Quiren, in the built binaries as
// in the tool. Noise at -12 dBFS peak, the switch once the band plays, in
// every mode.
TEST_P(HostedPlugin, ADynamicBandSwitchedToACutDoesNotBurstInAnyMode)
{
    const auto f = formats()[GetParam()];
    const bool lv2 = juce::String(f.name) == "LV2";
    auto format = f.make();
    const char* modes[] = { "Zero Latency", "Natural Phase", "Linear Phase", "Quiren (Cut/Boost LP)" };
    for (int mode = 0; mode < 4; ++mode)
    {
        auto plugin = load(*format, f.location);
        ASSERT_NE(plugin, nullptr);
        prepareStereo(*plugin, 48000, 512);
        setFromText(*plugin, lv2, "Phase Mode", modes[mode], mode);
        setFromText(*plugin, lv2, "B1 On", "1");
        setFromText(*plugin, lv2, "B1 Slope", "96 dB/oct", 8);
        setFromText(*plugin, lv2, "B1 Freq", "1000");
        setFromText(*plugin, lv2, "B1 Dyn On", "1");
        setFromText(*plugin, lv2, "B1 Dyn Range", "12");
        setFromText(*plugin, lv2, "B1 Dyn Threshold", "-60");
        setFromText(*plugin, lv2, "B1 Type", "Bell", 0);
        juce::Random random(17);
        juce::MidiBuffer midi;
        auto play = [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
            const float in = buffer.getRMSLevel(0, 0, 512);
            plugin->processBlock(buffer, midi);
            return std::pair { juce::jmax(buffer.getMagnitude(0, 0, 512), buffer.getMagnitude(1, 0, 512)),
                               buffer.getRMSLevel(0, 0, 512) / in };
        };
        // Until the mode's engine plays the lifted band (a kernel is built in
        // the background, in wall-clock time), paced like a slow host.
        int lifted = 0;
        for (int block = 0; block < 20000 && lifted < 20; ++block)
        {
            lifted = play().second > 1.15f ? lifted + 1 : 0;
            juce::Thread::sleep(1);
        }
        ASSERT_EQ(lifted, 20) << f.name << " " << modes[mode] << ": the dynamic band never played";
        setFromText(*plugin, lv2, "B1 Type", "High Cut", 4);
        float after = 0.0f;
        for (int block = 0; block < 188; ++block)
            after = juce::jmax(after, play().first);
        // +12 dB of dynamic range at most, and a kernel's peaks.
        EXPECT_LT(after, 0.25f * 4.0f * 2.0f) << f.name << " " << modes[mode];
        plugin->releaseResources();
    }
}

// Random switching of two bands' types, slopes, gains and dynamics every
// 50 ms, in every phase mode, through the built binary: the output stays under
// the input's peak lifted by what the bands could lift (plus 12 dB for a
// kernel's peaks), over the settings heard within the mode's latency.
TEST_P(HostedPlugin, RandomSwitchingStaysBoundedInEveryMode)
{
    const auto f = formats()[GetParam()];
    auto format = f.make();
    for (int mode = 0; mode < 4; ++mode)
    {
        auto plugin = load(*format, f.location);
        ASSERT_NE(plugin, nullptr);
        prepareStereo(*plugin, 48000, 512);
        // Choices and toggles by their normalised position (index / (count - 1)
        // in both formats), numbers as text (each format's own parsing).
        auto norm = [&](const juce::String& name, float v)
        {
            auto* param = byName(*plugin, name);
            ASSERT_NE(param, nullptr) << name;
            param->setValueNotifyingHost(v);
        };
        auto text = [&](const juce::String& name, float v)
        {
            auto* param = byName(*plugin, name);
            ASSERT_NE(param, nullptr) << name;
            param->setValueNotifyingHost(param->getValueForText(juce::String(v)));
        };
        norm("Phase Mode", (float) mode / 3.0f);
        std::mt19937 rng((unsigned) (31 + mode));
        auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        float lift[2] = { 0.0f, 0.0f };
        std::deque<std::pair<int, float>> heard; // (block, bound) of the settings heard lately
        const int window = (plugin->getLatencySamples() + 48000 / 5) / 512 + 8;
        juce::Random noise(5);
        juce::MidiBuffer midi;
        for (int block = 0; block < 190; ++block)
        {
            if (block % 5 == 0)
            {
                const int b = (int) (rng() % 2), n = b == 0 ? 1 : 5;
                const auto band = "B" + juce::String(n) + " ";
                const bool on = uni(0, 1) < 0.85f, dyn = uni(0, 1) < 0.6f;
                const float gain = uni(-9, 9), range = uni(-9, 9);
                norm(band + "On", on ? 1.0f : 0.0f);
                norm(band + "Type", (float) (rng() % 21) / 20.0f);
                norm(band + "Slope", (float) (rng() % 10) / 9.0f);
                text(band + "Freq", std::exp(uni(std::log(25.0f), std::log(18000.0f))));
                text(band + "Gain", gain);
                text(band + "Q", uni(0.5f, 2.0f));
                norm(band + "Dyn On", dyn ? 1.0f : 0.0f);
                text(band + "Dyn Range", range);
                text(band + "Dyn Threshold", uni(-60, -20));
                lift[b] = on ? std::max(0.0f, gain) + (dyn ? std::max(0.0f, range) : 0.0f) + 6.0f : 0.0f;
                heard.emplace_back(block, 0.25f * std::pow(10.0f, (lift[0] + lift[1] + 12.0f) / 20.0f));
            }
            while (heard.size() > 1 && heard[1].first + window < block)
                heard.pop_front();
            float limit = 0.25f; // the input's own peak
            for (const auto& h : heard)
                limit = std::max(limit, h.second);
            juce::AudioBuffer<float> buffer(2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(c, i, 0.25f * (2.0f * noise.nextFloat() - 1.0f));
            plugin->processBlock(buffer, midi);
            const float peak = juce::jmax(buffer.getMagnitude(0, 0, 512), buffer.getMagnitude(1, 0, 512));
            ASSERT_LE(peak, limit) << f.name << " mode " << mode << " block " << block;
        }
        plugin->releaseResources();
    }
}

// The values index formats(), so they must stay within its size; a format added there is tested
// only once its index is added here. The format's name becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin, ::testing::Values(0u, 1u),
                         [](const auto& info) { return std::string(formats()[info.param].name); });
