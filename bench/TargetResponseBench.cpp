// The cost of the target evaluations of one phase-engine rebuild: every bin
// of the mode's FFT grid for both mid/side channels, all 24 bands on with
// mixed types and slopes, the Pultec stage and the tilt engaged, 48 kHz.
// The digital designs are cached per thread, so after the first bin every
// call only evaluates closed forms.

#include "design/TargetResponse.h"

#include <benchmark/benchmark.h>

#include <complex>

namespace
{
using namespace dorvieq;

EqSettings busySettings(int mode)
{
    EqSettings s;
    s.phaseMode = mode;
    s.sampleRate = 48000.0;
    s.tiltDb = 1.5;
    s.pultec.on = true;
    s.pultec.lowBoost = 4.0;
    s.pultec.lowAtten = 2.0;
    s.pultec.highBoost = 5.0;
    s.pultec.highQ = 4.0;
    s.pultec.highAtten = 3.0;
    static constexpr BandType kTypes[] = {
        BELL,     LOW_SHELF, HIGH_SHELF, LOW_CUT,          HIGH_CUT,       NOTCH,      TILT,      SWORD,
        FLAT_TOP, ALLPASS,   PASSIVE_LO, PASSIVE_HI_BOOST, PASSIVE_HI_CUT, PUNCH_BELL, PUNCH_LS,  PUNCH_HS,
        BRIT_HP,  BRIT_LS,   BRIT_BELL,  FLAT_TILT,        BAND_PASS,      BELL,       LOW_SHELF, HIGH_SHELF
    };
    static constexpr int kSlopes[] = { DB12, DB24, DB48, DB6, DB18, DB30, DB36, DB72, DB96, BRICKWALL };
    for (int b = 0; b < kNumBands; ++b)
    {
        BandSettings& band = s.bands[(size_t) b];
        band.on = true;
        band.type = kTypes[b];
        band.gainDb = (b % 3 == 0 ? -1.0 : 1.0) * (2.0 + b % 7);
        band.q = 0.4 + 0.3 * (b % 5);
        band.slope = kSlopes[b % 10];
        band.chan = b % 6 == 5 ? MID : STEREO;
    }
    return s;
}

// One rebuild's worth of calls: bins 0 .. N/2 of an N-point grid, both channels.
void runGrid(benchmark::State& state, int mode, int part, int bins)
{
    const EqSettings s = busySettings(mode);
    const double n = 2.0 * (bins - 1);
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < bins; ++j)
                sum += std::abs(targetResponseAt(s, j * s.sampleRate / n, part, c));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 2 * bins);
}

void BM_TargetLinearPhase(benchmark::State& state) { runGrid(state, LINEAR_PHASE, 0, 32769); }
void BM_TargetNaturalPhaseCorrection(benchmark::State& state) { runGrid(state, NATURAL_PHASE, 3, 65537); }
void BM_TargetQuirenCutPart(benchmark::State& state) { runGrid(state, QUIREN_CUT_BOOST, 1, 65537); }
void BM_TargetQuirenBoostPart(benchmark::State& state) { runGrid(state, QUIREN_CUT_BOOST, 2, 2049); }
void BM_TargetQuirenBoostPartLargeGrid(benchmark::State& state) { runGrid(state, QUIREN_CUT_BOOST, 2, 65537); }
void BM_TargetLinearPhaseLargeGrid(benchmark::State& state) { runGrid(state, LINEAR_PHASE, 0, 65537); }
void BM_TargetZeroLatencyDigital(benchmark::State& state) { runGrid(state, ZERO_LATENCY, 0, 65537); }
} // namespace

BENCHMARK(BM_TargetLinearPhase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargetLinearPhaseLargeGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargetNaturalPhaseCorrection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargetQuirenCutPart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargetQuirenBoostPart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargetQuirenBoostPartLargeGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargetZeroLatencyDigital)->Unit(benchmark::kMillisecond);
