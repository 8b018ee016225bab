// KASANE stage cost per stereo frame at 48 kHz in 512-frame blocks: 1, 8 and
// 24 saturation bands at Normal, Good and Best (textures cycling through all
// six, bells, shelves and every routing), and the idle stage (all bands off,
// Normal) through the same activity test the core uses. The counter
// ns_per_frame is the cost of one stereo frame in nanoseconds.

#include "signal/KasaneStage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFrames = 48000;

dorvieq::KasaneParams bandsAt(int count, int quality)
{
    using namespace dorvieq;
    static const BandType types[] = { BELL, LOW_SHELF, HIGH_SHELF, PUNCH_BELL, BRIT_LS, PUNCH_HS };
    static const ChannelMode chans[] = { STEREO, STEREO, MID, SIDE, LEFT, RIGHT };
    KasaneParams p;
    for (int b = 0; b < count; ++b)
        p.band[b] = { true, types[b % 6], chans[(b / 6) % 6], b % 6, 60.0f * std::pow(1.3f, (float) b), 6.0f, 1.0f };
    p.mode = 1;
    p.mix = 64.0f;
    p.deEmph = true;
    p.quality = quality;
    return p;
}

void kasaneStage(benchmark::State& state)
{
    const int bands = (int) state.range(0), quality = (int) state.range(1);
    auto os4 = dorvieq::KasaneStage::makeOversampler(2);
    auto os8 = dorvieq::KasaneStage::makeOversampler(3);
    os4->initProcessing(kBlock);
    os8->initProcessing(kBlock);
    const auto p = bandsAt(bands, quality);
    dorvieq::KasaneStage stage;
    dorvieq::StageSpec stageSetup;
    stageSetup.sampleRate = kRate;
    stageSetup.maxBlockSize = kBlock;
    stage.prepare(stageSetup, os4.get(), os8.get());

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> source[2];
    for (auto& s : source)
    {
        s.resize(kFrames);
        for (auto& v : s)
            v = d(rng);
    }
    std::vector<float> work[2] = { source[0], source[1] };
    auto second = [&]
    {
        for (int start = 0; start + kBlock <= kFrames; start += kBlock)
        {
            float* ch[2] = { work[0].data() + start, work[1].data() + start };
            if (stage.needsRun(p, stage.isActive(p)))
                stage.process(ch, 2, kBlock, p);
        }
    };
    second(); // past the fades
    for (auto _ : state)
    {
        state.PauseTiming();
        work[0] = source[0];
        work[1] = source[1];
        state.ResumeTiming();
        second();
        benchmark::DoNotOptimize(work[0].data());
    }
    state.counters["ns_per_frame"] = benchmark::Counter((double) kFrames * (double) state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const qualities[] = { "Normal", "Good", "Best" };
    state.SetLabel(std::to_string(bands) + " bands, " + qualities[quality]);
}
} // namespace

BENCHMARK(kasaneStage)
    ->Args({ 0, 0 })
    ->Args({ 1, 0 })
    ->Args({ 8, 0 })
    ->Args({ 24, 0 })
    ->Args({ 1, 1 })
    ->Args({ 8, 1 })
    ->Args({ 24, 1 })
    ->Args({ 1, 2 })
    ->Args({ 8, 2 })
    ->Args({ 24, 2 })
    ->Unit(benchmark::kMillisecond);
