// Phase-engine cost. Mode rows: the whole processor in each phase mode with
// 24 bells on, 48 kHz, 512-frame stereo blocks, steady (engine ready, no
// rebuild). Engine rows: the engines of each mode alone on a mid and a side
// channel. The counter ns_per_frame is the cost of one stereo frame in
// nanoseconds (printed with an "s" suffix, being an inverted rate). Rebuild
// rows: the kernel build after one band edit with 24 bells on, 20 edits per
// row, median and worst in ms.
// Reference scale, measured on this machine through an LV2 host at 48 kHz in
// 512-frame blocks: a peer's FIR/FFT equaliser mode (16 bells, 6144 samples of
// latency) about 34-41 ns per stereo frame.

#include "core/PluginProcessor.h"
#include "design/EqSettings.h"
#include "engines/PhaseEngineRebuild.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace dorvieq;
using namespace dorvieq::engines;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFrames = 48000;

EqSettings bells24(int mode)
{
    EqSettings s;
    s.phaseMode = mode;
    s.sampleRate = kRate;
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& band = s.bands[(size_t) b];
        band.on = true;
        band.type = BELL;
        band.gainDb = b % 2 ? 3.0 : -3.0;
        band.q = 1.2;
    }
    return s;
}

// DORVIEQ_ENGINE_TARGET=AVX2 (a Highway target name) runs the engines' vector
// loops on that instruction set instead of the best one here.
void useNamedTarget()
{
    if (const char* want = std::getenv("DORVIEQ_ENGINE_TARGET"))
        for (const int64_t t : hwy::SupportedAndGeneratedTargets())
            if (std::string(hwy::TargetName(t)) == want)
                hwy::SetSupportedTargetsForTest(t);
}

struct Rig
{
    std::unique_ptr<PhaseEngines> engines = std::make_unique<PhaseEngines>();
    std::atomic<bool> kernelPublished { false }, spectralPublished { false };

    bool build(const EqSettings& s, int mode)
    {
        return rebuildPhaseEngine(*engines, s, mode, 1, [] { return true; }, { kernelPublished, spectralPublished });
    }
};

void BM_Engine(benchmark::State& state)
{
    const int mode = (int) state.range(0);
    useNamedTarget();
    Rig rig;
    rig.build(bells24(mode), mode);
    auto& e = *rig.engines;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> mid((size_t) kFrames), side((size_t) kFrames);
    for (int i = 0; i < kFrames; ++i)
        mid[(size_t) i] = d(rng), side[(size_t) i] = 0.1 * d(rng);
    std::vector<double> m((size_t) kBlock), s((size_t) kBlock);
    const float* gains0 = e.spectral.frontGains(0);
    const float* gains1 = e.spectral.frontGains(1);
    for (auto _ : state)
    {
        for (int start = 0; start + kBlock <= kFrames; start += kBlock)
        {
            std::copy_n(mid.begin() + start, kBlock, m.begin());
            std::copy_n(side.begin() + start, kBlock, s.begin());
            if (mode == NATURAL_PHASE)
            {
                e.natural.processPair(m.data(), s.data(), kBlock, true);
            }
            else
            {
                if (mode == QUIREN_CUT_BOOST)
                {
                    e.spectral.processPair(m.data(), s.data(), kBlock, gains0, gains1);
                }
                e.partitioned.processPair(m.data(), s.data(), kBlock, true);
            }
            benchmark::DoNotOptimize(m.data());
            benchmark::DoNotOptimize(s.data());
        }
    }
    const int frames = kFrames / kBlock * kBlock;
    state.counters["ns_per_frame"] = benchmark::Counter((double) state.iterations() * frames * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void setReal(juce::AudioProcessor& p, const juce::String& id, float v)
{
    for (auto* base : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*>(base))
            if (r->getParameterID() == id)
                r->setValueNotifyingHost(r->convertTo0to1(v));
}

void BM_Mode(benchmark::State& state)
{
    const int mode = (int) state.range(0);
    useNamedTarget();
    const juce::ScopedJuceInitialiser_GUI juce;
    DorviEQAudioProcessor p;
    for (int b = 1; b <= 24; ++b)
    {
        const auto n = "b" + juce::String(b) + "_";
        setReal(p, n + "on", 1);
        setReal(p, n + "gain", b % 2 ? 3.0f : -3.0f);
        setReal(p, n + "q", 1.2f);
    }
    setReal(p, "phaseMode", (float) mode);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    p.setBusesLayout(layout);
    p.setRateAndBufferSizeDetails(kRate, kBlock);
    p.prepareToPlay(kRate, kBlock);

    std::vector<float> noise((size_t) kFrames * 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    for (auto& v : noise)
        v = d(rng);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    auto run = [&]
    {
        for (int start = 0; start + kBlock <= kFrames; start += kBlock)
        {
            for (int c = 0; c < 2; ++c)
                std::copy(noise.begin() + c * kFrames + start, noise.begin() + c * kFrames + start + kBlock,
                          buffer.getWritePointer(c));
            p.processBlock(buffer, midi);
        }
    };
    // Until the engine plays and its fades are over (the kernel was built in prepare).
    for (int i = 0; i < 4 && !p.wasEngineReady(); ++i)
        run();
    run();
    for (auto _ : state)
    {
        run();
        benchmark::ClobberMemory();
    }
    const double frames = (double) (kFrames / kBlock * kBlock) * (double) state.iterations();
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const names[] = { "Zero Latency", "Natural Phase", "Linear Phase", "Quiren (Cut/Boost LP)" };
    state.SetLabel((juce::String(names[mode]) + (p.wasEngineReady() ? "" : " (engine not ready)")).toStdString());
}

// One band edit, then the build that follows it; the engine takes each bank
// over (reset) so the next build is not held back by the hand-off.
void BM_Rebuild(benchmark::State& state)
{
    const int mode = (int) state.range(0);
    Rig rig;
    EqSettings s = bells24(mode);
    rig.build(s, mode);
    std::vector<double> ms;
    for (auto _ : state)
    {
        ms.clear();
        for (int edit = 0; edit < 20; ++edit)
        {
            rig.engines->reset();
            s.bands[(size_t) (edit % kNumBands)].gainDb += 0.5;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = rig.build(s, mode);
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(ok);
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = (ms[9] + ms[10]) / 2.0;
    state.counters["worst_ms"] = ms.back();
}
} // namespace

BENCHMARK(BM_Mode)->ArgName("mode")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine)
    ->ArgName("mode")
    ->Arg(NATURAL_PHASE)
    ->Arg(LINEAR_PHASE)
    ->Arg(QUIREN_CUT_BOOST)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)
    ->ArgName("mode")
    ->Arg(NATURAL_PHASE)
    ->Arg(LINEAR_PHASE)
    ->Arg(QUIREN_CUT_BOOST)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
