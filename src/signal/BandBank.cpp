#include "signal/BandBank.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kRampSeconds = 0.030;
}

void BandBank::prepare(const StageSpec& spec) noexcept
{
    fs = spec.sampleRate;
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.freqRamp.setLength(kRampSeconds, fs);
        band.gainRamp.setLength(kRampSeconds, fs);
        band.qRamp.setLength(kRampSeconds, fs);
        band.active = false;
        band.cascade.numSections = 0;
        runtimes[(size_t) b].reset();
        zeroBandStates(b);
    }
}

void BandBank::reset() noexcept
{
    for (int b = 0; b < kNumBands; ++b)
        zeroBandStates(b);
}

void BandBank::zeroBandStates(int b) noexcept
{
    for (auto& channel : bands[(size_t) b].cascade.sections)
        for (auto& s : channel)
            s.resetState();
}

void BandBank::updateCoefficients(const SubBlock& block, const ParamSnapshot& params) noexcept
{
    const int n = block.numSamples;
    const float amountFactor = block.amountFactor;
    const bool amountIdle = block.amountIdle;
    const double nyq = 0.49 * fs;
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& band = bands[(size_t) b];
        auto& rt = runtimes[(size_t) b];
        const auto& p = params.band[b];
        // Natural Phase keeps a band's recorded state until the kernel's band
        // mask catches up (the mask is the phase engines', step 8), so the
        // band and its analog correction come and go together.
        bool on = p.on;
        BandType type = p.type;
        int slope = p.slope;
        if (params.phaseMode == 1 && on != (((block.bandMask >> b) & 1u) != 0))
        {
            on = rt.lastType >= 0 && band.active;
            if (rt.lastType >= 0)
            {
                type = (BandType) rt.lastType;
                slope = rt.lastSlope;
            }
        }
        const float f = std::max(p.freq, 10.0f);
        const float q = std::max(p.q, 0.025f);
        const float g = p.gain;
        const bool sounding = band.cascade.numSections > 0;
        const bool gainBearing = isGainBearing(type);

        if (on)
        {
            if (sounding)
            {
                band.freqRamp.setTarget(f);
                band.gainRamp.setTarget(g);
                band.qRamp.setTarget(q);
            }
            else
            {
                band.freqRamp.snap(f);
                band.qRamp.snap(q);
                if (gainBearing)
                {
                    band.gainRamp.snap(0.0f);
                    if (g != 0.0f)
                        band.gainRamp.setTarget(g);
                }
                else
                    band.gainRamp.snap(g);
                zeroBandStates(b);
            }

            if (p.chan != rt.lastChan && rt.lastChan >= 0)
                zeroBandStates(b);
            rt.lastChan = p.chan;

            const bool changed = type != rt.lastType || slope != rt.lastSlope;
            const double d = rt.dynGain;
            const bool rampsIdle = !band.freqRamp.isRunning() && !band.gainRamp.isRunning() && !band.qRamp.isRunning();
            if (rampsIdle && amountIdle && sounding && !changed && std::fabs(d - rt.prevDynGain) <= 0.01
                && !(d == 0.0 && rt.prevDynGain != 0.0))
            {
                band.active = true;
                continue;
            }

            band.freqRamp.skip(n);
            band.gainRamp.skip(n);
            band.qRamp.skip(n);
            const double fr = std::clamp((double) band.freqRamp.current, 10.0, nyq);
            double gr = (double) band.gainRamp.current * (gainBearing ? (double) amountFactor : 1.0);
            gr = d != 0.0 ? std::clamp(gr + d, -42.0, 42.0) : std::clamp(gr, -30.0, 30.0);
            const double qr = std::max((double) band.qRamp.current, 0.025);

            const int before = band.cascade.numSections;
            computeBandCoeffs(band.cascade, fr, gr, qr, type, slope, fs);
            for (int c = 0; c < BandSections::kChannels; ++c)
                for (int s = before; s < band.cascade.numSections; ++s)
                    band.cascade.sections[c][s].resetState();

            rt.prevDynGain = d;
            rt.lastType = type;
            rt.lastSlope = slope;
            band.active = true;
        }
        else
        {
            const BandType offType = rt.lastType >= 0 ? (BandType) rt.lastType : type;
            if (sounding && isGainBearing(offType)
                && (std::fabs(band.gainRamp.current) >= 0.01f || band.gainRamp.isRunning()))
            {
                band.freqRamp.setTarget(f);
                band.gainRamp.setTarget(0.0f);
                band.qRamp.setTarget(q);
                band.freqRamp.skip(n);
                band.gainRamp.skip(n);
                band.qRamp.skip(n);
                computeBandCoeffs(band.cascade, std::clamp((double) band.freqRamp.current, 10.0, nyq),
                                  (double) band.gainRamp.current, std::max((double) band.qRamp.current, 0.025), offType,
                                  rt.lastSlope, fs);
                rt.prevDynGain = 0.0;
            }
            else
                band.cascade.numSections = 0;
            band.active = false;
        }
    }
}

void BandBank::process(SubBlock& block, const ParamSnapshot& params) noexcept
{
    double* L = block.work[0];
    double* R = block.work[1];
    const int numChannels = block.numChannels, n = block.numSamples, phaseMode = params.phaseMode;
    int numStereo = 0;
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& band = bands[(size_t) b];
        const int ns = band.cascade.numSections;
        if (ns <= 0)
            continue;
        // Natural Phase: only the bands the kernel was built with, and bands
        // fading out (their fade is heard rather than cut off when the kernel
        // without them arrives).
        if (phaseMode == 1 && ((block.bandMask >> b) & 1u) == 0 && band.active)
            continue;
        const ChannelMode chan = params.band[b].chan;
        if (phaseMode >= 2 && chan != LEFT && chan != RIGHT)
            continue;
        Biquad* c0 = band.cascade.sections[0];
        Biquad* c1 = band.cascade.sections[1];

        if (numChannels < 2)
        {
            if (chan == SIDE || chan == RIGHT)
                continue;
            for (int s = 0; s < ns; ++s)
                runSection(c0[s], L, n);
            continue;
        }

        switch (chan)
        {
            case STEREO:
                for (int s = 0; s < ns; ++s)
                {
                    stereoList0[(size_t) numStereo] = &c0[s];
                    stereoList1[(size_t) numStereo] = &c1[s];
                    ++numStereo;
                }
                break;
            case MID:
            case SIDE:
                for (int i = 0; i < n; ++i)
                {
                    double m = 0.5 * (L[i] + R[i]);
                    double sd = 0.5 * (L[i] - R[i]);
                    double& x = chan == MID ? m : sd;
                    for (int s = 0; s < ns; ++s)
                        x = tickSection(c0[s], x);
                    L[i] = m + sd;
                    R[i] = m - sd;
                }
                break;
            case LEFT:
                for (int s = 0; s < ns; ++s)
                    runSection(c0[s], L, n);
                break;
            case RIGHT:
                for (int s = 0; s < ns; ++s)
                    runSection(c1[s], R, n);
                break;
        }
    }
    // Both cascades of a STEREO section share coefficients; running them
    // together keeps two independent recursions in flight.
    for (int k = 0; k < numStereo; ++k)
        runSectionPair(*stereoList0[(size_t) k], *stereoList1[(size_t) k], L, R, n);
}
} // namespace dorvieq
