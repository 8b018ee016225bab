// The level meters: the analyzer tap's per-block records and the editor's
// tick that turns them into peak and RMS in dBFS, with the clip flags.
#include "editor/LevelMeterFeed.h"
#include "signal/AnalyzerTap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace dorvieq;
using namespace dorvieq::editor;

namespace
{
constexpr double kRate = 48000.0;
const double kTwoPi = 2.0 * std::acos(-1.0);

// Runs the tap and the feed on one thread, so each result depends only on the samples passed in. A
// fresh Rig starts with an empty window and its sample clock at zero.
struct Rig
{
    Rig() { tap.connect(fifo, post.data(), pre.data()); }

    // Feeds n samples in blocks through the tap as the audio thread does
    // (the editor reading, so the tap writes), then one timer tick.
    const LevelMeterFeed::Values& run(const std::function<float(int, int)>& in, const std::function<float(int, int)>& out,
                                      int n, int block, int channels = 2)
    {
        std::vector<float> dryL(block), dryR(block), outL(block), outR(block);
        for (int done = 0; done < n; done += block)
        {
            // The last block may be short: 14400 samples in blocks of 37 end with one of 7, giving
            // 390 blocks. Each block leaves one record and nothing reads them until the tick, so
            // the ring must hold them all or the expected RMS is missed.
            const int m = std::min(block, n - done);
            for (int i = 0; i < m; ++i)
            {
                dryL[i] = in(0, t + i);
                dryR[i] = in(1, t + i);
                outL[i] = out(0, t + i);
                outR[i] = out(1, t + i);
            }
            const float* d[] = { dryL.data(), dryR.data() };
            const float* o[] = { outL.data(), outR.data() };
            // Output goes first, then dry input. The last two arguments are the current time and
            // the time of the editor's last read, in milliseconds; equal values mean it has just
            // read.
            tap.write(o, d, channels, m, 5000, 5000);
            t += m;
            fifo.reset(); // the spectra's FIFO is not under test: keep it from filling
        }
        return feed.update(tap.meters());
    }

    juce::AbstractFifo fifo { 16384 };
    std::vector<float> post = std::vector<float>(16384), pre = std::vector<float>(16384);
    AnalyzerTap tap;
    LevelMeterFeed feed;
    // Carries on across blocks and calls, so a signal keeps its phase at block edges.
    int t = 0;
};

// Zero would give minus infinity, so silent channels are expected at a literal -120 instead.
double db(double x) { return 20.0 * std::log10(x); }
} // namespace

TEST(LevelMeters, PeakAndRmsOfKnownSignalsPerSideAndChannel)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    std::vector<float> noise(48000 * 2);
    for (auto& v : noise)
        v = 0.25f * uni(rng);
    auto sine = [](double amp, double hz) {
        return [amp, hz](int, int i) { return (float) (amp * std::sin(kTwoPi * hz * i / kRate)); };
    };
    struct Case
    {
        const char* name;
        std::function<float(int, int)> in, out;
        int block;
        // Expected peak and RMS (dBFS) of input L, input R, output L, output R.
        double peak[4], rms[4];
        double clipIn, clipOut;
    };
    // A sine of amplitude 0.5 peaks at -6.02 dB, and its RMS lies 3.01 dB lower, at -9.03.
    const double s6 = db(0.5), s6r = db(0.5 / std::sqrt(2.0));
    double noisePeak = 0.0, noiseSq = 0.0;
    const int n = 14400; // 300 ms: the RMS window is nine ticks, one tick here holds all of it
    // The reference covers exactly the n samples that are fed, not the whole noise buffer.
    for (int i = 0; i < n; ++i)
    {
        noisePeak = std::max(noisePeak, (double) std::abs(noise[(size_t) i]));
        noiseSq += (double) noise[(size_t) i] * noise[(size_t) i];
    }
    const double np = db(noisePeak), nr = db(std::sqrt(noiseSq / n));
    // Pulses of 1.0 on every hundredth sample have a mean square of 0.01, so -20 dB RMS, and
    // reaching 1.0 exactly already sets the flag. The lone -1.5 shows that peaks go by magnitude:
    // +3.52 dB, with an RMS of 1.5 / 120, about -38.1 dB.
    const Case cases[] = {
        { "sine in, silence out", sine(0.5, 997), [](int, int) { return 0.0f; }, 64,
          { s6, s6, -120, -120 }, { s6r, s6r, -120, -120 }, 0, 0 },
        { "noise in the left, half a sine out on the right", [&](int c, int i) { return c == 0 ? noise[(size_t) i] : 0.0f; },
          [](int c, int i) { return c == 1 ? (float) (0.5 * std::sin(kTwoPi * 60.0 * i / kRate)) : 0.0f; }, 512,
          { np, -120, -120, s6 }, { nr, -120, -120, s6r }, 0, 0 },
        { "full scale out clips the output only", sine(0.5, 440), [](int, int i) { return i % 100 == 0 ? 1.0f : 0.0f; }, 37,
          { s6, s6, 0, 0 }, { s6r, s6r, db(std::sqrt(0.01)), db(std::sqrt(0.01)) }, 0, 1 },
        { "an over on the input", [](int c, int i) { return c == 1 && i == 7 ? -1.5f : 0.0f; }, sine(0.5, 1000), 128,
          { -120, db(1.5), s6, s6 }, { -120, db(1.5 / std::sqrt((double) n)), s6r, s6r }, 1, 0 },
    };
    for (auto& c : cases)
    {
        Rig rig;
        const auto& v = rig.run(c.in, c.out, n, c.block);
        for (int k = 0; k < 4; ++k)
        {
            // Values holds two peaks then two RMS figures for the input, the same for the output,
            // then both clip flags. So k = 3, the right output, reads its peak at 5 and its RMS at
            // 7.
            const int side = k / 2, ch = k % 2;
            EXPECT_NEAR(v[(size_t) (4 * side + ch)], c.peak[k], 0.011) << c.name << " peak " << k;
            EXPECT_NEAR(v[(size_t) (4 * side + 2 + ch)], c.rms[k], 0.011) << c.name << " rms " << k;
        }
        EXPECT_EQ(v[8], c.clipIn) << c.name;
        EXPECT_EQ(v[9], c.clipOut) << c.name;
    }
}

TEST(LevelMeters, MonoFeedsBothSidesAndTheWindowForgetsAudioThatStopped)
{
    Rig rig;
    auto sine = [](int, int i) { return (float) (0.25 * std::sin(kTwoPi * 1000.0 * i / kRate)); };
    // With one channel, the right-hand values must still match the left.
    const auto& v = rig.run(sine, sine, 4800, 64, 1);
    for (int k : { 0, 1, 4, 5 })
        EXPECT_NEAR(v[(size_t) k], db(0.25), 0.011) << k;
    for (int k : { 2, 3, 6, 7 })
        EXPECT_NEAR(v[(size_t) k], db(0.25 / std::sqrt(2.0)), 0.011) << k;

    // Ticks without audio: the peak falls at once, the RMS once the whole
    // window (nine ticks) has passed without audio.
    for (int tick = 1; tick <= LevelMeterFeed::kRmsTicks; ++tick)
    {
        // The tick inside run() was the first of the window, so eight quiet ticks still leave its
        // audio inside and the ninth pushes it out. Until then the RMS stays at about -15.05 dB,
        // as ticks without records add no silence to the mean.
        const auto& quiet = rig.feed.update(rig.tap.meters());
        EXPECT_EQ(quiet[0], LevelMeterFeed::kFloorDb);
        if (tick < LevelMeterFeed::kRmsTicks)
            EXPECT_NEAR(quiet[2], db(0.25 / std::sqrt(2.0)), 0.011) << tick;
        else
            EXPECT_EQ(quiet[2], LevelMeterFeed::kFloorDb);
    }
}

TEST(LevelMeters, NothingIsMeasuredWhileNoEditorReads)
{
    juce::AbstractFifo fifo { 16384 };
    std::vector<float> post(16384), pre(16384), x(256, 0.5f);
    AnalyzerTap tap;
    tap.connect(fifo, post.data(), pre.data());
    const float* ch[] = { x.data(), x.data() };
    tap.write(ch, ch, 2, 256, 6000, 5000); // last read a second ago
    EXPECT_EQ(tap.meters().written(), 0u);
    // At 999 ms since the last read the tap still records; at 1000 it has stopped.
    tap.write(ch, ch, 2, 256, 5999, 5000);
    EXPECT_EQ(tap.meters().written(), 1u);
}

TEST(LevelMeters, AReaderAwayLongerThanTheRingSkipsOverwrittenRecords)
{
    MeterRing ring;
    MeterLevels l;
    l.numSamples = 16;
    for (int i = 0; i < MeterRing::kCapacity + 10; ++i)
    {
        // Each record carries its own index as its peak, so a read shows which record came back.
        l.peak[0] = (float) i;
        ring.push(l);
    }
    MeterLevels out;
    EXPECT_FALSE(ring.read(5, out)) << "overwritten";
    EXPECT_FALSE(ring.read(MeterRing::kCapacity + 10, out)) << "not written yet";
    ASSERT_TRUE(ring.read(MeterRing::kCapacity + 9, out));
    EXPECT_EQ(out.peak[0], (float) (MeterRing::kCapacity + 9));

    LevelMeterFeed feed;
    feed.update(ring);
    // A new feed starts behind the ten overwritten records and must pass over them, counting only
    // those still held.
    EXPECT_EQ(feed.recordsRead(), (uint64_t) MeterRing::kCapacity);
}
