// Drives the quiren-eq binary from outside, as engineers and scripts use it.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct Run
{
    // Stays -1 when the process can't be started, so a test that expects 0 or 2 fails instead of
    // passing on a default.
    int exitCode = -1;
    juce::String output;
};

// Passes each argument as its own array element, so values with spaces such as "b1_type=Low Cut"
// arrive whole without quoting. Blocks until the tool has ended.
Run runTool(const juce::StringArray& args)
{
    juce::StringArray cmd;
    cmd.add(DORVIEQ_TOOL_PATH);
    cmd.addArray(args);
    juce::ChildProcess child;
    Run r;
    // Both streams go into one string, so error messages and normal output are checked through the
    // same field.
    if (!child.start(cmd, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Drain the output before waiting: a child that fills its pipe blocks until somebody reads it,
    // and waiting first could then stall both sides.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

// Gives each test a directory of its own. googletest builds a new fixture per test, so file names
// such as out.wav can recur between tests without clashing.
class ToolTest : public ::testing::Test
{
protected:
    // Only supplies an unused name; SetUp creates a directory there, not a file. TearDown runs
    // before this member's destructor, so the directory and its contents are already gone when the
    // holder tries to delete its path.
    juce::TemporaryFile dirHolder;
    juce::File dir;
    void SetUp() override
    {
        dir = dirHolder.getFile();
        // A fatal failure here makes googletest skip the test body, so no test runs without its
        // directory.
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
    // Absolute, so the tool finds the file whatever its working directory is.
    juce::String path(const char* name) const { return dir.getChildFile(name).getFullPathName(); }
};

std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& f)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream. The true argument has the format delete the
    // stream when it isn't a readable WAV, in which case the result is null and callers must check
    // it.
    return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(f.createInputStream().release(), true));
}
} // namespace

TEST_F(ToolTest, RendersAGeneratedImpulseAsFloatWavWithSettings)
{
    // Covers the spellings a value may take: a k suffix, a choice's name, -inf and auto. The block
    // size of 300 doesn't divide the length: 22050 frames are 73 full blocks and one of 150.
    const auto r = runTool({ "render", "--impulse", path("out.wav"), "--seconds", "0.5", "--rate", "44100", "--set",
                             "b1_freq=2.5k", "--set", "b1_type=Low Cut", "--set", "output=-inf", "--set",
                             "b1_dynThr=auto", "--block", "300", "--save-state", path("s.state") });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.output.contains("out.wav"));
    auto reader = openWav(dir.getChildFile("out.wav"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 2u);
    // No sample format is asked for, so this holds the tool's default to 32-bit float.
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_TRUE(reader->usesFloatingPointData);
    // 0.5 s at 44100 Hz is 22050 frames; the short last block must be neither dropped nor padded
    // to 300.
    EXPECT_EQ(reader->lengthInSamples, 22050);

    // The saved state carries the settings back in.
    const auto params = runTool({ "params", "--state", path("s.state") });
    ASSERT_EQ(params.exitCode, 0) << params.output;
    // The leading newline ties the ID to the start of a row, so a longer ID that ends in b1_freq
    // can't match.
    EXPECT_TRUE(params.output.contains("\nb1_freq\tB1 Freq\tfloat\t"));
    // The value in force ends the row: 2.5k comes back as 2500.0 Hz, and the newline makes sure
    // that nothing follows it.
    EXPECT_TRUE(params.output.contains("25.000 Hz\t2500.0 Hz\n"));
    EXPECT_TRUE(params.output.contains("Bell\tLow Cut\n"));
    EXPECT_TRUE(params.output.contains("0.00 dB\t-INF dB\n"));
}

TEST_F(ToolTest, RendersAWavFileAndTrimsLatency)
{
    // The first run only makes the input, a mono sine, so the second run has a real file to read.
    ASSERT_EQ(runTool({ "render", "--sine", "1000", path("in.wav"), "--seconds", "0.25", "--channels", "1" }).exitCode,
              0);
    // Mode 1 has latency (320 samples in the 48 kHz test below), so the length check covers
    // trimming too. --at takes two arguments, a time and a setting; 0.1 s lies within the 0.25 s
    // input.
    const auto r = runTool({ "render", path("in.wav"), path("out.wav"), "--set", "phaseMode=1", "--trim-latency",
                             "--at", "0.1", "b2_gain=3" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto in = openWav(dir.getChildFile("in.wav"));
    auto out = openWav(dir.getChildFile("out.wav"));
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->numChannels, 1u);
    EXPECT_EQ(out->lengthInSamples, in->lengthInSamples);
}

TEST_F(ToolTest, InfoReportsLatencyAndTail)
{
    const auto r = runTool({ "info", "--set", "phaseMode=Linear Phase", "--rate", "48000" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.output.contains("name\tDorviEQ\n"));
    EXPECT_TRUE(r.output.contains("plugin\tQuiren EQ\n"));
    EXPECT_TRUE(r.output.contains("version\t1.4.0\n"));
    EXPECT_TRUE(r.output.contains("latency\t16895\n"));
    EXPECT_TRUE(r.output.contains("tail\t82431\n"));
    EXPECT_TRUE(r.output.contains("parameters\t527\n"));
    // Here the mode is given by index instead of by name. The latency follows the rate: 16895 is
    // 16896 - 1, and 33791 is 2 x 16896 - 1.
    EXPECT_TRUE(runTool({ "info", "--set", "phaseMode=2", "--rate", "96000" }).output.contains("latency\t33791\n"));
}

TEST_F(ToolTest, BadInputFailsWithExitCode2AndLeavesNoOutput)
{
    // Serves as the bad WAV and the bad state, and is the one file that the count in the loop
    // expects to find.
    dir.getChildFile("notwav.wav").replaceWithText("this is not audio");
    // message is a part of the expected error, not the whole line; name only labels a failure.
    struct C
    {
        const char* name;
        juce::StringArray args;
        const char* message;
    };
    const std::vector<C> cases = {
        { "unknown id", { "render", "--impulse", path("o.wav"), "--set", "b99_gain=1" }, "unknown parameter ID" },
        { "unparsable", { "render", "--impulse", path("o.wav"), "--set", "b1_gain=loud" }, "not a number" },
        { "bad choice", { "render", "--impulse", path("o.wav"), "--set", "b1_type=Wobble" }, "expected one of" },
        { "bad scheduled", { "render", "--impulse", path("o.wav"), "--at", "0.1", "b1_gain=x" }, "not a number" },
        { "missing input", { "render", path("nope.wav"), path("o.wav") }, "no such file" },
        { "not wav", { "render", path("notwav.wav"), path("o.wav") }, "not a readable WAV" },
        { "unwritable", { "render", "--impulse", path("no/such/dir/o.wav") }, "cannot write output" },
        { "bad state",
          { "render", "--impulse", path("o.wav"), "--state", path("notwav.wav") },
          "not a Quiren EQ state" },
        { "unknown option", { "render", "--impulse", path("o.wav"), "--loud" }, "unknown option" },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_TRUE(r.output.contains(c.message)) << c.name << ": " << r.output;
        // trimEnd drops the closing newline first, so one that is still found means a second line.
        EXPECT_EQ(r.output.trimEnd().indexOfChar('\n'), -1) << c.name << ": one line only";
        EXPECT_FALSE(dir.getChildFile("o.wav").exists()) << c.name;
        // No temporary file may be left behind either.
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1) << c.name;
        // The count before this skips hidden files, so dot-named leftovers need a search of their
        // own.
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0) << c.name;
    }
}

// Presets from the command line: the list, and a render through a factory
// preset or a user's preset by name, as loaded by the page and the hosts.
TEST_F(ToolTest, ListsAndRendersPresets)
{
    // Lies under the XDG_DATA_HOME that runWithXdg sets, so the test works on its own user presets
    // and not on those of the account running it.
    const auto presetsDir = dir.getChildFile("xdg/QuirenEQ/Presets");
    ASSERT_TRUE(presetsDir.createDirectory());
    ASSERT_TRUE(presetsDir.getChildFile("Broken.state").replaceWithText("not a state"));
    // A user preset written by the tool itself: b1 as a +12 dB bell at 1 kHz.
    auto r = runTool({ "render", "--impulse", path("x.wav"), "--seconds", "0.1", "--set", "b1_on=on", "--set",
                       "b1_freq=1k", "--set", "b1_gain=12", "--save-state",
                       presetsDir.getChildFile("Loud Bell.state").getFullPathName() });
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // Runs the tool through env to set the variable for the child alone. The inserts turn {
    // presets } into env, XDG_DATA_HOME=..., tool path, presets; args is a copy because of them.
    // Run is written ::Run below since testing::Test has a member of that name.
    const auto runWithXdg = [&](juce::StringArray args)
    {
        args.insert(0, "XDG_DATA_HOME=" + dir.getChildFile("xdg").getFullPathName());
        args.insert(1, DORVIEQ_TOOL_PATH);
        args.insert(0, "env");
        juce::ChildProcess child;
        ::Run out;
        if (!child.start(args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return out;
        out.output = child.readAllProcessOutput();
        child.waitForProcessToFinish(60000);
        out.exitCode = (int) child.getExitCode();
        return out;
    };

    r = runWithXdg({ "presets" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto lines = juce::StringArray::fromLines(r.output.trim());
    // Only the header and DEFAULT are held to a position; the other rows may come in any order. An
    // index past the end gives an empty string, so short output fails the check without crashing.
    EXPECT_EQ(lines[0], "kind\tname\tstatus");
    EXPECT_EQ(lines[1], "default\tDEFAULT\treadable");
    EXPECT_TRUE(lines.contains("factory\tVocal Presence\treadable"));
    EXPECT_TRUE(lines.contains("factory\tTelephone\treadable"));
    EXPECT_TRUE(lines.contains("user\tLoud Bell\treadable"));
    EXPECT_TRUE(lines.contains("user\tBroken\tnot a Quiren EQ preset")) << r.output;

    // A sine at 1 kHz: +12 dB through the user preset, unchanged by DEFAULT,
    // and lifted in Telephone's pass band by the flank of its +4 dB peak at 1.5 kHz.
    const auto levelOf = [&](const juce::StringArray& extra) -> double
    {
        juce::StringArray args { "render", "--sine", "1000", path("s.wav"), "--seconds", "1", "--level", "-20" };
        args.addArray(extra);
        const auto out = runWithXdg(args);
        // EXPECT, because googletest's ASSERT macros return void and can't be used in a lambda
        // that returns double.
        EXPECT_EQ(out.exitCode, 0) << out.output;
        auto reader = openWav(dir.getChildFile("s.wav"));
        if (reader == nullptr)
            return -999;
        juce::AudioBuffer<float> buf(2, (int) reader->lengthInSamples);
        reader->read(&buf, 0, buf.getNumSamples(), 0, true, true);
        // Measures the second half only, leaving out the filter's settling at the start.
        const int n = buf.getNumSamples() / 2;
        // A sine's RMS is its peak over the square root of 2. Multiplying that back gives the peak
        // level, so an unchanged sine reads -20 like --level, not about -23.
        return juce::Decibels::gainToDecibels(buf.getRMSLevel(0, n, n) * std::sqrt(2.0f));
    };
    EXPECT_NEAR(levelOf({ "--preset", "Loud Bell" }), -20 + 12, 0.5);
    EXPECT_NEAR(levelOf({ "--preset", "default" }), -20, 0.05);
    const double telephone = levelOf({ "--preset", "telephone" }); // names match in any case
    EXPECT_GT(telephone, -20 + 1.0);
    EXPECT_LT(telephone, -20 + 5.0);

    struct Bad
    {
        juce::StringArray args;
        const char* message;
    };
    // s.state is never written in this test, so the clash of --preset and --state must be reported
    // rather than the absent file.
    const Bad bad[] = {
        { { "render", "--impulse", path("b.wav"), "--preset", "No Such" }, "no preset \"No Such\"" },
        { { "render", "--impulse", path("b.wav"), "--preset", "Broken" }, "unreadable: not a Quiren EQ preset" },
        { { "render", "--impulse", path("b.wav"), "--preset", "../../x" }, "no preset" },
        { { "render", "--impulse", path("b.wav"), "--preset", "Telephone", "--state", path("s.state") },
          "give one" },
        { { "presets", "--preset", "Telephone" }, "presets takes no options" },
    };
    for (const auto& b : bad)
    {
        const auto out = runWithXdg(b.args);
        EXPECT_EQ(out.exitCode, 2) << b.args.joinIntoString(" ");
        EXPECT_TRUE(out.output.contains(b.message)) << out.output;
        EXPECT_FALSE(dir.getChildFile("b.wav").exists());
    }
}

TEST_F(ToolTest, RendersOfAChangeAreReproducibleAndHeardAtTheChangePlusTheLatency)
{
    // The tool renders faster than real time: each change's kernel is built
    // before the block that plays it, whatever the machine's load.
    const int latency[] = { 0, 320, 16895, 37119 };
    // mode is both the phaseMode setting and the index into latency; entry 0 only keeps the two
    // aligned.
    for (int mode = 1; mode <= 3; ++mode)
    {
        juce::MemoryBlock first;
        for (int run = 0; run < 3; ++run)
        {
            const auto name = "r" + juce::String(run) + ".wav";
            const auto r = runTool({ "render", "--sine", "1000", path(name.toRawUTF8()), "--seconds", "2.5", "--rate",
                                     "48000", "--block", "512", "--set", "phaseMode=" + juce::String(mode), "--set",
                                     "b1_on=on", "--set", "b1_type=Bell", "--set", "b1_freq=1000", "--set",
                                     "b1_gain=12", "--at", "1.0", "b1_gain=-6" });
            ASSERT_EQ(r.exitCode, 0) << r.output;
            juce::MemoryBlock bytes;
            ASSERT_TRUE(dir.getChildFile(name).loadFileAsData(bytes));
            // Run 0 is the reference, and later runs must match it byte for byte, header included.
            if (run == 0)
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << "mode " << mode << ", run " << run + 1;
        }
        auto reader = openWav(dir.getChildFile("r0.wav"));
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> audio(1, (int) reader->lengthInSamples);
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, false);
        // Mean square in dB over 480 samples around n. That is ten whole periods of 1 kHz at 48
        // kHz, so the result doesn't depend on the phase at n.
        const auto level = [&](int n)
        {
            double s = 0.0;
            for (int i = n - 240; i < n + 240; ++i)
                s += (double) audio.getSample(0, i) * audio.getSample(0, i);
            return 10.0 * std::log10(s / 480.0);
        };
        // The change at 1.0 s applies from the first block after it (48128).
        const int due = 48128 + latency[mode];
        // From +12 dB to -6 dB is a drop of 18 dB.
        EXPECT_NEAR(level(due - 1600) - level(due + 4800), 18.0, 0.3) << "mode " << mode;
        // Both windows lie before the change, so a kernel swapped in too early would show up here
        // as a difference.
        EXPECT_NEAR(level(due - 1600), level(due - 9600), 0.05) << "mode " << mode;
    }
}
