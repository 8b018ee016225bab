// The factory presets and the programs hosts see: every preset loads whole,
// switches on exactly the bands it names, and sounds as it says on a known
// signal; the host's program list and the page's loading are one path.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>

#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "core/StateReader.h"
#include "support/ProcessorFixture.h"

using testsupport::getReal;
using testsupport::setReal;

namespace
{
enum class Signal
{
    stereo, // the same sine on both channels: the mid channel only
    side    // the sine on the left, inverted on the right: the side only
};

struct Probe
{
    double hz, levelDb;
    Signal signal;
    double loDb, hiDb; // the gain the preset's design gives at that frequency and level
};

struct Expectation
{
    const char* name;
    std::vector<Probe> probes;
};

constexpr double kFloor = -200;
using S = Signal;

// From each preset's own design (data/presets): the named bands' gains where
// they act, the cuts' stop bands, the dynamic bands loud and quiet.
const Expectation kExpectations[] = {
    { "Vocal Presence",
      { { 3500, -30, S::stereo, 2.3, 4.3 },      // +3 dB presence bell
        { 40, -20, S::stereo, kFloor, -10 },      // an octave under the 18 dB/oct cut
        { 6800, -40, S::stereo, -0.5, 2.6 },      // quiet: the de-ess band rests (the air shelf and presence bell reach here)
        { 6800, -6, S::stereo, -7.5, -2.0 } } },  // loud: it cuts
    { "Kick & Bass Carve",
      { { 60, -20, S::stereo, 2.2, 3.8 },        // weight on the mid
        { 350, -20, S::stereo, -3.8, -2.2 },     // mud out of the mid
        { 50, -20, S::side, kFloor, -15 } } },   // no lows on the side
    { "Mastering Air & Tilt",
      { { 100, -20, S::stereo, -1.3, -0.3 },     // tilt −0.75 dB below 650 Hz
        { 5000, -20, S::stereo, 0.3, 2.0 } } },  // +0.75 dB above, and the air band
    { "Pultec Low-End Trick",
      { { 60, -20, S::stereo, 0.5, 9 },          // boost wins over attenuation at 60 cycles
        { 10000, -20, S::stereo, 0.5, 7 } } },   // the 10 k lift
    { "Linear-Phase Mastering Cut",
      { { 250, -20, S::stereo, -2.1, -0.9 },     // the −1.5 dB dip
        { 1000, -20, S::stereo, -0.6, 0.3 },
        { 12, -20, S::stereo, kFloor, -25 } } }, // under the 48 dB/oct subsonic cut
    { "Saturation Warmth",
      { { 220, -12, S::stereo, 0.5, 3.5 },       // the saturated band lifts the low mids
        { 3000, -12, S::stereo, -3.6, -2.4 } } }, // the output trim everywhere else
    { "Acoustic Guitar",
      { { 200, -20, S::stereo, -3.3, -1.7 },     // body resonance down
        { 12000, -20, S::stereo, 1.7, 3.4 } } }, // sparkle up
    { "Drum Bus Punch",
      { { 400, -20, S::stereo, -2.8, -1.2 },
        { 4000, -20, S::stereo, 1.2, 3.5 } } },
    { "Snare Crack",
      { { 900, -40, S::stereo, -0.7, 0.9 },      // quiet: the ring band rests
        { 900, -6, S::stereo, -5.8, -1.5 },      // loud: it cuts
        { 10000, -20, S::stereo, 1.7, 3.4 } } },
    { "Dialogue Clean-Up",
      { { 50, -20, S::stereo, kFloor, -20 },     // hum notched out
        { 3000, -20, S::stereo, 1.3, 2.7 } } },
    { "Bass Definition",
      { { 250, -20, S::stereo, -3.3, -1.5 },
        { 12000, -20, S::stereo, kFloor, -8 } } },
    { "Brit Console Colour",
      { { 1500, -20, S::stereo, 0.8, 2.6 },
        { 15, -20, S::stereo, kFloor, -6 } } },
    { "Mid/Side Width",
      { { 3000, -20, S::stereo, -1.6, -0.4 },    // the centre softened
        { 10000, -20, S::side, 2.2, 3.8 },       // the side's top lifted
        { 60, -20, S::side, kFloor, -6 } } },    // and its lows cut
    { "Telephone",
      { { 1500, -20, S::stereo, 3, 5 },
        { 100, -20, S::stereo, kFloor, -40 },
        { 12000, -20, S::stereo, kFloor, -40 } } },
    { "Cut/Boost Master",
      { { 180, -20, S::stereo, -2.1, -0.9 },
        { 12000, -20, S::stereo, 0.9, 2.1 },
        { 12, -20, S::stereo, kFloor, -15 } } },
};

struct Rendered
{
    bool finite = true;
    double gainDb[2] {};
};

// Renders a sine offline as the tool does and measures each channel's gain
// over the last half second (after every latency and fade has passed).
Rendered render(DorviEQAudioProcessor& proc, const Probe& probe)
{
    constexpr double rate = 48000;
    constexpr int block = 512;
    proc.setNonRealtime(true);
    testsupport::prepare(proc, rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // The phase engines' kernels are built by the background thread: silence
    // plays until the current mode's kernel is in (generous limit, never a
    // fixed wait).
    for (int i = 0; i < 20000; ++i)
    {
        buffer.clear();
        proc.processBlock(buffer, midi);
        if (proc.getLatencySamples() == 0 || (proc.isKernelPublished() && proc.wasEngineReady()))
            break;
        juce::Thread::sleep(1);
    }
    const int total = (int) (2.5 * rate), measured = (int) (0.5 * rate);
    const double amp = std::pow(10.0, probe.levelDb / 20.0);
    Rendered r;
    double sumOut[2] {}, sumIn = 0;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min(block, total - start);
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const double x = amp * std::sin(2 * juce::MathConstants<double>::pi * probe.hz * (start + i) / rate);
            buffer.setSample(0, i, (float) x);
            buffer.setSample(1, i, (float) (probe.signal == Signal::side ? -x : x));
        }
        for (int i = 0; i < n; ++i)
            if (start + i >= total - measured)
                sumIn += (double) buffer.getSample(0, i) * buffer.getSample(0, i);
        proc.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double y = buffer.getSample(ch, i);
                r.finite = r.finite && std::isfinite(y);
                if (start + i >= total - measured)
                    sumOut[ch] += y * y;
            }
    }
    for (int ch = 0; ch < 2; ++ch)
        r.gainDb[ch] = 10 * std::log10(std::max(sumOut[ch], 1e-30) / sumIn);
    return r;
}

// The values a preset's file sets, by parameter ID.
std::map<juce::String, double> namedValues(const dorvieq::presets::FactoryPreset& p)
{
    std::map<juce::String, double> out;
    auto xml = dorvieq::state::readStateXml(p.text, p.size);
    if (xml != nullptr)
        for (auto* c : xml->getChildIterator())
            out[c->getStringAttribute("id")] = c->getDoubleAttribute("value");
    return out;
}

// Every parameter's normalised value.
std::vector<float> valuesOf(DorviEQAudioProcessor& p)
{
    std::vector<float> out;
    for (auto* param : p.getParameters())
        out.push_back(param->getValue());
    return out;
}

juce::MemoryBlock stateOf(DorviEQAudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}
} // namespace

TEST(FactoryPresets, EveryPresetHasADesignCheckHere)
{
    ASSERT_GE(dorvieq::presets::numFactoryPresets(), 12);
    std::set<juce::String> expected;
    for (const auto& e : kExpectations)
        expected.insert(e.name);
    for (int i = 0; i < dorvieq::presets::numFactoryPresets(); ++i)
        EXPECT_EQ(expected.count(dorvieq::presets::factoryPreset(i).name), 1u)
            << dorvieq::presets::factoryPreset(i).name << " has no probes in this test";
    EXPECT_EQ(expected.size(), (size_t) dorvieq::presets::numFactoryPresets());
}

TEST(FactoryPresets, EachLoadsWholeAndSoundsAsItSays)
{
    for (const auto& e : kExpectations)
    {
        const int index = DorviEQAudioProcessor::findFactoryPreset(e.name);
        ASSERT_GE(index, 0) << e.name;
        const auto& preset = dorvieq::presets::factoryPreset(index);
        const auto named = namedValues(preset);
        ASSERT_FALSE(named.empty()) << e.name << ": the strict reader refused " << preset.file;
        for (const auto& probe : e.probes)
        {
            DorviEQAudioProcessor proc;
            ASSERT_TRUE(proc.loadFactoryPreset(index)) << e.name;
            // Every value the file names is installed as written.
            for (const auto& [id, v] : named)
                EXPECT_NEAR(getReal(proc, id), v, std::max(1e-3, std::abs(v) * 1e-4)) << e.name << " " << id;
            // Exactly the bands it names are on.
            for (const char* prefix : { "b", "kb" })
                for (int n = 1; n <= dorvieq::kNumBands; ++n)
                {
                    const auto id = juce::String(prefix) + juce::String(n) + "_on";
                    const bool wanted = named.count(id) > 0 && named.at(id) > 0.5;
                    EXPECT_EQ(getReal(proc, id) > 0.5f, wanted) << e.name << " " << id;
                }
            const auto r = render(proc, probe);
            EXPECT_TRUE(r.finite) << e.name;
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_TRUE(r.gainDb[ch] >= probe.loDb && r.gainDb[ch] <= probe.hiDb)
                    << e.name << " at " << probe.hz << " Hz, " << probe.levelDb << " dBFS"
                    << (probe.signal == Signal::side ? " (side)" : "") << ", channel " << ch << ": " << r.gainDb[ch]
                    << " dB, expected " << probe.loDb << " to " << probe.hiDb;
        }
    }
}

TEST(Programs, AreDefaultThenTheFactoryPresetsByName)
{
    DorviEQAudioProcessor proc;
    ASSERT_EQ(proc.getNumPrograms(), 1 + dorvieq::presets::numFactoryPresets());
    EXPECT_EQ(proc.getProgramName(0), "Default");
    std::set<juce::String> names;
    for (int i = 0; i < proc.getNumPrograms(); ++i)
    {
        const auto name = proc.getProgramName(i);
        EXPECT_TRUE(name.trim().isNotEmpty()) << i;
        EXPECT_TRUE(names.insert(name.toLowerCase()).second) << "two programs named " << name;
        if (i > 0)
            EXPECT_EQ(name, juce::String::fromUTF8(dorvieq::presets::factoryPreset(i - 1).name));
    }
    for (int i : { -1, proc.getNumPrograms(), INT_MAX, INT_MIN })
        EXPECT_EQ(proc.getProgramName(i), "") << i;
}

TEST(Programs, LoadingFromTheHostEqualsLoadingFromThePage)
{
    for (int program = 1; program < 1 + dorvieq::presets::numFactoryPresets(); ++program)
    {
        DorviEQAudioProcessor host, page;
        setReal(host, "output", -7); // a setting of the user's, which the preset replaces
        host.setCurrentProgram(program);
        ASSERT_TRUE(page.loadFactoryPreset(program - 1));
        EXPECT_EQ(stateOf(host), stateOf(page)) << host.getProgramName(program);
        EXPECT_EQ(host.getCurrentProgram(), program);
        EXPECT_EQ(host.presetStatus().name, host.getProgramName(program));
    }
    // Program 0 is every default, as the page's DEFAULT.
    DorviEQAudioProcessor host, fresh;
    host.setCurrentProgram(3);
    host.setCurrentProgram(0);
    EXPECT_EQ(valuesOf(host), valuesOf(fresh));
    EXPECT_EQ(host.getCurrentProgram(), 0);
}

TEST(Programs, AnIndexOutsideTheListChangesNothing)
{
    DorviEQAudioProcessor proc;
    proc.setCurrentProgram(2);
    setReal(proc, "b9_gain", 4);
    const auto before = stateOf(proc);
    for (int i : { -1, proc.getNumPrograms(), INT_MAX, INT_MIN })
    {
        proc.setCurrentProgram(i);
        EXPECT_EQ(stateOf(proc), before) << i;
        EXPECT_EQ(proc.getCurrentProgram(), 2) << i;
    }
    EXPECT_FALSE(proc.loadFactoryPreset(-1));
    EXPECT_FALSE(proc.loadFactoryPreset(dorvieq::presets::numFactoryPresets()));
    EXPECT_EQ(stateOf(proc), before);
}

TEST(PresetStatus, NamesWhatWasLoadedAndTurnsModifiedWhenAParameterMoves)
{
    using Kind = DorviEQAudioProcessor::PresetKind;
    DorviEQAudioProcessor proc;
    EXPECT_EQ(proc.presetStatus().kind, Kind::none);
    EXPECT_FALSE(proc.presetStatus().modified);

    ASSERT_TRUE(proc.loadFactoryPreset(DorviEQAudioProcessor::findFactoryPreset("telephone")));
    auto s = proc.presetStatus();
    EXPECT_EQ(s.kind, Kind::factory);
    EXPECT_EQ(s.name, "Telephone");
    EXPECT_FALSE(s.modified) << "the preset's own installation counted as an edit";
    setReal(proc, "b3_gain", 5);
    EXPECT_TRUE(proc.presetStatus().modified);

    ASSERT_TRUE(proc.loadDefaultPreset());
    s = proc.presetStatus();
    EXPECT_EQ(s.kind, Kind::defaults);
    EXPECT_FALSE(s.modified);

    // A host's saved state is not a preset, whatever it holds.
    ASSERT_TRUE(proc.loadFactoryPreset(0));
    const auto block = stateOf(proc);
    proc.setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_EQ(proc.presetStatus().kind, Kind::none);
    EXPECT_FALSE(proc.presetStatus().modified);
}
