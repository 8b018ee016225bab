#include "engines/PhaseDispatch.h"

#include "signal/Dynamics.h"

#include <algorithm>

namespace dorvieq::engines
{
void PhaseDispatch::prepare(const StageSpec& stageSetup)
{
    engines.setRate(stageSetup.rateFactor);
    mix.setLength(0.025, stageSetup.sampleRate);
    mix.snap(1.0f);
}

void PhaseDispatch::reset(bool silentHistory) noexcept
{
    engines.reset();
    if (silentHistory)
    {
        engines.natural.markHistoryComplete();
        engines.partitioned.markHistoryComplete();
        primeMix = true;
    }
}

uint32_t PhaseDispatch::bandMask(const ParamSnapshot& params, bool kernelPublished) const noexcept
{
    const auto& front = engines.natural.frontBank();
    if (kernelPublished && front.mode == NATURAL_PHASE)
        return front.bandMask;
    uint32_t mask = 0;
    for (int b = 0; b < kNumBands; ++b)
        if (params.band[b].on)
            mask |= 1u << b;
    return mask;
}

bool PhaseDispatch::ready(int mode, int numChannels, bool kernelPublished) const noexcept
{
    if (!kernelPublished)
        return false;
    const bool both = numChannels > 1;
    switch (mode)
    {
        case NATURAL_PHASE:
        {
            const auto& e = engines.natural;
            return e.frontBank().mode == NATURAL_PHASE && e.settled(0) && (!both || e.settled(1));
        }
        case LINEAR_PHASE:
        case QUIREN_CUT_BOOST:
        {
            // In Quiren the spectral stage after the convolution holds a frame
            // of earlier output: it too must have been convolved.
            const auto& e = engines.partitioned;
            const int blocks = mode == QUIREN_CUT_BOOST ? 1 + engines.spectral.frameSize() / e.blockSize() : 1;
            if (e.frontBank().mode != mode || !e.warmedUp(0, blocks) || (both && !e.warmedUp(1, blocks)))
                return false;
            return mode == LINEAR_PHASE || engines.spectral.frontMode() == QUIREN_CUT_BOOST;
        }
        default:
            return false;
    }
}

bool PhaseDispatch::dryMixTarget(int mode, bool empty) const noexcept
{
    if (!empty)
        return false;
    if (mode == NATURAL_PHASE)
    {
        const auto& e = engines.natural;
        return e.consumedCounter() == e.publishCounter() && e.frontBank().mode == mode && e.frontBank().flat;
    }
    const auto& e = engines.partitioned;
    const bool switched = e.consumedCounter() == e.publishCounter() && e.frontBank().mode == mode && e.frontBank().flat;
    if (mode == QUIREN_CUT_BOOST)
        return switched && engines.spectral.consumedCounter() == engines.spectral.publishCounter();
    return switched;
}

bool PhaseDispatch::process(SubBlock& block, const ParamSnapshot& params, const State& state,
                            Dynamics& dynamics) noexcept
{
    const int mode = params.phaseMode, c = block.numChannels, n = block.numSamples;
    double* L = block.work[0];
    double* R = block.work[1];

    // 1. Nothing to equalise: no tilt, Pultec or saturation, every band off.
    bool empty = !state.tiltEngaged && !params.pultec && !block.saturationRuns && params.satQuality == 0;
    for (int b = 0; b < kNumBands && empty; ++b)
        empty = !params.band[b].on;

    // 2. Mid and side.
    if (c > 1)
        for (int i = 0; i < n; ++i)
        {
            const double l = L[i], r = R[i];
            L[i] = 0.5 * (l + r);
            R[i] = 0.5 * (l - r);
        }

    // 3. The engines of the mode. The first ready block after a silent start
    // begins where the dry mix is going (and so runs the engine).
    const bool isReady = ready(mode, c, state.kernelPublished);
    if (isReady && primeMix)
    {
        mix.snap(dryMixTarget(mode, empty) ? 1.0f : 0.0f);
        primeMix = false;
    }
    if (mode == NATURAL_PHASE)
    {
        const bool fullyDry = !mix.isRunning() && mix.current >= 1.0f;
        const bool active = isReady && !state.fullyBypassed && !fullyDry;
        if (c > 1)
            engines.natural.processPair(L, R, n, active);
        else
            engines.natural.process(L, 0, n, true, active);
    }
    else
    {
        auto& conv = engines.partitioned;
        const bool active = state.kernelPublished && conv.frontBank().mode == mode;
        if (c > 1)
            conv.processPair(L, R, n, active);
        else
            conv.process(L, 0, n, true, active);
        if (mode == QUIREN_CUT_BOOST)
        {
            // The boost part after the cut part: a new gain table is heard
            // within one frame, instead of after the cut kernel's half length.
            auto& spectral = engines.spectral;
            const uint32_t pub = spectral.publishCounter();
            const bool useGains = state.spectralPublished && spectral.frontMode() == QUIREN_CUT_BOOST;
            const float* gainsM = useGains ? spectral.frontGains(0) : nullptr;
            const float* gainsS = useGains ? spectral.frontGains(1) : nullptr;
            if (c > 1)
                spectral.processPair(L, R, n, gainsM, gainsS);
            else
                spectral.process(L, 0, n, gainsM);
            spectral.acknowledge(pub);
        }
    }

    // 4. Toward the dry signal while the equaliser is empty and a flat bank
    // plays. Held while the engine is not ready (the output is the dry signal
    // then anyway), so an empty equaliser whose flat bank arrives stays
    // exactly the dry signal instead of crossing to its float-rounded copy.
    if (isReady)
        mix.setTarget(dryMixTarget(mode, empty) ? 1.0f : 0.0f);

    // 5. The dynamic offsets of the bands inside the kernels.
    if (mode == LINEAR_PHASE || mode == QUIREN_CUT_BOOST)
        dynamics.runCorrections(L, c > 1 ? R : nullptr, c, n, params);

    // 6. Back to left and right.
    if (c > 1)
        for (int i = 0; i < n; ++i)
        {
            const double m = L[i], s = R[i];
            L[i] = m + s;
            R[i] = m - s;
        }

    // 7. The engine dry mix.
    if (mix.isRunning())
    {
        for (int i = 0; i < n; ++i)
        {
            const double v = mix.next();
            for (int ch = 0; ch < c; ++ch)
            {
                double* out = block.work[ch];
                out[i] += ((double) block.dry[ch][i] - out[i]) * v;
            }
        }
    }
    else if (mix.current >= 1.0f)
    {
        for (int ch = 0; ch < c; ++ch)
            std::copy(block.dry[ch], block.dry[ch] + n, block.work[ch]);
    }
    return isReady;
}
} // namespace dorvieq::engines
