#include "signal/PultecStage.h"

#include "design/BiquadDesign.h"
#include "design/Pultec.h"
#include "signal/SectionOps.h"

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

// First-order bilinear low-pass at fc (5 Hz floor, 0.45 fs ceiling).
Biquad firstOrderLowPass(double fc, double fs) noexcept
{
    const double f = fc < 5.0 ? 5.0 : std::min(fc, 0.45 * fs);
    double K = std::tan(kPi * f / fs);
    if (K < 1e-9)
        K = 1e-9;
    Biquad s;
    s.setCoefficients(K / (1.0 + K), K / (1.0 + K), 0.0, (K - 1.0) / (K + 1.0), 0.0);
    return s;
}

double shelfK(double fc, double fs) noexcept
{
    const double f = fc < 20.0 ? 20.0 : std::min(fc, 0.45 * fs);
    return std::tan(kPi * f / fs);
}

// The EQP-1A bell: the matched peaking section, with the model's own limits
// on centre and quality.
Biquad matchedPeak(double fc, double gainDb, double quality, double fs) noexcept
{
    const double f0 = fc < 20.0 ? 20.0 : std::min(fc, 0.45 * fs);
    const double Q = quality < 0.1 ? 0.1 : std::min(quality, 5.0);
    Biquad s;
    vicanekBiquad(BELL, f0, gainDb, Q, fs, s);
    return s;
}
} // namespace

void PultecStage::prepare(double sampleRate, int maxBlockSize, const ParamSnapshot& p,
                          juce::dsp::Oversampling<double>* oversampler)
{
    fs = sampleRate;
    os = oversampler;
    for (auto* r : { &lowBoostRamp, &lowAttenRamp, &highBoostRamp, &highQRamp, &highAttenRamp, &gainRamp })
        r->setLength(kRampSeconds, fs);
    lowBoostRamp.snap(p.plLowBoost);
    lowAttenRamp.snap(p.plLowAtten);
    highBoostRamp.snap(p.plHighBoost);
    highQRamp.snap(p.plHighQ);
    highAttenRamp.snap(p.plHighAtten);
    gainRamp.snap(p.pultec && !p.pultecUnity ? kVintageGain : 1.0f);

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

void PultecStage::design(const ParamSnapshot& p, int n) noexcept
{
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

    const int lowIndex = std::clamp(p.plLowFreq, 0, 3);
    double g, fb, a, fa, sb, sfb, sa, sfa;
    pultec::lowBoost(lb, lowIndex, g, fb);
    pultec::lowAtten(la, lowIndex, a, fa);
    pultec::lowInteraction(lb, la, sb, sfb, sa, sfa);
    gBoost = g * sb;
    gAtten = a * sa;
    const Biquad boostLp = firstOrderLowPass(fb * sfb, fs);
    const Biquad attenLp = firstOrderLowPass(fa * sfa, fs);

    double gdB, qh, fcH, auxAmt, fcAux;
    pultec::highBoost(hb, hq, std::clamp(p.plHighFreq, 0, 6), gdB, qh, fcH, auxAmt, fcAux);
    const Biquad peak = matchedPeak(fcH, gdB, qh, fs);

    // First-order high shelf of treble gain 1/m: undoes the share of the
    // boost that the passive network's loading takes away.
    Biquad aux;
    {
        const double m = 1.0 - auxAmt;
        const double K = shelfK(fcAux, fs);
        aux.setCoefficients((1.0 + K) / (m + K), (K - 1.0) / (m + K), 0.0, (K - m) / (K + m), 0.0);
    }

    // High attenuation times the output transformer's fixed treble loss, two
    // first-order shelves (unity at DC, m at Nyquist) multiplied out.
    Biquad atten;
    {
        double amt, fcA;
        pultec::highAtten(ha, std::clamp(p.plAttenSel, 0, 2), amt, fcA);
        auto shelf = [this](double K, double m, double& n0, double& n1, double& d1) {
            n0 = (m + K) / (1.0 + K);
            n1 = (K - m) / (1.0 + K);
            d1 = (K - 1.0) / (K + 1.0);
        };
        double n0a, n1a, d1a, n0b, n1b, d1b;
        shelf(shelfK(fcA, fs), 1.0 - amt, n0a, n1a, d1a);
        shelf(std::tan(kPi * std::min(15041.9643, 0.45 * fs) / fs), 0.9592049, n0b, n1b, d1b);
        atten.setCoefficients(n0a * n0b, n0a * n1b + n1a * n0b, n1a * n1b, d1a + d1b, d1a * d1b);
    }

    for (auto& channel : filters)
    {
        channel[lowBoostLp].copyCoefficientsFrom(boostLp);
        channel[lowAttenLp].copyCoefficientsFrom(attenLp);
        channel[highBoostPeak].copyCoefficientsFrom(peak);
        channel[auxShelf].copyCoefficientsFrom(aux);
        channel[highAttenShelf].copyCoefficientsFrom(atten);
    }
    key = { lb, la, hb, hq, ha, p.plLowFreq, p.plHighFreq, p.plAttenSel };
    designed = true;
}

void PultecStage::filter(double* const* work, int numChannels, int n) noexcept
{
    if (!designed)
        return;
    for (int c = 0; c < numChannels; ++c)
    {
        Biquad* s = filters[c];
        double* x = work[c];
        for (int i = 0; i < n; ++i)
        {
            const double in = x[i];
            const double lowB = tickSection(s[lowBoostLp], in);
            const double lowA = tickSection(s[lowAttenLp], in);
            double y = in + gBoost * lowB - gAtten * lowA;
            y = tickSection(s[highBoostPeak], y);
            y = tickSection(s[auxShelf], y);
            x[i] = tickSection(s[highAttenShelf], y);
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

void PultecStage::gainAndSaturation(const ParamSnapshot& p, double* const* work, int numChannels, int n) noexcept
{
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
    const bool doSat = saturating && os != nullptr && n <= (int) scratch[0].size();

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
    juce::dsp::AudioBlock<double> block(chans, 2, (size_t) n);
    auto up = os->processSamplesUp(block);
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
    os->processSamplesDown(block);
    // 5 Hz DC blocker: the even powers of the residue carry an offset.
    const double gamma = std::exp(-31.41592653589793 / fs);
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
