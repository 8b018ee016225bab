// Signal-path cost through the processor, as a host drives it: one second of
// stereo noise at 48 kHz per iteration, in host blocks of 512 or 64 samples.
// The counter ns_per_frame is the cost of one stereo frame in nanoseconds
// (the console reporter prints it with an "s" suffix, since it is an
// inverted rate). Reference figures
// measured on this machine through an LV2 host, 512-frame blocks: a SIMD
// parametric equaliser about 55 ns for 24 bells, 110 ns for 16 cuts at
// 48 dB/oct; 24 scalar double biquads 70 to 100 ns.

#include "core/PluginProcessor.h"
#include "signal/CascadeKernels.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFrames = 48000;

juce::RangedAudioParameter* findParameter(juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* base : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*>(base))
            if (r->getParameterID() == id)
                return r;
    return nullptr;
}

void setReal(juce::AudioProcessor& p, const juce::String& id, float v)
{
    if (auto* r = findParameter(p, id))
        r->setValueNotifyingHost(r->convertTo0to1(v));
}

enum Scenario
{
    bells1,
    bells8,
    bells24,
    mixed48,
    mixed96,
    dynamic24,
    pultecVintage,
    defaults,
    cuts48,       // 12 low cuts and 12 high cuts at 48 dB/oct, as the peer comparison sets them
    amountSweep24, // 24 bells with the amount swept all the time: every band travels
    onOff24        // 24 bands of mixed types, one switched off or on every 10 ms: fades all the time
};

void configure(DorviEQAudioProcessor& p, Scenario s)
{
    auto band = [&](int b, int typeIndex, float gain, int slopeIndex)
    {
        const auto n = "b" + juce::String(b) + "_";
        setReal(p, n + "on", 1);
        setReal(p, n + "type", (float) typeIndex);
        setReal(p, n + "gain", gain);
        setReal(p, n + "slope", (float) slopeIndex);
        setReal(p, n + "q", 1.2f);
    };
    const int bells = s == bells1                                              ? 1
                      : s == bells8                                            ? 8
                      : (s == bells24 || s == dynamic24 || s == amountSweep24) ? 24
                                                                               : 0;
    for (int b = 1; b <= bells; ++b)
        band(b, 0, (b % 2 ? 3.0f : -3.0f), 1);
    if (s == mixed48 || s == mixed96 || s == onOff24)
    {
        // Display indices: bell, low shelf, low cut, high shelf, high cut, notch,
        // band pass, tilt, flat top, passive lo, brit bell, punch bell.
        static constexpr int types[] = { 0, 1, 2, 3, 4, 5, 6, 7, 10, 12, 20, 15 };
        for (int b = 1; b <= 24; ++b)
            band(b, types[b % 12], 4.0f, s == mixed96 ? 8 : 6);
    }
    if (s == cuts48)
        for (int b = 1; b <= 24; ++b)
        {
            const bool low = b <= 12;
            const float f = low ? 20.0f * std::pow(5.0f, (float) (b - 1) / 11.0f)
                                : 10000.0f * std::pow(2.0f, (float) (b - 13) / 11.0f);
            band(b, low ? 2 : 4, 0.0f, 6);
            setReal(p, "b" + juce::String(b) + "_freq", f);
        }
    if (s == dynamic24)
        for (int b = 1; b <= 24; ++b)
        {
            const auto n = "b" + juce::String(b) + "_";
            setReal(p, n + "dynOn", 1);
            setReal(p, n + "dynRange", -6);
            setReal(p, n + "dynThr", -30);
        }
    if (s == pultecVintage)
    {
        setReal(p, "pultec", 1);
        setReal(p, "pultecUnity", 0);
        setReal(p, "plLowBoost", 5);
        setReal(p, "plHighBoost", 4);
        setReal(p, "plHighAtten", 2);
    }
}

void BM_ProcessStereo(benchmark::State& state)
{
    const auto scenario = (Scenario) state.range(0);
    const int block = (int) state.range(1);
    const juce::ScopedJuceInitialiser_GUI juce;
    // DORVIEQ_SEQUENTIAL_CASCADE=1 measures the same path with the plain
    // sequential cascade, for before-and-after figures on one build.
    const bool sequential = std::getenv("DORVIEQ_SEQUENTIAL_CASCADE") != nullptr;
    dorvieq::useSequentialCascade(sequential);
    // DORVIEQ_CASCADE_TARGET=SSE4 (a Highway target name) runs the vector
    // cascade on that instruction set instead of the best one here.
    if (const char* want = std::getenv("DORVIEQ_CASCADE_TARGET"))
        for (const int64_t t : hwy::SupportedAndGeneratedTargets())
            if (std::string(hwy::TargetName(t)) == want)
                hwy::SetSupportedTargetsForTest(t);
    DorviEQAudioProcessor p;
    configure(p, scenario);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    p.setBusesLayout(layout);
    p.setRateAndBufferSizeDetails(kRate, block);
    p.prepareToPlay(kRate, block);

    std::vector<float> noise((size_t) kFrames * 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    for (auto& v : noise)
        v = d(rng);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    double sweep = 0.0;
    // A host holds its parameter objects: the search by name stays out of
    // the measured loop.
    juce::RangedAudioParameter* amount = findParameter(p, "amount");
    std::vector<juce::RangedAudioParameter*> ons;
    for (int b = 1; b <= 24; ++b)
        ons.push_back(findParameter(p, "b" + juce::String(b) + "_on"));
    int toggled = 0, sinceToggle = 0;
    auto run = [&]
    {
        for (int start = 0; start + block <= kFrames; start += block)
        {
            if (scenario == amountSweep24)
            {
                // A slow automation curve, 0.5 Hz, between 50 % and 150 %.
                sweep += 2.0 * 3.14159265358979 * 0.5 * block / kRate;
                amount->setValueNotifyingHost(amount->convertTo0to1((float) (100.0 + 50.0 * std::sin(sweep))));
            }
            if (scenario == onOff24 && (sinceToggle += block) >= 480)
            {
                // Each band in turn: off on the first round, back on on the next.
                sinceToggle = 0;
                auto* on = ons[(size_t) (toggled++ % 24)];
                on->setValueNotifyingHost(on->getValue() > 0.5f ? 0.0f : 1.0f);
            }
            for (int c = 0; c < 2; ++c)
                std::copy(noise.begin() + c * kFrames + start, noise.begin() + c * kFrames + start + block,
                          buffer.getWritePointer(c));
            p.processBlock(buffer, midi);
        }
    };
    run(); // fades and the first designs out of the way
    for (auto _ : state)
    {
        run();
        benchmark::ClobberMemory();
    }
    const double frames = (double) (kFrames / block * block) * (double) state.iterations();
    // Inverted rate of frames scaled by 1e-9: seconds per 1e-9 frame = ns per frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const names[] = {
        "1 bell",           "8 bells",        "24 bells", "24 mixed 48 dB/oct", "24 mixed 96 dB/oct",
        "24 dynamic bands", "Pultec vintage", "defaults", "24 cuts 48 dB/oct",  "24 bells, amount sweeping",
        "24 mixed, switched on and off"
    };
    state.SetLabel(std::string(names[scenario]) + " [" + (sequential ? "sequential" : dorvieq::cascadeTargetName())
                   + "]");
}

void scenarios(benchmark::internal::Benchmark* b)
{
    for (int s = bells1; s <= onOff24; ++s)
        for (int block : { 512, 64 })
            b->Args({ s, block });
}
} // namespace

BENCHMARK(BM_ProcessStereo)->Apply(scenarios)->Unit(benchmark::kMillisecond);
