/*
 * Turns one settings snapshot into kernels and, for Quiren, spectral gains, and hands them to the
 * engines. rebuildPhaseEngine drives the work: it refuses while an earlier bank still awaits its
 * hand-over, fills the spectral back bank, has designKernel sample, invert and window the target
 * response for the channels, then loads the taps and publishes. kernelLayout gives the sizes and
 * the time-zero tap, engineLatency the delay that sets the warm-up. Staleness is checked between
 * these stages, and publication comes last, after the steps that can end the build.
 */
#include "engines/PhaseEngineRebuild.h"

#include "design/TargetResponse.h"
#include "engines/RealFft.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace dorvieq::engines
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// I0 by its power series, until a term falls below 1e-18 of the sum.
double besselI0(double x) noexcept
{
    // Each term is ((x/2)^k / k!)², made from the one before by the factor (x/2k)². For x = 2 the
    // terms 1, 1, 1/4 and 1/36 already reach 2.278 of 2.280. At x = 0 the result is exactly 1, so
    // dividing by it is harmless in the modes without a Kaiser window.
    double sum = 1.0, term = 1.0;
    const double half = x / 2.0;
    for (int k = 1; k < 64; ++k)
    {
        const double t = half / k;
        term *= t * t;
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

// A narrow boost bell needs the Kaiser window's sharper main lobe.
double quirenKaiserBeta(const EqSettings& s) noexcept
{
    for (const auto& b : s.bands)
        if (b.on && b.type == BELL && b.gainDb > 0.005 && b.q >= 6.0)
            return 1.0;
    return 2.0;
}

// A band that is on makes the settings non-flat even at 0 dB gain, while a tilt below 0.01 dB
// counts as none.
bool isFlat(const EqSettings& s) noexcept
{
    if (s.pultec.on || std::fabs(s.tiltDb) >= 0.01)
        return false;
    return std::none_of(s.bands.begin(), s.bands.end(), [](const BandSettings& b) { return b.on; });
}

uint32_t bandOnMask(const EqSettings& s) noexcept
{
    uint32_t mask = 0;
    for (int i = 0; i < kNumBands; ++i)
        if (s.bands[(size_t) i].on)
            mask |= 1u << i;
    return mask;
}

double windowAt(int mode, int k, int length, int delay, double beta, double i0Beta) noexcept
{
    if (mode == NATURAL_PHASE)
    {
        // At r = 1 the fades take 320 / 8 = 40 taps in and 1536 / 8 = 192 taps out, so taps 40 to
        // 1343 keep full weight, the time-zero tap 320 among them.
        const int fadeIn = delay / 8, fadeOut = length / 8;
        if (k < fadeIn)
            return 0.5 - 0.5 * std::cos(kPi * k / fadeIn);
        if (k >= length - fadeOut)
            return 0.5 + 0.5 * std::cos(kPi * (k + fadeOut - length) / fadeOut);
        return 1.0;
    }
    // u runs from −1 to 1 across the taps. The lengths are odd, so the centre is a tap of its own:
    // with 32767 taps, k = 16383 gives u = 0 and weight 1, and that is the layout's delay.
    const double u = 2.0 * k / (length - 1) - 1.0;
    if (mode == LINEAR_PHASE)
        return 0.5 + 0.5 * std::cos(kPi * u);
    // The max stops rounding at the ends from putting a negative number under the root. The
    // outermost taps get 1 / I0(beta), about 0.44 for beta 2 and 0.79 for beta 1.
    return besselI0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0Beta;
}
} // namespace

KernelLayout kernelLayout(int mode, int r) noexcept
{
    switch (mode)
    {
        case NATURAL_PHASE:
            return { 131072 * r, 3, 1536 * r, 320 * r };
        case LINEAR_PHASE:
            return { 32768 * r, 0, 32768 * r - 1, 16384 * r - 1 };
        case QUIREN_CUT_BOOST:
            return { 131072 * r, 1, 65024 * r - 1, 32512 * r - 1 };
        default:
            return {};
    }
}

// In the zero-phase modes this is the kernel's delay plus 512·r, and in Quiren also the spectral
// engine's frame of 4096·r. At r = 1 that makes 16383 + 512 = 16895 and 32511 + 512 + 4096 =
// 37119.
int engineLatency(int mode, int r) noexcept
{
    switch (mode)
    {
        case NATURAL_PHASE:
            return 320 * r;
        case LINEAR_PHASE:
            return 16896 * r - 1;
        case QUIREN_CUT_BOOST:
            return 37120 * r - 1;
        default:
            return 0;
    }
}

bool channelsShareTarget(const EqSettings& s) noexcept
{
    return std::none_of(s.bands.begin(), s.bands.end(),
                        [](const BandSettings& b) { return b.on && (b.chan == MID || b.chan == SIDE); });
}

bool designKernel(const EqSettings& s, int mode, int r, int channel, float* kernel)
{
    const KernelLayout k = kernelLayout(mode, r);
    const int N = k.transformSize, bins = N / 2 + 1;
    RealFft fft;
    fft.create(N);
    AlignedFloats spectrum((size_t) (2 * fft.stride())), x((size_t) N);
    float* re = spectrum.data();
    float* im = re + fft.stride();
    const double fs = s.sampleRate;
    for (int j = 0; j < bins; ++j)
    {
        std::complex<double> t = targetResponseAt(s, j * fs / N, k.part, channel);
        // One non-finite bin would spread through the inverse into every sample, so it becomes
        // unity gain.
        if (!std::isfinite(t.real()) || !std::isfinite(t.imag()))
            t = 1.0;
        // Without its phase the spectrum is real, and its inverse is symmetric about sample 0.
        if (mode != NATURAL_PHASE)
            t = std::abs(t);
        re[j] = (float) t.real();
        im[j] = (float) t.imag();
    }
    // The inverse of the Hermitian spectrum is real: a real-only inverse gives
    // exactly the real part of the full complex one (it ignores the imaginary
    // parts of DC and Nyquist, which only reach the imaginary output). FFTW's
    // inverse is unnormalised: all bins 1 give N at sample 0, the scale X.
    fft.inverse(re, x.data());
    const double invX = 1.0 / N;
    const double beta = mode == QUIREN_CUT_BOOST ? quirenKaiserBeta(s) : 0.0;
    const double i0Beta = besselI0(beta);
    bool finite = true;
    for (int i = 0; i < k.length; ++i)
    {
        // x is circular: time zero sits at sample 0 and negative times at the end, so the index
        // rotates it by the delay. In Natural Phase at r = 1, tap 0 reads x[130752], tap 320 reads
        // x[0] and tap 1535 reads x[1215].
        const double v =
            x[(size_t) ((N - k.delay + i) % N)] * windowAt(mode, i, k.length, k.delay, beta, i0Beta) * invX;
        kernel[i] = (float) v;
        // Tested after the narrowing to float, which can itself overflow to infinity.
        finite = finite && std::isfinite(kernel[i]);
    }
    if (!finite)
    {
        // The neutral kernel: time zero only, the same timing as an inactive engine.
        std::fill(kernel, kernel + k.length, 0.0f);
        kernel[k.delay] = 1.0f;
    }
    return finite;
}

bool rebuildPhaseEngine(PhaseEngines& e, const EqSettings& s, int mode, int r,
                        const std::function<bool()>& stillCurrent, PublishFlags flags)
{
    // The negated comparison refuses a NaN rate along with zero and negative ones.
    if (!(s.sampleRate > 0.0) || mode < NATURAL_PHASE || mode > QUIREN_CUT_BOOST)
        return false;
    const bool flat = isFlat(s);
    const uint32_t mask = bandOnMask(s);

    if (mode == NATURAL_PHASE ? e.natural.handOffPending() : e.partitioned.handOffPending())
        return false;
    if (mode == QUIREN_CUT_BOOST && e.spectral.handOffPending())
        return false;

    const bool shared = channelsShareTarget(s);
    // These gains go straight into the back bank. A build abandoned later leaves them there
    // unpublished, and the next Quiren build overwrites them.
    if (mode == QUIREN_CUT_BOOST)
    {
        const int Ns = e.spectral.frameSize();
        for (int c = 0; c < 2; ++c)
        {
            float* g = e.spectral.backGains(c);
            if (c == 1 && shared)
            {
                std::copy(e.spectral.backGains(0), e.spectral.backGains(0) + e.spectral.bins(), g);
                continue;
            }
            for (int i = 0; i <= Ns / 2; ++i)
            {
                const double m = std::abs(targetResponseAt(s, i * s.sampleRate / Ns, 2, c));
                g[i] = std::isfinite(m) ? (float) m : 1.0f;
            }
        }
    }

    // Stale settings (or a closing plug-in) end the build early.
    if (!stillCurrent())
        return false;
    const KernelLayout layout = kernelLayout(mode, r);
    std::vector<float> kernels((size_t) (2 * layout.length));
    designKernel(s, mode, r, 0, kernels.data());
    if (!stillCurrent())
        return false;
    if (shared)
        std::copy(kernels.begin(), kernels.begin() + layout.length, kernels.begin() + layout.length);
    else
        designKernel(s, mode, r, 1, kernels.data() + layout.length);

    // Both kernels have the same length, so the count left by channel 1 is published for the pair.
    // A count of 0 ends the build before anything is published.
    int partitions = 0;
    for (int c = 0; c < 2; ++c)
    {
        const float* taps = kernels.data() + (size_t) c * (size_t) layout.length;
        partitions = mode == NATURAL_PHASE ? e.natural.loadKernel(c, taps, layout.length)
                                           : e.partitioned.loadKernel(c, taps, layout.length);
        if (partitions == 0)
            return false;
    }

    // Last way out: past this point Quiren's two banks are both published, with the same hash.
    if (!stillCurrent())
        return false;
    if (mode == QUIREN_CUT_BOOST)
    {
        e.spectral.publish(mode, flags.settingsHash);
        flags.spectralPublished.store(true);
    }
    if (mode == NATURAL_PHASE)
    {
        e.natural.publish(layout.length, partitions, flat, mask, mode);
    }
    else
    {
        const int B = e.partitioned.blockSize();
        // Rounded up to whole blocks: with B = 512, a latency of 16895 samples takes 33.
        const int warmup = (engineLatency(mode, r) + B - 1) / B;
        e.partitioned.publish(partitions, warmup, flat, mode, flags.settingsHash);
    }
    // Set after the publication, so a thread that sees the flag also finds the bank.
    flags.kernelPublished.store(true);
    return true;
}
} // namespace dorvieq::engines
