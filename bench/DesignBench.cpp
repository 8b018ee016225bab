// Filter design cost: designs per second for each band type and slope at
// 48 kHz, and one redesign of all 24 bands in the worst case (96 dB/oct bells
// and shelves, brickwall cuts), which the audio thread may have to do in one
// sub-block. Goal for the latter: under 67 us on one core.

#include "design/BandCoeffs.h"
#include "design/BiquadDesign.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace dorvieq;

constexpr double kFs = 48000.0;

// Settings move a little on every call, as they do under a 30 ms ramp, so no
// result can be reused.
struct Sweep
{
    double f = 1000.0, g = 9.0;
    void step() noexcept
    {
        f = f > 12000.0 ? 40.0 : f * 1.013;
        g = g > 24.0 ? -24.0 : g + 0.37;
    }
};

void BM_MakeBandCoeffs(benchmark::State& state)
{
    const auto type = (BandType) state.range(0);
    const int slope = (int) state.range(1);
    Biquad out[kMaxBandSections];
    Sweep s;
    for (auto _ : state)
    {
        s.step();
        benchmark::DoNotOptimize(makeBandCoeffs(out, s.f, s.g, 1.4, type, slope, kFs));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void typeAndSlopeArgs(benchmark::internal::Benchmark* b)
{
    for (int t = 0; t < kNumBandTypes; ++t)
    {
        const bool sloped = t == BELL || t == LOW_SHELF || t == HIGH_SHELF || t == LOW_CUT || t == HIGH_CUT;
        for (int s = 0; s < (sloped ? kNumSlopes : 1); ++s)
            b->Args({ t, s });
    }
    b->ArgNames({ "type", "slope" });
}
BENCHMARK(BM_MakeBandCoeffs)->Apply(typeAndSlopeArgs);

// The designs whose preferred candidate fails its shape check, so that every
// candidate is built and measured: 12 dB/oct shelves with an overshoot match
// off the prototype, a high cut near 10 Hz at 192 kHz, a 96 dB/oct low cut
// at 3 kHz (the cascade rebuilt with warped pairs). Arg: which.
void BM_CheckedDesignFallsBack(benchmark::State& state)
{
    struct Setting
    {
        BandType type;
        int slope;
        double f, g, q, fs;
    };
    static constexpr Setting kSettings[] = { { HIGH_SHELF, DB12, 15000.0, 30.0, 4.0, 44100.0 },
                                             { HIGH_SHELF, DB12, 4000.0, 12.0, 1.02, 48000.0 },
                                             { HIGH_CUT, DB24, 10.0, 0.0, 1.0, 192000.0 },
                                             { LOW_CUT, DB96, 3000.0, 0.0, 1.0, 44100.0 } };
    const Setting& c = kSettings[state.range(0)];
    Biquad out[kMaxBandSections];
    double f = c.f;
    for (auto _ : state)
    {
        f = f > c.f * 1.001 ? c.f : f * 1.00001; // moves a little, stays in the failing region
        benchmark::DoNotOptimize(makeBandCoeffs(out, f, c.g, c.q, c.type, c.slope, c.fs));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckedDesignFallsBack)->DenseRange(0, 3)->ArgName("setting");

// 24 bands redesigned at once through computeBandCoeffs. Arg 0: a mix of
// 8 bells at 96 dB/oct, 8 shelves at 96 dB/oct (low and high), 8 brickwall
// cuts (low and high); arg 1: every band the slowest of those designs.
void BM_AllBandsWorstCase(benchmark::State& state)
{
    static BandSections bands[kNumBands];
    struct Setting
    {
        BandType type;
        int slope;
    };
    Setting mix[kNumBands];
    for (int b = 0; b < kNumBands; ++b)
    {
        static constexpr Setting kinds[6] = { { BELL, DB96 },       { BELL, DB96 },         { LOW_SHELF, DB96 },
                                              { HIGH_SHELF, DB96 }, { LOW_CUT, BRICKWALL }, { HIGH_CUT, BRICKWALL } };
        mix[b] = state.range(0) == 0 ? kinds[b % 6] : Setting { BELL, DB96 };
    }
    Sweep s;
    for (auto _ : state)
    {
        s.step();
        for (int b = 0; b < kNumBands; ++b)
            computeBandCoeffs(bands[b], s.f * (1.0 + 0.01 * b), s.g, 2.0, mix[b].type, mix[b].slope, kFs);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNumBands);
}
BENCHMARK(BM_AllBandsWorstCase)->Arg(0)->Arg(1)->ArgName("allBells")->Unit(benchmark::kMicrosecond);
} // namespace
