// The rebuild: sizes and latencies per mode and rate class, neutral kernels
// for flat settings, the hand-off and invalidation rules, and the designed
// kernels' magnitude against the target response.
#include <gtest/gtest.h>

#include "design/TargetResponse.h"
#include "design/TargetResponseTestSupport.h"
#include "engines/PhaseEngineRebuild.h"

#include <atomic>
#include <memory>

using namespace dorvieq;
using namespace dorvieq::engines;
using dorvieq::test::band;
using dorvieq::test::settingsWith;

namespace
{
// Holds a set of engines and the two flags that a rebuild raises, so a test can build and then
// look at what was published. The flags are passed by reference and are not cleared between
// builds.
struct Rig
{
    std::unique_ptr<PhaseEngines> engines = std::make_unique<PhaseEngines>();
    std::atomic<bool> kernelPublished { false }, spectralPublished { false };

    // The value of current is what the rebuild hears when it asks whether the settings still hold.
    // Passing false imitates settings that changed while the kernel was being designed.
    bool build(const EqSettings& s, int mode, int r, bool current = true)
    {
        return rebuildPhaseEngine(*engines, s, mode, r, [current] { return current; },
                                  { kernelPublished, spectralPublished });
    }
};

// Maps a sample rate to its factor: 44100 and 48000 give 1, 96000 gives 2 and 192000 gives 4.
int rateFactorFor(double fs) { return fs <= 50000.0 ? 1 : (fs <= 100000.0 ? 2 : 4); }

// The kernel's response at f relative to its time-zero tap (zero phase for
// the linear modes).
std::complex<double> kernelResponse(const std::vector<float>& k, int delay, double f, double fs)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * 3.14159265358979323846 * f / fs;
    const std::complex<double> step = std::polar(1.0, -w);
    // Starting the phase at w times delay cancels the kernel's delay: the tap at index delay is
    // multiplied by 1, and those around it by their distance from it. Each further tap needs one
    // complex multiplication instead of a new sine and cosine.
    std::complex<double> z = std::polar(1.0, w * delay);
    for (float v : k)
    {
        sum += (double) v * z;
        z *= step;
    }
    return sum;
}
} // namespace

// The latencies can be followed from the table. Linear phase at rate 1 has 16383 for the kernel
// plus a block of 512, which is 16895. The quiren mode adds a spectral frame of 4096: 32511 + 512
// + 4096 = 37119. The natural mode has just its pre-delay, 320.
TEST(PhaseEngineRebuild, SizesAndLatenciesPerModeAndRate)
{
    struct Case
    {
        int mode;
        double fs;
        int taps, delay, partitions, latency;
    };
    const Case cases[] = {
        { LINEAR_PHASE, 44100, 32767, 16383, 64, 16895 },      { LINEAR_PHASE, 96000, 65535, 32767, 64, 33791 },
        { QUIREN_CUT_BOOST, 48000, 65023, 32511, 127, 37119 }, { NATURAL_PHASE, 48000, 1536, 320, 11, 320 },
        { NATURAL_PHASE, 192000, 6144, 1280, 11, 1280 },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        const int r = rateFactorFor(c.fs);
        // The engines must run at the same rate factor as the kernel built for them, so this comes
        // before the build.
        rig.engines->setRate(r);
        const KernelLayout layout = kernelLayout(c.mode, r);
        EXPECT_EQ(layout.length, c.taps);
        EXPECT_EQ(layout.delay, c.delay);
        EXPECT_EQ(engineLatency(c.mode, r), c.latency);
        auto s = settingsWith(c.mode, c.fs);
        s.bands[0] = band(BELL, 1000, 3, 1);
        ASSERT_TRUE(rig.build(s, c.mode, r)) << c.mode << " " << c.fs;
        EXPECT_TRUE(rig.kernelPublished.load());
        if (c.mode == NATURAL_PHASE)
        {
            const auto& b = rig.engines->natural.frontBank();
            EXPECT_EQ(b.partitions, c.partitions);
            EXPECT_EQ(b.length, c.taps);
            EXPECT_EQ(b.mode, NATURAL_PHASE);
            EXPECT_EQ(b.bandMask, 1u);
            EXPECT_EQ(rig.engines->natural.headLength(), 128 * r);
        }
        else
        {
            const auto& b = rig.engines->partitioned.frontBank();
            EXPECT_EQ(b.partitions, c.partitions);
            EXPECT_EQ(b.mode, c.mode);
            // The latency is rounded up to whole blocks: 16895 samples give 33 blocks at rate 1,
            // and 37119 give 73.
            EXPECT_EQ(b.warmupBlocks, (c.latency + 512 * r - 1) / (512 * r));
            EXPECT_FALSE(b.flat);
        }
        // This mode also uses the spectral engine, so its table has to be published together with
        // the kernel. The 2049 bins are half of a 4096-sample frame plus one.
        if (c.mode == QUIREN_CUT_BOOST)
        {
            EXPECT_TRUE(rig.spectralPublished.load());
            EXPECT_EQ(rig.engines->spectral.bins(), 2049);
            EXPECT_EQ(rig.engines->spectral.frontMode(), QUIREN_CUT_BOOST);
        }
    }
}

// With no band doing anything, the design must come out as a single 1 at the layout's delay, so
// the signal passes unchanged but with the mode's usual latency. The bank must carry the flat mark
// too.
TEST(PhaseEngineRebuild, FlatSettingsGiveTheNeutralKernel)
{
    for (int mode : { NATURAL_PHASE, LINEAR_PHASE, QUIREN_CUT_BOOST })
    {
        const auto s = settingsWith(mode);
        const KernelLayout layout = kernelLayout(mode, 1);
        std::vector<float> k((size_t) layout.length);
        ASSERT_TRUE(designKernel(s, mode, 1, 0, k.data()));
        for (int i = 0; i < layout.length; ++i)
            ASSERT_NEAR(k[(size_t) i], i == layout.delay ? 1.0f : 0.0f, 1e-6f) << mode << " tap " << i;
        Rig rig;
        ASSERT_TRUE(rig.build(s, mode, 1));
        EXPECT_TRUE(mode == NATURAL_PHASE ? rig.engines->natural.frontBank().flat
                                          : rig.engines->partitioned.frontBank().flat);
    }
}

// A rebuild may publish only if the settings still hold and the engine has taken the previous
// bank. Both refusals must return false and leave the counters as they were.
TEST(PhaseEngineRebuild, WaitsForTheHandOffAndDiscardsStaleBuilds)
{
    for (int mode : { NATURAL_PHASE, LINEAR_PHASE, QUIREN_CUT_BOOST })
    {
        Rig rig;
        auto s = settingsWith(mode);
        s.bands[2] = band(HIGH_SHELF, 5000, -3, 0.7);
        // Settings that moved during the build: nothing is published.
        EXPECT_FALSE(rig.build(s, mode, 1, false));
        EXPECT_FALSE(rig.kernelPublished.load());
        // Adding both counters covers the engine that the mode uses as well as the one it does
        // not.
        EXPECT_EQ(rig.engines->partitioned.publishCounter() + rig.engines->natural.publishCounter(), 0u);
        ASSERT_TRUE(rig.build(s, mode, 1));
        // The audio thread has not taken the bank yet: a second build waits.
        EXPECT_FALSE(rig.build(s, mode, 1));
        // The counter still stands at 1, so the refused build did not overwrite the bank that is
        // waiting to be taken.
        EXPECT_EQ(mode == NATURAL_PHASE ? rig.engines->natural.publishCounter()
                                        : rig.engines->partitioned.publishCounter(),
                  1u);
        // Once the engine has switched (a reset takes the newest bank), it builds again.
        rig.engines->reset();
        EXPECT_TRUE(rig.build(s, mode, 1));
    }
}

TEST(PhaseEngineRebuild, NonFiniteKernelsBecomeNeutral)
{
    auto s = settingsWith(LINEAR_PHASE);
    s.sampleRate = 48000;
    // A gain no parameter allows, so large that the transform overflows.
    for (int b = 0; b < kNumBands; ++b)
        s.bands[(size_t) b] = band(LOW_SHELF, 20000, 30, 0.3, DB96);
    s.amountPercent = 200;
    const KernelLayout layout = kernelLayout(LINEAR_PHASE, 1);
    std::vector<float> k((size_t) layout.length);
    // The result is false, but the buffer must be filled all the same: a caller that ignored it
    // would get the plain delay and not NaN.
    EXPECT_FALSE(designKernel(s, LINEAR_PHASE, 1, 0, k.data()));
    for (int i = 0; i < layout.length; ++i)
        ASSERT_EQ(k[(size_t) i], i == layout.delay ? 1.0f : 0.0f) << i;
}

// The kernel's response is measured at many frequencies and compared in decibels with the target
// that the settings describe. Only the largest error counts, and its frequency is kept for the
// failure message.
TEST(PhaseEngineRebuild, LinearAndQuirenKernelsFollowTheTargetMagnitude)
{
    struct Case
    {
        const char* name;
        int mode;
        std::vector<BandSettings> bands;
        double tilt;
        double toleranceDb = 0.1;
    };
    const std::vector<Case> cases = {
        { "bell +6 dB 1 kHz Q 1", LINEAR_PHASE, { band(BELL, 1000, 6, 1) }, 0 },
        { "bell -9 dB 120 Hz Q 4", LINEAR_PHASE, { band(BELL, 120, -9, 4) }, 0 },
        { "low shelf +4 dB 200 Hz", LINEAR_PHASE, { band(LOW_SHELF, 200, 4, 0.7, DB24) }, 0 },
        { "high shelf -6 dB 8 kHz", LINEAR_PHASE, { band(HIGH_SHELF, 8000, -6, 0.7) }, 0 },
        // The Hann window's leakage shows in the deep skirt at 20 Hz (-48 dB).
        { "low cut 24 dB 80 Hz", LINEAR_PHASE, { band(LOW_CUT, 80, 0, 0.7, DB24) }, 0, 0.15 },
        { "high cut 48 dB 12 kHz", LINEAR_PHASE, { band(HIGH_CUT, 12000, 0, 0.7, DB48) }, 0 },
        { "tilt +3 dB", LINEAR_PHASE, {}, 3 },
        { "quiren cut bell -6 dB 2 kHz Q 2", QUIREN_CUT_BOOST, { band(BELL, 2000, -6, 2) }, 0 },
        { "quiren low cut 48 dB 60 Hz", QUIREN_CUT_BOOST, { band(LOW_CUT, 60, 0, 0.7, DB48) }, 0 },
        { "quiren narrow boost Q 8 at 300 Hz", QUIREN_CUT_BOOST, { band(BELL, 300, 4, 8) }, 0 },
    };
    for (const auto& c : cases)
    {
        auto s = settingsWith(c.mode);
        for (size_t i = 0; i < c.bands.size(); ++i)
            s.bands[i] = c.bands[i];
        s.tiltDb = c.tilt;
        const KernelLayout layout = kernelLayout(c.mode, 1);
        std::vector<float> k((size_t) layout.length);
        ASSERT_TRUE(designKernel(s, c.mode, 1, 0, k.data()));
        // Selects the part of the target that the kernel stands for: 0 in linear phase, 1 in the
        // quiren mode, where the spectral engine is also at work.
        const int part = c.mode == LINEAR_PHASE ? 0 : 1;
        double worst = 0.0, at = 0.0;
        dorvieq::test::forProbeFrequencies(48000.0, 400,
                                           [&](double f)
                                           {
                                               if (f < 20.0 || f > 20000.0)
                                                   return;
                                               const double target = std::abs(targetResponseAt(s, f, part, 0));
                                               // Deep in a cut the ratio says little. At -60 dB the
                                               // target is 0.001, and an error of just 0.0001 would
                                               // already count as about 0.8 dB.
                                               if (20.0 * std::log10(target) < -60.0)
                                                   return;
                                               const double got = std::abs(kernelResponse(k, layout.delay, f, 48000.0));
                                               // The tolerance of 0.1 dB allows a deviation of
                                               // roughly one percent: a response 1.01 times the
                                               // target is off by 0.086 dB.
                                               const double err = std::abs(20.0 * std::log10(got / target));
                                               if (err > worst)
                                                   worst = err, at = f;
                                           });
        EXPECT_LT(worst, c.toleranceDb) << c.name << " (worst at " << at << " Hz)";
    }
}
