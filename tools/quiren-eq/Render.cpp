#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <iostream>

#include "ParamText.h"
#include "core/PluginProcessor.h"

namespace quiren
{
namespace
{
juce::File resolve(const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile(path); }

juce::File temporarySibling(const juce::File& target)
{
    return target.getSiblingFile("." + target.getFileName() + ".tmp-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt()));
}

juce::AudioBuffer<float> readInput(const Options& o, double& rate)
{
    if (o.generator == Generator::None)
    {
        const auto file = resolve(o.inputPath);
        if (!file.existsAsFile())
            throw UsageError(("cannot read input " + o.inputPath + ": no such file").toStdString());
        auto stream = file.createInputStream();
        if (stream == nullptr)
            throw UsageError(("cannot read input " + o.inputPath).toStdString());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
        if (reader == nullptr)
            throw UsageError((o.inputPath + " is not a readable WAV file").toStdString());
        if (reader->numChannels < 1 || reader->numChannels > 2)
            throw UsageError((o.inputPath + " has " + juce::String(reader->numChannels)
                              + " channels; mono and stereo are supported").toStdString());
        if (reader->lengthInSamples > (juce::int64) 1 << 31)
            throw UsageError((o.inputPath + " is too long").toStdString());
        rate = reader->sampleRate;
        if (!(rate >= 8000 && rate <= 768000))
            throw UsageError((o.inputPath + " has an unsupported sample rate").toStdString());
        juce::AudioBuffer<float> in((int) reader->numChannels, (int) reader->lengthInSamples);
        if (!reader->read(&in, 0, in.getNumSamples(), 0, true, true))
            throw UsageError(("cannot read the samples of " + o.inputPath).toStdString());
        return in;
    }

    rate = o.rate;
    const int frames = juce::jmax(1, (int) std::llround(o.seconds * rate));
    const float gain = juce::Decibels::decibelsToGain((float) o.levelDb, -400.0f);
    juce::AudioBuffer<float> in(o.channels, frames);
    in.clear();
    juce::Random random(0x51eed); // fixed seed: renders are reproducible
    for (int i = 0; i < frames; ++i)
    {
        float v = 0;
        switch (o.generator)
        {
            case Generator::Impulse: v = i == 0 ? gain : 0.0f; break;
            case Generator::Sine: v = gain * (float) std::sin(juce::MathConstants<double>::twoPi * o.sineHz * i / rate); break;
            case Generator::Noise: v = gain * (random.nextFloat() * 2.0f - 1.0f); break;
            case Generator::None: break;
        }
        for (int c = 0; c < o.channels; ++c)
            in.setSample(c, i, v);
    }
    return in;
}

void writeWav(const juce::File& target, const juce::AudioBuffer<float>& audio, double rate)
{
    const auto tmp = temporarySibling(target);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(tmp);
        if (!stream->openedOk())
            throw UsageError(("cannot write output " + target.getFullPathName()).toStdString());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            tmp.deleteFile();
            throw UsageError(("cannot write output " + target.getFullPathName()).toStdString());
        }
        stream.release(); // owned by the writer now
        const bool ok = writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        writer.reset();
        if (!ok)
        {
            tmp.deleteFile();
            throw UsageError(("cannot write output " + target.getFullPathName()).toStdString());
        }
    }
    if (!tmp.moveFileTo(target))
    {
        tmp.deleteFile();
        throw UsageError(("cannot write output " + target.getFullPathName()).toStdString());
    }
}
} // namespace

void writeFileAtomically(const juce::File& target, const void* data, size_t size)
{
    const auto tmp = temporarySibling(target);
    bool ok = false;
    {
        juce::FileOutputStream out(tmp);
        ok = out.openedOk() && out.write(data, size);
        out.flush();
        ok = ok && out.getStatus().wasOk();
    }
    if (!ok || !tmp.moveFileTo(target))
    {
        tmp.deleteFile();
        throw UsageError(("cannot write " + target.getFullPathName()).toStdString());
    }
}

RenderResult render(DorviEQAudioProcessor& proc, const Options& o, bool showProgress)
{
    double rate = 0;
    auto input = readInput(o, rate);
    const auto outFile = resolve(o.outputPath);
    if (!outFile.getParentDirectory().isDirectory())
        throw UsageError(("cannot write output " + o.outputPath + ": no such directory").toStdString());

    const int channels = input.getNumChannels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!proc.setBusesLayout(layout))
        throw UsageError("the processor refused the bus layout");
    proc.setRateAndBufferSizeDetails(rate, o.block);
    proc.prepareToPlay(rate, o.block);

    RenderResult result;
    result.latencySamples = proc.getLatencySamples();
    const int skip = o.trimLatency ? result.latencySamples : 0;
    const juce::int64 inFrames = input.getNumSamples();
    const juce::int64 total = inFrames + skip;
    juce::AudioBuffer<float> output(channels, (int) inFrames);
    juce::AudioBuffer<float> block(channels, o.block);
    juce::MidiBuffer midi;

    auto changes = o.changes;
    std::stable_sort(changes.begin(), changes.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    size_t nextChange = 0;
    const juce::int64 timerPeriod = (juce::int64) std::llround(rate * 0.1);
    juce::int64 nextTimer = timerPeriod;
    const bool progress = showProgress && inFrames > (juce::int64) (rate * 5);
    int lastPercent = -1;

    for (juce::int64 pos = 0; pos < total; pos += o.block)
    {
        // Scheduled changes take effect at the first block boundary at or after their time.
        while (nextChange < changes.size() && (juce::int64) std::ceil(changes[nextChange].seconds * rate) <= pos)
            applyAssignment(proc, changes[nextChange++].assignment);
        // The host's message thread reports latency changes every 100 ms.
        if (pos >= nextTimer)
        {
            proc.timerCallback();
            nextTimer += timerPeriod;
        }

        const int n = (int) std::min<juce::int64>(o.block, total - pos);
        block.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            auto* dst = block.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                dst[i] = pos + i < inFrames ? input.getSample(c, (int) (pos + i)) : 0.0f;
        }
        proc.processBlock(block, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const juce::int64 at = pos + i - skip;
                if (at >= 0 && at < inFrames)
                    output.setSample(c, (int) at, block.getSample(c, i));
            }

        if (progress)
        {
            const int percent = (int) (100 * (pos + n) / total);
            if (percent != lastPercent)
            {
                std::cerr << "\rrendering " << percent << " %" << std::flush;
                lastPercent = percent;
            }
        }
    }
    if (progress)
        std::cerr << "\n";

    writeWav(outFile, output, rate);
    if (o.saveStatePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        proc.getStateInformation(state);
        writeFileAtomically(resolve(o.saveStatePath), state.getData(), state.getSize());
    }
    result.outputFile = outFile;
    result.frames = inFrames;
    return result;
}
} // namespace quiren
