// Our plug-in in a real DAW. Ardour 7's headless tools build a session and
// drive the plug-in only through Ardour's own parameter API (tests/host/ardour/
// build_session.lua), its separate export tool renders the saved snapshots, and
// each export is held to the same render through quiren-eq. Ardour's Lua cannot
// import audio without its GUI, so the signal comes from a Lua DSP generator
// whose periodic noise this test can reproduce sample for sample.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "core/PluginProcessor.h"
#include "support/NoDisplay.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kPeriod = 65536; // the generator's period, a power of two for the transform
constexpr int kFftOrder = 16;
constexpr double kRate = 48000.0;

// The generator of quiren_test_signal.lua: channel c (1, 2) is a linear
// congruential sequence seeded with c, repeated every kPeriod samples.
std::vector<float> periodicNoise(int channel)
{
    std::vector<float> t((size_t) kPeriod);
    int64_t s = channel;
    for (auto& v : t)
    {
        s = (s * 1103515245 + 12345) & 0x7fffffff;
        v = (float) (((double) s / 1073741824.0 - 1.0) * 0.25);
    }
    return t;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result
{
    int rc;
    std::string out;
};

// Runs a command in a clean environment with a time limit, output captured.
Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int seconds)
{
    std::string cmd = "env -i";
    for (const auto& [k, v] : env)
        cmd += " " + k + "=" + quote(v);
    cmd += " timeout " + std::to_string(seconds);
    for (const auto& a : argv)
        cmd += " " + quote(a);
    cmd += " 2>&1";
    Result r { -1, {} };
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        std::array<char, 4096> buf {};
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            r.out.append(buf.data(), n);
        r.rc = pclose(p);
    }
    return r;
}

juce::AudioBuffer<float> readWav(const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(f.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

bool writeWav(const juce::File& f, const juce::AudioBuffer<float>& b)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    auto out = f.createOutputStream();
    if (out == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> w(
        wav.createWriterFor(out.release(), kRate, (unsigned) b.getNumChannels(), 32, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer(b, 0, b.getNumSamples());
}

// Energy in sixth-octave bands from 20 Hz to 20 kHz of one whole period of a
// channel. A steady output of a periodic input is periodic too, so these do
// not depend on where in the file the period starts.
std::vector<double> bandLevels(const juce::AudioBuffer<float>& b, int channel, int start)
{
    std::vector<float> fft((size_t) 2 * kPeriod, 0.0f);
    for (int i = 0; i < kPeriod; ++i)
        fft[(size_t) i] = b.getSample(channel, start + i);
    juce::dsp::FFT(kFftOrder).performFrequencyOnlyForwardTransform(fft.data(), true);
    std::vector<double> levels;
    for (double lo = 20.0; lo < 20000.0; lo *= std::pow(2.0, 1.0 / 6.0))
    {
        const double hi = std::min(lo * std::pow(2.0, 1.0 / 6.0), 20000.0);
        double e = 0;
        for (int k = (int) std::ceil(lo * kPeriod / kRate); k < hi * kPeriod / kRate; ++k)
            e += (double) fft[(size_t) k] * fft[(size_t) k];
        levels.push_back(10.0 * std::log10(e + 1e-30));
    }
    return levels;
}

struct Setting
{
    const char* id;
    const char* name;
    double lv2;       // real units, as Ardour sends LV2 properties
    double vst3;      // normalised, as Ardour sends VST3 parameters
    const char* text; // for quiren-eq --set
};

// Two bells and a high shelf, set through the host.
const std::vector<Setting> kSettings = {
    { "b9_on", "B9 On", 1, 1, "on" },
    { "b9_gain", "B9 Gain", -6, 0.4, "-6" },
    { "b17_on", "B17 On", 1, 1, "on" },
    { "b17_gain", "B17 Gain", 12, 0.7, "12" },
    { "b20_on", "B20 On", 1, 1, "on" },
    { "b20_type", "B20 Type", 3, 0.15, "3" },
    { "b20_gain", "B20 Gain", 4, 34.0 / 60.0, "4" },
};

std::string settingsArg()
{
    std::string s;
    for (const auto& x : kSettings)
        s += std::string(x.id) + "|" + x.name + "|" + std::to_string(x.lv2) + "|" + std::to_string(x.vst3) + ";";
    return s;
}

class Ardour : public ::testing::TestWithParam<const char*>
{
protected:
    static inline juce::File root;
    static inline std::map<std::string, std::string> env;

    static void SetUpTestSuite()
    {
        root = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("quiren-ardour", "");
        const auto home = root.getChildFile("home");
        const auto scripts = home.getChildFile(".config/ardour7/scripts");
        scripts.createDirectory();
        const juce::File src(DORVIEQ_ARDOUR_SCRIPTS);
        src.getChildFile("quiren_test_signal.lua").copyFileTo(scripts.getChildFile("quiren_test_signal.lua"));

        // Only our bundles and the LV2 core and extension bundles: other plug-ins on the
        // machine must not be what the host finds.
        const auto lv2 = root.getChildFile("lv2");
        lv2.createDirectory();
        juce::File(DORVIEQ_LV2_BUNDLE).createSymbolicLink(lv2.getChildFile("QuirenEQ.lv2"), true);
        for (const auto& ext : juce::File("/usr/lib/lv2").findChildFiles(juce::File::findDirectories, false, "*.lv2"))
            if (!ext.getChildFile("manifest.ttl").loadFileAsString().contains("lv2:Plugin"))
                ext.createSymbolicLink(lv2.getChildFile(ext.getFileName()), true);
        const auto vst3 = home.getChildFile(".vst3");
        vst3.createDirectory();
        juce::File(DORVIEQ_VST3_BUNDLE).createSymbolicLink(vst3.getChildFile("QuirenEQ.vst3"), true);

        env = { { "PATH", "/usr/bin:/bin" },
                { "HOME", home.getFullPathName().toStdString() },
                { "XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toStdString() },
                { "XDG_CACHE_HOME", home.getChildFile(".cache").getFullPathName().toStdString() },
                { "XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toStdString() },
                { "LV2_PATH", lv2.getFullPathName().toStdString() },
                { "VST3_PATH", vst3.getFullPathName().toStdString() },
                { "DISPLAY", testsupport::unusedDisplay() } }; // no X server: see NoDisplay.h
        // Headless Ardour reads VST3 plug-ins only from its scanner's cache.
        auto scannerEnv = env;
        scannerEnv["LD_LIBRARY_PATH"] = "/usr/lib/ardour7";
        scan = run(
            { DORVIEQ_ARDOUR_VST3_SCANNER, "-f", vst3.getChildFile("QuirenEQ.vst3").getFullPathName().toStdString() },
            scannerEnv, 120);
    }

    static void TearDownTestSuite() { root.deleteRecursively(); }

    static inline Result scan;

    static int toolLatency(int mode)
    {
        const auto r = run({ DORVIEQ_TOOL, "info", "--set", "phaseMode=" + std::to_string(mode) }, env, 60);
        const auto at = r.out.find("latency\t");
        return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 8));
    }

    // Builds a session and returns what its script printed.
    static Result build(const juce::File& dir, const std::string& format, const std::string& kind,
                        const std::string& modes, const std::string& automation = {})
    {
        std::string latencies;
        for (int m = 0; m < 4; ++m)
            latencies += std::to_string(toolLatency(m)) + ",";
        return run(
            { "/usr/bin/ardour7-lua",
              juce::File(DORVIEQ_ARDOUR_SCRIPTS).getChildFile("build_session.lua").getFullPathName().toStdString(),
              dir.getFullPathName().toStdString(), format, kind, kind == "response" ? settingsArg() : "", modes,
              latencies, automation },
            env, 300);
    }

    // Ardour's Lua has no way to give a session without regions a range, and
    // its export renders the session range: write one into the snapshot.
    static bool setRange(const juce::File& snapshot, double seconds)
    {
        auto xml = snapshot.loadFileAsString();
        if (!xml.contains("<Locations/>"))
            return false;
        const juce::String superclocks(juce::String((juce::int64) std::llround(seconds * 282240000.0)));
        xml = xml.replace("<Locations/>",
                          "<Locations><Location id=\"990000\" name=\"session\" start=\"a0\" end=\"a" + superclocks
                              + "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>");
        return snapshot.replaceWithText(xml);
    }

    static juce::AudioBuffer<float> exportSnapshot(const juce::File& dir, const std::string& snapshot, double seconds,
                                                   std::string& log)
    {
        if (!setRange(dir.getChildFile(snapshot + ".ardour"), seconds))
        {
            log = "no session range could be set in " + snapshot;
            return {};
        }
        const auto out = dir.getChildFile(snapshot + "-export.wav");
        const auto r = run({ "/usr/bin/ardour7-export", "-b", "float", "-o", out.getFullPathName().toStdString(),
                             dir.getFullPathName().toStdString(), snapshot },
                           env, 300);
        log = r.out;
        return readWav(out);
    }
};

bool isVst3(const char* f) { return std::string(f) == "VST3"; }
} // namespace

TEST_P(Ardour, ExportEqualsTheToolsRenderInTwoPhaseModes)
{
    const std::string format = GetParam();
    ASSERT_TRUE(!isVst3(GetParam()) || scan.rc == 0) << scan.out;
    const auto dir = root.getChildFile("response-" + format);
    const auto built = build(dir, format, "response", "02");
    ASSERT_EQ(built.rc, 0) << built.out;

    // The same periodic noise, three seconds of it, through quiren-eq.
    juce::AudioBuffer<float> input(2, 3 * 48000);
    for (int c = 0; c < 2; ++c)
    {
        const auto t = periodicNoise(c + 1);
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample(c, i, t[(size_t) (i % kPeriod)]);
    }
    const auto in = root.getChildFile("noise.wav");
    ASSERT_TRUE(writeWav(in, input));

    for (int mode : { 0, 2 })
    {
        std::string log;
        const auto exported = exportSnapshot(dir, "m" + std::to_string(mode), 3.0, log);
        ASSERT_EQ(exported.getNumChannels(), 2) << log;
        ASSERT_GE(exported.getNumSamples(), 2 * kPeriod) << log;

        std::vector<std::string> args = { DORVIEQ_TOOL, "render", in.getFullPathName().toStdString() };
        const auto ref = root.getChildFile(format + "-tool-m" + std::to_string(mode) + ".wav");
        args.push_back(ref.getFullPathName().toStdString());
        for (const auto& s : kSettings)
            args.insert(args.end(), { "--set", std::string(s.id) + "=" + s.text });
        args.insert(args.end(), { "--set", "phaseMode=" + std::to_string(mode) });
        const auto r = run(args, env, 120);
        ASSERT_EQ(r.rc, 0) << r.out;
        const auto tool = readWav(ref);

        // One whole period well after the start, when the longest kernel
        // (Linear Phase: its latency plus half its length) has filled.
        const int start = kPeriod;
        for (int c = 0; c < 2; ++c)
        {
            const auto a = bandLevels(exported, c, start);
            const auto b = bandLevels(tool, c, start);
            const auto x = bandLevels(input, c, start);
            double worst = 0, at1k = 0;
            for (size_t k = 0; k < a.size(); ++k)
            {
                worst = std::max(worst, std::abs(a[k] - b[k]));
                const double f = 20.0 * std::pow(2.0, (k + 0.5) / 6.0);
                if (std::abs(std::log2(f / 1000.0)) < 1.0 / 12.0)
                    at1k = b[k] - x[k];
            }
            EXPECT_LT(worst, 0.01) << format << " mode " << mode << " channel " << c
                                   << ": Ardour's export against quiren-eq, dB";
            if (mode == 0) // the other modes are held to the tool's render only
                EXPECT_NEAR(at1k, 12.0, 0.5) << format << ": the equaliser acts (the 1 kHz band)";
        }
    }
}

// A band gain automated in Linear Phase, exported by Ardour (faster than real
// time, freewheeling): the same as the tool's render with the same change,
// within 0.01 dB in every sixth-octave band, in a whole period well before the
// change and in one after it has been heard (its time plus the latency, the
// kernel's half length and the swap's crossfade). Before offline renders
// built their kernels in line, the change never arrived in a fast render.
TEST_P(Ardour, AutomatedGainInLinearPhaseEqualsTheToolsRender)
{
    const std::string format = GetParam();
    ASSERT_TRUE(!isVst3(GetParam()) || scan.rc == 0) << scan.out;
    const auto dir = root.getChildFile("automated-" + format);
    // B17's +12 dB becomes -6 dB at 3.5 s.
    const auto built = build(dir, format, "response", "2", "b17_gain|B17 Gain|3.5|12|0.7|-6|0.4");
    ASSERT_EQ(built.rc, 0) << built.out;
    ASSERT_NE(built.out.find("automation points 3"), std::string::npos) << built.out;

    const double seconds = 6.0;
    juce::AudioBuffer<float> input(2, (int) (seconds * kRate));
    for (int c = 0; c < 2; ++c)
    {
        const auto t = periodicNoise(c + 1);
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample(c, i, t[(size_t) (i % kPeriod)]);
    }
    const auto in = root.getChildFile("noise-automated.wav");
    ASSERT_TRUE(writeWav(in, input));

    std::string log;
    const auto exported = exportSnapshot(dir, "m2", seconds, log);
    ASSERT_EQ(exported.getNumChannels(), 2) << log;
    ASSERT_GE(exported.getNumSamples(), (int) (5.7 * kRate)) << log;

    const auto ref = root.getChildFile(format + "-tool-automated.wav");
    std::vector<std::string> args = { DORVIEQ_TOOL, "render", in.getFullPathName().toStdString(),
                                      ref.getFullPathName().toStdString() };
    for (const auto& s : kSettings)
        args.insert(args.end(), { "--set", std::string(s.id) + "=" + s.text });
    args.insert(args.end(), { "--set", "phaseMode=2", "--at", "3.5", "b17_gain=-6" });
    const auto r = run(args, env, 120);
    ASSERT_EQ(r.rc, 0) << r.out;
    const auto tool = readWav(ref);

    struct Window
    {
        const char* name;
        int start;
        double at1k; // the band's gain there
    };
    const Window windows[] = { { "before", kPeriod, 12.0 }, { "after", (int) (4.3 * kRate), -6.0 } };
    for (const auto& w : windows)
        for (int c = 0; c < 2; ++c)
        {
            const auto a = bandLevels(exported, c, w.start);
            const auto b = bandLevels(tool, c, w.start);
            const auto x = bandLevels(input, c, w.start);
            double worst = 0, at1k = 0;
            for (size_t k = 0; k < a.size(); ++k)
            {
                worst = std::max(worst, std::abs(a[k] - b[k]));
                const double f = 20.0 * std::pow(2.0, (k + 0.5) / 6.0);
                if (std::abs(std::log2(f / 1000.0)) < 1.0 / 12.0)
                    at1k = a[k] - x[k];
            }
            EXPECT_LT(worst, 0.01) << format << " " << w.name << " the change, channel " << c
                                   << ": Ardour's export against quiren-eq, dB";
            EXPECT_NEAR(at1k, w.at1k, 0.5) << format << " " << w.name << " the change: the 1 kHz band";
        }
}

TEST_P(Ardour, LatencyIsReportedAndIsTheRealDelayInEveryPhaseMode)
{
    const std::string format = GetParam();
    ASSERT_TRUE(!isVst3(GetParam()) || scan.rc == 0) << scan.out;
    const auto dir = root.getChildFile("latency-" + format);
    const auto built = build(dir, format, "latency", "0123");
    ASSERT_EQ(built.rc, 0) << built.out;

    for (int mode = 0; mode < 4; ++mode)
    {
        const auto want = toolLatency(mode);
        const auto line = "latency m" + std::to_string(mode) + " " + std::to_string(want) + "\n";
        EXPECT_NE(built.out.find(line), std::string::npos)
            << format << ": Ardour sees the latency the plug-in reports (" << want << ")\n"
            << built.out;

        // A click through our plug-in and the same click on a track without
        // it. Ardour aligns tracks by delaying what it plays from disk; a
        // signal made inside a track (the only kind its headless Lua can make)
        // is not moved, so the export shows how late our click arrives: exactly
        // the latency Ardour was told, or its compensation would be wrong.
        std::string log;
        const auto exported = exportSnapshot(dir, "m" + std::to_string(mode), 3.0, log);
        ASSERT_GT(exported.getNumSamples(), 0) << log;
        std::vector<std::pair<int, float>> clicks;
        for (int i = 0; i < exported.getNumSamples(); ++i)
            if (std::abs(exported.getSample(0, i)) > 0.05f)
                clicks.emplace_back(i, exported.getSample(0, i));
        if (want == 0)
        {
            ASSERT_EQ(clicks.size(), 1u) << format << ": both clicks in the same sample";
            EXPECT_NEAR(clicks[0].second, 1.0f, 0.02f) << format;
            continue;
        }
        ASSERT_EQ(clicks.size(), 2u) << format << " mode " << mode;
        EXPECT_EQ(clicks[1].first - clicks[0].first, want)
            << format << " mode " << mode << ": delay through the plug-in";
        for (const auto& [at, v] : clicks)
            EXPECT_NEAR(v, 0.5f, 0.01f) << format << " mode " << mode << " sample " << at;
    }
}

TEST_P(Ardour, ReopenedSessionShowsThePluginsValues)
{
    const std::string format = GetParam();
    if (!isVst3(GetParam()))
        GTEST_SKIP() << "Ardour 7.3 keeps no value for an LV2 property control: it holds what it last sent "
                        "and resets to 0 on re-opening, whatever the plug-in announces.";
    ASSERT_EQ(scan.rc, 0) << scan.out;
    const auto dir = root.getChildFile("reopen-" + format);
    ASSERT_EQ(build(dir, format, "response", "2").rc, 0);

    // What the processor itself holds for the same settings (VST3 hands the
    // host each parameter's own normalised value): the host must show that.
    DorviEQAudioProcessor processor;
    std::map<std::string, juce::AudioProcessorParameter*> byName;
    for (auto* p : processor.getParameters())
        byName.emplace(p->getName(64).toStdString(), p);
    for (const auto& s : kSettings)
        byName.at(s.name)->setValueNotifyingHost((float) s.vst3);
    byName.at("Phase Mode")->setValueNotifyingHost(2.0f / 3.0f);

    const std::vector<std::string> shown = { "B9 On",      "B9 Gain",  "B17 On",  "B17 Gain", "B20 Type", "B20 Gain",
                                             "Phase Mode", "B17 Freq", "B1 Freq", "Output",   "Amount" };
    std::string names;
    for (const auto& n : shown)
        names += n + ";";
    const auto r =
        run({ "/usr/bin/ardour7-lua",
              juce::File(DORVIEQ_ARDOUR_SCRIPTS).getChildFile("read_values.lua").getFullPathName().toStdString(),
              dir.getFullPathName().toStdString(), "m2", format, names },
            env, 300);
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("latency " + std::to_string(toolLatency(2)) + "\n"), std::string::npos) << r.out;
    for (const auto& n : shown)
    {
        const auto at = r.out.find("value " + n + " ");
        ASSERT_NE(at, std::string::npos) << n << "\n" << r.out;
        const double v = std::stod(r.out.substr(at + 7 + n.size()));
        EXPECT_NEAR(v, byName.at(n)->getValue(), 1e-6) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Ardour, ::testing::Values("LV2", "VST3"),
                         [](const auto& info) { return std::string(info.param); });
