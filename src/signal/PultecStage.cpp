#include "signal/PultecStage.h"

#include "base/Math.h"
#include "base/SectionKernels.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kRampSeconds = 0.030;
// Full drive of the residue at the vintage level's gain step above unity.
constexpr double kDriveSpan = 0.14066907130000006;
constexpr double kClip = 3.9810717055349722; // +12 dB
} // namespace

void PultecStage::prepare(const StageSpec& spec)
{
    fs = spec.sampleRate;
    const int maxBlockSize = spec.maxBlockSize;
    // One half-band equiripple stage, tighter upwards than downwards.
    os = std::make_unique<juce::dsp::Oversampling<double>>(2);
    os->addOversamplingStage(juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple, 0.05, -90.0, 0.06, -75.0);
    os->initProcessing((size_t) std::max(maxBlockSize, 1));
    for (auto* r : { &lowBoostRamp, &lowAttenRamp, &highBoostRamp, &highQRamp, &highAttenRamp, &gainRamp })
        r->setLength(kRampSeconds, fs);
    primed = false;

    gainBuffer.assign((size_t) std::max(maxBlockSize, 1), 1.0f);
    for (auto& s : scratch)
        s.assign((size_t) std::max(maxBlockSize, 4096), 0.0);
    saturating = false;
    designed = false;
    key = Key {};
    reset();
}

void PultecStage::reset() noexcept
{
    for (auto& channel : filters)
        for (auto& s : channel)
            s.resetState();
    for (int c = 0; c < 2; ++c)
        dcX1[c] = dcY1[c] = 0.0;
    if (os != nullptr)
        os->reset();
}

void PultecStage::design(const SubBlock& block, const ParamSnapshot& p) noexcept
{
    const int n = block.numSamples;
    if (!primed)
    {
        lowBoostRamp.snap(p.plLowBoost);
        lowAttenRamp.snap(p.plLowAtten);
        highBoostRamp.snap(p.plHighBoost);
        highQRamp.snap(p.plHighQ);
        highAttenRamp.snap(p.plHighAtten);
        gainRamp.snap(p.pultec && !p.pultecUnity ? kVintageGain : 1.0f);
        primed = true;
    }
    if (!p.pultec)
    {
        designed = false;
        return;
    }
    lowBoostRamp.setTarget(p.plLowBoost);
    lowAttenRamp.setTarget(p.plLowAtten);
    highBoostRamp.setTarget(p.plHighBoost);
    highQRamp.setTarget(p.plHighQ);
    highAttenRamp.setTarget(p.plHighAtten);
    for (auto* r : { &lowBoostRamp, &lowAttenRamp, &highBoostRamp, &highQRamp, &highAttenRamp })
        r->skip(n);
    const double lb = lowBoostRamp.current, la = lowAttenRamp.current, hb = highBoostRamp.current,
                 hq = highQRamp.current, ha = highAttenRamp.current;

    const bool needed = !designed || std::fabs(lb - key.lowBoost) > 1e-4 || std::fabs(la - key.lowAtten) > 1e-4
                        || std::fabs(hb - key.highBoost) > 1e-4 || std::fabs(hq - key.highQ) > 1e-4
                        || std::fabs(ha - key.highAtten) > 1e-4 || p.plLowFreq != key.lowFreq
                        || p.plHighFreq != key.highFreq || p.plAttenSel != key.attenSel;
    if (!needed)
        return;
    if (!designed)
    {
        // Switched on: start from clean memory and the level it asks for, no fade.
        for (auto& channel : filters)
            for (auto& s : channel)
                s.resetState();
        gainRamp.snap(p.pultecUnity ? 1.0f : kVintageGain);
    }

    const PultecSections d = designPultecSections({ lb, la, hb, hq, ha, p.plLowFreq, p.plHighFreq, p.plAttenSel }, fs);
    gBoost = d.boostWeight;
    gAtten = d.attenWeight;
    for (auto& channel : filters)
        for (int k = 0; k < kNumSections; ++k)
            channel[k].copyCoefficientsFrom(d.sections[k]);
    key = { lb, la, hb, hq, ha, p.plLowFreq, p.plHighFreq, p.plAttenSel };
    designed = true;
}

void PultecStage::filter(SubBlock& block, const ParamSnapshot&) noexcept
{
    if (!designed)
        return;
    double* const* work = block.work;
    const int numChannels = block.numChannels, n = block.numSamples;
    using S = PultecSections;
    for (int c = 0; c < numChannels; ++c)
    {
        Biquad* s = filters[c];
        double* x = work[c];
        for (int i = 0; i < n; ++i)
        {
            const double in = x[i];
            const double lowB = tickSection(s[S::lowBoostLp], in);
            const double lowA = tickSection(s[S::lowAttenLp], in);
            double y = in + gBoost * lowB - gAtten * lowA;
            y = tickSection(s[S::highBoostPeak], y);
            y = tickSection(s[S::auxShelf], y);
            x[i] = tickSection(s[S::highAttenShelf], y);
        }
    }
}

double PultecStage::residue(double x) noexcept
{
    if (!std::isfinite(x))
        return 0.0;
    constexpr double c2 = -0.0002745541458379342, c3 = -0.0014427063682458724, c4 = 7.214320536338699e-06,
                     c5 = 7.836822600284778e-05, c6 = -2.204326033198395e-07, c7 = -2.3394266518395136e-06;
    const double xc = std::clamp(x, -kClip, kClip);
    return xc * xc * (c2 + xc * (c3 + xc * (c4 + xc * (c5 + xc * (c6 + xc * c7)))));
}

void PultecStage::gainAndSaturation(SubBlock& block, const ParamSnapshot& p) noexcept
{
    double* const* work = block.work;
    const int numChannels = block.numChannels, n = block.numSamples;
    if (!designed)
    {
        // Off: unity, and the saturation (if it was running) switched off.
        gainRamp.snap(1.0f);
        if (saturating)
        {
            if (os != nullptr)
                os->reset();
            for (int c = 0; c < 2; ++c)
                dcX1[c] = dcY1[c] = 0.0;
            saturating = false;
        }
        return;
    }
    gainRamp.setTarget(p.pultecUnity ? 1.0f : kVintageGain);

    const int filled = std::min(n, (int) gainBuffer.size());
    for (int i = 0; i < filled; ++i)
        gainBuffer[(size_t) i] = gainRamp.next();
    const float last = filled > 0 ? gainBuffer[(size_t) filled - 1] : gainRamp.current;
    auto gainAt = [&](int i) { return i < filled ? gainBuffer[(size_t) i] : last; };

    const bool gainMoves = gainRamp.isRunning() || gainRamp.current != 1.0f;
    const bool sat = !p.pultecUnity || gainMoves;
    if (sat != saturating)
    {
        if (os != nullptr)
            os->reset();
        for (int c = 0; c < 2; ++c)
            dcX1[c] = dcY1[c] = 0.0;
        saturating = sat;
    }
    const bool doSat = saturating && os && n <= (int) scratch[0].size();

    if (doSat)
        for (int c = 0; c < 2; ++c)
            std::copy(work[std::min(c, numChannels - 1)], work[std::min(c, numChannels - 1)] + n, scratch[c].data());

    if (gainMoves)
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                work[c][i] *= (double) gainAt(i);

    if (!doSat)
        return;
    double* chans[2] = { scratch[0].data(), scratch[1].data() };
    juce::dsp::AudioBlock<double> residueBlock(chans, 2, (size_t) n);
    auto up = os->processSamplesUp(residueBlock);
    const int upN = (int) up.getNumSamples();
    for (int c = 0; c < 2; ++c)
    {
        double* u = up.getChannelPointer((size_t) c);
        for (int k = 0; k < upN; ++k)
        {
            const double g = (double) gainAt(std::min(k / 2, n - 1));
            const double drive = std::clamp((g - 1.0) / kDriveSpan, 0.0, 1.0);
            u[k] = drive * residue(u[k]);
        }
    }
    os->processSamplesDown(residueBlock);
    // 5 Hz DC blocker: the even powers of the residue carry an offset.
    const double gamma = std::exp(-10.0 * kPi / fs);
    for (int c = 0; c < numChannels; ++c)
    {
        const double* r = chans[c];
        double x1 = dcX1[c], y1 = dcY1[c];
        for (int i = 0; i < n; ++i)
        {
            const double y = gamma * y1 + (r[i] - x1);
            x1 = r[i];
            y1 = y;
            work[c][i] += y;
        }
        dcX1[c] = x1;
        dcY1[c] = y1;
    }
}
} // namespace dorvieq
