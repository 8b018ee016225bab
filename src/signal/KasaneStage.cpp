/*
 * Adds saturation to the signal: each configured band filters the input, shapes the result and
 * sums it into an accumulator that is DC-blocked, scaled by the mix and added to the input.
 * process handles quality changes with a short dip to silence, processAtQuality wraps the
 * oversampler and a matching dry delay around the work, and kasaneRender does the work at
 * whichever rate it is given. The bands share one set of scratch buffers, so they run one after
 * another. prepare has to come before process, with a maximum block size that later blocks stay
 * within.
 */
#include "signal/KasaneStage.h"

#include "design/KasaneFastMath.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dorvieq
{
namespace
{
constexpr double kSilkAttackSeconds = 0.003699257389203463;
constexpr double kSilkReleaseSeconds = 0.016009932523465782;
// The gain stays at its maximum up to this envelope level and falls as (knee / level)^compression
// above it; at twice the knee it is 2^-0.75, about 0.59 of the maximum.
constexpr double kSilkKnee = 0.05427147401532797;
constexpr double kSilkCompression = 0.7498191933729563;
constexpr double kSilkClip = 0.7114831619354971;
// The root below is the reciprocal of this power (2.7484 x 0.36385 = 1), which makes the clipper
// level off at kSilkClip; changing one without the other would let loud signals grow or shrink
// instead.
constexpr double kSilkClipPower = 2.748398797106214;
constexpr double kSilkClipRoot = 0.36384821629703046;
constexpr double kSilkDcOmega = 180.35628874795034; // 2 pi x about 28.7 Hz
constexpr double kDcOmega = 94.24777960769379;      // 2 pi x 15 Hz
constexpr double kTapeCutoff = 6000.803843316272;
constexpr double kTapeAlphaDivisor = 1.4094441445813723; // 2Q, Q about 0.7047
constexpr double kSwitchSeconds = 0.005;                 // quality change and dry/wet hand-over
} // namespace

// Two stages give 4x and three give 8x. The last flag asks JUCE for a whole-sample latency, which
// the dry ring needs because it can delay by whole samples only. This allocates, so it belongs
// outside the audio callback.
std::unique_ptr<KasaneStage::Oversampler> KasaneStage::makeOversampler(int numStages)
{
    return std::make_unique<Oversampler>(2, (size_t) numStages, Oversampler::filterHalfBandFIREquiripple, true, true);
}

// Clears the filter memory and sets the design keys to values no real design has, so the next
// active pass of kasaneRender designs the filter again. The band's fade, configuration and ramps
// are left to the caller.
void KasaneStage::Band::clearSignal() noexcept
{
    lane[0].clear();
    lane[1].clear();
    keyF = keyDrive = keyQ = keyRate = -1.0;
    keyGroup = -1;
    c = {};
}

// Allocates, so not for the audio callback. The oversamplers stay owned by the caller and must
// outlive their use here; their initProcessing is not called here. A null one counts as latency 0,
// and processAtQuality then renders that quality at the base rate.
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
        // Ramp lengths are in base-rate samples; kasaneRender advances them by base-rate counts at
        // every quality, so glide times do not change with oversampling.
        b.freqRamp.setLength(0.030, fs);
        b.driveRamp.setLength(0.030, fs);
        b.qRamp.setLength(0.030, fs);
    }
    mixRamp.setLength(0.020, fs);

    // Room for the longest block at 8x: 512 host samples need 4096. kasaneRender checks its length
    // against this size.
    const size_t big = (size_t) maxBlock * 8;
    for (auto* v : { &in[0], &in[1], &mid, &side, &acc[0], &acc[1], &fadeBuf, &bandBuf, &shapeBuf, &envBuf, &fadePow })
        v->assign(big, 0.0);
    mixBuf.assign((size_t) maxBlock + 1, 0.0);
    for (int m = 0; m < 3; ++m)
    {
        shapes[m] = kasane::ShapeConstants::forMode(m);
        silkGain[m] = std::pow(10.0, kasane::tape::kGmaxDb[m] / 20.0);
        silkDrive[m] = kasane::tape::kDrive[m];
    }
    // One slot more than the longest latency, because the ring is written before it is read. With
    // a latency of 60 and 61 slots, writing slot 10 reads slot 11, which was written 60 samples
    // earlier.
    const int ringSize = std::max(satLatency[1], satLatency[2]) + 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        dryRing[ch].assign((size_t) ringSize, 0.0f);
        dryBlock[ch].assign((size_t) maxBlock, 0.0f);
    }
    // Invalid rates force kasaneRender to rebuild its constants and the fade table, which the
    // assign above has just filled with zeros.
    cachedRate = -1.0;
    fadePowRate = -1.0;
    switchGain = 1.0;
    switchHold = 0;
    // Makes the next process call jump to its parameters rather than glide from values of an
    // earlier run.
    primed = false;
    reset();
}

// Uses the same floors (20 Hz and 0.1) as the ramp targets in kasaneRender; a different floor
// would start a glide on the first block. Band fades are not touched, so bands still fade in from
// silence.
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

// Clears the audio state but keeps the parameter ramps, the primed flag and the switch gain, so
// resetForQuality can call it in the middle of a quality change without making controls jump or
// ending the dip.
void KasaneStage::reset() noexcept
{
    for (auto& b : bands)
    {
        // Group -1 with a fade of 0 marks an idle band, which kasaneRender may configure at once
        // without fading out first.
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

// q indexes the oversampler and latency arrays, so it must be 0 to 2. process calls this when the
// switch gain is 0, where cutting off filter tails and delayed audio cannot be heard.
void KasaneStage::resetForQuality(int q) noexcept
{
    reset();
    quality = q;
}

bool KasaneStage::isActive(const KasaneParams& p) const noexcept
{
    // busy is left by the last kasaneRender and keeps the stage running while bands that were
    // switched off still fade.
    if (busy)
        return true;
    for (int i = 0; i < kNumBands; ++i)
    {
        const auto& s = p.band[i];
        // A drive turned down to 0 still counts while its ramp is above 0.005, the threshold below
        // which kasaneRender treats a band as inactive.
        if (s.on && kasane::groupOf(s.type) >= 0 && (s.drive > 0.005f || bands[i].driveRamp.current > 0.005f))
            return true;
    }
    return false;
}

// Exponential fades approach their target without a clear end, so within 1e-6 counts as arrived;
// with the 5 ms time constant that takes about 69 ms.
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

// An oversampled quality runs even with no active band, since the input must keep passing through
// the dry delay; skipping it would make the latency jump whenever a band comes or goes.
bool KasaneStage::needsRun(const KasaneParams& p, bool active) const noexcept
{
    return active || p.quality >= 1 || quality >= 1 || p.quality != quality || switchGain < 1.0;
}

// Works in place on the first one or two channels. A block in which the quality changes is split:
// the old quality fades out over the first part, and the rest is rendered in the new one by the
// next pass of the loop.
void KasaneStage::process(float* const* host, int numChannels, int n, const KasaneParams& p) noexcept
{
    if (!primed)
        prime(p);
    const int c = std::clamp(numChannels, 1, 2);
    const double step = 1.0 / std::max(1.0, kSwitchSeconds * fs);
    int done = 0;
    while (done < n)
    {
        float* ch[2] = { host[0] + done, host[c > 1 ? 1 : 0] + done };
        const int len = n - done;
        if (p.quality != quality)
        {
            // Fade the old quality out, then restart the stage in the new one.
            // Samples until the gain reaches 0 (at least one while it is above).
            const int k = switchGain > 0.0 ? std::clamp((int) std::ceil(switchGain / step - 1e-9), 1, len) : 0;
            // At 48 kHz the step is 1/240, so a full fade takes 240 samples, or the rest of the
            // block if that is shorter and the next call goes on. k is 0 when the quality changes
            // again while the gain is still 0, and the restart then follows immediately.
            if (k > 0)
            {
                // Still the old quality, because processAtQuality goes by the member and not by
                // p.quality.
                processAtQuality(ch, c, k, p);
                for (int i = 0; i < k; ++i)
                {
                    // Snapping tiny remainders to exactly 0 lets the test below recognise the end
                    // of the fade.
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
                // The hold and the gain carry over between calls, so the silence and the fade in
                // may span several blocks. At quality 0 the hold is 0 and the fade in starts with
                // the first sample.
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

// Renders n samples in place at the current quality. At quality 0 nothing is delayed; otherwise
// the output lags by satLatency, both where bands run and where the dry signal is copied through.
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
    for (int j = 0; j < c; ++j)
    {
        float* ring = dryRing[j].data();
        float* dry = dryBlock[j].data();
        int pos = ringPos;
        for (int i = 0; i < n; ++i)
        {
            // Writing before reading lets a latency of 0 return the sample just written.
            ring[pos] = ch[j][i];
            int r = pos - lat;
            if (r < 0)
                r += size;
            dry[i] = ring[r];
            if (++pos == size)
                pos = 0;
        }
    }
    // Both channels start from the same position, so it moves on once, after the loop.
    ringPos = (ringPos + n) % size;

    // The block refers to the host samples without copying. processSamplesUp hands back the
    // oversampler's own memory, kasaneRender changes it in place, and processSamplesDown filters
    // that memory back into ch, so the three calls must stay in this order.
    juce::dsp::AudioBlock<float> block(ch, (size_t) c, (size_t) n);
    auto up = os->processSamplesUp(block);
    float* upCh[2] = { up.getChannelPointer(0), up.getChannelPointer(c > 1 ? 1 : 0) };
    const int factor = (int) os->getOversamplingFactor();
    // Bit 0 of the mask stands for the first channel and bit 1 for the second, set when a running
    // band writes to it.
    const int mask = kasaneRender(upCh, c, (int) up.getNumSamples(), fs * factor, p);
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
        // The exact comparison works because the min and max below land on the target itself. A
        // settled weight of 1 leaves the oversampled result as it is, and a settled 0 replaces it
        // with the delayed input.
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

namespace
{
// The shaping loops have independent samples; built twice, for AVX2 and the
// baseline, with the CPU's choice made once at load time (not in sanitizer
// builds, whose runtime is not up yet when the resolver runs).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)                   \
    && !defined(__SANITIZE_ADDRESS__)
#define KASANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KASANE_VECTOR_CLONES
#endif

KASANE_VECTOR_CLONES void shapeClean(double* v, int n, double k, double gain, double dry) noexcept
{
    for (int i = 0; i < n; ++i)
        v[i] = kasane::fast::tanh(k * v[i]) * gain - dry * v[i];
}

// The bias shifts the operating point on the tanh curve, so positive and negative halves are
// shaped differently; tb is taken off before the gain.
KASANE_VECTOR_CLONES void shapeGlow(double* v, int n, double d, double bias, double tb, double gain,
                                    double dry) noexcept
{
    for (int i = 0; i < n; ++i)
        v[i] = (kasane::fast::tanh(2.972 * (d * v[i] + bias)) - tb) * gain - dry * v[i];
}

// Silk's gain computer and clipper, from the envelope already run.
KASANE_VECTOR_CLONES void silkCurve(const double* v, const double* env, double* out, int n, double gmax,
                                    double drive) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double e = env[i] > kSilkKnee ? env[i] : kSilkKnee; // at or below the knee the gain is gmax
        // With an envelope of 0.1085, twice the knee, the ratio is 0.5 and the gain about 0.59
        // gmax.
        const double g = gmax * kasane::fast::pow(kSilkKnee / e, kSilkCompression);
        const double u = g * drive * v[i];
        const double a = std::fabs(u) * (1.0 / kSilkClip);
        // Keeps the argument of the fast power above 0 for a silent sample; the result is still 0,
        // since u is 0.
        const double au = a > 1e-300 ? a : 1e-300;
        // Dividing by the drive takes it out again for quiet samples, which leave with just the
        // gain g, while loud ones level off at kSilkClip / drive.
        out[i] = u * kasane::fast::pow(1.0 + kasane::fast::pow(au, kSilkClipPower), -kSilkClipRoot) / drive;
    }
}

void shapeTableScalar(double* v, int n, const double* fine, const double* coarse, double dry) noexcept
{
    for (int i = 0; i < n; ++i)
        v[i] = kasane::lutShape2(fine, coarse, v[i]) - dry * v[i];
}

#if defined(__GNUC__) && defined(__x86_64__)
// The table textures four samples at a time: both tables read at clamped
// positions by gathers, the blend weight selecting. Groups with a sample
// beyond the coarse range (or not finite) take the scalar lookup.
__attribute__((target("avx2"))) inline __m256d catmullRom4(const double* table, __m256d u) noexcept
{
    // Splits the position into an interval 0 to 255 and a fraction t. The upper limit turns
    // position 256 into interval 255 with t = 1, which is the last of the table's 257 points.
    __m256d i = _mm256_floor_pd(u);
    i = _mm256_min_pd(_mm256_max_pd(i, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    const __m256d t = _mm256_sub_pd(u, i);
    // Four plain loads per point: cheaper than gathers on many cores.
    alignas(16) int k[4];
    _mm_store_si128((__m128i*) k, _mm256_cvttpd_epi32(i));
    int m[4], q[4];
    for (int j = 0; j < 4; ++j)
    {
        // At the ends the outer neighbour is missing, so the end point stands in for it: interval
        // 0 uses point 0 twice, and interval 255 uses point 256 twice.
        m[j] = k[j] > 0 ? k[j] - 1 : 0;
        q[j] = k[j] < 255 ? k[j] + 2 : 256;
    }
    // _mm256_set_pd takes the highest element first, hence the reversed indices; element j then
    // belongs to sample j.
    const __m256d p0 = _mm256_set_pd(table[k[3]], table[k[2]], table[k[1]], table[k[0]]);
    const __m256d p1 = _mm256_set_pd(table[k[3] + 1], table[k[2] + 1], table[k[1] + 1], table[k[0] + 1]);
    const __m256d pm = _mm256_set_pd(table[m[3]], table[m[2]], table[m[1]], table[m[0]]);
    const __m256d p2 = _mm256_set_pd(table[q[3]], table[q[2]], table[q[1]], table[q[0]]);
    const __m256d half = _mm256_set1_pd(0.5);
    // Coefficients of the cubic in t, which yields p0 at t = 0 and p1 at t = 1 with slopes set by
    // the neighbouring points, so adjacent intervals join smoothly.
    const __m256d a1 = _mm256_mul_pd(_mm256_sub_pd(p1, pm), half);
    const __m256d a2 = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(pm, _mm256_mul_pd(_mm256_set1_pd(2.5), p0)),
                                                   _mm256_mul_pd(_mm256_set1_pd(2.0), p1)),
                                     _mm256_mul_pd(half, p2));
    const __m256d a3 = _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), p0),
                                                                               _mm256_mul_pd(_mm256_set1_pd(3.0), p1)),
                                                                 p2),
                                                   pm),
                                     half);
    const __m256d t2 = _mm256_mul_pd(t, t);
    return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(p0, _mm256_mul_pd(t, a1)), _mm256_mul_pd(t2, a2)),
                         _mm256_mul_pd(_mm256_mul_pd(t2, t), a3));
}

__attribute__((target("avx2"))) void shapeTableAvx2(double* v, int n, const double* fine, const double* coarse,
                                                    double dry) noexcept
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d x = _mm256_loadu_pd(v + i);
        const __m256d ax = _mm256_andnot_pd(sign, x);
        // The unordered "not less or equal" comparison is also true for NaN, so a NaN never
        // reaches the index conversion.
        if (_mm256_movemask_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(1.25), _CMP_NLE_UQ)) != 0)
        {
            shapeTableScalar(v + i, 4, fine, coarse, dry);
            continue;
        }
        // The fine table covers -0.125 to 0.125 in steps of 1/1024, so 0.0625 reads position 192.
        // Larger inputs are clamped to keep the read inside the table; their fine value is dropped
        // by the blend. The coarse table spans -1.25 to 1.25 in 256 steps, where 0.5 reads
        // position 179.2.
        const __m256d xf = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-0.125)), _mm256_set1_pd(0.125));
        const __m256d f =
            catmullRom4(fine, _mm256_mul_pd(_mm256_add_pd(xf, _mm256_set1_pd(0.125)), _mm256_set1_pd(1024.0)));
        const __m256d c =
            catmullRom4(coarse, _mm256_div_pd(_mm256_add_pd(x, _mm256_set1_pd(1.25)), _mm256_set1_pd(0.009765625)));
        // Smoothstep from the fine to the coarse table between |x| = 0.09 and 0.125. At 0.1075 s
        // is 0.5 and the weight 0.25 x 2 = 0.5, an even blend.
        __m256d s = _mm256_div_pd(_mm256_sub_pd(ax, _mm256_set1_pd(0.09)), _mm256_set1_pd(0.035));
        s = _mm256_max_pd(s, _mm256_setzero_pd());
        const __m256d w = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(c, f), s), s),
                                        _mm256_sub_pd(_mm256_set1_pd(3.0), _mm256_mul_pd(_mm256_set1_pd(2.0), s)));
        const __m256d blended = _mm256_add_pd(f, w);
        // s has no upper limit, and past 1 the polynomial leaves the range 0 to 1 (s = 2 gives
        // -4), so from 1 on the coarse value is selected directly.
        const __m256d y = _mm256_blendv_pd(blended, c, _mm256_cmp_pd(s, _mm256_set1_pd(1.0), _CMP_GE_OQ));
        _mm256_storeu_pd(v + i, _mm256_sub_pd(y, _mm256_mul_pd(_mm256_set1_pd(dry), x)));
    }
    // Handles the last 0 to 3 samples.
    shapeTableScalar(v + i, n - i, fine, coarse, dry);
}

// Asked once during static initialisation, so the choice costs shapeTable a single branch per
// call.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

void shapeTable(double* v, int n, const double* fine, const double* coarse, double dry) noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (kHasAvx2)
    {
        shapeTableAvx2(v, n, fine, coarse, dry);
        return;
    }
#endif
    shapeTableScalar(v, n, fine, coarse, dry);
}

KASANE_VECTOR_CLONES void fillFade(double* out, const double* kpow, double target, double from, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = target + from * kpow[i];
}

KASANE_VECTOR_CLONES void accumulate(const double* fade, const double* y, double* a, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        a[i] += fade[i] * y[i];
}

// For mid and side bands, which feed both channels: signB is 1 for mid and -1 for side, undoing
// the mid/side split.
KASANE_VECTOR_CLONES void accumulateTwo(const double* fade, const double* y, double* a, double* b, double signB,
                                        int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double w = fade[i] * y[i];
        a[i] += w;
        b[i] += signB * w;
    }
}
} // namespace

// Runs one lane of a band over the block and adds it to accA, and to accB if that is not null.
// fadeBuf must already hold the band's fade. The texture is a template argument, so it is chosen
// once per call and not per sample. src is only read, because other bands use it too.
template <int Texture>
void KasaneStage::runLane(Band& b, Lane& l, const double* src, double* accA, double* accB, double signB, int ns,
                          bool deEmph) noexcept
{
    // First the band signal over the whole block (the filter's recursion is
    // the only serial part), then the shaping, whose samples are independent.
    const auto c = b.c;
    double* v = bandBuf.data();
    double s1 = l.s1, s2 = l.s2;
    for (int i = 0; i < ns; ++i)
    {
        const double x = src[i];
        double y = c.c0 * x + s1;
        s1 = c.c1 * x - c.a1 * y + s2;
        s2 = c.c2 * x - c.a2 * y;
        // A single NaN or infinity would otherwise stay in the recursion for good; clearing the
        // state lets the filter recover on the next sample.
        if (!std::isfinite(y))
        {
            s1 = s2 = 0.0;
            y = 0.0;
        }
        v[i] = y;
    }
    l.s1 = s1;
    l.s2 = s2;

    // With de-emphasis on, the band signal is subtracted from its shaped version, so what gets
    // added to the input is the change the shaping made and not the boosted band itself.
    const double dry = deEmph ? 1.0 : 0.0;
    const auto& k = shapes[b.mode];
    double* y = v;
    if constexpr (Texture == kasane::CLEAN)
        shapeClean(v, ns, k.cleanK, k.cleanGain, dry);
    else if constexpr (Texture == kasane::GLOW)
        shapeGlow(v, ns, k.glowD, k.glowB, k.glowTb, k.glowGain, dry);
    else if constexpr (Texture == kasane::SILK)
    {
        // Envelope (serial), gain computer and clipper (per sample), then the
        // tape low-pass and DC blocker (serial).
        double* env = envBuf.data();
        double e = l.env;
        for (int i = 0; i < ns; ++i)
        {
            const double a = std::fabs(v[i]);
            e += (a - e) * (a > e ? silkAttack : silkRelease);
            env[i] = e;
        }
        l.env = e;
        // The result goes to a second buffer because the unshaped v is still needed for the dry
        // subtraction after the tape filter.
        y = shapeBuf.data();
        silkCurve(v, env, y, ns, silkGain[b.mode], silkDrive[b.mode]);
        double t1 = l.t1, t2 = l.t2, x1 = l.x1, y1 = l.y1;
        for (int i = 0; i < ns; ++i)
        {
            const double clipped = y[i];
            const double lp = tapeB0 * clipped + t1;
            t1 = tapeB1 * clipped - tapeA1 * lp + t2;
            t2 = tapeB2 * clipped - tapeA2 * lp;
            // The factor (1 + silkDc) / 2 brings the DC blocker's gain to exactly 1 at half the
            // sample rate.
            double out = (lp - x1) * (1.0 + silkDc) * 0.5 + silkDc * y1;
            x1 = lp;
            y1 = out;
            if (!std::isfinite(out))
            {
                // l.env was stored before this loop, so clearing it here takes effect from the
                // next block, while the filter states restart with the next sample.
                l.env = t1 = t2 = x1 = y1 = 0.0;
                out = 0.0;
            }
            y[i] = out - dry * v[i];
        }
        l.t1 = t1;
        l.t2 = t2;
        l.x1 = x1;
        l.y1 = y1;
    }
    else
    {
        const double* fine =
            Texture == kasane::WARM ? k.warmFine : (Texture == kasane::GRIT ? k.classbFine : k.diodeFine);
        const double* coarse =
            Texture == kasane::WARM ? k.warmCoarse : (Texture == kasane::GRIT ? k.classbCoarse : k.diodeCoarse);
        shapeTable(v, ns, fine, coarse, dry);
    }

    if (accB != nullptr)
        accumulateTwo(fadeBuf.data(), y, accA, accB, signB, ns);
    else
        accumulate(fadeBuf.data(), y, accA, ns);
}

void KasaneStage::runBand(Band& b, int nc, int ns, bool deEmph) noexcept
{
    using Fn = void (KasaneStage::*)(Band&, Lane&, const double*, double*, double*, double, int, bool) noexcept;
    // Indexed by the texture number, so the order has to follow it, from 0 for CLEAN to 5 for
    // EDGE.
    static constexpr Fn lanes[kasane::kNumTextures] = {
        &KasaneStage::runLane<kasane::CLEAN>, &KasaneStage::runLane<kasane::WARM>, &KasaneStage::runLane<kasane::GLOW>,
        &KasaneStage::runLane<kasane::SILK>,  &KasaneStage::runLane<kasane::GRIT>, &KasaneStage::runLane<kasane::EDGE>,
    };
    const Fn run = lanes[std::clamp(b.texture, 0, kasane::kNumTextures - 1)];
    double* a0 = acc[0].data();
    double* a1 = acc[1].data();
    // STEREO runs both lanes, each with its own filter and envelope state; the other modes use one
    // lane. RIGHT uses lane 1.
    switch (b.channel)
    {
        case STEREO:
            (this->*run)(b, b.lane[0], in[0].data(), a0, nullptr, 0.0, ns, deEmph);
            if (nc > 1)
                (this->*run)(b, b.lane[1], in[1].data(), a1, nullptr, 0.0, ns, deEmph);
            break;
        // One shaped signal goes equally to both channels. With a single channel the mid is the
        // input itself.
        case MID:
            (this->*run)(b, b.lane[0], nc > 1 ? mid.data() : in[0].data(), a0, nc > 1 ? a1 : nullptr, 1.0, ns, deEmph);
            break;
        // Added to the left and subtracted from the right. A mono signal has no side, so the band
        // adds nothing.
        case SIDE:
            if (nc > 1)
                (this->*run)(b, b.lane[0], side.data(), a0, a1, -1.0, ns, deEmph);
            break;
        case LEFT:
            (this->*run)(b, b.lane[0], in[0].data(), a0, nullptr, 0.0, ns, deEmph);
            break;
        case RIGHT:
            if (nc > 1)
                (this->*run)(b, b.lane[1], in[1].data(), a1, nullptr, 0.0, ns, deEmph);
            break;
        default:
            break;
    }
}

// Renders ns samples at the given rate in place and returns the mask of channels the bands write
// to. Configuration, ramps and filter designs are settled once per call; fades, envelopes and
// filters then run per sample.
int KasaneStage::kasaneRender(float* const* chs, int numChannels, int ns, double rate, const KasaneParams& p) noexcept
{
    // A length beyond the buffers leaves the samples untouched and reports no channel.
    if (ns <= 0 || (size_t) ns > fadeBuf.size())
        return 0;
    const int nc = std::clamp(numChannels, 1, 2);
    // The block's length in base-rate samples: 2048 samples at 192 kHz with a base rate of 48 kHz
    // make 512.
    const int nb = std::max(1, (int) std::lround((double) ns * fs / rate));

    // 1. Mix, stepped per base-rate sample (a block-rate mix would step
    // audibly at large host blocks).
    mixRamp.setTarget(p.mix);
    const bool mixMoving = mixRamp.isRunning();
    const int mixFilled = std::min(nb, (int) mixBuf.size());
    if (mixMoving)
    {
        for (int j = 0; j < mixFilled; ++j)
            mixBuf[(size_t) j] = std::clamp((double) mixRamp.next() / 100.0, 0.0, 1.0);
        // Advances the ramp by what did not fit the buffer, so it still ends where the block ends.
        mixRamp.skip(nb - mixFilled);
    }
    else
        mixRamp.skip(nb);
    const double mix = std::clamp((double) mixRamp.current / 100.0, 0.0, 1.0);

    // 2.-3. Depth and the per-rate constants (tape low-pass included).
    const int m = std::clamp(p.mode, 0, 2);
    // These constants depend on the rate alone and are recomputed when it changes. For an unusable
    // rate, fades jump to their targets and the tape filter outputs 0.
    if (rate != cachedRate)
    {
        cachedRate = rate;
        const bool valid = rate > 0.0 && std::isfinite(rate);
        fadeCoef = valid ? std::exp(-1.0 / (0.005 * rate)) : 0.0;
        dcCoef = valid ? std::exp(-kDcOmega / rate) : 0.0;
        // At 48 kHz the envelope closes about 0.56 % of the gap per sample when rising and about
        // 0.13 % when falling.
        silkAttack = valid ? 1.0 - std::exp(-1.0 / (kSilkAttackSeconds * rate)) : 1.0;
        silkRelease = valid ? 1.0 - std::exp(-1.0 / (kSilkReleaseSeconds * rate)) : 1.0;
        silkDc = valid ? std::exp(-kSilkDcOmega / rate) : 0.0;
        // Keeps the cutoff below half the rate; the limit takes over at rates under about 13.3
        // kHz.
        const double fc = std::min(0.45 * rate, kTapeCutoff);
        const double w0 = 2.0 * M_PI * fc / rate;
        const double cw = std::cos(w0), alpha = std::sin(w0) / kTapeAlphaDivisor;
        const double a0 = 1.0 + alpha;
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
        // Ramps of idle bands advance too, so a band switched on later starts at its current
        // settings instead of gliding from old ones. The design uses the value at the end of the
        // block.
        b.freqRamp.skip(nb);
        b.driveRamp.skip(nb);
        b.qRamp.skip(nb);
        const double f = b.freqRamp.current;
        const double drive = kasane::limitDrive(b.driveRamp.current);
        const double q = kasane::limitQ(b.qRamp.current);

        const int group = kasane::groupOf(s.type);
        const bool active = group >= 0 && s.on && drive > 0.005;
        anyActive |= active;
        // The depth belongs to the running configuration too, so a depth
        // change crossfades like a texture change.
        bool differs = group != b.group || s.texture != b.texture || (int) s.chan != b.channel || m != b.mode;
        // A running band whose configuration changed first gets the target 0 and is reconfigured
        // here once its fade is below 0.001, about 35 ms after full level. Swapping filter or
        // texture at full level would click. Idle bands that stay idle skip this.
        if ((differs || !active) && b.fade < 0.001 && (b.group >= 0 || active))
        {
            // Switch while silent: the new configuration (or none) starts clean.
            b.group = active ? group : -1;
            b.texture = s.texture;
            b.channel = s.chan;
            b.mode = m;
            b.fade = 0.0;
            b.clearSignal();
            // Lets the new configuration start fading in within this same block.
            differs = false;
        }
        targets[i] = differs ? 0.0 : (active ? 1.0 : 0.0);
        if (b.group < 0)
            continue;

        anyRan = true;
        // Goes by the running channel mode, not the requested one, so a band fading out of its old
        // channel still marks that channel.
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
            // Bands whose values moved less than the thresholds keep their coefficients. The
            // lanes' filter memory carries over into the new design, so a gliding control does not
            // interrupt the sound.
            b.c = kasane::designBandFilter(b.group, f, drive, q, rate);
            b.keyF = f;
            b.keyDrive = drive;
            b.keyQ = q;
            b.keyRate = rate;
            b.keyGroup = b.group;
            for (auto& l : b.lane)
                if (!std::isfinite(l.s1) || !std::isfinite(l.s2))
                    l.s1 = l.s2 = 0.0;
        }
    }

    // 5. Global fade target and the busy flag the activity test reads.
    const double globalTarget = anyActive ? 1.0 : 0.0;
    busy = anyRan || anyActive || globalFade > 0.001;
    // Reached once the last band is gone and the global fade has run out. Clearing the DC blocker
    // keeps old state from sounding when a band starts again.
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
        // The whole buffer is filled, not just ns entries, so shorter and longer blocks at the
        // same rate reuse the table.
        for (int j = 0; j < (int) fadePow.size(); ++j)
            fadePow[(size_t) j] = kp *= fadeCoef;
        fadePowRate = rate;
        fadePowLength = (int) fadePow.size();
    }

    // 6. Bands, one at a time over the block (the sum is the same, in the
    // same band order, as band by band per sample).
    for (int ch = 0; ch < nc; ++ch)
    {
        // The input is kept in double precision because bands read it one after another and step 7
        // still needs it when chs is overwritten.
        double* dst = in[ch].data();
        for (int i = 0; i < ns; ++i)
            dst[i] = (double) chs[ch][i];
        std::fill(acc[ch].begin(), acc[ch].begin() + ns, 0.0);
    }
    if (nc > 1 && (needMid || needSide))
        for (int i = 0; i < ns; ++i)
        {
            // The factor 0.5 makes the split reversible by plain addition: left 1 and right 0 give
            // mid 0.5 and side 0.5, whose sum is 1 and difference 0.
            mid[(size_t) i] = (in[0][(size_t) i] + in[1][(size_t) i]) * 0.5;
            side[(size_t) i] = (in[0][(size_t) i] - in[1][(size_t) i]) * 0.5;
        }
    for (int i = 0; i < kNumBands; ++i)
    {
        auto& b = bands[i];
        if (b.group < 0)
            continue;
        // The 5 ms fade in closed form, fade_j = t + (fade - t) k^(j+1), so
        // the samples do not wait on one another.
        const double t = targets[i];
        // From 0 towards 1 this is -1, so the first sample is 1 - k, about 0.004 at 48 kHz.
        const double from = b.fade - t;
        fillFade(fadeBuf.data(), fadePow.data(), t, from, ns);
        // The last sample's fade is the start for the next block, which keeps the curve unbroken
        // across block borders.
        b.fade = fadeBuf[(size_t) ns - 1];
        runBand(b, nc, ns, p.deEmph);
    }

    // 7. Global fade, DC blocker, mix.
    for (int j = 0; j < ns; ++j)
    {
        globalFade = globalTarget + (globalFade - globalTarget) * fadeCoef;
        // Maps the sample to its base-rate mix value: at 4x, samples 0 to 3 use entry 0 and
        // samples 4 to 7 entry 1. The 64-bit product cannot overflow for long blocks.
        const double gm =
            (mixMoving ? mixBuf[(size_t) std::min((int) ((long long) j * nb / ns), mixFilled - 1)] : mix) * globalFade;
        for (int ch = 0; ch < nc; ++ch)
        {
            const double a = acc[ch][(size_t) j];
            // Runs on the summed bands before mix and fade are applied, so a changing mix does not
            // disturb the blocker's state.
            const double d = (a - acc1[ch]) + dcCoef * d1[ch];
            acc1[ch] = a;
            d1[ch] = d;
            double out = in[ch][(size_t) j] + d * gm;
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
