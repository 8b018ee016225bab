// quiren-eq match, driven from outside: a known equaliser setting rendered by
// the processor is found again from the audio alone, the state it writes
// loads and plays back the match, and bad inputs are refused.
//
// The residual is measured here with a spectrum of the test's own (Welch,
// then power summed into 1/6-octave bands), not with the tool's analysis, so
// a fault in the tool's measurement cannot hide itself.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Outcome of one run of the command-line tool, with stdout and stderr merged into one text so that
// error messages can be searched as well.
struct Run
{
    // Stays -1 when the process could not be started, which matches neither the 0 of a success nor
    // the 2 expected of a refusal.
    int exitCode = -1;
    juce::String output;
};

Run runTool(const juce::StringArray& args)
{
    juce::StringArray cmd;
    cmd.add(DORVIEQ_TOOL_PATH);
    cmd.addArray(args);
    juce::ChildProcess child;
    Run r;
    if (!child.start(cmd, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // The output is drained before waiting. A child that fills the pipe blocks until someone reads
    // it, so waiting first could stall both processes.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish(120000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

void writeWav(const juce::File& f, const juce::AudioBuffer<float>& audio, double rate)
{
    // JUCE's file output stream appends to an existing file, so an old one has to go first or the
    // new WAV would land behind it.
    f.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream. At 32 bits JUCE writes floating-point samples,
    // which is what lets the NaN of the bad-input test reach the file intact.
    std::unique_ptr<juce::AudioFormatWriter> w(
        wav.createWriterFor(f.createOutputStream().release(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    // ASSERT_ macros return from the enclosing function without a value, so this helper has to be
    // void.
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readWav(const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r(wav.createReaderFor(f.createInputStream().release(), true));
    // An unreadable file gives an empty buffer. bandLevels then sees no frames and returns minus
    // infinity in its bands, the residual becomes NaN, and both EXPECT_LT and EXPECT_GT fail on
    // it.
    if (r == nullptr)
        return {};
    juce::AudioBuffer<float> audio((int) r->numChannels, (int) r->lengthInSamples);
    r->read(&audio, 0, (int) r->lengthInSamples, 0, true, true);
    return audio;
}

// Pink noise (P. Kellet's refined filter on white noise), each channel from
// its own seed so mid and side both carry signal.
juce::AudioBuffer<float> pinkNoise(int channels, int frames)
{
    juce::AudioBuffer<float> out(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        // Fixed seeds make the noise identical from run to run, so the residual limits in the
        // tests are compared against repeatable audio.
        juce::Random random(0x5eed + c);
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (int i = 0; i < frames; ++i)
        {
            const double w = random.nextDouble() * 2 - 1;
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            out.setSample(c, i, (float) (0.05 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362)));
            // Set after the sum on purpose: b6 feeds the current white sample into the next
            // output, a delay of one sample.
            b6 = w * 0.115926;
        }
    }
    return out;
}

// 1/6-octave band levels (dB) from 30 Hz to 16 kHz of one signal, or of
// (L + R) / 2 or (L - R) / 2 for sign +1 or -1.
std::vector<double> bandLevels(const juce::AudioBuffer<float>& audio, double rate, int sign)
{
    constexpr int order = 14, n = 1 << order;
    juce::dsp::FFT fft(order);
    std::vector<float> buf(2 * n);
    std::vector<double> power(n / 2 + 1, 0.0);
    // Frames of 16384 samples overlap by half, and a tail shorter than a frame is dropped. The 8 s
    // of pink.wav at 48 kHz are 384000 samples, which gives 45 frames.
    for (int start = 0; start + n <= audio.getNumSamples(); start += n / 2)
    {
        for (int i = 0; i < n; ++i)
        {
            const float l = audio.getSample(0, start + i);
            // A mono signal stands in for its own right channel, so sign +1 returns it unchanged
            // and sign -1 gives silence.
            const float r = audio.getNumChannels() > 1 ? audio.getSample(1, start + i) : l;
            const double hann = 0.5 - 0.5 * std::cos(2 * juce::MathConstants<double>::pi * i / n);
            buf[(size_t) i] = (float) (hann * 0.5 * (l + sign * r));
        }
        // The transform works in place: n real samples go in and interleaved complex bins come out
        // over the same 2n floats. The upper half still holds the previous frame's spectrum and is
        // cleared. Passing true asks for the non-negative frequencies, which are the bins 0 to n/2
        // read below.
        std::fill(buf.begin() + n, buf.end(), 0.0f);
        fft.performRealOnlyForwardTransform(buf.data(), true);
        for (int k = 0; k <= n / 2; ++k)
            power[(size_t) k] += (double) buf[(size_t) (2 * k)] * buf[(size_t) (2 * k)]
                                 + (double) buf[(size_t) (2 * k + 1)] * buf[(size_t) (2 * k + 1)];
    }
    // The power is a plain sum, not divided by the frame count or the window's gain. Either would
    // shift the levels by one constant in dB, which residualDb removes with the mean.
    std::vector<double> levels;
    for (double f = 30; f <= 16000; f *= std::pow(2.0, 1.0 / 6.0))
    {
        // Band edges lie a twelfth of an octave either side of the centre. At 48 kHz a bin is
        // about 2.93 Hz wide, so the 30 Hz band spans 28.3 to 31.8 Hz, or 9.67 to 10.85 in bins,
        // and holds bin 10 alone.
        const double lo = f * std::pow(2.0, -1.0 / 12.0), hi = f * std::pow(2.0, 1.0 / 12.0);
        double sum = 0;
        int bins = 0;
        for (int k = (int) std::ceil(lo * n / rate); k <= (int) std::floor(hi * n / rate); ++k)
        {
            sum += power[(size_t) k];
            ++bins;
        }
        // A band too narrow to hold a bin is left out, as its logarithm would be minus infinity.
        // Which bands drop out depends on the rate, so two results line up index by index only
        // when both were taken at the same rate.
        if (bins > 0)
            levels.push_back(10 * std::log10(sum));
    }
    return levels;
}

// RMS of the level difference over the bands, the mean (a broadband level,
// which the match leaves alone) removed.
double residualDb(const std::vector<double>& a, const std::vector<double>& b)
{
    // Both vectors must have the same length, since b is indexed by the size of a. Differences of
    // 1 and 3 dB have a mean of 2 and leave a residual of 1 dB, while a uniform 3 dB offset leaves
    // 0.
    double mean = 0;
    for (size_t i = 0; i < a.size(); ++i)
        mean += a[i] - b[i];
    mean /= (double) a.size();
    double sse = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sse += std::pow(a[i] - b[i] - mean, 2);
    return std::sqrt(sse / (double) a.size());
}

// The current value column of one parameter in `quiren-eq params` output.
juce::String paramValue(const juce::String& params, const juce::String& id)
{
    // The newline before and the tab after the id tie the match to a whole first column, so b1_on
    // cannot be found inside a longer id. An id that is absent yields an empty string, which
    // equals none of the expected values.
    const auto line =
        params.fromFirstOccurrenceOf("\n" + id + "\t", false, false).upToFirstOccurrenceOf("\n", false, false);
    return line.fromLastOccurrenceOf("\t", false, false);
}

// The "after" figure of the tool's "residual CHANNEL:" line.
double printedAfter(const juce::String& out, const char* channel)
{
    const auto line = out.fromFirstOccurrenceOf(juce::String("residual ") + channel + ":", false, false)
                          .upToFirstOccurrenceOf("\n", false, false);
    // getDoubleValue parses the leading number and ignores what follows it, such as a unit. If the
    // line is absent the result is 0.
    return line.fromFirstOccurrenceOf("before,", false, false).trim().getDoubleValue();
}

// Gives each test its own directory holding pink.wav, 8 s of stereo noise at 48 kHz that serves as
// the source. Tests name their files relative to it through path().
class MatchTest : public ::testing::Test
{
protected:
    static constexpr double kRate = 48000;
    // Supplies just an unused path, which SetUp turns into a directory. TearDown has to delete the
    // tree recursively, because this holder's own clean-up does not remove a directory with files
    // in it.
    juce::TemporaryFile dirHolder;
    juce::File dir;
    void SetUp() override
    {
        dir = dirHolder.getFile();
        ASSERT_TRUE(dir.createDirectory());
        writeWav(dir.getChildFile("pink.wav"), pinkNoise(2, (int) (8 * kRate)), kRate);
    }
    void TearDown() override { dir.deleteRecursively(); }
    juce::String path(const char* name) const { return dir.getChildFile(name).getFullPathName(); }

    // Renders pink.wav through settings into name.
    void renderPink(const char* name, const juce::StringArray& extra)
    {
        juce::StringArray args { "render", path("pink.wav"), path(name) };
        args.addArray(extra);
        const auto r = runTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    juce::AudioBuffer<float> load(const char* name) { return readWav(dir.getChildFile(name)); }
};

// Puts "--set" and the assignment into the list as two separate arguments. The list goes to the
// process without a shell, so values with spaces, such as "b1_type=Low Shelf", need no quoting.
juce::StringArray sets(std::initializer_list<const char*> assignments)
{
    juce::StringArray args;
    for (const auto* a : assignments)
        args.add("--set"), args.add(a);
    return args;
}
} // namespace

TEST_F(MatchTest, FindsAFiveBandSettingAgainFromPinkNoise)
{
    // Two shelves, a boost and two cuts, one of them steeper than the fit's
    // own bells: a curve that one or two bands cannot imitate.
    renderPink("ref.wav", sets({ "b1_on=on", "b1_type=Low Shelf", "b1_freq=90", "b1_gain=5", "b2_on=on",
                                 "b2_freq=320", "b2_gain=-6", "b2_q=2", "b3_on=on", "b3_freq=1.4k", "b3_gain=5",
                                 "b3_q=1.5", "b4_on=on", "b4_freq=4.5k", "b4_gain=-6", "b4_q=2.5",
                                 "b4_slope=24 dB/oct", "b5_on=on", "b5_type=High Shelf", "b5_freq=11k",
                                 "b5_gain=5" }));
    const auto ref = bandLevels(load("ref.wav"), kRate, 1);
    const double before = residualDb(ref, bandLevels(load("pink.wav"), kRate, 1));
    EXPECT_GT(before, 2.5); // the setting is clearly audible

    struct Case
    {
        const char* bands;
        double below, above; // limits of the measured residual
    };
    // Eight bands must come within 0.5 dB. The single band is the counter-check: it has to improve
    // on the unmatched source yet stay above 1 dB, which shows that the measurement can tell a
    // poor fit from a good one.
    for (const auto& c : { Case { "8", 0.0, 0.5 }, Case { "1", 1.0, before } })
    {
        SCOPED_TRACE(juce::String("--bands ") + c.bands);
        const auto m = runTool({ "match", "--reference", path("ref.wav"), "--source", path("pink.wav"), "--bands",
                                 c.bands, "--save-state", path("fit.state") });
        // Both passes write the same fit.state and fitted.wav, so a failed match has to stop here,
        // or the second pass would be judged on the state left by the first.
        ASSERT_EQ(m.exitCode, 0) << m.output;
        EXPECT_TRUE(m.output.contains("band\tchannel\ttype\tfreq\tgain\tq\n")) << m.output;
        renderPink("fitted.wav", { "--state", path("fit.state") });
        const double after = residualDb(ref, bandLevels(load("fitted.wav"), kRate, 1));
        EXPECT_GT(after, c.below) << m.output;
        EXPECT_LT(after, c.above) << m.output;
        // What the tool reports is what the rendered state does.
        EXPECT_NEAR(printedAfter(m.output, "mid"), after, 0.3) << m.output;

        const auto params = runTool({ "params", "--state", path("fit.state") });
        ASSERT_EQ(params.exitCode, 0) << params.output;
        // Counts over the 24 slots instead of looking at fixed ones, because the fit may choose
        // how many bands it uses up to the limit it was given.
        int on = 0;
        for (int b = 1; b <= 24; ++b)
            on += paramValue(params.output, "b" + juce::String(b) + "_on") == "On" ? 1 : 0;
        EXPECT_GE(on, 1);
        EXPECT_LE(on, juce::String(c.bands).getIntValue());
        if (std::strcmp(c.bands, "8") == 0)
        {
            // The setting has five bands, so fewer should not reach the 0.5 dB limit. More are
            // accepted, up to eight, since the steep cut may take several bells to imitate.
            EXPECT_GE(on, 5);
            EXPECT_TRUE(m.output.contains("\tStereo\tLow Shelf\t")) << m.output;
            EXPECT_TRUE(m.output.contains("\tStereo\tHigh Shelf\t")) << m.output;
        }
    }
}

TEST_F(MatchTest, MidAndSideAreMatchedApartWithMs)
{
    // Mid and side get different curves, a bell cut against two opposed shelves, so one stereo
    // curve could not correct both. This is why no Stereo row may appear in the output below.
    renderPink("ref.wav", sets({ "b1_on=on", "b1_chan=Mid", "b1_freq=600", "b1_gain=-6", "b1_q=1.2", "b2_on=on",
                                 "b2_chan=Side", "b2_type=High Shelf", "b2_freq=4k", "b2_gain=6", "b3_on=on",
                                 "b3_chan=Side", "b3_type=Low Shelf", "b3_freq=200", "b3_gain=-6" }));
    const auto m = runTool({ "match", "--ms", "--bands", "6", "--reference", path("ref.wav"), "--source",
                             path("pink.wav"), "--save-state", path("fit.state") });
    ASSERT_EQ(m.exitCode, 0) << m.output;
    EXPECT_TRUE(m.output.contains("\tMid\tBell\t")) << m.output;
    EXPECT_TRUE(m.output.contains("\tSide\tHigh Shelf\t")) << m.output;
    EXPECT_FALSE(m.output.contains("\tStereo\t")) << m.output;

    renderPink("fitted.wav", { "--state", path("fit.state") });
    // Sign 1 measures the mid and -1 the side. The unmatched source must first be more than 1.5 dB
    // off in each, so that the 0.5 dB limit cannot be met by a match that did nothing.
    for (const int sign : { 1, -1 })
    {
        const auto ref = bandLevels(load("ref.wav"), kRate, sign);
        EXPECT_GT(residualDb(ref, bandLevels(load("pink.wav"), kRate, sign)), 1.5) << sign;
        EXPECT_LT(residualDb(ref, bandLevels(load("fitted.wav"), kRate, sign)), 0.5) << sign << m.output;
    }
}

TEST_F(MatchTest, WithAStateOnlyFreeSlotsAreUsedAndItsBandsAreKept)
{
    // The state's own bands already shape the source; the match adds what
    // is left on top of them.
    renderPink("ref.wav", sets({ "b1_on=on", "b1_freq=300", "b1_gain=-4", "b2_on=on", "b2_type=High Shelf",
                                 "b2_freq=6k", "b2_gain=4" }));
    // The impulse render is a way to get a state file from settings; x.wav itself is not examined.
    juce::StringArray mine { "render", "--impulse", path("x.wav"), "--save-state", path("in.state") };
    // Band 1 equals the reference's first band, while band 3 is a 2 dB boost that the reference
    // lacks. The match therefore has to add the high shelf and also cancel that boost, using other
    // slots and leaving band 3 itself alone.
    mine.addArray(sets({ "b1_on=on", "b1_freq=300", "b1_gain=-4", "b3_on=on", "b3_freq=2k", "b3_gain=2" }));
    ASSERT_EQ(runTool(mine).exitCode, 0);

    const auto m = runTool({ "match", "--state", path("in.state"), "--bands", "3", "--reference", path("ref.wav"),
                             "--source", path("pink.wav"), "--save-state", path("fit.state") });
    ASSERT_EQ(m.exitCode, 0) << m.output;
    // The table lists the bands the match added, so the occupied slots 1 and 3 must be missing and
    // the first free one, 2, must be there. The tab after the number keeps b1 from matching b10
    // and up.
    EXPECT_FALSE(m.output.contains("\nb1\t")) << m.output;
    EXPECT_FALSE(m.output.contains("\nb3\t")) << m.output;
    EXPECT_TRUE(m.output.contains("\nb2\t")) << m.output;

    const auto params = runTool({ "params", "--state", path("fit.state") });
    ASSERT_EQ(params.exitCode, 0);
    // The state's bands are as they were; the new ones fill 2, 4 and on.
    EXPECT_EQ(paramValue(params.output, "b1_freq"), "300.00 Hz");
    EXPECT_EQ(paramValue(params.output, "b1_gain"), "-4.00 dB");
    EXPECT_EQ(paramValue(params.output, "b3_freq"), "2000.0 Hz");
    EXPECT_EQ(paramValue(params.output, "b3_gain"), "+2.00 dB");
    EXPECT_EQ(paramValue(params.output, "b2_on"), "On");

    renderPink("fitted.wav", { "--state", path("fit.state") });
    const auto ref = bandLevels(load("ref.wav"), kRate, 1);
    EXPECT_LT(residualDb(ref, bandLevels(load("fitted.wav"), kRate, 1)), 0.5) << m.output;
}

TEST_F(MatchTest, BadInputsAreRefusedWithOneLineAndNoOutput)
{
    {
        // Inputs that are valid WAV files but unfit for matching are each wrong in one respect:
        // silence, another sample rate, half a second of audio, a single channel, or one NaN.
        juce::AudioBuffer<float> empty(2, (int) (4 * kRate));
        empty.clear();
        writeWav(dir.getChildFile("silent.wav"), empty, kRate);
    }
    writeWav(dir.getChildFile("pink44.wav"), pinkNoise(2, 4 * 44100), 44100);
    writeWav(dir.getChildFile("short.wav"), pinkNoise(2, (int) (0.5 * kRate)), kRate);
    writeWav(dir.getChildFile("mono.wav"), pinkNoise(1, (int) (4 * kRate)), kRate);
    {
        auto damaged = pinkNoise(2, (int) (4 * kRate));
        // Exactly one bad sample, in the second channel and away from the start, so the expected
        // count of 1 shows that the check reaches past the first channel.
        damaged.setSample(1, 12345, std::numeric_limits<float>::quiet_NaN());
        writeWav(dir.getChildFile("nan.wav"), damaged, kRate);
    }
    dir.getChildFile("notwav.wav").replaceWithText("this is not audio");
    // A state with 22 of its 24 bands in use.
    juce::StringArray full { "render", "--impulse", path("x.wav"), "--save-state", path("full.state") };
    // Leaves two slots free, one fewer than the three bands requested in the case that uses this
    // state.
    for (int b = 1; b <= 22; ++b)
        full.add("--set"), full.add("b" + juce::String(b) + "_on=on");
    ASSERT_EQ(runTool(full).exitCode, 0);
    dir.getChildFile("x.wav").deleteFile();

    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* message;
    };
    // Builds a command line that is complete apart from what the case spoils, with o.state as its
    // output so that one check after each run covers these cases.
    const auto matchArgs = [&](const char* ref, const char* src, juce::StringArray extra = {})
    {
        juce::StringArray a { "match", "--reference", path(ref), "--source", path(src), "--save-state", path("o.state") };
        a.addArray(extra);
        return a;
    };
    // The last two cases are spelled out in full because matchArgs adds a valid --save-state,
    // which is the very argument they leave out or make unwritable.
    const std::vector<Case> cases = {
        { "silent reference", matchArgs("silent.wav", "pink.wav"), "silent.wav is silent" },
        { "silent source", matchArgs("pink.wav", "silent.wav"), "silent.wav is silent" },
        { "different rates", matchArgs("pink.wav", "pink44.wav"), "both must have the same rate" },
        { "too short", matchArgs("pink.wav", "short.wav"), "short.wav is too short to measure" },
        { "more bands than free slots",
          matchArgs("pink.wav", "pink.wav", { "--state", path("full.state"), "--bands", "3" }),
          "needs 3 free band slots" },
        { "mono with --ms", matchArgs("mono.wav", "pink.wav", { "--ms" }), "--ms needs stereo" },
        { "not finite", matchArgs("pink.wav", "nan.wav"), "nan.wav holds 1 samples that are not finite" },
        { "missing file", matchArgs("nope.wav", "pink.wav"), "no such file" },
        { "not a wav", matchArgs("pink.wav", "notwav.wav"), "not a readable WAV" },
        { "bands out of range", matchArgs("pink.wav", "pink.wav", { "--bands", "25" }), "--bands must be" },
        { "bad smoothing", matchArgs("pink.wav", "pink.wav", { "--smoothing", "1/100" }), "--smoothing must be" },
        { "no save-state", { "match", "--reference", path("pink.wav"), "--source", path("pink.wav") },
          "needs --save-state" },
        { "unwritable", { "match", "--reference", path("pink.wav"), "--source", path("pink.wav"), "--save-state",
                          path("no/such/dir/o.state") },
          "cannot write" },
    };
    // Counted once the inputs are in place, so a higher number after a run means that the refused
    // command left something behind.
    const int filesBefore = dir.getNumberOfChildFiles(juce::File::findFiles, "*");
    for (const auto& c : cases)
    {
        const auto r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.name << ": " << r.output;
        EXPECT_TRUE(r.output.contains(c.message)) << c.name << ": " << r.output;
        // trimEnd drops the closing line break, so one that is still found means the message ran
        // to a second line.
        EXPECT_EQ(r.output.trimEnd().indexOfChar('\n'), -1) << c.name << ": one line only: " << r.output;
        EXPECT_FALSE(dir.getChildFile("o.state").exists()) << c.name;
        // No temporary file either.
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles, "*"), filesBefore) << c.name;
    }
}
