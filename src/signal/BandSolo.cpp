/*
 * Lets one band be heard alone: the host signal is filtered down to the region that band acts on
 * and crossfaded with the untouched signal. The band's type picks a low-pass, a high-pass or a
 * band-pass built from fourth-order Butterworth edges. process drives the rest: it starts a newly
 * requested band from rest, redesigns on the design grid while frequency or Q glide, and lets the
 * coefficients travel linearly to each new design. Both channels share one set of motions and
 * targets, so their coefficients must agree whenever a travel begins. prepare has to run first,
 * since the ramps and designs depend on the sample rate.
 */
#include "signal/BandSolo.h"

#include "design/BiquadDesign.h"
#include "base/SectionKernels.h"
#include "signal/CascadeKernels.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
// Butterworth fourth order: the two pole pairs' damping, and their
// normalised real and imaginary parts (-sigma +- j beta).
constexpr double kQ1 = 0.5411961, kQ2 = 1.30656296;
// For each pole pair sigma is 1 / (2 Q) and beta is sqrt(1 - sigma^2), so these must change
// together with kQ1 and kQ2: 1 / (2 * 0.5411961) = 0.92388.
constexpr double kSigma1 = 0.9238795327608607, kBeta1 = 0.3826834317625651;
constexpr double kSigma2 = 0.3826834337933474, kBeta2 = 0.9238795319196831;

// Matched-z poles with a magnitude-matched numerator (M. Vicanek, "Matched
// Second Order Digital Filters", 2016).
Biquad matchedSection(bool highPass, double fc, double Qk, double sigma, double beta, double fs) noexcept
{
    const double w = kTwoPi * fc / fs;
    // The analogue poles map through exp(-w (sigma +- j beta)), which keeps them inside the unit
    // circle for a positive w.
    const double a1 = -2.0 * std::exp(-w * sigma) * std::cos(w * beta);
    const double a2 = std::exp(-2.0 * w * sigma);
    const auto p = phiAtOmega(w);
    const double phi0 = p.phi0, phi1 = p.phi1;
    const auto poles = phiCoeffs(1.0, a1, a2);
    const double A0 = poles.C0;
    // The denominator's squared magnitude at the corner; the numerators below are scaled from it
    // so that each section has gain Qk there. The two Q values multiply to 0.7071, which puts the
    // finished edge at -3 dB.
    const double at = poles.at(p);
    Biquad s;
    if (highPass)
    {
        // The numerator is b0 (1 - z^-1)^2, zero at DC, with magnitude 4 phi1 b0 at the corner.
        // The clamp keeps a rounding error below zero from turning the root into a NaN.
        const double b0 = Qk * std::sqrt(std::max(at, 0.0)) / (4.0 * phi1);
        s.setCoefficients(b0, -2.0 * b0, b0, a1, a2);
    }
    else
    {
        // Taking B0 from the denominator fixes the gain at DC to 1; B1 is then solved so that the
        // corner gain comes out as Qk.
        const double B0 = A0;
        const double R1 = at * Qk * Qk;
        const double B1 = (R1 - B0 * phi0) / phi1;
        const double b0 = 0.5 * (std::sqrt(std::max(B0, 0.0)) + std::sqrt(std::max(B1, 0.0)));
        s.setCoefficients(b0, std::sqrt(std::max(B0, 0.0)) - b0, 0.0, a1, a2);
    }
    return s;
}
} // namespace

// Group 0 is auditioned through a low-pass at the band's frequency, group 1 through a high-pass,
// and group 2 through a band-pass around it.
int BandSolo::groupOf(BandType type) noexcept
{
    switch (type)
    {
        case LOW_SHELF:
        case LOW_CUT:
        case PASSIVE_LO:
        case PUNCH_LS:
        case BRIT_HP:
        case BRIT_LS:
            return 0;
        case HIGH_SHELF:
        case HIGH_CUT:
        case PASSIVE_HI_CUT:
        case PUNCH_HS:
            return 1;
        default:
            return 2;
    }
}

// Width of the band-pass for group 2. Bells use the usual Q to octaves relation: Q = 1 gives 2
// asinh(0.5) / ln 2 = 1.39 octaves. The final clamp keeps a very narrow band audible at a third of
// an octave and a very wide one at four.
double BandSolo::bandwidthOctaves(BandType type, double q) noexcept
{
    double e;
    if (type == TILT || type == ALLPASS || type == FLAT_TILT)
        e = 2.0;
    else if (type == FLAT_TOP)
    {
        const double r = kSqrt2Rounded / std::max(q, 0.025);
        e = r < 0.5 ? 1.5 : std::min(r, 6.0) + 1.0;
    }
    else
        e = 2.0 * std::asinh(1.0 / (2.0 * std::max(q, 0.025))) / std::log(2.0);
    return std::clamp(e, 1.0 / 3.0, 4.0);
}

void BandSolo::prepare(const StageSpec& stageSetup) noexcept
{
    fs = stageSetup.sampleRate;
    for (auto* r : { &soloMix, &soloFreq, &soloQ })
        r->setLength(0.015, fs);
    soloMix.snap(0.0f);
    soloFreq.snap(1000.0f);
    soloQ.snap(0.707f);
    soloCurrentBand = -1;
    numSoloSections = 0;
    moveLeft = 0;
    reset();
}

void BandSolo::reset() noexcept
{
    for (auto& channel : soloSections)
        for (auto& s : channel)
            s.resetState();
}

// Writes the new design straight into both channels and sets the section count, leaving any travel
// to the caller. The corner stays between 10 Hz and 0.49 fs.
void BandSolo::updateSoloCoefficients(BandType type, double freqHz, double q) noexcept
{
    const double nyq = 0.49 * fs;
    const double f = std::clamp(freqHz, 10.0, nyq);
    Biquad s[4];
    const int group = groupOf(type);
    if (group == 0 || group == 1)
    {
        const bool hp = group == 1;
        s[0] = matchedSection(hp, f, kQ1, kSigma1, kBeta1, fs);
        s[1] = matchedSection(hp, f, kQ2, kSigma2, kBeta2, fs);
        numSoloSections = 2;
    }
    else
    {
        const double e = bandwidthOctaves(type, q);
        // The edges lie half the width either side of the centre: 1000 Hz at 1.39 octaves gives
        // about 618 and 1618 Hz. Each is clamped separately, so near the ends of the range the
        // band becomes lopsided.
        const double fl = std::clamp(f * std::pow(2.0, -0.5 * e), 10.0, nyq);
        const double fh = std::clamp(f * std::pow(2.0, 0.5 * e), 10.0, nyq);
        s[0] = matchedSection(true, fl, kQ1, kSigma1, kBeta1, fs);
        s[1] = matchedSection(true, fl, kQ2, kSigma2, kBeta2, fs);
        s[2] = matchedSection(false, fh, kQ1, kSigma1, kBeta1, fs);
        s[3] = matchedSection(false, fh, kQ2, kSigma2, kBeta2, fs);
        numSoloSections = 4;
    }
    for (auto& channel : soloSections)
        for (int k = 0; k < numSoloSections; ++k)
            channel[k].copyCoefficientsFrom(s[k]);
}

// Designs in place, keeps the result as the target, then puts the old coefficients back so that
// the sound moves from them over the interval. Channel 0 can stand for both because a pending
// travel is landed before this is called.
void BandSolo::redesignTravelling(BandType type, int interval) noexcept
{
    Biquad before[4];
    const int numBefore = numSoloSections;
    for (int k = 0; k < numBefore; ++k)
        before[k].copyCoefficientsFrom(soloSections[0][k]);
    updateSoloCoefficients(type, soloFreq.current, soloQ.current);
    if (numSoloSections != numBefore || interval < 2)
    {
        moveLeft = 0; // another group: a new filter, not a travel
        return;
    }
    for (int k = 0; k < numSoloSections; ++k)
    {
        target[k].copyCoefficientsFrom(soloSections[0][k]);
        motion[k] = SectionMotion::between(before[k], target[k], interval);
        for (auto& channel : soloSections)
            channel[k].copyCoefficientsFrom(before[k]);
    }
    moveLeft = interval;
}

// Copies the target itself rather than trusting the summed increments, so rounding does not build
// up from one travel to the next. target is only meaningful while a travel is pending.
void BandSolo::landTravel() noexcept
{
    for (auto& channel : soloSections)
        for (int k = 0; k < numSoloSections; ++k)
            channel[k].copyCoefficientsFrom(target[k]);
    moveLeft = 0;
}

void BandSolo::process(SubBlock& block, const ParamSnapshot& p) noexcept
{
    const int k = block.soloRequest;
    float* const* host = block.host;
    const int numChannels = block.numChannels, n = block.numSamples;
    const bool valid = k >= 0 && k < kNumBands;
    float mixTarget = 0.0f;
    if (valid)
    {
        mixTarget = 1.0f;
        if (k != soloCurrentBand)
        {
            // Another band: its filter at once, from rest.
            soloCurrentBand = k;
            soloFreq.snap(std::max(p.band[k].freq, 10.0f));
            soloQ.snap(std::max(p.band[k].q, 0.025f));
            reset();
            soloType = p.band[k].type;
            updateSoloCoefficients(soloType, soloFreq.current, soloQ.current);
            moveLeft = 0;
        }
    }
    // A request outside the band range only sends the mix towards 0; the last band's filter keeps
    // running underneath until the fade ends.
    soloMix.setTarget(mixTarget);
    if (soloCurrentBand < 0)
        return;

    if (block.designStep())
    {
        if (valid)
        {
            soloFreq.setTarget(std::max(p.band[k].freq, 10.0f));
            soloQ.setTarget(std::max(p.band[k].q, 0.025f));
        }
        const BandType type = p.band[soloCurrentBand].type;
        if (moveLeft > 0)
            landTravel(); // a sub-block that ended early on the grid: the design is due now
        if (type != soloType)
        {
            // Another region (the band's type changed): designed at once.
            soloType = type;
            // These two ramps advance only on design steps, a whole interval at a time, so the
            // design is made for the value at the interval's end.
            soloFreq.skip(block.designInterval);
            soloQ.skip(block.designInterval);
            updateSoloCoefficients(soloType, soloFreq.current, soloQ.current);
        }
        else if (soloFreq.isRunning() || soloQ.isRunning())
        {
            soloFreq.skip(block.designInterval);
            soloQ.skip(block.designInterval);
            redesignTravelling(soloType, block.designInterval);
        }
    }

    // The solo cascade over both channels at once (the vector cascade),
    // in pieces that fit on the stack; then blended per sample.
    constexpr int kPiece = 256;
    double filtered[2][kPiece];
    const int c2 = std::min(numChannels, 2);
    // Faded out completely: nothing to filter.
    const bool heard = soloMix.isRunning() || soloMix.current > 0.0f;
    if (!heard && moveLeft > 0)
        landTravel();
    for (int start = 0; start < n && heard; start += kPiece)
    {
        const int len = std::min(kPiece, n - start);
        // A travel may end inside a piece or span several: with moveLeft 300 and pieces of 256,
        // the first moves for 256 samples and the second for 44, arriving there and running its
        // remainder on the fixed target.
        const int m = std::min(moveLeft, len);
        const bool arrives = m > 0 && m == moveLeft;
        for (int c = 0; c < c2; ++c)
            for (int i = 0; i < len; ++i)
                filtered[c][i] = (double) host[c][start + i];
        if (c2 == 2)
        {
            CascadeSection list[4];
            // Motion is passed only while travelling, and the target only in the piece where the
            // travel ends.
            for (int s = 0; s < numSoloSections; ++s)
                list[s] = { &soloSections[0][s], &soloSections[1][s], m > 0 ? &motion[s] : nullptr,
                            arrives ? &target[s] : nullptr, m };
            runStereoCascade(list, numSoloSections, filtered[0], filtered[1], len);
        }
        else
            for (int s = 0; s < numSoloSections; ++s)
            {
                // With one channel the sections run one after another in place, each first over
                // its moving part and then over the rest.
                if (m > 0)
                {
                    runMovingSection(soloSections[0][s], motion[s], filtered[0], m);
                    if (arrives)
                        soloSections[0][s].copyCoefficientsFrom(target[s]);
                }
                runSection(soloSections[0][s], filtered[0] + m, len - m);
            }
        moveLeft -= m;
        if (arrives)
            landTravel(); // both channels exactly on the design
        if (!soloMix.isRunning() && soloMix.current >= 1.0f)
        {
            for (int c = 0; c < c2; ++c)
                for (int i = 0; i < len; ++i)
                    host[c][start + i] = (float) filtered[c][i];
        }
        else if (soloMix.isRunning())
        {
            // The sample loop is outermost so that the ramp steps once per sample and both
            // channels get the same blend.
            for (int i = 0; i < len; ++i)
            {
                const float v = soloMix.next();
                for (int c = 0; c < c2; ++c)
                {
                    const float x = host[c][start + i];
                    host[c][start + i] = (1.0f - v) * x + v * (float) filtered[c][i];
                }
            }
        }
        else if (soloMix.current > 0.0f)
        {
            const float v = soloMix.current;
            for (int c = 0; c < c2; ++c)
                for (int i = 0; i < len; ++i)
                {
                    const float x = host[c][start + i];
                    host[c][start + i] = (1.0f - v) * x + v * (float) filtered[c][i];
                }
        }
    }

    // Once silent the band is forgotten, so soloing even the same band again takes the starting
    // path above, with snapped ramps and cleared states.
    if (!soloMix.isRunning() && soloMix.current <= 0.0f)
    {
        soloCurrentBand = -1;
        numSoloSections = 0;
        moveLeft = 0;
    }
}
} // namespace dorvieq
