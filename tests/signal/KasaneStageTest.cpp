// The KASANE stage on its own, driven by plain parameter values: textures and
// their harmonic signatures, exactness where nothing should change, the
// band's region and routing, latency and aliasing of the oversampled
// qualities, and click-free reconfiguration at several host block sizes.

#include <gtest/gtest.h>

#include "signal/KasaneStage.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
using dorvieq::KasaneParams;
using dorvieq::KasaneStage;
using Signal = std::vector<std::vector<float>>;
constexpr double kPi = 3.14159265358979323846;

struct Rig
{
    double fs;
    int maxBlock;
    std::unique_ptr<KasaneStage::Oversampler> os4 = KasaneStage::makeOversampler(2);
    std::unique_ptr<KasaneStage::Oversampler> os8 = KasaneStage::makeOversampler(3);
    KasaneStage stage;
    KasaneParams p;

    explicit Rig(const KasaneParams& initial, double rate = 48000, int block = 4096)
        : fs(rate),
          maxBlock(block),
          p(initial)
    {
        os4->initProcessing((size_t) maxBlock);
        os8->initProcessing((size_t) maxBlock);
        dorvieq::StageSpec stageSetup;
        stageSetup.sampleRate = fs;
        stageSetup.maxBlockSize = maxBlock;
        stage.prepare(stageSetup, os4.get(), os8.get());
    }

    // Renders in host blocks as the core does: the stage runs only when its
    // activity test or the quality asks for it. change(sample, params) may
    // alter the parameters at the start of each block.
    Signal run(const Signal& in, int block, const std::function<void(int, KasaneParams&)>& change = {})
    {
        Signal out = in;
        const int c = (int) in.size();
        const int total = (int) in[0].size();
        for (int start = 0; start < total; start += block)
        {
            if (change)
                change(start, p);
            const int len = std::min(block, total - start);
            float* ptr[2] = { out[0].data() + start, out[(size_t) (c - 1)].data() + start };
            if (stage.needsRun(p, stage.isActive(p)))
                stage.process(ptr, c, len, p);
        }
        return out;
    }
};

KasaneParams oneBand(int texture, float drive, float freq = 1000.0f, dorvieq::BandType type = dorvieq::BELL,
                     dorvieq::ChannelMode chan = dorvieq::STEREO)
{
    KasaneParams p;
    p.band[0] = { true, type, chan, texture, freq, drive, 1.0f };
    p.mix = 100.0f;
    p.mode = 0;
    p.deEmph = false;
    return p;
}

Signal sine(int channels, int n, double f, double fs, double amp)
{
    Signal s((size_t) channels, std::vector<float>((size_t) n));
    for (auto& ch : s)
        for (int i = 0; i < n; ++i)
            ch[(size_t) i] = (float) (amp * std::sin(2.0 * kPi * f * i / fs));
    return s;
}

// Amplitude at f over [from, from + len), len a whole number of periods.
double amplitudeAt(const std::vector<float>& x, int from, int len, double f, double fs)
{
    std::complex<double> acc;
    for (int i = 0; i < len; ++i)
        acc += (double) x[(size_t) (from + i)] * std::polar(1.0, -2.0 * kPi * f * i / fs);
    return 2.0 * std::abs(acc) / len;
}

double db(double r) { return 20.0 * std::log10(std::max(r, 1e-15)); }

double maxStep(const std::vector<float>& x, int from, int to)
{
    double m = 0.0;
    for (int i = std::max(from, 1); i < to; ++i)
        m = std::max(m, (double) std::fabs(x[(size_t) i] - x[(size_t) i - 1]));
    return m;
}

const char* const kTextureNames[] = { "Clean", "Warm", "Glow", "Silk", "Grit", "Edge" };

TEST(KasaneStage, EachTextureHasItsHarmonicSignature)
{
    // A 1 kHz bell at 9 dB on a 1 kHz sine: the band signal is the sine
    // itself (x 1.82), shaped. Symmetric curves make odd harmonics only; the
    // biased Glow and the diode's Edge make even ones as well.
    struct Case
    {
        int texture;
        bool asymmetric;
    };
    const Case cases[] = { { 0, false }, { 1, false }, { 2, true }, { 3, false }, { 4, false }, { 5, true } };
    const double fs = 48000, f = 1000;
    const int settle = 24000, len = 4800;
    for (const auto& c : cases)
    {
        Rig rig(oneBand(c.texture, 9.0f), fs);
        const auto in = sine(1, settle + len, f, fs, 0.3);
        const auto out = rig.run(in, 512);
        const double h1 = amplitudeAt(out[0], settle, len, f, fs);
        const double h2 = amplitudeAt(out[0], settle, len, 2 * f, fs);
        const double h3 = amplitudeAt(out[0], settle, len, 3 * f, fs);
        std::printf("%-5s H2 %7.1f dB  H3 %7.1f dB (re fundamental)\n", kTextureNames[c.texture], db(h2 / h1),
                    db(h3 / h1));
        EXPECT_GT(db(h3 / h1), -60.0) << kTextureNames[c.texture] << ": saturates audibly";
        if (c.asymmetric)
            EXPECT_GT(db(h2 / h1), -40.0) << kTextureNames[c.texture] << ": even harmonics";
        else
            EXPECT_LT(db(h2 / h1), -100.0) << kTextureNames[c.texture] << ": no even harmonics";
    }

    // Clean at depth Soft with a small drive is nearly linear: the band adds
    // 10^(6.49/20) times its band signal and next to no harmonics.
    Rig rig(oneBand(0, 1.0f), fs);
    const auto in = sine(1, settle + len, f, fs, 0.1);
    const auto out = rig.run(in, 512);
    const double h1 = amplitudeAt(out[0], settle, len, f, fs);
    const double x = 0.1 * (std::pow(10.0, 1.0 / 20.0) - 1.0);
    EXPECT_NEAR(h1, 0.1 + x * std::pow(10.0, 6.49 / 20.0), 0.002 * x);
    EXPECT_LT(db(amplitudeAt(out[0], settle, len, 3 * f, fs) / h1), -90.0);
    // With de-emphasis only what the shaping adds beyond the band signal is
    // layered: about 1.11 times it at low level.
    auto pd = oneBand(0, 1.0f);
    pd.deEmph = true;
    Rig de(pd, fs);
    const auto outDe = de.run(in, 512);
    EXPECT_NEAR(amplitudeAt(outDe[0], settle, len, f, fs), 0.1 + x * (std::pow(10.0, 6.49 / 20.0) - 1.0), 0.002 * x);
}

TEST(KasaneStage, NothingChangesWhereNothingShould)
{
    const auto in = sine(2, 20000, 440, 48000, 0.5);
    for (int texture = 0; texture < 6; ++texture)
    {
        // Drive 0: the band never runs, the input comes out bit for bit.
        Rig zero(oneBand(texture, 0.0f));
        EXPECT_EQ(zero.run(in, 512), in) << kTextureNames[texture];
        // Mix 0: the band runs, but adds nothing.
        auto p = oneBand(texture, 12.0f);
        p.mix = 0.0f;
        Rig dry(p);
        EXPECT_EQ(dry.run(in, 512), in) << kTextureNames[texture];
    }
    // A type outside the three groups never runs.
    for (auto type : { dorvieq::LOW_CUT, dorvieq::TILT, dorvieq::NOTCH, dorvieq::BAND_PASS })
    {
        Rig none(oneBand(1, 12.0f, 1000, type));
        EXPECT_EQ(none.run(in, 512), in) << type;
    }
}

TEST(KasaneStage, ABandSaturatesOnlyItsRegionAndChannel)
{
    const double fs = 48000;
    const int settle = 24000, len = 48000;
    // Depth Mid at full drive with de-emphasis: far below the band the band
    // signal is the bell's phase skirt (a few per cent, in quadrature), so the
    // 100 Hz level stays put while the 2 kHz region is saturated.
    auto p = oneBand(0, 12.0f, 2000);
    p.mode = 1;
    p.deEmph = true;
    auto low = sine(2, settle + len, 100, fs, 0.25);
    auto both = low;
    const auto high = sine(2, settle + len, 2000, fs, 0.25);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < both[0].size(); ++i)
            both[(size_t) c][i] += high[(size_t) c][i];
    for (const auto* in : { &low, &both })
    {
        Rig rig(p, fs);
        const auto out = rig.run(*in, 512);
        const double levelDb =
            db(amplitudeAt(out[0], settle, len, 100, fs) / amplitudeAt((*in)[0], settle, len, 100, fs));
        EXPECT_LT(std::fabs(levelDb), 0.15) << (in == &low ? "100 Hz alone" : "100 Hz + 2 kHz");
        if (in == &both) // while the 2 kHz region is saturated
            EXPECT_GT(db(amplitudeAt(out[0], settle, len, 6000, fs) / 0.25), -40.0);
    }

    // A LEFT band leaves the right channel bit for bit, at every quality
    // (delayed by the oversampler's latency when oversampling).
    for (int q = 0; q < 3; ++q)
    {
        auto pl = oneBand(5, 12.0f, 2000, dorvieq::BELL, dorvieq::LEFT);
        pl.quality = q;
        Rig rig(pl, fs);
        const auto in = sine(2, 30000, 1500, fs, 0.5);
        const auto out = rig.run(in, 512);
        const int lat = rig.stage.latency(q);
        for (size_t i = 0; i < in[1].size(); ++i)
            ASSERT_EQ(out[1][i], i >= (size_t) lat ? in[1][i - (size_t) lat] : 0.0f) << "quality " << q << " at " << i;
        EXPECT_GT(db(amplitudeAt(out[0], 24000, 4800, 4500, fs) / 0.5), -60.0) << "quality " << q;
    }
}

TEST(KasaneStage, OversampledQualitiesDelayByTheirWholeLatency)
{
    // An impulse through the stage: with no band the exact delay; with a band
    // running (mix 0, so only the oversampler's filters act) its peak.
    for (double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int q = 1; q < 3; ++q)
            for (bool band : { false, true })
            {
                auto p = oneBand(0, band ? 6.0f : 0.0f);
                p.mix = 0.0f;
                p.quality = q;
                Rig rig(p, fs);
                const int lat = rig.stage.latency(q);
                EXPECT_GT(lat, 0);
                Signal in(2, std::vector<float>(4096, 0.0f));
                in[0][1000] = in[1][1000] = 1.0f;
                const auto out = rig.run(in, 256);
                const auto peak = std::max_element(out[0].begin(), out[0].end(),
                                                   [](float a, float b) { return std::fabs(a) < std::fabs(b); });
                EXPECT_EQ((int) (peak - out[0].begin()) - 1000, lat) << fs << " Hz quality " << q << " band " << band;
                EXPECT_NEAR(*peak, 1.0f, band ? 0.3f : 0.0f); // the filters spread a lone impulse
            }
}

TEST(KasaneStage, AliasingOfAHardDrivenSineNearTwelveKilohertz)
{
    // A -6 dBFS sine near 12 kHz, centred in a bell at full drive (12 dB),
    // depth Mid: what lands in the audio band other than the fundamental is
    // the oversampled stage's aliasing. The frequency sits on an FFT bin but
    // not on a divisor of the rates, so aliases do not hide under harmonics.
    const double fs = 48000;
    const int N = 1 << 16;
    const int bin = 16339; // 11967.0 Hz
    const double f = bin * fs / N;
    const int settle = 16384;
    juce::dsp::FFT fft(16);
    std::vector<float> window((size_t) N);
    for (int i = 0; i < N; ++i)
    {
        const double t = 2.0 * kPi * i / N;
        window[(size_t) i] =
            (float) (0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t));
    }
    auto worstAliasDb = [&](int texture, int q, double amp)
    {
        auto p = oneBand(texture, 12.0f, (float) f);
        p.mode = 1;
        p.deEmph = true;
        p.quality = q;
        Rig rig(p, fs);
        const auto out = rig.run(sine(1, settle + N, f, fs, amp), 4096);
        std::vector<float> data((size_t) 2 * N, 0.0f);
        for (int i = 0; i < N; ++i)
            data[(size_t) i] = out[0][(size_t) (settle + i)] * window[(size_t) i];
        fft.performFrequencyOnlyForwardTransform(data.data());
        const double fundamental = data[(size_t) bin];
        double worst = 0.0;
        for (int k = 0; k <= N / 2; ++k)
        {
            const double hz = k * fs / N;
            if (std::abs(k - bin) <= 6 || std::abs(k - (2 * bin - N)) <= 6 || std::abs(k - 2 * bin) <= 6 || hz < 20.0)
                continue; // the fundamental's and the second harmonic's window lobes (it lies below 24 kHz), and DC
            worst = std::max(worst, (double) data[(size_t) k]);
        }
        return db(worst / fundamental);
    };
    // Measured at four levels; at -18 dBFS (a band signal peaking near 0.37,
    // far into every curve's knee) the goals hold for every texture but Edge,
    // whose diode knee at the origin is sharper than the others. Louder, the
    // worst products are the curves' own harmonics above the oversampled
    // Nyquist folding back (the 15th and 17th at 4x, the 31st and 33rd at 8x,
    // and for the asymmetric Glow and Edge the 16th, 32nd and 34th), and at
    // Best also the third harmonic (35.9 kHz) leaking through the base-rate
    // down-sampling stage's -75 dB stop band to 12.1 kHz.
    for (double level : { -6.0, -12.0, -18.0, -24.0 })
    {
        const double amp = std::pow(10.0, level / 20.0);
        std::printf("aliasing re fundamental (dB), %.1f Hz at %.0f dBFS, bell at 12 dB, depth Mid:\n", f, level);
        for (int texture = 0; texture < 6; ++texture)
        {
            const double normal = worstAliasDb(texture, 0, amp), good = worstAliasDb(texture, 1, amp),
                         best = worstAliasDb(texture, 2, amp);
            std::printf("  %-5s Normal %7.1f  Good %7.1f  Best %7.1f\n", kTextureNames[texture], normal, good, best);
            EXPECT_LT(good, normal - 20.0) << kTextureNames[texture] << " at " << level;
            EXPECT_LT(best, good + 0.5) << kTextureNames[texture] << " at " << level;
            if (level == -18.0)
            {
                EXPECT_LT(good, texture == 5 ? -40.0 : -60.0) << kTextureNames[texture];
                EXPECT_LT(best, texture == 5 ? -55.0 : -80.0) << kTextureNames[texture];
            }
        }
    }
}

TEST(KasaneStage, ReconfigurationAndDriveJumpsAreClickFree)
{
    // A band sounding on a two-tone signal; one thing changes at 0.3 s. The
    // largest sample step around the change stays within the steady state's,
    // and once settled the output is that of a static render of the final
    // settings, at every host block size.
    using dorvieq::BandType;
    using dorvieq::ChannelMode;
    struct Case
    {
        const char* name;
        std::function<void(KasaneParams&)> before, after;
    };
    auto base = [](KasaneParams& p)
    {
        p = oneBand(1, 9.0f, 1000);
        p.band[0].q = 0.7f;
        p.mode = 1;
        p.deEmph = true;
    };
    const std::vector<Case> cases = {
        { "texture Warm to Grit", base, [](KasaneParams& p) { p.band[0].texture = 4; } },
        { "texture to Silk", base, [](KasaneParams& p) { p.band[0].texture = 3; } },
        { "group bell to low shelf", base, [](KasaneParams& p) { p.band[0].type = dorvieq::PUNCH_LS; } },
        { "group to none", base, [](KasaneParams& p) { p.band[0].type = dorvieq::LOW_CUT; } },
        { "channel stereo to mid", base, [](KasaneParams& p) { p.band[0].chan = dorvieq::MID; } },
        { "channel to side", base, [](KasaneParams& p) { p.band[0].chan = dorvieq::SIDE; } },
        { "quality Normal to Good", base, [](KasaneParams& p) { p.quality = 1; } },
        { "quality Good to Best",
          [&](KasaneParams& p)
          {
              base(p);
              p.quality = 1;
          },
          [](KasaneParams& p) { p.quality = 2; } },
        { "quality Best to Normal",
          [&](KasaneParams& p)
          {
              base(p);
              p.quality = 2;
          },
          [](KasaneParams& p) { p.quality = 0; } },
        { "LEFT band at Good switched off",
          [&](KasaneParams& p)
          {
              base(p);
              p.quality = 1;
              p.band[0].chan = dorvieq::LEFT;
          },
          [](KasaneParams& p) { p.band[0].on = false; } },
        { "drive 0 to 12 dB",
          [&](KasaneParams& p)
          {
              base(p);
              p.band[0].drive = 0.0f;
          },
          [](KasaneParams& p) { p.band[0].drive = 12.0f; } },
        { "drive 12 dB to 0",
          [&](KasaneParams& p)
          {
              base(p);
              p.band[0].drive = 12.0f;
          },
          [](KasaneParams& p) { p.band[0].drive = 0.0f; } },
        { "depth and mix jump", base,
          [](KasaneParams& p)
          {
              p.mode = 2;
              p.mix = 30.0f;
          } },
    };
    const double fs = 48000;
    const int change = 14400, total = 38400, tail = 9600;
    Signal in(2, std::vector<float>((size_t) total));
    for (int i = 0; i < total; ++i)
    {
        const double t = i / fs;
        in[0][(size_t) i] = (float) (0.3 * std::sin(2 * kPi * 300 * t) + 0.1 * std::sin(2 * kPi * 2300 * t));
        in[1][(size_t) i] = (float) (0.3 * std::sin(2 * kPi * 300 * t + 1.0) + 0.15 * std::sin(2 * kPi * 1100 * t));
    }
    for (const auto& c : cases)
    {
        KasaneParams before, after;
        c.before(before);
        after = before;
        c.after(after);
        for (int block : { 1, 32, 512, 2048, 4096 })
        {
            Rig moving(before, fs);
            const auto out = moving.run(in, block,
                                        [&](int start, KasaneParams& p)
                                        {
                                            if (start + block > change && start <= change)
                                                p = after;
                                        });
            Rig still(after, fs);
            const auto ref = still.run(in, block);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double steady =
                    std::max(maxStep(out[(size_t) ch], 4800, change - 4096), maxStep(ref[(size_t) ch], change, total));
                const double moved = maxStep(out[(size_t) ch], change - 4096, total);
                EXPECT_LT(moved, 1.15 * steady + 1e-4) << c.name << " block " << block << " channel " << ch;
                double diff = 0.0;
                for (int i = total - tail; i < total; ++i)
                    diff =
                        std::max(diff, (double) std::fabs(out[(size_t) ch][(size_t) i] - ref[(size_t) ch][(size_t) i]));
                EXPECT_LT(diff, 2e-5) << c.name << " block " << block << " channel " << ch;
            }
        }
    }
}
} // namespace
