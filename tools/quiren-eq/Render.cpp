/*
 * Runs a file or a generated signal through the EQ processor block by block and writes the result
 * as a float WAV, with the processor's state beside it on request. render checks the paths, builds
 * an Input, prepares the processor, then loops: apply due changes, read a block, process it, write
 * the frames that are kept. Input hides whether samples are decoded from memory or generated.
 * Output files are put in place after the loop has finished, and runtime errors from writing reach
 * the caller as UsageError.
 */
#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <iostream>

#include "ParamText.h"
#include "Wav.h"
#include "core/PluginProcessor.h"

namespace quiren
{
namespace
{
// Relative paths are taken from the current directory; getChildFile uses an absolute path as it
// is.
juce::File resolve(const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile(path); }

// The input, whole in memory for a file (its size bounded by the file's),
// produced block by block for a generator.
class Input
{
public:
    // Leaves rate, channels and frames set for either kind of input, or throws UsageError. Only a
    // reference to the options is kept, so they must outlive this object.
    explicit Input(const Options& o) : options(o)
    {
        if (o.generator == Generator::None)
            load(o.inputPath);
        else
        {
            rate = (int) o.rate;
            channels = o.channels;
            // Rounded to the nearest frame: 2 s at 48000 Hz gives 96000, while 0.000001 s gives
            // 0.048, which rounds to 0 and is refused below.
            frames = (juce::int64) std::llround(o.seconds * o.rate);
            if (frames < 1)
                throw UsageError("--seconds gives no frame at this rate");
            // Decibels to linear amplitude: 0 dB gives 1 and -6 dB about 0.501.
            gain = (float) std::pow(10.0, o.levelDb / 20.0);
        }
    }

    int rate = 0, channels = 0;
    juce::int64 frames = 0;

    // Frames [pos, pos + n) of every channel into block; zeros past the end.
    void read(juce::int64 pos, int n, juce::AudioBuffer<float>& block)
    {
        // Frames that really exist in this span. With 1000 frames, pos 900 and n 512, have is 100
        // and the other 412 are zeros. A pos past the end would give a negative count, which the
        // clamp turns into 0.
        const int have = (int) juce::jlimit<juce::int64>(0, n, frames - pos);
        for (int c = 0; c < channels; ++c)
        {
            float* out = block.getWritePointer(c);
            if (options.generator == Generator::None && have > 0)
                quiren::wav::decode(bytes.data(), format, c, (uint64_t) pos, (size_t) have, out);
            std::fill(out + have, out + n, 0.0f);
        }
        if (options.generator != Generator::None)
            for (int i = 0; i < have; ++i)
            {
                // Computed once per frame and copied to the channels, so both carry the same
                // signal and noise draws one random number per frame whatever the channel count.
                const float v = generated(pos + i);
                for (int c = 0; c < channels; ++c)
                    block.setSample(c, i, v);
            }
    }

private:
    const Options& options;
    std::vector<uint8_t> bytes;
    quiren::wav::Format format;
    float gain = 1;
    juce::Random random { 0x51eed }; // fixed seed: renders are reproducible

    // Impulse and sine depend only on the frame index. Noise ignores it and takes the next random
    // number, so blocks must be read in order, once each, for a reproducible result.
    float generated(juce::int64 i)
    {
        switch (options.generator)
        {
            case Generator::Impulse:
                return i == 0 ? gain : 0.0f;
            case Generator::Sine:
                // The phase comes from the frame index in double precision, not from a running
                // sum, so rounding errors do not build up and the block size makes no difference.
                return gain * (float) std::sin(juce::MathConstants<double>::twoPi * options.sineHz * (double) i / rate);
            case Generator::Noise:
                // nextFloat lies in 0 to just under 1, so this spans -gain to +gain: the level
                // sets the peak of the noise, not its RMS.
                return gain * (random.nextFloat() * 2.0f - 1.0f);
            case Generator::None:
                break;
        }
        return 0.0f;
    }

    // Fills bytes and format, which read decodes from later, so neither may change after loading.
    void load(const juce::String& path)
    {
        const auto file = resolve(path);
        if (!file.existsAsFile())
            throw UsageError(("cannot read input " + path + ": no such file").toStdString());
        const auto size = file.getSize();
        // Larger files than a RIFF can describe would need RF64 and more
        // memory than a command-line render should take.
        if (size > (juce::int64) quiren::wav::kMaxRiffBytes + 8)
            throw UsageError(
                (path + " is too large (" + juce::String(size) + " bytes; at most 4 GiB are read)").toStdString());
        std::unique_ptr<juce::FileInputStream> in(file.createInputStream().release());
        if (in == nullptr || !in->openedOk())
            throw UsageError(("cannot read input " + path).toStdString());
        // The allocation follows the size check, which bounds it. A read that returns fewer bytes
        // than the size asked for is refused, not padded.
        bytes.resize((size_t) size);
        if (size > 0 && in->read(bytes.data(), (size_t) size) != (juce::int64) size)
            throw UsageError(("cannot read input " + path).toStdString());
        const auto problem = quiren::wav::parseHeader(bytes.data(), bytes.size(), format);
        if (!problem.empty())
            throw UsageError(path.toStdString() + " " + problem);
        if (format.frames > (uint64_t) std::numeric_limits<int>::max())
            throw UsageError((path + " is too long").toStdString());
        rate = format.rate;
        channels = format.channels;
        frames = (juce::int64) format.frames;
    }
};
} // namespace

// The constructor takes the data and commit puts the file in place. Failures are rethrown as
// UsageError, so callers have one error type to handle.
void writeFileAtomically(const juce::File& target, const void* data, size_t size)
{
    try
    {
        quiren::wav::AtomicFile file(target.getFullPathName().toStdString(), data, size);
        file.commit();
    }
    catch (const std::runtime_error& e)
    {
        throw UsageError(e.what());
    }
}

// Sets the processor's layout, rate and block size itself, but not its parameters: apart from the
// --at changes, it renders with the values the caller has already set.
RenderResult render(DorviEQAudioProcessor& proc, const Options& o, bool showProgress)
{
    // Everything that can be refused is refused before the render starts.
    const auto outProblem = quiren::wav::outputPathProblem(o.outputPath.toStdString());
    // Some problem texts already begin with "cannot"; the prefix is added to the others, so the
    // message does not say it twice.
    if (!outProblem.empty())
        throw UsageError(outProblem.rfind("cannot", 0) == 0 ? outProblem : "cannot write output: " + outProblem);
    if (o.saveStatePath.isNotEmpty())
    {
        const auto stateProblem = quiren::wav::outputPathProblem(o.saveStatePath.toStdString());
        if (!stateProblem.empty())
            throw UsageError(stateProblem.rfind("cannot", 0) == 0 ? stateProblem
                                                                  : "cannot write state: " + stateProblem);
    }
    Input input(o);
    const double rate = input.rate;
    const int channels = input.channels;
    const juce::int64 inFrames = input.frames;
    const auto outBytes = quiren::wav::floatWavBytes(channels, (uint64_t) inFrames);
    // The RIFF size field does not count its own four bytes or the four of the tag before it,
    // hence the 8.
    if (outBytes - 8 > quiren::wav::kMaxRiffBytes)
        throw UsageError(("cannot write output " + o.outputPath + ": " + juce::String((juce::int64) outBytes)
                          + " bytes is more than a WAV file can hold (4 GiB)")
                             .toStdString());
    // This check cannot be made while parsing, because the length of an input file is known only
    // once it is loaded.
    for (const auto& c : o.changes)
        if (c.seconds * rate > (double) inFrames)
            throw UsageError(("--at " + juce::String(c.seconds) + " is after the end of the input ("
                              + juce::String((double) inFrames / rate) + " s)")
                                 .toStdString());

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!proc.setBusesLayout(layout))
        throw UsageError("the processor refused the bus layout");
    // A render runs faster than real time: the processor builds each change's
    // kernels before the block that plays them, so renders are reproducible.
    proc.setNonRealtime(true);
    // The layout, the offline flag and these details are set before prepareToPlay, so the
    // processor prepares for the configuration it will run with.
    proc.setRateAndBufferSizeDetails(rate, o.block);
    proc.prepareToPlay(rate, o.block);

    RenderResult result;
    // Read after prepareToPlay and held for the whole run, so the number of dropped frames and the
    // loop length agree.
    result.latencySamples = proc.getLatencySamples();
    const juce::int64 skip = o.trimLatency ? result.latencySamples : 0;
    // Trimming renders extra frames to make up for those dropped. With 1000 input frames, a
    // latency of 300 and blocks of 512, the loop runs 1300 frames as 512, 512 and 276, and keeps
    // frames 300 to 1299.
    const juce::int64 total = inFrames + skip;
    const auto outFile = resolve(o.outputPath);
    std::unique_ptr<quiren::wav::FloatWavWriter> writer;
    try
    {
        // The writer is told the frame count up front, so the loop must deliver exactly inFrames
        // frames.
        writer = std::make_unique<quiren::wav::FloatWavWriter>(outFile.getFullPathName().toStdString(), channels,
                                                               (int) rate, (uint64_t) inFrames);
    }
    catch (const std::runtime_error& e)
    {
        throw UsageError(e.what());
    }
    juce::AudioBuffer<float> block(channels, o.block);
    std::vector<float> interleaved((size_t) o.block * (size_t) channels);
    juce::MidiBuffer midi;

    auto changes = o.changes;
    // A stable sort keeps changes with equal times in command-line order, so the later one is
    // applied last.
    std::stable_sort(changes.begin(), changes.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    size_t nextChange = 0;
    // At 48000 Hz this is 4800 frames. It is tested at block starts, so with blocks of 512 the
    // first call comes at frame 5120.
    const juce::int64 timerPeriod = (juce::int64) std::llround(rate * 0.1);
    juce::int64 nextTimer = timerPeriod;
    const bool progress = showProgress && inFrames > (juce::int64)(rate * 5);
    int lastPercent = -1;

    try
    {
        // A change at 0.01 s and 48000 Hz falls on frame 480, so with blocks of 512 it is applied
        // before the block at 512. One at time 0 is applied before the first block.
        for (juce::int64 pos = 0; pos < total; pos += o.block)
        {
            // Scheduled changes take effect at the first block boundary at or after their time.
            while (nextChange < changes.size() && (juce::int64) std::ceil(changes[nextChange].seconds * rate) <= pos)
                applyAssignment(proc, changes[nextChange++].assignment);
            // The host's message thread reports latency changes every 100 ms.
            if (pos >= nextTimer)
            {
                // Called from the loop and counted in frames, so it falls at the same positions in
                // each run, however fast the render goes.
                proc.timerCallback();
                nextTimer += timerPeriod;
            }

            const int n = (int) std::min<juce::int64>(o.block, total - pos);
            // Shrinks the last block to n without reallocating. Old samples are not cleared, so
            // read has to fill all n frames of each channel.
            block.setSize(channels, n, false, false, true);
            input.read(pos, n, block);
            proc.processBlock(block, midi);

            // The first `skip` rendered frames are the latency, dropped.
            const juce::int64 firstKept = std::max<juce::int64>(pos, skip);
            // With a skip of 300 and blocks of 512, the first block keeps frames 300 to 511: from
            // is 300 and count is 212. A block that lies wholly within the skip ends at or before
            // firstKept and writes nothing.
            const juce::int64 end = std::min<juce::int64>(pos + n, skip + inFrames);
            if (end > firstKept)
            {
                const int from = (int) (firstKept - pos), count = (int) (end - firstKept);
                for (int i = 0; i < count; ++i)
                    for (int c = 0; c < channels; ++c)
                        interleaved[(size_t) i * (size_t) channels + (size_t) c] = block.getSample(c, from + i);
                writer->write(interleaved.data(), (size_t) count);
            }

            if (progress)
            {
                const int percent = (int) (100 * (pos + n) / total);
                // Prints when the whole percentage changes, not once per block.
                if (percent != lastPercent)
                {
                    std::cerr << "\rrendering " << percent << " %" << std::flush;
                    lastPercent = percent;
                }
            }
        }
        if (progress)
            std::cerr << "\n";

        writer->finish();
        // The state is written beside its target before either file is put in
        // place, so a failing state write leaves no WAV behind either.
        std::unique_ptr<quiren::wav::AtomicFile> stateFile;
        if (o.saveStatePath.isNotEmpty())
        {
            juce::MemoryBlock state;
            // Taken after the loop, so the saved state includes the scheduled changes that were
            // applied.
            proc.getStateInformation(state);
            stateFile = std::make_unique<quiren::wav::AtomicFile>(
                resolve(o.saveStatePath).getFullPathName().toStdString(), state.getData(), state.getSize());
        }
        writer->commit();
        if (stateFile != nullptr)
        {
            try
            {
                stateFile->commit();
            }
            catch (...)
            {
                // The WAV is already in place when the state's commit fails, so it is removed to
                // avoid leaving an output without its state.
                outFile.deleteFile();
                throw;
            }
        }
    }
    catch (const std::runtime_error& e)
    {
        // UsageError is itself a runtime_error and lands here too; it passes through unchanged,
        // while others are converted.
        if (dynamic_cast<const UsageError*>(&e) != nullptr)
            throw;
        throw UsageError(e.what());
    }
    result.outputFile = outFile;
    // The number of frames written, which leaves out any latency frames that were dropped.
    result.frames = inFrames;
    return result;
}
} // namespace quiren
