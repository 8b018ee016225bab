/*
 * Adds the saturation of up to 24 bands to a block of audio in place, at the host rate or
 * oversampled. process splits the block around quality changes, processAtQuality wraps the render
 * in up- and downsampling with a matching dry delay, and kasaneRender moves the ramps, picks each
 * band's configuration and mixes the result. Filter and tape state lives in the bands; gatherLanes
 * copies it into the lane table before runLanes, and scatterLanes copies it back afterwards.
 * prepare has to run first, since it sizes the buffers that the later calls index.
 */
#include "signal/KasaneStage.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kSilkAttackSeconds = 0.003699257389203463;
constexpr double kSilkReleaseSeconds = 0.016009932523465782;
constexpr double kSilkKnee = 0.05427147401532797;
constexpr double kSilkCompression = 0.7498191933729563;
constexpr double kSilkClip = 0.7114831619354971;
constexpr double kSilkClipPower = 2.748398797106214;
constexpr double kSilkClipRoot = 0.36384821629703046;
constexpr double kSilkDcOmega = 180.35628874795034; // 2 pi x about 28.7 Hz
constexpr double kDcOmega = 94.24777960769379;      // 2 pi x 15 Hz
constexpr double kTapeCutoff = 6000.803843316272;
constexpr double kTapeAlphaDivisor = 1.4094441445813723; // 2Q, Q about 0.7047
// At 48 kHz this is 240 samples, so both linear ramps move by 1/240 per sample.
constexpr double kSwitchSeconds = 0.005;                 // quality change and dry/wet hand-over
constexpr int kPaddedCurve = 259;                        // a curve table with its ends repeated
} // namespace

std::unique_ptr<KasaneStage::Oversampler> KasaneStage::makeOversampler(int numStages)
{
    // Two channels, with 2 to the power numStages as the factor: 2 stages give 4x, 3 give 8x. The
    // last argument asks for a whole-sample latency, which the dry ring needs because it can delay
    // by whole samples only.
    return std::make_unique<Oversampler>(2, (size_t) numStages, Oversampler::filterHalfBandFIREquiripple, true, true);
}

// The keys of -1 lie outside the range of real settings, so the next render that runs this band
// finds them changed and designs the filter anew.
void KasaneStage::Band::clearSignal() noexcept
{
    lane[0].clear();
    lane[1].clear();
    keyF = keyDrive = keyQ = keyRate = -1.0;
    keyGroup = -1;
    c = {};
}

// Allocates everything the audio path uses. The oversamplers are kept as plain pointers and have
// to stay alive while the stage uses them; a null one makes its quality run at the host rate with
// latency 0. The ramps get their lengths here but their values in prime.
void KasaneStage::prepare(const StageSpec& stageSetup, Oversampler* os4, Oversampler* os8)
{
    fs = stageSetup.sampleRate;
    maxBlock = std::max(stageSetup.maxBlockSize, 1);
    oversampler[0] = nullptr;
    oversampler[1] = os4;
    oversampler[2] = os8;
    satLatency[0] = 0;
    satLatency[1] = os4 != nullptr ? (int) std::ceil(os4->getLatencyInSamples()) : 0;
    satLatency[2] = os8 != nullptr ? (int) std::ceil(os8->getLatencyInSamples()) : 0;

    for (auto& b : bands)
    {
        b.freqRamp.setLength(0.030, fs);
        b.driveRamp.setLength(0.030, fs);
        b.qRamp.setLength(0.030, fs);
    }
    mixRamp.setLength(0.020, fs);

    // Room for a full host block at the highest factor, 8x. The sources buffer holds four such
    // stretches in the order left, right, mid, side, and gatherLanes relies on that order.
    stride = (size_t) maxBlock * 8;
    sources.assign(4 * stride, 0.0);
    for (auto* v : { &acc[0], &acc[1], &fadePow })
        v->assign(stride, 0.0);
    mixBuf.assign((size_t) maxBlock + 1, 0.0);
    for (int m = 0; m < 3; ++m)
    {
        shapes[m] = kasane::ShapeConstants::forMode(m);
        silkGain[m] = std::pow(10.0, kasane::tape::kGmaxDb[m] / 20.0);
        silkDrive[m] = kasane::tape::kDrive[m];
    }
    // Curve c of depth m at (3 c + m) 259: warm fine, warm, class-B fine,
    // class-B, diode fine, diode; each with its end entries repeated once
    // outside it, so a lookup reads its four points without clamping.
    curves.assign(6 * 3 * kPaddedCurve, 0.0);
    for (int m = 0; m < 3; ++m)
    {
        const auto& k = shapes[m];
        const double* tables[6] = {
            k.warmFine, k.warmCoarse, k.classbFine, k.classbCoarse, k.diodeFine, k.diodeCoarse
        };
        for (int c = 0; c < 6; ++c)
        {
            // Curve 3 at depth 1 starts at (9 + 1) x 259 = 2590; gatherLanes computes the same
            // offsets, so the two formulas have to change together.
            const auto at = curves.begin() + (3 * c + m) * kPaddedCurve;
            at[0] = tables[c][0];
            std::copy(tables[c], tables[c] + 257, at + 1);
            at[258] = tables[c][256];
        }
    }
    // The ring is written before it is read, so a delay of L samples needs L + 1 slots.
    const int ringSize = std::max(satLatency[1], satLatency[2]) + 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        dryRing[ch].assign((size_t) ringSize, 0.0f);
        dryBlock[ch].assign((size_t) maxBlock, 0.0f);
    }
    // A rate no host uses makes the next render recompute the coefficients and refill fadePow,
    // which was just zeroed.
    cachedRate = -1.0;
    fadePowRate = -1.0;
    switchGain = 1.0;
    switchHold = 0;
    // With primed false, the first process call snaps the ramps to the current controls instead of
    // gliding to them from stale values.
    primed = false;
    reset();
}

// Applies the same floors (20 Hz, Q 0.1) as the ramp targets in kasaneRender; with different ones
// the first block would start a glide.
void KasaneStage::prime(const KasaneParams& p) noexcept
{
    for (int i = 0; i < kNumBands; ++i)
    {
        const auto& s = p.band[i];
        bands[i].freqRamp.snap(std::max(s.freq, 20.0f));
        bands[i].driveRamp.snap(s.drive);
        bands[i].qRamp.snap(std::max(s.q, 0.1f));
    }
    mixRamp.snap(p.mix);
    quality = std::clamp(p.quality, 0, 2);
    primed = true;
}

// Silences the signal path but leaves the control ramps, the quality and the switch gain alone, so
// a restart in the middle of a quality change does not disturb them.
void KasaneStage::reset() noexcept
{
    for (auto& b : bands)
    {
        b.group = -1;
        b.fade = 0.0;
        b.clearSignal();
    }
    globalFade = 0.0;
    busy = false;
    acc1[0] = acc1[1] = d1[0] = d1[1] = 0.0;
    for (auto* os : oversampler)
        if (os != nullptr)
            os->reset();
    for (auto& r : dryRing)
        std::fill(r.begin(), r.end(), 0.0f);
    ringPos = 0;
    wetWeight[0] = wetWeight[1] = 0.0;
}

// Takes q as an index into oversampler and satLatency, so it has to be 0 to 2 already.
void KasaneStage::resetForQuality(int q) noexcept
{
    reset();
    quality = q;
}

// The busy flag from the last render keeps the stage running until its fades have died away. The
// ramp's current drive counts besides the target, so a band whose drive is on its way down to 0
// still counts as active.
bool KasaneStage::isActive(const KasaneParams& p) const noexcept
{
    if (busy)
        return true;
    for (int i = 0; i < kNumBands; ++i)
    {
        const auto& s = p.band[i];
        if (s.on && kasane::groupOf(s.type) >= 0 && (s.drive > 0.005f || bands[i].driveRamp.current > 0.005f))
            return true;
    }
    return false;
}

// Fades approach their targets exponentially, so being within 1e-6 of 0 or 1 counts as having
// arrived.
bool KasaneStage::isMoving() const noexcept
{
    if (switchGain < 1.0 || mixRamp.isRunning() || (globalFade > 1e-6 && globalFade < 1.0 - 1e-6))
        return true;
    for (const auto& b : bands)
        if (b.group >= 0
            && (b.freqRamp.isRunning() || b.driveRamp.isRunning() || b.qRamp.isRunning()
                || (b.fade > 1e-6 && b.fade < 1.0 - 1e-6)))
            return true;
    return false;
}

// An oversampled quality runs even with no band active, because its path delays the signal;
// skipping it would make the delay jump.
bool KasaneStage::needsRun(const KasaneParams& p, bool active) const noexcept
{
    return active || p.quality >= 1 || quality >= 1 || p.quality != quality || switchGain < 1.0;
}

// Works in place on one or two channels. n may not exceed the prepared block size, as dryBlock
// holds no more than that.
void KasaneStage::process(float* const* host, int numChannels, int n, const KasaneParams& p) noexcept
{
    if (!primed)
        prime(p);
    const int c = std::clamp(numChannels, 1, 2);
    const double step = 1.0 / std::max(1.0, kSwitchSeconds * fs);
    int done = 0;
    while (done < n)
    {
        // In mono both pointers address the one channel; the loops below count to c, so it is not
        // processed twice.
        float* ch[2] = { host[0] + done, host[c > 1 ? 1 : 0] + done };
        const int len = n - done;
        // At 48 kHz a change at the start of a 512-sample block takes k = 240 samples to fade out
        // in the old quality, then the stage resets and the loop renders the other 272 in the new
        // one. A shorter block carries switchGain over to the next call. k is 0 if the quality
        // changes again during the silent hold, and the restart then uses up no samples.
        if (p.quality != quality)
        {
            // Fade the old quality out, then restart the stage in the new one.
            // Samples until the gain reaches 0 (at least one while it is above).
            const int k = switchGain > 0.0 ? std::clamp((int) std::ceil(switchGain / step - 1e-9), 1, len) : 0;
            if (k > 0)
            {
                processAtQuality(ch, c, k, p);
                for (int i = 0; i < k; ++i)
                {
                    // Rounding can leave a tiny remainder after the last step; snapping it to 0
                    // lets the restart happen now and not one sample later.
                    switchGain = switchGain - step > 1e-12 ? switchGain - step : 0.0;
                    for (int j = 0; j < c; ++j)
                        ch[j][i] = (float) (ch[j][i] * switchGain);
                }
            }
            done += k;
            if (switchGain <= 0.0)
            {
                switchGain = 0.0;
                resetForQuality(std::clamp(p.quality, 0, 2));
                // The new quality's pipeline is empty for its latency; the fade
                // in starts when the signal comes out of it.
                switchHold = satLatency[quality];
            }
            continue;
        }
        processAtQuality(ch, c, len, p);
        if (switchGain < 1.0)
            for (int i = 0; i < len; ++i)
            {
                // The hold counts host samples with the gain still at 0, then the gain climbs by
                // one step per sample.
                if (switchHold > 0)
                    --switchHold;
                else
                    switchGain = std::min(1.0, switchGain + step);
                for (int j = 0; j < c; ++j)
                    ch[j][i] = (float) (ch[j][i] * switchGain);
            }
        done = n;
    }
}

// The render adds to its input, so the downsampled signal already contains the dry part; the dry
// ring stands in for it where no band is running.
void KasaneStage::processAtQuality(float* const* ch, int c, int n, const KasaneParams& p) noexcept
{
    Oversampler* os = oversampler[quality];
    if (quality == 0 || os == nullptr)
    {
        kasaneRender(ch, c, n, fs, p);
        return;
    }

    // The dry ring delays the input by exactly the oversampler's latency.
    const int lat = satLatency[quality];
    const int size = (int) dryRing[0].size();
    // The dry samples have to be taken before processSamplesDown overwrites the block. Both
    // channels start from the same ringPos, which moves on once after the loop.
    for (int j = 0; j < c; ++j)
    {
        float* ring = dryRing[j].data();
        float* dry = dryBlock[j].data();
        int pos = ringPos;
        for (int i = 0; i < n; ++i)
        {
            ring[pos] = ch[j][i];
            // With a ring of 6, pos 1 and a latency of 3, r = -2 wraps to slot 4, written three
            // samples earlier.
            int r = pos - lat;
            if (r < 0)
                r += size;
            dry[i] = ring[r];
            if (++pos == size)
                pos = 0;
        }
    }
    ringPos = (ringPos + n) % size;

    juce::dsp::AudioBlock<float> block(ch, (size_t) c, (size_t) n);
    auto up = os->processSamplesUp(block);
    float* upCh[2] = { up.getChannelPointer(0), up.getChannelPointer(c > 1 ? 1 : 0) };
    const int factor = (int) os->getOversamplingFactor();
    // The rate passed on is the oversampled one, so every coefficient derived from it keeps its
    // time or frequency.
    const int mask = kasaneRender(upCh, c, (int) up.getNumSamples(), fs * factor, p);
    // Runs even when the mask is 0, so the filters hold current history when a band comes back.
    os->processSamplesDown(block);

    // A channel no band touches is the delayed input itself; the hand-over
    // between the two is a short crossfade, since the oversampler's filters
    // are not a pure delay at high frequencies.
    const double step = 1.0 / std::max(1.0, kSwitchSeconds * fs);
    for (int j = 0; j < c; ++j)
    {
        const double target = (mask >> j) & 1 ? 1.0 : 0.0;
        double& w = wetWeight[j];
        const float* dry = dryBlock[j].data();
        // The exact comparison works because min and max below land precisely on the target. A
        // settled wet channel needs no work; a settled dry one is overwritten with the delayed
        // input.
        if (w == target)
        {
            if (target == 0.0)
                std::copy(dry, dry + n, ch[j]);
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            w = target > w ? std::min(target, w + step) : std::max(target, w - step);
            ch[j][i] = (float) (dry[i] + ((double) ch[j][i] - dry[i]) * w);
        }
    }
}

// Lays the running bands out as lanes and moves each band's fade on to the end of the block. It
// has to run once per render, after fadePow covers ns samples, and be followed by runLanes and
// scatterLanes.
void KasaneStage::gatherLanes(const double* targets, int nc, int ns) noexcept
{
    using namespace kasane_lanes;
    // Lanes per kind first, then each kind's slots from its start.
    auto kindOf = [](int texture)
    { return texture == kasane::SILK ? SILK : (texture == kasane::CLEAN || texture == kasane::GLOW ? TANH : TABLE); };
    // Has to agree with the add calls in the switch below, or a kind would outgrow its slots. In
    // mono, SIDE and RIGHT get no lane.
    auto lanesOf = [nc](int channel)
    { return channel == STEREO ? (nc > 1 ? 2 : 1) : ((channel == SIDE || channel == RIGHT) && nc < 2 ? 0 : 1); };
    int count[kNumKinds] {};
    for (const auto& b : bands)
        if (b.group >= 0)
            count[kindOf(b.texture)] += lanesOf(b.channel);
    int next[kNumKinds];
    int at = 0;
    for (int k = 0; k < kNumKinds; ++k)
    {
        lanes.begin[k] = next[k] = at;
        lanes.used[k] = count[k];
        // Rounds up to whole blocks of 8: with 5 TANH, 9 TABLE and no SILK lanes the ends are 8,
        // 24 and 24.
        at += (count[k] + kLaneBlock - 1) / kLaneBlock * kLaneBlock;
        lanes.end[k] = at;
    }

    const int64_t L = 0, R = (int64_t) stride, M = 2 * (int64_t) stride, S = 3 * (int64_t) stride;
    for (int i = 0; i < kNumBands; ++i)
    {
        auto& b = bands[i];
        if (b.group < 0)
            continue;
        const int kind = kindOf(b.texture);
        const double t = targets[i];
        // Taken before b.fade is overwritten, since the lanes need the starting distance. A fade
        // of 0.2 with target 1 gives -0.8; if the last power is 0.5, the block ends at 1 - 0.4 =
        // 0.6.
        const double from = b.fade - t;
        // The 5 ms fade in closed form, fade_j = t + (fade - t) k^(j+1), so
        // the samples do not wait on one another.
        b.fade = t + from * fadePow[(size_t) ns - 1];
        auto add = [&](int laneIndex, int64_t source, double wL, double wR)
        {
            const int o = next[kind]++;
            Lane& l = b.lane[laneIndex];
            // Remembers where the state came from, as a band's slot can differ from one render to
            // the next.
            laneSource[o].lane = &l;
            lanes.c0[o] = b.c.c0;
            lanes.c1[o] = b.c.c1;
            lanes.c2[o] = b.c.c2;
            lanes.a1[o] = b.c.a1;
            lanes.a2[o] = b.c.a2;
            lanes.s1[o] = l.s1;
            lanes.s2[o] = l.s2;
            lanes.fadeTarget[o] = t;
            lanes.fadeFrom[o] = from;
            lanes.weightL[o] = wL;
            lanes.weightR[o] = wR;
            lanes.source[o] = source;
            lanes.input[o] = source / (int64_t) stride;
            const auto& k = shapes[b.mode];
            // Slots are reused between kinds, so values from an earlier render are cleared before
            // the texture sets its own.
            lanes.p0[o] = lanes.p1[o] = lanes.p2[o] = lanes.p3[o] = lanes.p4[o] = 0.0;
            lanes.fine[o] = lanes.coarse[o] = 0;
            if (b.texture == kasane::CLEAN)
            {
                // tanh(1 (k x + 0)) is tanh(k x) to the bit.
                lanes.p0[o] = 1.0;
                lanes.p1[o] = k.cleanK;
                lanes.p4[o] = k.cleanGain;
            }
            else if (b.texture == kasane::GLOW)
            {
                lanes.p0[o] = 2.972;
                lanes.p1[o] = k.glowD;
                lanes.p2[o] = k.glowB;
                lanes.p3[o] = k.glowTb;
                lanes.p4[o] = k.glowGain;
            }
            else if (b.texture == kasane::SILK)
            {
                lanes.p0[o] = silkGain[b.mode];
                lanes.p1[o] = silkDrive[b.mode];
                lanes.p2[o] = 1.0 / silkDrive[b.mode];
                lanes.env[o] = l.env;
                lanes.t1[o] = l.t1;
                lanes.t2[o] = l.t2;
                lanes.x1[o] = l.x1;
                lanes.y1[o] = l.y1;
            }
            else
            {
                // Fine and coarse curves sit next to each other in the table order: GRIT at depth
                // 1 reads its fine curve at 7 x 259 = 1813 and its coarse one at 2590.
                const int curve = b.texture == kasane::WARM ? 0 : (b.texture == kasane::GRIT ? 2 : 4);
                lanes.fine[o] = (int64_t) ((3 * curve + b.mode) * kPaddedCurve);
                lanes.coarse[o] = (int64_t) ((3 * (curve + 1) + b.mode) * kPaddedCurve);
            }
        };
        // The weights undo the mid/side split: mid goes equally into both outputs, side with
        // opposite signs. Left 0.6 and right 0.2 give mid 0.4 and side 0.2, and adding and
        // subtracting them restores the pair. In mono, MID reads the single channel.
        switch (b.channel)
        {
            case STEREO:
                add(0, L, 1.0, 0.0);
                if (nc > 1)
                    add(1, R, 0.0, 1.0);
                break;
            case MID:
                add(0, nc > 1 ? M : L, 1.0, nc > 1 ? 1.0 : 0.0);
                break;
            case SIDE:
                if (nc > 1)
                    add(0, S, 1.0, -1.0);
                break;
            case LEFT:
                add(0, L, 1.0, 0.0);
                break;
            case RIGHT:
                if (nc > 1)
                    add(1, R, 0.0, 1.0);
                break;
            default:
                break;
        }
    }
    // Silent lanes fill each kind up to its end.
    for (int k = 0; k < kNumKinds; ++k)
        for (int o = next[k]; o < lanes.end[k]; ++o)
        {
            // The null pointer tells scatterLanes that this slot belongs to no band.
            laneSource[o].lane = nullptr;
            for (double* a :
                 { lanes.c0,         lanes.c1,       lanes.c2,      lanes.a1,      lanes.a2, lanes.s1, lanes.s2,
                   lanes.fadeTarget, lanes.fadeFrom, lanes.weightL, lanes.weightR, lanes.p0, lanes.p1, lanes.p2,
                   lanes.p3,         lanes.p4,       lanes.env,     lanes.t1,      lanes.t2, lanes.x1, lanes.y1 })
                a[o] = 0.0;
            lanes.source[o] = lanes.fine[o] = lanes.coarse[o] = lanes.input[o] = 0;
        }
}

// Saves the advanced state before the next gatherLanes hands out the slots anew.
void KasaneStage::scatterLanes() noexcept
{
    using namespace kasane_lanes;
    for (int o = 0; o < lanes.end[kNumKinds - 1]; ++o)
        if (Lane* l = laneSource[o].lane)
        {
            l->s1 = lanes.s1[o];
            l->s2 = lanes.s2[o];
            // This test relies on SILK being the last kind; the other textures never loaded these
            // five values, so writing them back would store leftovers.
            if (o >= lanes.begin[SILK])
            {
                l->env = lanes.env[o];
                l->t1 = lanes.t1[o];
                l->t2 = lanes.t2[o];
                l->x1 = lanes.x1[o];
                l->y1 = lanes.y1[o];
            }
        }
}

// Renders ns samples at the given rate in place and returns which outputs the running bands feed:
// bit 0 left, bit 1 right. A block that is empty or larger than the buffers is left as it is.
int KasaneStage::kasaneRender(float* const* chs, int numChannels, int ns, double rate, const KasaneParams& p) noexcept
{
    if (ns <= 0 || (size_t) ns > stride)
        return 0;
    const int nc = std::clamp(numChannels, 1, 2);
    // Converts back to host samples so that ramps take the same time in every quality: 2048
    // samples at 192 kHz count as 512 at 48 kHz.
    const int nb = std::max(1, (int) std::lround((double) ns * fs / rate));

    // 1. Mix, stepped per base-rate sample (a block-rate mix would step
    // audibly at large host blocks).
    mixRamp.setTarget(p.mix);
    // Read before the ramp moves: it may finish within this block, and the steps leading there
    // still have to be used.
    const bool mixMoving = mixRamp.isRunning();
    const int mixFilled = std::min(nb, (int) mixBuf.size());
    if (mixMoving)
    {
        for (int j = 0; j < mixFilled; ++j)
            mixBuf[(size_t) j] = std::clamp((double) mixRamp.next() / 100.0, 0.0, 1.0);
        mixRamp.skip(nb - mixFilled);
    }
    else
        mixRamp.skip(nb);
    const double mix = std::clamp((double) mixRamp.current / 100.0, 0.0, 1.0);

    // 2.-3. Depth and the per-rate constants (tape low-pass included).
    const int m = std::clamp(p.mode, 0, 2);
    if (rate != cachedRate)
    {
        cachedRate = rate;
        // For an unusable rate the fade coefficient becomes 0, so fades jump straight to their
        // targets.
        const bool valid = rate > 0.0 && std::isfinite(rate);
        fadeCoef = valid ? std::exp(-1.0 / (0.005 * rate)) : 0.0;
        dcCoef = valid ? std::exp(-kDcOmega / rate) : 0.0;
        silkAttack = valid ? 1.0 - std::exp(-1.0 / (kSilkAttackSeconds * rate)) : 1.0;
        silkRelease = valid ? 1.0 - std::exp(-1.0 / (kSilkReleaseSeconds * rate)) : 1.0;
        silkDc = valid ? std::exp(-kSilkDcOmega / rate) : 0.0;
        // The cap keeps the cutoff below half the rate: at 8 kHz it becomes 3600 Hz.
        const double fc = std::min(0.45 * rate, kTapeCutoff);
        const double w0 = 2.0 * M_PI * fc / rate;
        const double cw = std::cos(w0), alpha = std::sin(w0) / kTapeAlphaDivisor;
        const double a0 = 1.0 + alpha;
        // A second-order low-pass with a gain of 1 at DC: the b terms sum to 2 (1 - cw) / a0, and
        // so does 1 + a1 + a2.
        tapeB0 = tapeB2 = valid ? (1.0 - cw) * 0.5 / a0 : 0.0;
        tapeB1 = valid ? (1.0 - cw) / a0 : 0.0;
        tapeA1 = valid ? -2.0 * cw / a0 : 0.0;
        tapeA2 = valid ? (1.0 - alpha) / a0 : 0.0;
    }

    // 4. Band ramps, configuration and designs.
    bool anyActive = false, anyRan = false, needMid = false, needSide = false;
    int mask = 0;
    double targets[kNumBands];
    for (int i = 0; i < kNumBands; ++i)
    {
        auto& b = bands[i];
        const auto& s = p.band[i];
        b.freqRamp.setTarget(std::max(s.freq, 20.0f));
        b.driveRamp.setTarget(s.drive);
        b.qRamp.setTarget(std::max(s.q, 0.1f));
        // Ramps jump to the end of the block, so a band has one filter design per render.
        b.freqRamp.skip(nb);
        b.driveRamp.skip(nb);
        b.qRamp.skip(nb);
        const double f = b.freqRamp.current;
        const double drive = kasane::limitDrive(b.driveRamp.current);
        const double q = kasane::limitQ(b.qRamp.current);

        // A changed configuration does not take effect at once. The band first fades towards 0
        // with its old settings, and the swap below waits until it is under 0.001, which from full
        // level takes about 6.9 time constants, or 35 ms. The swap is checked once per render.
        const int group = kasane::groupOf(s.type);
        const bool active = group >= 0 && s.on && drive > 0.005;
        anyActive |= active;
        // The depth belongs to the running configuration too, so a depth
        // change crossfades like a texture change.
        bool differs = group != b.group || s.texture != b.texture || (int) s.chan != b.channel || m != b.mode;
        if ((differs || !active) && b.fade < 0.001 && (b.group >= 0 || active))
        {
            // Switch while silent: the new configuration (or none) starts clean.
            b.group = active ? group : -1;
            b.texture = s.texture;
            b.channel = s.chan;
            b.mode = m;
            b.fade = 0.0;
            b.clearSignal();
            differs = false;
        }
        targets[i] = differs ? 0.0 : (active ? 1.0 : 0.0);
        // An idle band needs no design and gets no lane.
        if (b.group < 0)
            continue;

        anyRan = true;
        if (nc > 1)
            mask |= b.channel == LEFT ? 1 : (b.channel == RIGHT ? 2 : 3);
        else if (b.channel != RIGHT)
            mask |= 1;
        needMid |= b.channel == MID;
        needSide |= b.channel == SIDE;

        // A band fading out because it went inactive keeps its last design
        // (a drive of 0 would silence its filter at once).
        if ((active || b.keyGroup < 0)
            && (std::fabs(f - b.keyF) > 0.001 || std::fabs(drive - b.keyDrive) > 1e-4 || std::fabs(q - b.keyQ) > 1e-4
                || std::fabs(rate - b.keyRate) > 1.0 || b.group != b.keyGroup))
        {
            b.c = kasane::designBandFilter(b.group, f, drive, q, rate);
            // Keys change only with a new design, so a slow glide adds up until it crosses the
            // tolerance and is not lost in small steps.
            b.keyF = f;
            b.keyDrive = drive;
            b.keyQ = q;
            b.keyRate = rate;
            b.keyGroup = b.group;
            // A recursion would carry a NaN or infinity on indefinitely, so bad state is cleared
            // when new coefficients arrive.
            for (auto& l : b.lane)
                if (!std::isfinite(l.s1) || !std::isfinite(l.s2))
                    l.s1 = l.s2 = 0.0;
        }
    }

    // 5. Global fade target and the busy flag the activity test reads.
    const double globalTarget = anyActive ? 1.0 : 0.0;
    // Stays set while a band is running or the global fade is still audible, so that isActive
    // keeps asking for renders.
    busy = anyRan || anyActive || globalFade > 0.001;
    if (!anyRan && !anyActive && globalFade < 1e-6)
    {
        // Nothing sounds any more: the input passes untouched.
        globalFade = 0.0;
        acc1[0] = acc1[1] = d1[0] = d1[1] = 0.0;
        return 0;
    }

    if (fadePowRate != rate || fadePowLength < ns)
    {
        // k^(j+1) for the block, once per rate (and block length).
        double kp = 1.0;
        // Fills the whole buffer, not just ns entries, so longer blocks at the same rate need no
        // refill. Entry 0 is k itself, the fade after one sample.
        for (int j = 0; j < (int) fadePow.size(); ++j)
            fadePow[(size_t) j] = kp *= fadeCoef;
        fadePowRate = rate;
        fadePowLength = (int) fadePow.size();
    }

    // 6. Bands, side by side in the lanes of the vector kernel.
    double* in[2] = { sources.data(), sources.data() + stride };
    double* mid = sources.data() + 2 * stride;
    double* side = sources.data() + 3 * stride;
    // Step 7 reads these copies as the dry signal while it overwrites chs.
    for (int ch = 0; ch < nc; ++ch)
        for (int i = 0; i < ns; ++i)
            in[ch][i] = (double) chs[ch][i];
    if (nc > 1 && (needMid || needSide))
        for (int i = 0; i < ns; ++i)
        {
            mid[i] = (in[0][i] + in[1][i]) * 0.5;
            side[i] = (in[0][i] - in[1][i]) * 0.5;
        }
    gatherLanes(targets, nc, ns);
    kasane_lanes::LaneConstants lc;
    for (int c = 0; c < 4; ++c)
        lc.input[c] = sources.data() + (size_t) c * stride;
    lc.dry = p.deEmph ? 1.0 : 0.0;
    lc.silkAttack = silkAttack;
    lc.silkRelease = silkRelease;
    lc.silkDc = silkDc;
    lc.tapeB0 = tapeB0;
    lc.tapeB1 = tapeB1;
    lc.tapeB2 = tapeB2;
    lc.tapeA1 = tapeA1;
    lc.tapeA2 = tapeA2;
    kasane_lanes::runLanes(lanes, lc, sources.data(), curves.data(), fadePow.data(), acc[0].data(), acc[1].data(), ns);
    scatterLanes();

    // 7. Global fade, DC blocker, mix.
    for (int j = 0; j < ns; ++j)
    {
        globalFade = globalTarget + (globalFade - globalTarget) * fadeCoef;
        // At 4x, with ns = 2048 and nb = 512, samples 0 to 3 read mix entry 0 and sample 4 reads
        // entry 1. The product is formed in 64 bits so that it cannot overflow.
        const double gm =
            (mixMoving ? mixBuf[(size_t) std::min((int) ((long long) j * nb / ns), mixFilled - 1)] : mix) * globalFade;
        for (int ch = 0; ch < nc; ++ch)
        {
            const double a = acc[ch][(size_t) j];
            // A one-pole DC blocker at 15 Hz on the bands' sum alone, so an offset in the input
            // itself passes. It comes before the mix gain, which keeps mix and fade movements out
            // of its memory.
            const double d = (a - acc1[ch]) + dcCoef * d1[ch];
            acc1[ch] = a;
            d1[ch] = d;
            double out = in[ch][j] + d * gm;
            // d feeds back through d1, so one bad value would spoil every later sample; the output
            // becomes 0 and the blocker starts over.
            if (!std::isfinite(out))
            {
                out = 0.0;
                acc1[ch] = d1[ch] = 0.0;
            }
            chs[ch][j] = (float) out;
        }
    }
    return mask;
}
} // namespace dorvieq
