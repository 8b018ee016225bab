/*
 * Three stages work on the master signal: one adds a scaled high-passed copy to the double work
 * buffers, one matches output energy to input energy with a slowly moving gain, and one writes the
 * work buffers to the host floats with the output gain. The gain matcher takes the input energy
 * from the host buffer, so measureInput has to run before write overwrites it, and before
 * measureOutput reads the stored energies. The output gain is either folded into write or left to
 * applyGain, depending on whether saturation sits between the two.
 */
#include "signal/MasterStages.h"

#include "base/Math.h"
#include "design/AirDesign.h"
#include "signal/BlockKernels.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
// ---- air -------------------------------------------------------------------

void AirStage::prepare(const StageSpec& stageSetup) noexcept
{
    fs = stageSetup.sampleRate;
    ramp.setLength(0.020, fs);
    primed = false;
    reset();
}

// Clears only the filter history; the level ramp and its primed flag survive, so a glide carries
// on.
void AirStage::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        x1[c] = y1[c] = 0.0;
}

void AirStage::process(SubBlock& block, const ParamSnapshot& params) noexcept
{
    double* const* work = block.work;
    const int numChannels = block.numChannels, n = block.numSamples;
    if (!primed)
    {
        ramp.snap(params.airLevel);
        primed = true;
    }
    ramp.setTarget(params.airLevel);
    // Skipped only once the ramp has settled, so a fade down to zero is still rendered to its end.
    if (!ramp.isRunning() && std::fabs(ramp.current * 0.01f) < 1e-4f)
        return;
    const AirCoeffs k = airHighPass(params.airTone, fs);
    const double gx = k.gx, gy = k.gy;
    if (numChannels == 1)
    {
        for (int i = 0; i < n; ++i)
        {
            const double v = (double) ramp.next() * 0.01;
            const double x = work[0][i];
            // A constant input gives x - x1 = 0, so only the decaying y1 term remains and DC is
            // not boosted.
            const double hp = (x - x1[0]) * gx + y1[0] * gy;
            x1[0] = x;
            y1[0] = hp;
            work[0][i] = x + hp * v;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            // One ramp step per sample, shared by both channels; stepping inside the channel loop
            // would double the glide speed.
            const double v = (double) ramp.next() * 0.01;
            for (int c = 0; c < 2; ++c)
            {
                const double x = work[c][i];
                const double hp = (x - x1[c]) * gx + y1[c] * gy;
                x1[c] = x;
                y1[c] = hp;
                work[c][i] = x + hp * v;
            }
        }
    }
    // Skipped blocks do not update the history, so it is cleared here; otherwise the next fade-in
    // would start from stale samples.
    if (!ramp.isRunning() && std::fabs(ramp.current * 0.01f) < 1e-4f)
        reset();
}

// ---- auto gain -------------------------------------------------------------

void AutoGain::prepare(const StageSpec& stageSetup)
{
    fs = stageSetup.sampleRate;
    const double interval = decisionInterval(stageSetup.rateFactor);
    // Smoothing per decision, not per sample: an interval of 48 samples at 48 kHz gives k of about
    // 0.01 here and about 0.049 for the faster kOff.
    k = (float) (1.0 - std::exp(-interval / (0.1 * fs)));
    kOff = (float) (1.0 - std::exp(-interval / (0.02 * fs)));
    inEnergy.assign((size_t) std::max(stageSetup.maxBlockSize, 1), 0.0);
    gains.assign((size_t) std::max(stageSetup.maxBlockSize, 1), 1.0f);
    frameIn = frameOut = 0.0;
    agc = applied = 1.0f;
    step = 0.0f;
    curveUsed = false;
}

void AutoGain::measureInput(const SubBlock& block, const ParamSnapshot& params) noexcept
{
    if (!params.autoGain)
        return;
    const float* const* in = block.host;
    const int numChannels = block.numChannels, n = std::min(block.numSamples, (int) inEnergy.size());
    for (int i = 0; i < n; ++i)
    {
        double e = 0.0;
        for (int c = 0; c < numChannels; ++c)
            e += (double) in[c][i] * (double) in[c][i];
        inEnergy[(size_t) i] = e;
    }
}

void AutoGain::measureOutput(const SubBlock& block, const ParamSnapshot& params) noexcept
{
    const bool on = params.autoGain;
    // After switching off, the curve stays in use until both gains have returned to exactly 1, so
    // the level glides back instead of jumping.
    curveUsed = on || agc != 1.0f || applied != 1.0f;
    if (!curveUsed)
    {
        frameIn = frameOut = 0.0;
        return;
    }
    const double* const* work = block.work;
    const int numChannels = block.numChannels, n = std::min(block.numSamples, (int) gains.size());
    const uint64_t interval = (uint64_t) block.decisionInterval;
    for (int i = 0; i < n; ++i)
    {
        if (on)
        {
            frameIn += inEnergy[(size_t) i];
            for (int c = 0; c < numChannels; ++c)
                frameOut += work[c][i] * work[c][i];
        }
        gains[(size_t) i] = applied;
        applied += step;
        // Decisions follow the absolute sample position, so block size does not move them. With an
        // interval of 32 from position 0, the first falls after i = 31.
        if ((block.samplePos + (uint64_t) i + 1) % interval != 0)
            continue;
        // A decision: the interval just ended moves the gain, which the next
        // interval then reaches sample by sample.
        if (on)
        {
            // A silent output freezes the gain instead of letting it run to a limit.
            const double ratio = frameOut > 1e-9 ? std::sqrt(frameIn / frameOut) : -1.0;
            // The -1 marker fails this test. Energies of 4 in and 1 out give a ratio of 2, and agc
            // moves the fraction k of the way there.
            if (std::isfinite(ratio) && ratio >= 0.0)
                agc += ((float) std::clamp(ratio, 0.25, 4.0) - agc) * k;
        }
        else
        {
            agc += (1.0f - agc) * kOff;
            // The exponential approach alone would not land on exactly 1, which the test for
            // curveUsed needs.
            if (std::fabs(agc - 1.0f) < 1e-5f)
                agc = 1.0f;
        }
        frameIn = frameOut = 0.0;
        step = (agc - applied) / (float) interval;
        if (!on && agc == 1.0f && std::fabs(applied - 1.0f) < 1e-5f)
        {
            applied = 1.0f;
            step = 0.0f;
        }
    }
}

// ---- output ----------------------------------------------------------------

float OutputStage::dbToGain(float db) noexcept { return db > -120.0f ? dorvieq::dbToGain(db) : 0.0f; }

void OutputStage::prepare(const StageSpec& stageSetup) noexcept
{
    ramp.setLength(0.020, stageSetup.sampleRate);
    primed = false;
}

bool OutputStage::write(SubBlock& block, const ParamSnapshot& p) noexcept
{
    const double* const* work = block.work;
    float* const* host = block.host;
    const int numChannels = block.numChannels, n = block.numSamples;
    const float agc = block.autoGain;
    const float* curve = block.autoGainCurve;
    if (!primed)
    {
        ramp.snap(p.output);
        primed = true;
    }
    ramp.setTarget(p.output);
    // The output gain can be merged into the write only when nothing runs between the two and the
    // ramp is settled. Otherwise out stays 1, and the true return value says that applyGain still
    // has to follow; doing both would apply the gain twice.
    const bool direct = p.satQuality == 0 && !block.saturationRuns && !ramp.isRunning();
    const double out = direct ? (double) dbToGain(ramp.current) : 1.0;
    if (curve != nullptr)
    {
        for (int c = 0; c < numChannels; ++c)
            scaleCurveToFloat(work[c], curve, out, host[c], n);
        return !direct;
    }
    const double g = direct ? (double) agc * out : (double) agc;
    for (int c = 0; c < numChannels; ++c)
        scaleToFloat(work[c], g, host[c], n);
    return !direct;
}

void OutputStage::applyGain(SubBlock& block, const ParamSnapshot&) noexcept
{
    float* const* host = block.host;
    const int numChannels = block.numChannels, n = block.numSamples;
    if (ramp.isRunning())
    {
        for (int i = 0; i < n; ++i)
        {
            // The ramp runs in dB and is converted per sample; at -120 dB or below the gain is
            // exactly 0.
            const float g = dbToGain(ramp.next());
            for (int c = 0; c < numChannels; ++c)
                host[c][i] *= g;
        }
        return;
    }
    const float g = dbToGain(ramp.current);
    if (g == 1.0f)
        return;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            host[c][i] *= g;
}
} // namespace dorvieq
