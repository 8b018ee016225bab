// The phase modes through the processor: the reported latency is where the
// impulse comes out, and the magnitude heard is the target response.
#include <gtest/gtest.h>

#include "PhaseModeTestSupport.h"
#include "design/TargetResponse.h"

using namespace phasetest;

namespace
{
double magDb(std::complex<double> h) { return 20.0 * std::log10(std::max(std::abs(h), 1e-30)); }
} // namespace

TEST(PhaseModes, ReportedLatencyIsTheImpulsePeakInEveryRateClass)
{
    struct Case
    {
        int mode;
        double rate;
        int latency;
    };
    const Case cases[] = {
        { 1, 48000, 320 },    { 1, 96000, 640 },   { 1, 192000, 1280 }, { 2, 44100, 16895 },   { 2, 96000, 33791 },
        { 2, 192000, 67583 }, { 3, 48000, 37119 }, { 3, 88200, 74239 }, { 3, 176400, 148479 },
    };
    for (const auto& c : cases)
    {
        // A small boost, so the impulse is not just passed through.
        auto p =
            make({ { "phaseMode", (float) c.mode }, { "b1_on", 1 }, { "b1_freq", 1000 }, { "b1_gain", 2 } }, c.rate);
        ASSERT_EQ(p->getLatencySamples(), c.latency) << c.mode << " " << c.rate;
        ASSERT_TRUE(playUntilReady(*p, c.rate)) << c.mode << " " << c.rate;
        const auto h = impulseResponse(*p, c.latency * 2 + 4096);
        EXPECT_EQ(peakIndex(h), c.latency) << "mode " << c.mode << " at " << c.rate;
        if (c.mode == 2)
        {
            // Zero phase: symmetric about the latency.
            double worst = 0.0, peak = std::fabs(h[(size_t) c.latency]);
            for (int k = 1; k < c.latency; ++k)
                worst = std::max(worst, (double) std::fabs(h[(size_t) (c.latency + k)] - h[(size_t) (c.latency - k)]));
            EXPECT_LT(worst, 1e-5 * peak) << c.rate;
        }
    }
}

TEST(PhaseModes, LinearAndQuirenMagnitudeIsTheTargetResponse)
{
    struct Case
    {
        const char* name;
        Settings settings;
        double toleranceDb = 0.1;
    };
    const std::vector<Case> cases = {
        { "bell +6 dB 1 kHz", { { "b1_on", 1 }, { "b1_freq", 1000 }, { "b1_gain", 6 }, { "b1_q", 1 } } },
        { "bell -8 dB 150 Hz Q 3", { { "b1_on", 1 }, { "b1_freq", 150 }, { "b1_gain", -8 }, { "b1_q", 3 } } },
        { "low shelf +4 dB 24 dB/oct",
          { { "b1_on", 1 }, { "b1_type", tLowShelf }, { "b1_freq", 200 }, { "b1_gain", 4 }, { "b1_slope", s24 } } },
        { "high shelf -5 dB", { { "b1_on", 1 }, { "b1_type", tHighShelf }, { "b1_freq", 6000 }, { "b1_gain", -5 } } },
        { "low cut 12 dB/oct 60 Hz",
          { { "b1_on", 1 }, { "b1_type", tLowCut }, { "b1_freq", 60 }, { "b1_slope", s12 } } },
        { "high cut 48 dB/oct 14 kHz",
          { { "b1_on", 1 }, { "b1_type", tHighCut }, { "b1_freq", 14000 }, { "b1_slope", s48 } } },
        { "pultec low boost and high boost", { { "pultec", 1 }, { "plLowBoost", 4 }, { "plHighBoost", 3 } } },
        { "tilt +3 dB", { { "tilt", 3 } } },
        { "five bands",
          { { "b1_on", 1 },
            { "b1_freq", 80 },
            { "b1_gain", 3 },
            { "b2_on", 1 },
            { "b2_freq", 400 },
            { "b2_gain", -4 },
            { "b2_q", 2 },
            { "b3_on", 1 },
            { "b3_type", tHighShelf },
            { "b3_freq", 9000 },
            { "b3_gain", 2 },
            { "b4_on", 1 },
            { "b4_type", tLowCut },
            { "b4_freq", 30 },
            { "b5_on", 1 },
            { "b5_freq", 3000 },
            { "b5_gain", 5 },
            { "b5_q", 0.7f } } },
    };
    // Every rate class in both modes; the higher classes once in each rate
    // family, so that both the kernel sizes and the frequency grids change.
    struct Run
    {
        int mode;
        double rate;
        int factor;
    };
    const Run runs[] = { { 2, 48000, 1 }, { 2, 96000, 2 }, { 2, 176400, 4 },
                         { 3, 48000, 1 }, { 3, 88200, 2 }, { 3, 192000, 4 } };
    for (const auto& [mode, rate, factor] : runs)
        for (const auto& c : cases)
        {
            auto settings = c.settings;
            settings.push_back({ "phaseMode", (float) mode });
            auto p = make(settings, rate);
            ASSERT_TRUE(playUntilReady(*p, rate)) << c.name << " at " << rate;
            const int latency = p->getLatencySamples();
            // The kernel and, in Quiren, the STFT frame fit.
            const int half = (mode == 2 ? 16384 : 36864) * factor;
            auto h = impulseResponse(*p, latency + half);
            const std::vector<float> window(h.begin() + (latency - half), h.end());
            const auto eq = p->currentEqSettings();
            double worst = 0.0, at = 0.0;
            for (double f : probes(20, 20000, 240))
            {
                const double target = mode == 2 ? std::abs(dorvieq::targetResponseAt(eq, f, 0, 0))
                                                : std::abs(dorvieq::targetResponseAt(eq, f, 1, 0))
                                                      * std::abs(dorvieq::targetResponseAt(eq, f, 2, 0));
                if (20.0 * std::log10(target) < -60.0)
                    continue;
                const double err = std::fabs(magDb(responseAt(window, f, rate, half)) - 20.0 * std::log10(target));
                if (err > worst)
                    worst = err, at = f;
            }
            EXPECT_LT(worst, c.toleranceDb)
                << "mode " << mode << " at " << rate << ", " << c.name << ": worst at " << at << " Hz";
        }
}

// Natural Phase against the analog prototype, magnitude and phase from 20 Hz
// to 20 kHz, for settings near the top of the band where Zero Latency departs
// most from analog. The goal is 0.1 dB and 2 degrees; the figures reached
// (about 0.002 dB and 0.01 degrees) are held here with some room. Zero
// Latency's departure is measured alongside, to show what is corrected.
TEST(PhaseModes, NaturalPhaseFollowsTheAnalogPrototype)
{
    struct Case
    {
        const char* name;
        Settings settings;
    };
    const std::vector<Case> cases = {
        { "bell +6 dB 10 kHz Q 1", { { "b1_on", 1 }, { "b1_freq", 10000 }, { "b1_gain", 6 }, { "b1_q", 1 } } },
        { "bell -6 dB 15 kHz Q 2", { { "b1_on", 1 }, { "b1_freq", 15000 }, { "b1_gain", -6 }, { "b1_q", 2 } } },
        { "bell +4 dB 3 kHz Q 0.7", { { "b1_on", 1 }, { "b1_freq", 3000 }, { "b1_gain", 4 }, { "b1_q", 0.7f } } },
        { "high shelf +6 dB 12 kHz",
          { { "b1_on", 1 }, { "b1_type", tHighShelf }, { "b1_freq", 12000 }, { "b1_gain", 6 } } },
        { "low shelf -4 dB 150 Hz",
          { { "b1_on", 1 }, { "b1_type", tLowShelf }, { "b1_freq", 150 }, { "b1_gain", -4 } } },
        { "high cut 12 dB/oct 16 kHz",
          { { "b1_on", 1 }, { "b1_type", tHighCut }, { "b1_freq", 16000 }, { "b1_slope", s12 } } },
        { "low cut 24 dB/oct 40 Hz",
          { { "b1_on", 1 }, { "b1_type", tLowCut }, { "b1_freq", 40 }, { "b1_slope", s24 } } },
    };
    struct Departure
    {
        double db = 0.0, deg = 0.0;
    };
    auto measure = [](const Settings& base, int mode, double rate)
    {
        auto settings = base;
        settings.push_back({ "phaseMode", (float) mode });
        auto p = make(settings, rate);
        EXPECT_TRUE(playUntilReady(*p, rate));
        const int latency = p->getLatencySamples();
        const auto h = impulseResponse(*p, latency + 65536);
        auto eq = p->currentEqSettings();
        eq.phaseMode = dorvieq::NATURAL_PHASE; // part 0 in this mode: the analog product
        Departure d;
        for (double f : probes(20, 20000, 240))
        {
            const auto analog = dorvieq::targetResponseAt(eq, f, 0, 0);
            if (magDb(analog) < -60.0)
                continue;
            const auto got = responseAt(h, f, rate, latency);
            d.db = std::max(d.db, std::fabs(magDb(got) - magDb(analog)));
            d.deg = std::max(d.deg, std::fabs(std::arg(got / analog)) * 180.0 / kPi);
        }
        return d;
    };
    // Both base rates, then the higher rate classes once each (where Zero
    // Latency departs less, but the kernels and pre-delay are longer).
    for (double rate : { 44100.0, 48000.0, 88200.0, 192000.0 })
        for (const auto& c : cases)
        {
            const Departure natural = measure(c.settings, 1, rate), zero = measure(c.settings, 0, rate);
            std::printf("  %-26s %5.1f kHz   Natural %.4f dB %.3f deg   Zero Latency %.3f dB %.2f deg\n", c.name,
                        rate / 1000.0, natural.db, natural.deg, zero.db, zero.deg);
            EXPECT_LT(natural.db, 0.01) << c.name << " at " << rate;
            EXPECT_LT(natural.deg, 0.1) << c.name << " at " << rate;
        }
}

// After prepare the engine's silent history is the true one (the dry path is
// silent too), so a render starts equalised, with no fade from the dry
// signal: the first impulse comes out exactly as one sent later.
TEST(PhaseModes, APreparedProcessorEqualisesFromTheFirstSample)
{
    for (int mode : { 1, 2, 3 })
    {
        const Settings settings {
            { "phaseMode", (float) mode }, { "b1_on", 1 }, { "b1_freq", 2000 }, { "b1_gain", 6 }
        };
        auto fresh = make(settings), settled = make(settings);
        ASSERT_TRUE(playUntilReady(*settled, 48000));
        const int length = fresh->getLatencySamples() + 8192;
        const auto first = impulseResponse(*fresh, length), later = impulseResponse(*settled, length);
        EXPECT_LT(maxAbsDiff(first, later), 1e-5) << "mode " << mode;
        EXPECT_GT(std::fabs(later[(size_t) fresh->getLatencySamples()]), 0.5f) << "mode " << mode;
    }
}

// A mono track runs through the engines as channel 0 alone: the same sound as
// a stereo track with the same signal on both sides.
TEST(PhaseModes, MonoGivesTheStereoMidResponse)
{
    for (int mode : { 1, 2, 3 })
    {
        const Settings settings {
            { "phaseMode", (float) mode }, { "b1_on", 1 },      { "b1_freq", 300 }, { "b1_gain", -5 }, { "b2_on", 1 },
            { "b2_type", tHighShelf },     { "b2_freq", 8000 }, { "b2_gain", 4 }
        };
        auto mono = make(settings, 48000, 512, 1), stereo = make(settings);
        const int length = stereo->getLatencySamples() + 8192;
        auto in1 = silence(1, length), in2 = silence(2, length);
        in1[0][0] = in2[0][0] = in2[1][0] = 1.0f;
        const auto a = render(*mono, in1, 512), b = render(*stereo, in2, 512);
        EXPECT_LT(maxAbsDiff(a[0], b[0]), 1e-5) << "mode " << mode;
    }
}
