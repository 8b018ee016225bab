#include "signal/BandBank.h"
#include "design/KernelReach.h"

#include "design/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kRampSeconds = 0.030;

// The identity with the poles of s (numerator = denominator). From rest it
// passes its input exactly, so a band that starts from it and travels to its
// first design carries no start-up transient.
Biquad identityWithPolesOf(const Biquad& s) noexcept
{
    Biquad id;
    id.setCoefficients(1.0, s.a1, s.a2, s.a1, s.a2);
    return id;
}
} // namespace

void BandBank::prepare(const StageSpec& stageSetup)
{
    fs = stageSetup.sampleRate;
    fadeLength = std::max(1, (int) std::floor(kRampSeconds * fs));
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.freqRamp.setLength(kRampSeconds, fs);
        band.gainRamp.setLength(kRampSeconds, fs);
        band.qRamp.setLength(kRampSeconds, fs);
        band.active = false;
        band.cascade.numSections = 0;
        band.outgoing.numSections = 0;
        band.reachKey = {}; // decided again for the new rate
        runtimes[(size_t) b].inKernel = true;
        band.moveLeft = band.fadeLeft = 0;
        band.presence = band.presenceDir = 0;
        band.designGain = 0.0;
        runtimes[(size_t) b].reset();
        zeroBandStates(b);
    }
    for (auto* buffers : { scratch, dryCopy })
        for (int ch = 0; ch < 2; ++ch)
            buffers[ch].assign((size_t) std::max(stageSetup.maxBlockSize, 1), 0.0);
    settleNext = true;
}

// Clears the outgoing cascades too, since one may still be playing in a crossfade. The fade and
// travel counters stay, so a change under way runs on to its end from empty memory.
void BandBank::reset() noexcept
{
    for (int b = 0; b < kNumBands; ++b)
    {
        zeroBandStates(b);
        for (auto& channel : bands[(size_t) b].outgoing.sections)
            for (auto& s : channel)
                s.resetState();
    }
}

// Touches only the current cascade. The start of a crossfade relies on this: the outgoing copy has
// to keep its memory.
void BandBank::zeroBandStates(int b) noexcept
{
    for (auto& channel : bands[(size_t) b].cascade.sections)
        for (auto& s : channel)
            s.resetState();
}

void BandBank::silence(Band& band) noexcept
{
    band.cascade.numSections = 0;
    band.moveLeft = band.fadeLeft = 0;
    band.presence = band.presenceDir = 0;
}

bool BandBank::isMoving() const noexcept
{
    for (const auto& b : bands)
        if (b.moveLeft > 0 || b.fadeLeft > 0 || b.freqRamp.isRunning() || b.gainRamp.isRunning() || b.qRamp.isRunning())
            return true;
    return false;
}

// Expects the new design already in the cascade and the earlier coefficients in before. It moves
// the design to target and puts the earlier coefficients back, so the sound continues from where
// it was. When the section count differs there is nothing to pair up, and with an interval under
// two samples there is no room to travel; the design then applies at once.
void BandBank::startTravel(Band& band, const Biquad* before, int numBefore, int interval) noexcept
{
    const int ns = band.cascade.numSections;
    if (ns != numBefore || interval < 2)
    {
        band.moveLeft = 0;
        return;
    }
    for (int s = 0; s < ns; ++s)
    {
        band.target[s].copyCoefficientsFrom(band.cascade.sections[0][s]);
        band.motion[s] = SectionMotion::between(before[s], band.target[s], interval);
        for (auto& channel : band.cascade.sections)
            channel[s].copyCoefficientsFrom(before[s]);
    }
    band.moveSections = ns;
    band.moveLeft = interval;
}

void BandBank::updateKernelReach(const ParamSnapshot& params) noexcept
{
    const int mode = params.phaseMode;
    const float amount = std::clamp(params.amount / 100.0f, 0.0f, 2.0f);
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& p = params.band[b];
        auto& band = bands[(size_t) b];
        auto& rt = runtimes[(size_t) b];
        const float g = isGainBearing(p.type) ? p.gain * amount : p.gain;
        const Band::ReachKey key { (int) p.type, p.slope, mode, p.freq, g, p.q };
        if (key == band.reachKey)
            continue;
        band.reachKey = key;
        const bool held = mode < 2 || kernelHoldsBand(p.type, p.freq, g, p.q, p.slope, fs, mode);
        if (!held && rt.inKernel && mode >= 2 && band.cascade.numSections > 0 && band.presenceDir == 0)
        {
            // Out of the kernel (the kernel without it is on its way): the
            // band starts from rest and fades in, as a band switched on.
            zeroBandStates(b);
            band.presence = 0;
            band.presenceDir = 1;
        }
        rt.inKernel = held;
    }
}

void BandBank::updateCoefficients(const SubBlock& block, const ParamSnapshot& params) noexcept
{
    updateKernelReach(params);
    if (!block.designStep())
        return;
    const int n = block.designInterval;
    const float amountFactor = block.amountFactor;
    const bool amountIdle = block.amountIdle;
    const bool settle = settleNext;
    settleNext = false;
    const double nyq = 0.49 * fs;
    // Plain bells to design, all at once after the loop (pending, bells,
    // bellDesigns: members, so that nothing is initialised per update).
    int numPending = 0;
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& band = bands[(size_t) b];
        auto& rt = runtimes[(size_t) b];
        const auto& p = params.band[b];
        // An off band that is silent and settled stays as it is (the branch
        // for off bands below would only confirm it).
        if (!p.on && band.cascade.numSections == 0 && band.fadeLeft == 0 && band.moveLeft == 0 && !band.active
            && !(params.phaseMode == 1 && ((block.bandMask >> b) & 1u) != 0))
            continue;
        // Natural Phase keeps a band's recorded state until the kernel's band
        // mask catches up (the mask is the phase engines', step 8), so the
        // band and its analog correction come and go together.
        bool on = p.on;
        BandType type = p.type;
        int slope = p.slope;
        ChannelMode chan = p.chan;
        if (params.phaseMode == 1 && on != (((block.bandMask >> b) & 1u) != 0))
        {
            on = rt.lastType >= 0 && band.active;
            if (rt.lastType >= 0)
            {
                type = (BandType) rt.lastType;
                slope = rt.lastSlope;
            }
        }
        // A change that needs a crossfade waits for the running one to end.
        if (band.fadeLeft > 0 && rt.lastType >= 0)
        {
            type = (BandType) rt.lastType;
            slope = rt.lastSlope;
            chan = (ChannelMode) rt.lastChan;
        }
        const float f = std::max(p.freq, 10.0f);
        const float q = std::max(p.q, 0.025f);
        const float g = p.gain;
        const bool sounding = band.cascade.numSections > 0;
        const bool gainBearing = isGainBearing(type);

        // The coefficients before a redesign, where the travel starts from
        // (taken only when the band is redesigned).
        Biquad* before = beforeDesign;
        const int numBefore = band.cascade.numSections;
        auto keepBefore = [&]
        {
            for (int k = 0; k < numBefore; ++k)
                before[k].copyCoefficientsFrom(band.cascade.sections[0][k]);
        };

        if (on)
        {
            if (sounding)
            {
                band.freqRamp.setTarget(f);
                band.gainRamp.setTarget(g);
                band.qRamp.setTarget(q);
                if (band.presenceDir < 0)
                    band.presenceDir = 1; // on again while fading out: back from where it is
            }
            else
            {
                band.freqRamp.snap(f);
                band.qRamp.snap(q);
                // A band that starts fades in from 0 dB; one that is on when
                // the processor is prepared starts at its gain.
                if (gainBearing && !settle)
                {
                    band.gainRamp.snap(0.0f);
                    if (g != 0.0f)
                        band.gainRamp.setTarget(g);
                }
                else
                    band.gainRamp.snap(g);
                zeroBandStates(b);
                band.moveLeft = 0;
                // Rising from 0 dB is a fade of its own; a type without a gain
                // would start at its full effect, so its contribution fades in.
                const bool fadeIn = !gainBearing && !settle;
                band.presence = fadeIn ? 0 : fadeLength;
                band.presenceDir = fadeIn ? 1 : 0;
            }

            // A gain-bearing band that starts rises from 0 dB: its first
            // design is reached from the identity, not stepped to from rest.
            const bool startsAtUnity = !sounding && gainBearing && !settle;
            const bool changed = type != rt.lastType || slope != rt.lastSlope;
            const bool rerouted = chan != rt.lastChan && rt.lastChan >= 0;
            const bool crossfade = sounding && (changed || rerouted);
            if (crossfade)
            {
                // The old cascade plays on with its memory; the new one starts from rest.
                band.outgoing = band.cascade;
                band.outgoingChan = (ChannelMode) rt.lastChan;
                band.fadeLeft = fadeLength;
                band.moveLeft = 0;
                zeroBandStates(b);
            }
            rt.lastChan = chan;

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
            band.designGain = gr;

            if (isPlainBell(type, slope) && numBefore <= 1)
            {
                // Designed below with the other plain bells of this update.
                Pending& w = pending[(size_t) numPending];
                if (fr != band.phiFreq || fs != band.phiRate)
                {
                    band.phi = phiAt(fr, fs);
                    band.phiFreq = fr;
                    band.phiRate = fs;
                }
                bells[(size_t) numPending++] = { fr, gr, qr, fs, band.phi };
                w.band = b;
                w.numBefore = numBefore;
                w.travels = sounding && !crossfade;
                w.fromUnity = startsAtUnity;
                if (numBefore == 1)
                    w.before.copyCoefficientsFrom(band.cascade.sections[0][0]);
            }
            else
            {
                keepBefore();
                computeBandCoeffs(band.cascade, fr, gr, qr, type, slope, fs);
                for (int c = 0; c < BandSections::kChannels; ++c)
                    for (int s = numBefore; s < band.cascade.numSections; ++s)
                        band.cascade.sections[c][s].resetState();
                if (sounding && !crossfade)
                    startTravel(band, before, numBefore, n);
                else if (startsAtUnity)
                {
                    for (int k = 0; k < band.cascade.numSections; ++k)
                        before[k] = identityWithPolesOf(band.cascade.sections[0][k]);
                    startTravel(band, before, band.cascade.numSections, n);
                }
            }

            rt.prevDynGain = d;
            rt.lastType = type;
            rt.lastSlope = slope;
            band.active = true;
        }
        else
        {
            const BandType offType = rt.lastType >= 0 ? (BandType) rt.lastType : type;
            if (sounding)
            {
                // The contribution fades out; a gain-bearing band also glides
                // to 0 dB from the gain it sounds with now (amount and dynamic
                // offset included), so nothing steps where the fade begins.
                const bool offGain = isGainBearing(offType);
                if (band.presenceDir >= 0)
                {
                    band.presenceDir = -1;
                    if (offGain)
                        band.gainRamp.snap((float) band.designGain);
                }
                band.freqRamp.setTarget(f);
                band.gainRamp.setTarget(offGain ? 0.0f : g);
                band.qRamp.setTarget(q);
                // A design still travelling goes on to where it was heading.
                if (band.freqRamp.isRunning() || band.gainRamp.isRunning() || band.qRamp.isRunning())
                {
                    band.freqRamp.skip(n);
                    band.gainRamp.skip(n);
                    band.qRamp.skip(n);
                    keepBefore();
                    band.designGain = (double) band.gainRamp.current;
                    computeBandCoeffs(band.cascade, std::clamp((double) band.freqRamp.current, 10.0, nyq),
                                      band.designGain, std::max((double) band.qRamp.current, 0.025), offType,
                                      rt.lastSlope, fs);
                    for (int c = 0; c < BandSections::kChannels; ++c)
                        for (int s = numBefore; s < band.cascade.numSections; ++s)
                            band.cascade.sections[c][s].resetState();
                    startTravel(band, before, numBefore, n);
                }
                rt.prevDynGain = 0.0;
                if (band.cascade.numSections == 0)
                    silence(band);
            }
            else
                silence(band);
            band.active = false;
        }
    }

    Biquad* designs = bellDesigns.data();
    makePlainBellCoeffs(bells.data(), numPending, designs);
    for (int k = 0; k < numPending; ++k)
    {
        const Pending& w = pending[(size_t) k];
        auto& band = bands[(size_t) w.band];
        for (auto& channel : band.cascade.sections)
            channel[0].copyCoefficientsFrom(designs[k]);
        band.cascade.numSections = 1;
        if (w.numBefore == 0)
            for (auto& channel : band.cascade.sections)
                channel[0].resetState();
        if (w.travels)
            startTravel(band, &w.before, w.numBefore, n);
        else if (w.fromUnity)
        {
            const Biquad unity = identityWithPolesOf(designs[k]);
            startTravel(band, &unity, 1, n);
        }
    }
}

void BandBank::runCascade(Band& band, BandSections& cascade, ChannelMode chan, double* L, double* R, int numChannels,
                          int n, bool moving) noexcept
{
    const int ns = cascade.numSections;
    // The travel's last sample lands on the design exactly, not on the sum of
    // its steps.
    const int m = moving ? std::min(n, band.moveLeft) : 0;
    // With 40 samples of travel left and a block of 64, 40 run moving and 24 on the design. With a
    // block of 32 the travel does not arrive, and the caller carries 8 samples over.
    const bool arrives = moving && m == band.moveLeft;
    Biquad* c0 = cascade.sections[0];
    Biquad* c1 = cascade.sections[1];
    auto arrive = [&](Biquad& sec, int s)
    {
        if (arrives)
            sec.copyCoefficientsFrom(band.target[s]);
    };
    auto runOne = [&](Biquad* c, double* x)
    {
        for (int s = 0; s < ns; ++s)
        {
            if (m > 0)
            {
                runMovingSection(c[s], band.motion[s], x, m);
                arrive(c[s], s);
            }
            runSection(c[s], x + m, n - m);
        }
    };
    // With one channel, STEREO, MID and LEFT bands all filter that channel, while SIDE and RIGHT
    // bands have nothing to work on.
    if (numChannels < 2)
    {
        if (chan != SIDE && chan != RIGHT)
            runOne(c0, L);
        return;
    }
    switch (chan)
    {
        case STEREO:
            for (int s = 0; s < ns; ++s)
            {
                if (m > 0)
                {
                    runMovingSectionPair(c0[s], c1[s], band.motion[s], L, R, m);
                    arrive(c0[s], s);
                    arrive(c1[s], s);
                }
                runSectionPair(c0[s], c1[s], L + m, R + m, n - m);
            }
            break;
        case MID:
        case SIDE:
            for (int i = 0; i < n; ++i)
            {
                // If the travel ends exactly with the block, i never reaches m; process then
                // copies the design in after the call.
                if (i == m && m > 0)
                    for (int s = 0; s < ns; ++s)
                        arrive(c0[s], s);
                double mid = 0.5 * (L[i] + R[i]);
                double sd = 0.5 * (L[i] - R[i]);
                double& x = chan == MID ? mid : sd;
                if (i < m)
                    for (int s = 0; s < ns; ++s)
                        x = tickMovingSection(c0[s], band.motion[s], x);
                else
                    for (int s = 0; s < ns; ++s)
                        x = tickSection(c0[s], x);
                // Undoes the split: L = 1 and R = 0 give 0.5 and 0.5, which sum to 1 and subtract
                // to 0. Only one of the two has been filtered, using the first channel's sections.
                L[i] = mid + sd;
                R[i] = mid - sd;
            }
            break;
        case LEFT:
            runOne(c0, L);
            break;
        case RIGHT:
            runOne(c1, R);
            break;
    }
}

bool BandBank::mixPresence(Band& band, SubBlock& block, int n) noexcept
{
    // Linear in the weight: the band's output and its input are one signal
    // where the band does nothing, so their blend never swells.
    const int c = std::min(block.numChannels, 2);
    const int dir = band.presenceDir;
    const double perStep = 1.0 / (double) fadeLength;
    int pos = band.presence;
    int i = 0;
    for (; i < n && pos + dir >= 0 && pos + dir <= fadeLength; ++i)
    {
        pos += dir;
        const double w = (double) pos * perStep;
        for (int ch = 0; ch < c; ++ch)
        {
            const double x = dryCopy[ch][(size_t) i];
            block.work[ch][i] = x + (block.work[ch][i] - x) * w;
        }
    }
    // The rest of the block is at the end of the fade: all band, or all input.
    if (dir < 0)
        for (int ch = 0; ch < c; ++ch)
            std::copy(dryCopy[ch].data() + i, dryCopy[ch].data() + n, block.work[ch] + i);
    band.presence = pos;
    const bool arrived = dir > 0 ? pos >= fadeLength : pos <= 0;
    if (arrived)
        band.presenceDir = 0;
    return arrived && dir < 0;
}

void BandBank::process(SubBlock& block, const ParamSnapshot& params) noexcept
{
    double* L = block.work[0];
    double* R = block.work[1];
    const int numChannels = block.numChannels, n = block.numSamples, phaseMode = params.phaseMode;
    // Consecutive STEREO bands that neither crossfade nor are skipped run as
    // one vector cascade, in their place in the order.
    int numStereo = 0;
    auto flushStereo = [&]
    {
        runStereoCascade(stereoList.data(), numStereo, L, R, n);
        numStereo = 0;
    };
    // Routed bands first, in band order, then the STEREO bands in band order:
    // a band keeps its place whether it travels, crossfades or stands still
    // (moving a filter to another place mid-stream would disturb its memory).
    for (int pass = 0; pass < 2; ++pass)
        for (int b = 0; b < kNumBands; ++b)
        {
            auto& band = bands[(size_t) b];
            const int ns = band.cascade.numSections;
            if (ns <= 0)
                continue;
            const auto& rt = runtimes[(size_t) b];
            // The routing the coefficients were made for.
            const ChannelMode chan = rt.lastChan >= 0 ? (ChannelMode) rt.lastChan : params.band[b].chan;
            const bool stereoPass = chan == STEREO && numChannels >= 2;
            if (stereoPass != (pass == 1))
                continue;
            // Natural Phase: only the bands the kernel was built with, and bands
            // fading out (their fade is heard rather than cut off when the
            // kernel without them arrives).
            const bool masked = phaseMode == 1 && ((block.bandMask >> b) & 1u) == 0 && band.active;
            const bool inKernel = phaseMode >= 2 && chan != LEFT && chan != RIGHT && rt.inKernel;
            const bool runs = !masked && !inKernel && !(numChannels < 2 && (chan == SIDE || chan == RIGHT));
            const bool moving = band.moveLeft > 0;
            const bool fading = band.presenceDir != 0;
            if (runs && band.fadeLeft == 0 && stereoPass && !fading)
            {
                // The kernel lands a travel that ends in this block on its design.
                for (int s = 0; s < ns; ++s)
                {
                    CascadeSection& cs = stereoList[(size_t) numStereo++];
                    cs.left = &band.cascade.sections[0][s];
                    cs.right = &band.cascade.sections[1][s];
                    cs.motion = moving ? &band.motion[s] : nullptr;
                    cs.arrival = moving ? &band.target[s] : nullptr;
                    cs.moveSamples = moving ? band.moveLeft : 0;
                }
                if (moving)
                    band.moveLeft = std::max(0, band.moveLeft - n);
                continue;
            }
            flushStereo();
            const int c = std::min(numChannels, 2);
            if (runs && fading)
                for (int ch = 0; ch < c; ++ch)
                    std::copy(block.work[ch], block.work[ch] + n, dryCopy[ch].data());
            if (runs && band.fadeLeft > 0)
            {
                // Equal-gain crossfade from the outgoing cascade to the new
                // one: both filter the same signal, so their sum keeps its level.
                for (int ch = 0; ch < c; ++ch)
                    std::copy(block.work[ch], block.work[ch] + n, scratch[ch].data());
                double* S[2] = { scratch[0].data(), scratch[1].data() };
                runCascade(band, band.outgoing, band.outgoingChan, S[0], S[1], numChannels, n, false);
                runCascade(band, band.cascade, chan, L, R, numChannels, n, moving);
                const float total = (float) fadeLength;
                const int done = fadeLength - band.fadeLeft;
                for (int i = 0; i < n; ++i)
                {
                    const double w = std::min(1.0f, (float) (done + i + 1) / total);
                    for (int ch = 0; ch < c; ++ch)
                        block.work[ch][i] = S[ch][i] + (block.work[ch][i] - S[ch][i]) * w;
                }
                band.fadeLeft = std::max(0, band.fadeLeft - n);
            }
            else if (runs)
                runCascade(band, band.cascade, chan, L, R, numChannels, n, moving);
            else
                band.fadeLeft = 0; // not run here: nothing to fade

            bool gone = false;
            if (runs && fading)
                gone = mixPresence(band, block, n);
            else if (fading)
            {
                // Not heard here: it arrives or leaves at once.
                gone = band.presenceDir < 0;
                band.presence = fadeLength;
                band.presenceDir = 0;
            }

            if (moving)
            {
                band.moveLeft = runs ? std::max(0, band.moveLeft - n) : 0;
                if (band.moveLeft == 0)
                    for (auto& channel : band.cascade.sections)
                        for (int s = 0; s < band.moveSections; ++s)
                            channel[s].copyCoefficientsFrom(band.target[s]);
            }
            if (gone)
                silence(band);
        }
    flushStereo();
}
} // namespace dorvieq
