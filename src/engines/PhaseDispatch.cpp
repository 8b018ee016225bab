#include "engines/PhaseDispatch.h"

#include "signal/Dynamics.h"

#include <algorithm>
#include <cmath>

namespace dorvieq::engines
{
namespace
{
// Setting changes remembered: enough for one change per 64-sample sub-block
// over the longest latency (Quiren at rate factor 4: 148479 samples).
constexpr int kHistory = 4096;
} // namespace

int PhaseDispatch::swapCrossfadeBlocks(double sampleRate, int blockSize) noexcept
{
    if (!(sampleRate > 0.0) || blockSize < 1)
        return 1;
    return std::max(1, (int) std::ceil(0.030 * sampleRate / blockSize));
}

void PhaseDispatch::prepare(const StageSpec& stageSetup)
{
    engines.setRate(stageSetup.rateFactor);
    engines.partitioned.setCrossfadeBlocks(
        swapCrossfadeBlocks(stageSetup.sampleRate, engines.partitioned.blockSize()));
    mix.setLength(0.025, stageSetup.sampleRate);
    mix.snap(1.0f);
    history.assign((size_t) kHistory, Seen {});
    historyHead = -1;
    historyCount = 0;
    convDue = Due { engines.partitioned.publishCounter() };
    spectralDue = Due { engines.spectral.publishCounter() };
    spectralBank = engines.spectral.publishCounter();
    spectralFresh = true;
}

void PhaseDispatch::noteSettings(uint64_t hash, uint64_t samplePos) noexcept
{
    if (history.empty() || (historyHead >= 0 && history[(size_t) historyHead].hash == hash))
        return;
    historyHead = (historyHead + 1) % (int) history.size();
    history[(size_t) historyHead] = { hash, samplePos };
    historyCount = std::min(historyCount + 1, (int) history.size());
    // A bank whose settings had not played yet is due from this change.
    for (Due* d : { &convDue, &spectralDue })
        if (!d->known)
        {
            d->known = true;
            d->seenAt = samplePos;
        }
}

bool PhaseDispatch::findSeen(uint64_t hash, uint64_t& at) const noexcept
{
    for (int i = 0, k = historyHead; i < historyCount; ++i, k = (k == 0 ? (int) history.size() - 1 : k - 1))
        if (history[(size_t) k].hash == hash)
        {
            at = history[(size_t) k].at;
            return true;
        }
    return false;
}

void PhaseDispatch::resolve(Due& due, uint32_t counter, uint64_t hash) noexcept
{
    if (due.counter == counter && due.resolved)
        return;
    due.counter = counter;
    due.resolved = true;
    due.seenAt = 0;
    // No hash: a bank from elsewhere (tests), due at once. A hash the audio
    // thread has not played yet: the builder read settings the next
    // sub-block brings, due from the next change.
    due.known = hash == 0 || findSeen(hash, due.seenAt);
}

int PhaseDispatch::swapFrom(const Due& due, int64_t offset, uint64_t pos, int n) noexcept
{
    if (!due.known)
        return n + 1;
    const int64_t at = (int64_t) due.seenAt + offset - (int64_t) pos;
    return at <= 0 ? 0 : (int) std::min<int64_t>(at, (int64_t) n + 1);
}

void PhaseDispatch::reset(bool silentHistory) noexcept
{
    engines.reset();
    spectralBank = engines.spectral.publishCounter();
    spectralFresh = true;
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

void PhaseDispatch::runSpectral(double* L, double* R, int c, int n, uint64_t pos, bool usable) noexcept
{
    // The boost part after the cut part. A new table applies to the frames
    // centred on the cut part's output of input from its settings' time on.
    auto& spectral = engines.spectral;
    const uint32_t pub = spectral.publishCounter();
    int from = n + 1;
    if (pub != spectralBank)
    {
        if (spectralFresh || spectral.modeOf(spectralBank) != QUIREN_CUT_BOOST)
            from = 0;
        else
        {
            resolve(spectralDue, pub, spectral.bankHash(pub));
            const int Ns = spectral.frameSize();
            const int64_t offset = engineLatency(QUIREN_CUT_BOOST, engines.partitioned.rateFactor()) - Ns / 2 - 1;
            from = swapFrom(spectralDue, offset, pos, n);
        }
    }
    const auto play = [&](int start, int end)
    {
        if (end <= start)
            return;
        const bool useGains = usable && spectral.modeOf(spectralBank) == QUIREN_CUT_BOOST;
        const float* gainsM = useGains ? spectral.gainsOf(spectralBank, 0) : nullptr;
        const float* gainsS = useGains ? spectral.gainsOf(spectralBank, 1) : nullptr;
        if (c > 1)
            spectral.processPair(L + start, R + start, end - start, gainsM, gainsS);
        else
            spectral.process(L + start, 0, end - start, gainsM);
    };
    const int split = std::min(from, n);
    play(0, split);
    if (from <= n && pub != spectralBank)
    {
        spectralBank = pub;
        spectralFresh = false;
    }
    play(split, n);
    spectral.acknowledge(spectralBank);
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
        // The cut part of Quiren plays a spectral frame before the output.
        const int64_t convLatency =
            engineLatency(mode, conv.rateFactor()) - (mode == QUIREN_CUT_BOOST ? engines.spectral.frameSize() : 0);
        const uint32_t pub = conv.publishCounter();
        int from = 0;
        if (pub != conv.playingBank())
        {
            resolve(convDue, pub, conv.bankHash(pub));
            from = swapFrom(convDue, convLatency, block.samplePos, n);
        }
        if (c > 1)
            conv.processPair(L, R, n, active, from);
        else
            conv.process(L, 0, n, true, active, from);
        if (mode == QUIREN_CUT_BOOST)
            runSpectral(L, R, c, n, block.samplePos, state.spectralPublished);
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
