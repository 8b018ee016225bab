// quiren-eq match on a 3-minute stereo pair at 48 kHz: the whole command as
// a user runs it (process start, both WAVs read and analysed, the fit, the
// state written), goal under 2 s on one core (run under `taskset -c N`), and
// its two halves in-process, the --ms analysis and the fit of eight bands,
// to show where the time goes.
//
// The source is decorrelated noise written as 24-bit PCM; the reference is
// that source rendered by the tool through five bands, so the fit has a real
// curve to find.

#include "Match.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 180;

int runTool(const juce::StringArray& args)
{
    juce::StringArray cmd;
    cmd.add(DORVIEQ_TOOL_PATH);
    cmd.addArray(args);
    juce::ChildProcess child;
    if (!child.start(cmd, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    child.readAllProcessOutput();
    child.waitForProcessToFinish(600000);
    return (int) child.getExitCode();
}

// The pair, made once for all benchmarks and removed at exit.
struct Pair
{
    juce::TemporaryFile dirHolder;
    juce::File dir, source, reference;
    bool ok = false;

    Pair()
    {
        dir = dirHolder.getFile();
        dir.createDirectory();
        source = dir.getChildFile("source.wav");
        reference = dir.getChildFile("reference.wav");
        {
            const int frames = (int) kRate * kSeconds;
            juce::AudioBuffer<float> audio(2, frames);
            for (int c = 0; c < 2; ++c)
            {
                juce::Random random(0xbe9c + c);
                for (int i = 0; i < frames; ++i)
                    audio.setSample(c, i, 0.25f * (random.nextFloat() * 2 - 1));
            }
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> w(
                wav.createWriterFor(source.createOutputStream().release(), kRate, 2, 24, {}, 0));
            if (w == nullptr || !w->writeFromAudioSampleBuffer(audio, 0, frames))
                return;
        }
        ok = runTool({ "render", source.getFullPathName(), reference.getFullPathName(), "--set", "b1_on=on", "--set",
                       "b1_type=Low Shelf", "--set", "b1_freq=90", "--set", "b1_gain=5", "--set", "b2_on=on",
                       "--set", "b2_freq=320", "--set", "b2_gain=-6", "--set", "b2_q=2", "--set", "b3_on=on", "--set",
                       "b3_freq=1.4k", "--set", "b3_gain=5", "--set", "b3_q=1.5", "--set", "b4_on=on", "--set",
                       "b4_freq=4.5k", "--set", "b4_gain=-6", "--set", "b4_q=2.5", "--set", "b5_on=on", "--set",
                       "b5_type=High Shelf", "--set", "b5_freq=11k", "--set", "b5_gain=5", "--set",
                       "b6_on=on", "--set", "b6_chan=Side", "--set", "b6_freq=800", "--set", "b6_gain=-4" })
             == 0;
    }
    ~Pair() { dir.deleteRecursively(); }
};

Pair& pair()
{
    static Pair p;
    return p;
}

void BM_MatchCommandThreeMinutePair(benchmark::State& state)
{
    auto& p = pair();
    if (!p.ok)
    {
        state.SkipWithError("could not make the test pair");
        return;
    }
    const bool ms = state.range(0) != 0;
    juce::StringArray args { "match", "--reference", p.reference.getFullPathName(), "--source",
                             p.source.getFullPathName(), "--save-state", p.dir.getChildFile("out.state").getFullPathName() };
    if (ms)
        args.add("--ms");
    for (auto _ : state)
        if (runTool(args) != 0)
        {
            state.SkipWithError("match failed");
            return;
        }
}
BENCHMARK(BM_MatchCommandThreeMinutePair)->ArgName("ms")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The analysis alone: a 3-minute stereo signal, mid and side, fed in blocks.
void BM_MatchAnalysis(benchmark::State& state)
{
    const int frames = (int) kRate * kSeconds;
    std::vector<float> l((size_t) frames), r((size_t) frames);
    juce::Random random(7);
    for (int i = 0; i < frames; ++i)
    {
        l[(size_t) i] = random.nextFloat() - 0.5f;
        r[(size_t) i] = random.nextFloat() - 0.5f;
    }
    for (auto _ : state)
    {
        quiren::match::SpectrumAverager avg(kRate, true);
        for (int pos = 0; pos < frames; pos += 4096)
            avg.push(l.data() + pos, r.data() + pos, std::min(4096, frames - pos));
        benchmark::DoNotOptimize(avg.midPower());
    }
}
BENCHMARK(BM_MatchAnalysis)->Unit(benchmark::kMillisecond);

// The fit alone: eight bands against a five-band curve with a level offset.
void BM_MatchFit(benchmark::State& state)
{
    using namespace quiren::match;
    const auto grid = logGrid();
    std::vector<double> target(grid.size(), 2.0);
    const Band setting[] = { { dorvieq::LOW_SHELF, 90, 5, 0.7, 0 },  { dorvieq::BELL, 320, -6, 2, 0 },
                             { dorvieq::BELL, 1400, 5, 1.5, 0 },      { dorvieq::BELL, 4500, -6, 2.5, 0 },
                             { dorvieq::HIGH_SHELF, 11000, 5, 0.7, 0 } };
    for (const auto& b : setting)
        addBandDb(b, kRate, grid, target.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(fit({ target }, grid, kRate, FitLimits {}));
}
BENCHMARK(BM_MatchFit)->Unit(benchmark::kMillisecond);
} // namespace
