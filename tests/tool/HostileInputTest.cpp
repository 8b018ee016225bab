// The quiren-eq tool against the inputs an attacker or an unlucky user gives
// it: lying WAV headers, unsupported formats, broken arguments, full disks,
// directories where files belong. Every refusal is one line on stderr, exit
// code 2, and no output (nor any temporary file) left behind.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; the spawned tool gets the test's own environment
// through it.
extern char** environ;

namespace
{
// An exit code of -1 means the tool never ran because the pipe or the spawn failed. It matches
// neither the 0 nor the 2 the tests expect, so such a run cannot pass.
struct ToolRun
{
    int exitCode = -1;
    std::string output;
};

// Runs the tool with raw argument bytes (which need not be UTF-8).
ToolRun runRaw(const std::vector<std::string>& args)
{
    std::vector<std::string> all { DORVIEQ_TOOL_PATH };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not change or go away before the spawn.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error share one pipe, so the one-line check on a refusal also
    // catches anything the tool prints to standard output.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its own write end before reading. While a write end is open the pipe
    // has no end of file, and the loop below would wait for ever.
    close(pipefd[1]);
    ToolRun r;
    char buf[4096];
    // The output is drained before waitpid: a child that had filled the pipe would block in its
    // write and never exit if the parent waited first.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
        r.output.append(buf, (size_t) n);
    close(pipefd[0]);
    if (spawned != 0)
        return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal becomes 128 plus the signal number, as in a shell: signal 11 gives 139. A
    // crash therefore cannot look like the refusal code 2.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A WAV file built field by field, so each test can make one field lie.
struct WavSpec
{
    // Format tag 1 is integer PCM and 3 is IEEE float. With extensible set, this value moves into
    // the sub-format field.
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    int blockAlign = -1; // -1: channels * bits / 8
    uint32_t frames = 64;
    int64_t dataSize = -1; // -1: the real size
    int64_t riffSize = -1; // -1: the real size
    int64_t fmtSize = -1;  // -1: 16 (40 with extensible)
    bool extensible = false;
    uint16_t validBits = 0; // extensible only; 0: bits
    bool rf64 = false;
    uint64_t ds64Data = 0; // RF64 data size; 0: the real size
    bool fmtAfterData = false;
    size_t truncateTo = 0; // 0: whole file
};

// Appends the low bytes of v in little-endian order, as WAV fields are stored: put(s, 0x1234, 2)
// adds 0x34, then 0x12. Higher bytes are dropped, so a value too wide for its field wraps.
void put(std::string& s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += (char) ((v >> (8 * i)) & 0xff);
}

// Writes the sample data first, then the fmt and data chunks, then the file header, so that each
// size field can default to the length of what was really built. An override changes the number
// written in a header, not the bytes behind it. The defaults give a 44-byte header and 64 * 2 =
// 128 data bytes.
std::string makeWav(const WavSpec& w)
{
    // Integer division rounds down, so 12 bits in one channel would give 1 byte. Cases with odd
    // widths set blockAlign themselves.
    const int align = w.blockAlign >= 0 ? w.blockAlign : w.channels * w.bits / 8;
    // The length ignores blockAlign, so a lying alignment leaves the data unchanged. The minimum
    // of 1 keeps some data in the file even with 0 channels.
    const size_t realData = (size_t) w.frames * (size_t) std::max(1, w.channels * w.bits / 8);
    std::string data;
    // A ramp: sample k of channel c is (k + c) scaled to the width.
    for (size_t k = 0; data.size() < realData; ++k)
    {
        const int width = std::max(1, w.bits / 8);
        // k counts interleaved samples: in stereo, frame 3 of the right channel is k = 7. The ramp
        // restarts after 251 values and peaks at 250 / 256, so float samples stay below 1.
        const double x = (double) (k % 251) / 256.0;
        if (w.tag == 3 && width == 4)
        {
            const float f = (float) x;
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put(data, u, 4);
        }
        else if (w.tag == 3 && width == 8)
        {
            uint64_t u;
            std::memcpy(&u, &x, 8);
            put(data, u, 8);
        }
        else
            put(data, w.bits == 8 ? 128 + (k % 100) : (uint64_t) (k % 251) << std::max(0, 8 * width - 9), width);
    }
    data.resize(realData);

    std::string fmt;
    const bool ext = w.extensible;
    // 0xFFFE marks the extensible form, where the real tag follows in the sub-format field below.
    put(fmt, ext ? 0xFFFE : w.tag, 2);
    put(fmt, w.channels, 2);
    put(fmt, w.rate, 4);
    put(fmt, (uint64_t) w.rate * (uint64_t) align, 4);
    put(fmt, (uint64_t) align, 2);
    put(fmt, w.bits, 2);
    if (ext)
    {
        // The extension holds 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for
        // the sub-format, which is the 2-byte tag plus the 14 bytes that follow it.
        put(fmt, 22, 2);
        put(fmt, w.validBits != 0 ? w.validBits : w.bits, 2);
        put(fmt, 3, 4); // channel mask
        put(fmt, w.tag, 2);
        // The explicit length is needed because the literal starts with a zero byte; without it
        // the string would come out empty.
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string fmtChunk = "fmt ";
    // A false fmtSize leaves the chunk's bytes as they are, so a reader that trusts it looks for
    // the next chunk in the wrong place.
    put(fmtChunk, w.fmtSize >= 0 ? (uint64_t) w.fmtSize : fmt.size(), 4);
    fmtChunk += fmt;

    std::string dataChunk = "data";
    // RF64 fills its 32-bit size fields with ones and keeps the real 64-bit sizes in the ds64
    // chunk, so for an RF64 file dataSize goes there instead.
    put(dataChunk, w.rf64 ? 0xFFFFFFFFull : (w.dataSize >= 0 ? (uint64_t) w.dataSize : data.size()), 4);
    dataChunk += data;

    std::string body = "WAVE";
    if (w.rf64)
    {
        body += "ds64";
        // 28 bytes follow: three 64-bit numbers (RIFF size, data size, frame count) and a 32-bit
        // table length of 0.
        put(body, 28, 4);
        put(body, 4 + 36 + 8 + fmtChunk.size() + dataChunk.size(), 8);
        put(body, w.ds64Data != 0 ? w.ds64Data : (w.dataSize >= 0 ? (uint64_t) w.dataSize : data.size()), 8);
        put(body, w.frames, 8);
        put(body, 0, 4);
    }
    body += w.fmtAfterData ? dataChunk + fmtChunk : fmtChunk + dataChunk;
    std::string file = w.rf64 ? "RF64" : "RIFF";
    // The RIFF size counts what follows the first 8 bytes. For the default spec that is 4 + 24 +
    // 136 = 164 in a file of 172 bytes.
    put(file, w.rf64 ? 0xFFFFFFFFull : (w.riffSize >= 0 ? (uint64_t) w.riffSize : body.size()), 4);
    file += body;
    // The cut comes last, after the sizes are written, so the headers go on describing the uncut
    // file unless the case overrides them.
    if (w.truncateTo != 0)
        file.resize(w.truncateTo);
    return file;
}

// Gives each test its own directory under a temporary name and removes it with all its contents
// afterwards. Whatever the tool leaves next to its output therefore shows up in strayFiles, and
// tests cannot see each other's files.
class HostileInput : public ::testing::Test
{
protected:
    juce::TemporaryFile dirHolder;
    juce::File dir;
    void SetUp() override
    {
        dir = dirHolder.getFile();
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
    std::string path(const char* name) const { return dir.getChildFile(name).getFullPathName().toStdString(); }
    void write(const char* name, const std::string& bytes) const
    {
        // A fatal assertion in a helper returns from the helper alone; the test body carries on
        // and fails at its later checks.
        ASSERT_TRUE(dir.getChildFile(name).replaceWithData(bytes.data(), bytes.size()));
    }
    // Everything in dir except the given names, hidden files included.
    juce::StringArray strayFiles(const juce::StringArray& keep) const
    {
        juce::StringArray stray;
        // The search does not descend, so changes inside a kept subdirectory go unnoticed here and
        // need checks of their own.
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            if (!keep.contains(f.getFileName()))
                stray.add(f.getFileName());
        return stray;
    }
    // Checks a refusal in three independent parts: exit code 2, the expected phrase somewhere in
    // the output, and exactly one newline. They are non-fatal, so one failing case shows all its
    // differences and the table goes on.
    static void expectRefused(const ToolRun& r, const std::string& message, const std::string& name)
    {
        EXPECT_EQ(r.exitCode, 2) << name << ": " << r.output;
        EXPECT_NE(r.output.find(message), std::string::npos) << name << ": " << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << name << ": one line only: " << r.output;
    }
};

// Opens a file with JUCE's own WAV reader, as a second opinion on the tool. The reader takes over
// the released stream, and the flag has JUCE delete that stream if opening fails. The result is
// null for a file JUCE does not accept.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& f)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(f.createInputStream().release(), true));
}
} // namespace

// Renders each table entry at default settings. A null refusal means the tool must succeed and
// return the input's samples, length, channel count and rate; otherwise it must refuse with the
// given phrase and leave nothing but the input.
TEST_F(HostileInput, WavFilesAreReadExactlyOrRefused)
{
    struct C
    {
        const char* name;
        WavSpec stageSetup;
        const char* refusal; /* nullptr: read */
    };
    // Applies an edit to a default spec, so a case states just the fields in which it differs from
    // a valid 64-frame mono 16-bit file.
    auto stageSetup = [](auto edit)
    {
        WavSpec w;
        edit(w);
        return w;
    };
    const std::vector<C> cases = {
        { "pcm16", {}, nullptr },
        { "pcm8", stageSetup([](WavSpec& w) { w.bits = 8; }), nullptr },
        { "pcm24Stereo",
          stageSetup(
              [](WavSpec& w)
              {
                  w.bits = 24;
                  w.channels = 2;
              }),
          nullptr },
        { "pcm32", stageSetup([](WavSpec& w) { w.bits = 32; }), nullptr },
        { "float32",
          stageSetup(
              [](WavSpec& w)
              {
                  w.tag = 3;
                  w.bits = 32;
              }),
          nullptr },
        { "float64",
          stageSetup(
              [](WavSpec& w)
              {
                  w.tag = 3;
                  w.bits = 64;
                  w.channels = 2;
              }),
          nullptr },
        { "extensible24",
          stageSetup(
              [](WavSpec& w)
              {
                  w.extensible = true;
                  w.bits = 24;
              }),
          nullptr },
        { "rf64", stageSetup([](WavSpec& w) { w.rf64 = true; }), nullptr },
        { "oddDataSizeIsRead",
          stageSetup(
              [](WavSpec& w)
              {
                  w.bits = 8;
                  // 63 one-byte frames make an odd data size, and makeWav adds no padding byte
                  // after them; the file must still be read.
                  w.frames = 63;
              }),
          nullptr },
        { "dataSizeAllOnes", stageSetup([](WavSpec& w) { w.dataSize = 0xFFFFFFFF; }),
          "is truncated: its data chunk claims 4294967295" },
        { "dataSizeLargerByOne",
          stageSetup(
              [](WavSpec& w)
              {
                  // One byte more than the 128 there are. The RIFF size of 1000 also exceeds the
                  // file, so the expected text is just the phrase both complaints share.
                  w.dataSize = 129;
                  w.riffSize = 1000;
              }),
          "is truncated" },
        { "dataOneGiB",
          stageSetup(
              [](WavSpec& w)
              {
                  w.frames = 0;
                  w.dataSize = 1 << 30;
                  // Without samples the body is 4 + 24 + 8 = 36 bytes, so the RIFF size is true
                  // and the data chunk alone lies.
                  w.riffSize = 36;
              }),
          "is truncated: its data chunk claims 1073741824" },
        { "riffLongerThanFile", stageSetup([](WavSpec& w) { w.riffSize = 1 << 20; }),
          "is truncated: its RIFF header claims" },
        { "truncatedData",
          stageSetup(
              [](WavSpec& w)
              {
                  w.truncateTo = 44 + 100;
                  // 144 bytes remain, and 144 - 8 = 136 makes the RIFF size agree with the cut
                  // file. What is left to find is a data chunk that claims 128 bytes and has 100.
                  w.riffSize = 136;
              }),
          "refused rather than padded" },
        { "truncatedAt36", stageSetup([](WavSpec& w) { w.truncateTo = 36; }), "is truncated" },
        { "truncatedAt43", stageSetup([](WavSpec& w) { w.truncateTo = 43; }), "is truncated" },
        { "headerOnly44", stageSetup([](WavSpec& w) { w.frames = 0; }), "has no audio frames" },
        { "fmtSizeHuge", stageSetup([](WavSpec& w) { w.fmtSize = 0xFFFFFFF0; }), "fmt ' chunk claims 4294967280" },
        { "fmtSizeTooSmall",
          stageSetup(
              [](WavSpec& w)
              {
                  w.fmtSize = 8;
                  w.riffSize = -1;
              }),
          "is damaged" },
        { "rf64Length2To31Frames",
          stageSetup(
              [](WavSpec& w)
              {
                  w.rf64 = true;
                  // 2^32 bytes at 2 bytes a frame are 2^31 frames, one more than a signed 32-bit
                  // count can hold.
                  w.ds64Data = 1ull << 32;
              }),
          "do not fit the file" },
        { "rf64LengthMinus4",
          stageSetup(
              [](WavSpec& w)
              {
                  w.rf64 = true;
                  // As a signed 64-bit number this size reads as -4, so a signed comparison with
                  // the file length would let it through.
                  w.ds64Data = (uint64_t) -4;
              }),
          "do not fit the file" },
        { "rf64Length2To63",
          stageSetup(
              [](WavSpec& w)
              {
                  w.rf64 = true;
                  // The smallest value whose top bit is set, which turns into the most negative
                  // signed 64-bit number.
                  w.ds64Data = 1ull << 63;
              }),
          "do not fit the file" },
        { "bits12",
          stageSetup(
              [](WavSpec& w)
              {
                  w.bits = 12;
                  // 12-bit samples occupy 2 whole bytes. Setting that here keeps the alignment
                  // plausible, so the bit depth is the thing refused.
                  w.blockAlign = 2;
              }),
          "12-bit integer samples, which are not supported" },
        { "bits20",
          stageSetup(
              [](WavSpec& w)
              {
                  w.bits = 20;
                  w.blockAlign = 3;
              }),
          "20-bit integer samples, which are not supported" },
        { "extensible20In24",
          stageSetup(
              [](WavSpec& w)
              {
                  w.extensible = true;
                  w.bits = 24;
                  w.validBits = 20;
              }),
          "20 valid bits in 24-bit samples" },
        { "float16",
          stageSetup(
              [](WavSpec& w)
              {
                  w.tag = 3;
                  w.bits = 16;
              }),
          "16-bit float samples, which are not supported" },
        { "adpcm", stageSetup([](WavSpec& w) { w.tag = 2; }), "unsupported sample format (tag 2" },
        { "threeChannels", stageSetup([](WavSpec& w) { w.channels = 3; }), "has 3 channels" },
        { "zeroChannels",
          stageSetup(
              [](WavSpec& w)
              {
                  w.channels = 0;
                  // With 0 channels the computed alignment would be 0 as well; 2 leaves the
                  // channel count as the field at fault.
                  w.blockAlign = 2;
              }),
          "has 0 channels" },
        { "rate0", stageSetup([](WavSpec& w) { w.rate = 0; }), "unsupported sample rate of 0 Hz" },
        { "rateHuge", stageSetup([](WavSpec& w) { w.rate = 0xFFFFFFFF; }), "unsupported sample rate" },
        { "blockAlignLies", stageSetup([](WavSpec& w) { w.blockAlign = 7; }), "block alignment 7" },
        { "blockAlignZero", stageSetup([](WavSpec& w) { w.blockAlign = 0; }), "block alignment 0" },
        { "dataBeforeFmt", stageSetup([](WavSpec& w) { w.fmtAfterData = true; }), "data chunk comes before the fmt chunk" },
        { "partialFrame",
          stageSetup(
              [](WavSpec& w)
              {
                  w.channels = 2;
                  // 254 bytes are 63 stereo frames of 4 bytes and 2 bytes over. The file really
                  // holds 256, so the claim fits and truncation is not the reason for the refusal.
                  w.dataSize = 254;
              }),
          "not a whole number of 4-byte frames" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        write("in.wav", makeWav(c.stageSetup));
        const auto r = runRaw({ "render", path("in.wav"), path("out.wav") });
        if (c.refusal == nullptr)
        {
            // This assertion is fatal: a failed render ends the whole test, and the remaining
            // cases do not run.
            ASSERT_EQ(r.exitCode, 0) << r.output;
            auto in = openWav(dir.getChildFile("in.wav"));
            auto out = openWav(dir.getChildFile("out.wav"));
            ASSERT_NE(out, nullptr);
            // The expected length, channels and rate come from the spec and not from JUCE's
            // reading of the input, so they are checked even where JUCE cannot open that input.
            EXPECT_EQ(out->lengthInSamples, (juce::int64) c.stageSetup.frames);
            EXPECT_EQ(out->numChannels, c.stageSetup.channels);
            EXPECT_EQ(out->sampleRate, (double) c.stageSetup.rate);
            if (in != nullptr) // the framework reads these too: the same samples at default settings
            {
                // b is copied from a to get the same size; its samples are overwritten by the read
                // from the output.
                juce::AudioBuffer<float> a((int) in->numChannels, (int) in->lengthInSamples), b(a);
                in->read(&a, 0, a.getNumSamples(), 0, true, true);
                out->read(&b, 0, b.getNumSamples(), 0, true, true);
                for (int ch = 0; ch < a.getNumChannels(); ++ch)
                    for (int i = 0; i < a.getNumSamples(); ++i)
                        ASSERT_NEAR(a.getSample(ch, i), b.getSample(ch, i), 1e-6f)
                            << "channel " << ch << " frame " << i;
            }
        }
        else
        {
            expectRefused(r, c.refusal, c.name);
            EXPECT_EQ(strayFiles({ "in.wav" }), juce::StringArray()) << "no output, no temporary file";
        }
        // The next case must start without an output file: a leftover would count as stray after a
        // refusal, or hide a render that wrote nothing.
        dir.getChildFile("out.wav").deleteFile();
    }
}

// Runs bad command lines one after another in the same directory, then some valid ones close to
// them. Nothing is cleaned up between the refusals, so a file left by one case also fails those
// after it.
TEST_F(HostileInput, BadArgumentsAreRefusedBeforeAnyOutput)
{
    ASSERT_TRUE(dir.getChildFile("empty").createDirectory());
    ASSERT_TRUE(dir.getChildFile("full").createDirectory());
    // The file inside makes this directory non-empty, and its single character also serves as a
    // state file with the wrong content.
    ASSERT_TRUE(dir.getChildFile("full/x").replaceWithText("x"));
    const std::string out = path("o.wav");
    using Args = std::vector<std::string>;
    // Builds a valid 0.1 s impulse render and appends the arguments under test. Counting "render"
    // as 1, the additions start at argument 6, so the value after --set is argument 7, the number
    // the first case expects. The short length is also why --at 5 lies past the end.
    auto render = [&](Args extra)
    {
        Args a { "render", "--impulse", out, "--seconds", "0.1" };
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct C
    {
        const char* name;
        Args args;
        const char* message;
    };
    // Some values sit at a precise edge. The bytes c0 b1 encode the digit 1 in two bytes where
    // UTF-8 allows one, and e2 82 is a three-byte sequence missing its last byte. An hour at
    // 768000 Hz is 2764800000 frames, about 22 GB as stereo float, while a 32-bit WAV size ends
    // near 4.3 GB. Type 21 is one past the last index, 20.
    const std::vector<C> cases = {
        { "nonUtf8Value", render({ "--set", "b1_freq=1\xff" }), "argument 7 is not valid UTF-8" },
        { "nonUtf8Id", render({ "--set", "b1_\xff=1" }), "is not valid UTF-8" },
        { "truncatedSequence", render({ "--set", "b1_gain=\xe2\x82" }), "is not valid UTF-8" },
        { "overlongUtf8", render({ "--set", "b1_gain=\xc0\xb1" }), "is not valid UTF-8" },
        { "nonUtf8Path", { "render", "--impulse", path("o\xfe.wav") }, "is not valid UTF-8" },
        { "atHuge", render({ "--at", "1e300", "b1_gain=1" }), "--at must be a time" },
        { "atOverflow", render({ "--at", "1e999", "b1_gain=1" }), "--at 1e999 is out of range" },
        { "atDot", render({ "--at", ".", "b1_gain=1" }), "--at expects a number" },
        { "atE", render({ "--at", "e", "b1_gain=1" }), "--at expects a number" },
        { "atMinus", render({ "--at", "-", "b1_gain=1" }), "--at expects a number" },
        { "atNegative", render({ "--at", "-1", "b1_gain=1" }), "--at must be a time" },
        { "atNan", render({ "--at", "nan", "b1_gain=1" }), "--at expects a number" },
        { "atTrailing", render({ "--at", "0.1s", "b1_gain=1" }), "--at expects a number" },
        { "atAfterEnd", render({ "--at", "5", "b1_gain=1" }), "is after the end of the input" },
        { "hourAt768k", render({ "--seconds", "3600", "--rate", "768000" }), "more than a WAV file can hold" },
        { "levelOverflow", render({ "--level", "1e999" }), "--level 1e999 is out of range" },
        { "level300", render({ "--level", "300" }), "--level must be between" },
        { "levelInf", render({ "--level", "-inf" }), "--level expects a number" },
        { "secondsZero", render({ "--seconds", "0" }), "--seconds must be" },
        { "secondsNan", render({ "--seconds", "nan" }), "--seconds expects a number" },
        { "rateFraction", render({ "--rate", "44100.5" }), "a whole number" },
        { "rateHex", render({ "--rate", "0xBB80" }), "--rate expects a number" },
        { "blockFraction", render({ "--block", "1.5" }), "--block must be between 1 and 65536 (a whole number)" },
        { "blockZero", render({ "--block", "0" }), "--block must be" },
        { "blockHuge", render({ "--block", "99999999999999999999" }), "--block must be" },
        { "channels3", render({ "--channels", "3" }), "--channels must be 1 or 2" },
        { "sineAboveNyquist", render({ "--sine", "30000" }), "--sine frequency" },
        { "outputPlusInf", render({ "--set", "output=+inf" }), "cannot set output to \"+inf\"" },
        { "outputInf", render({ "--set", "output=inf" }), "cannot set output to \"inf\"" },
        { "outputInfinity", render({ "--set", "output=infinity" }), "cannot set output to \"infinity\"" },
        { "gainNan", render({ "--set", "b1_gain=nan" }), "not a number" },
        { "gainOverflow", render({ "--set", "b1_gain=1e999" }), "out of range" },
        { "gainOutOfRange", render({ "--set", "b1_gain=40" }), "out of range (-30 to 30 dB)" },
        { "gainJunkUnit", render({ "--set", "b1_gain=3xyz" }), "unexpected \"xyz\"" },
        { "freqOutOfRange", render({ "--set", "b1_freq=40k" }), "out of range" },
        { "qZero", render({ "--set", "b1_q=0" }), "out of range" },
        { "choiceHugeIndex", render({ "--set", "b1_type=99999999999999999999" }), "expected one of" },
        { "choiceIndexPastEnd", render({ "--set", "b1_type=21" }), "expected one of" },
        { "choiceFraction", render({ "--set", "b1_type=1.5" }), "expected one of" },
        { "toggleJunk", render({ "--set", "bypass=maybe" }), "expected on or off" },
        { "emptyDirectoryAsOut", { "render", "--impulse", path("empty") }, "is a directory" },
        { "fullDirectoryAsOut", { "render", "--impulse", path("full") }, "is a directory" },
        { "trailingSlash", { "render", "--impulse", path("o.wav") + "/" }, "names a directory" },
        { "stateIntoDirectory", render({ "--save-state", path("empty") }), "is a directory" },
        { "stateTooLarge", render({ "--state", path("full/huge.state") }),
          "is too large to be a Quiren EQ state block" },
        { "stateIsAWav", render({ "--state", path("full/x") }), "is not a Quiren EQ state block" },
    };
    // A sparse file: 65 MiB claimed, nothing written.
    ASSERT_TRUE(dir.getChildFile("full/huge.state").create());
    // Growing the file with truncate sets its length to 68157440 bytes without writing them. It
    // has to happen before the loop, because the stateTooLarge case reads this file.
    ASSERT_EQ(truncate(dir.getChildFile("full/huge.state").getFullPathName().toRawUTF8(), 65 << 20), 0);
    for (const auto& c : cases)
    {
        const auto r = runRaw(c.args);
        expectRefused(r, c.message, c.name);
        EXPECT_EQ(strayFiles({ "empty", "full" }), juce::StringArray()) << c.name;
        EXPECT_TRUE(dir.getChildFile("empty").isDirectory()) << c.name << ": a directory given as OUT stays";
        // strayFiles does not look inside "full", so the contents of that directory are checked by
        // name.
        EXPECT_TRUE(dir.getChildFile("full/x").existsAsFile()) << c.name;
        EXPECT_TRUE(dir.getChildFile("full/huge.state").existsAsFile()) << c.name;
    }

    // Their valid neighbours render.
    const std::vector<Args> fine = {
        render({ "--set", "b1_freq=2.5k", "--set", "b2_freq=1.2 kHz", "--set", "b3_freq=440 Hz" }),
        render({ "--set", "output=-inf" }),
        render({ "--set", "output=-INF dB", "--set", "b1_gain=-4.5 dB", "--set", "b1_dynThr=auto" }),
        render({ "--set", "b1_gain=30", "--set", "b1_q=0.025", "--set", "b1_freq=30000", "--set", "b1_type=20" }),
        render({ "--rate", "44100", "--block", "1", "--level", "-200", "--at", "0.05", "b1_gain=1" }),
        render({ "--set", "b1_dynOn=Dynamics Disabled", "--set", "bypass=Bypassed" }),
    };
    // These include values at or near the limits refused above: gain 30 where 40 fails, and type
    // 20 where 21 fails.
    for (const auto& args : fine)
    {
        const auto r = runRaw(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(dir.getChildFile("o.wav").existsAsFile());
        // Removed so that the next existence check can be met by its own render alone.
        dir.getChildFile("o.wav").deleteFile();
    }
}

// A small tmpfs stands for a full disk. Mounting needs root; elsewhere the
// test says so and is skipped.
TEST_F(HostileInput, FullDiskFailsTheRenderAndLeavesNothing)
{
    const auto mountPoint = dir.getChildFile("small");
    ASSERT_TRUE(mountPoint.createDirectory());
    // The user check comes first, so mount is not attempted without root. Root may still be denied
    // the mount, for example in a container, and then the test is skipped too.
    if (geteuid() != 0 || mount("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a full disk needs a small tmpfs, which only root can mount here (" << std::strerror(errno)
                     << ")";
    // Unmounts on every way out of the test body, including a fatal assertion, and before TearDown
    // deletes the directory. It is created after the mount has succeeded, so a skipped test
    // unmounts nothing. MNT_DETACH detaches the mount even if something still holds it open.
    struct Unmount
    {
        juce::File at;
        ~Unmount() { umount2(at.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount { mountPoint };

    const auto small = [&](const char* name) { return mountPoint.getChildFile(name).getFullPathName().toStdString(); };
    // 0.5 s of stereo float is 192 kB: more than the 64 kB there are.
    auto r = runRaw({ "render", "--impulse", small("o.wav"), "--seconds", "0.5" });
    expectRefused(r, "No space left on device", "wav on a full disk");
    // The first count takes visible files and directories, the second files whose names start with
    // a dot, so a hidden temporary file is found and nothing is counted twice.
    EXPECT_EQ(mountPoint.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
                  + mountPoint.getNumberOfChildFiles(juce::File::findFiles, ".*"),
              0);

    // The WAV fits elsewhere, the state does not fit here: neither is left.
    ASSERT_TRUE(mountPoint.getChildFile("filler").replaceWithData(std::string(60 * 1024, 'x').data(), 60 * 1024));
    // The filler takes 60 of the 64 KiB, which leaves at most 4 KiB; the case relies on the state
    // needing more than that. The WAV goes to the ordinary directory, where there is room, so the
    // failure comes from the state alone.
    r = runRaw({ "render", "--impulse", path("o.wav"), "--seconds", "0.1", "--save-state", small("s.state") });
    expectRefused(r, "No space left on device", "state on a full disk");
    EXPECT_FALSE(dir.getChildFile("o.wav").exists()) << "a failing --save-state leaves no WAV behind";
    // The filler is still there, so this count is limited to dot files.
    EXPECT_EQ(mountPoint.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0) << "no temporary file";
    EXPECT_FALSE(mountPoint.getChildFile("s.state").exists());
}
