// The analyzer path: the audio thread's tap into the FIFO, the editor's drain
// into the rings, and the 240-point spectra.
#include "editor/AnalyzerFeed.h"
#include "signal/AnalyzerTap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace dorvieq;
using namespace dorvieq::editor;

namespace
{
constexpr int kFifoSize = 16384;

struct Spectrum
{
    Spectrum() { fillAnalyzerWindow(window.data(), kAnalyzerSize); }

    std::vector<double> of(const std::vector<float>& ring, int writePos, double rate)
    {
        std::vector<double> out;
        computeAnalyzerBins(fft, window.data(), work.data(), ring.data(), writePos, rate, out);
        return out;
    }

    juce::dsp::FFT fft { kAnalyzerOrder };
    std::array<float, kAnalyzerSize> window {};
    std::array<float, 2 * kAnalyzerSize> work {};
};

std::vector<float> sine(double freq, double rate, double amplitude)
{
    std::vector<float> s(kAnalyzerSize);
    for (int i = 0; i < kAnalyzerSize; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * freq * i / rate));
    return s;
}

int pointContaining(double freq) { return (int) std::floor(240.0 * std::log(freq / 10.0) / std::log(3000.0)); }
} // namespace

TEST(AnalyzerSpectrum, SilenceReadsTheFloorEverywhere)
{
    Spectrum s;
    for (double rate : { 0.0, 44100.0, 48000.0, 192000.0 })
    {
        const auto out = s.of(std::vector<float>(kAnalyzerSize, 0.0f), 123, rate);
        ASSERT_EQ(out.size(), 240u);
        for (double v : out)
            EXPECT_EQ(v, -80.0);
    }
}

TEST(AnalyzerSpectrum, FullScaleSinePeaksNearZeroDecibelsAtItsPoint)
{
    Spectrum s;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // The ring's rotation must not matter: oldest sample first.
        auto ring = sine(1000.0, rate, 1.0);
        std::rotate(ring.begin(), ring.begin() + 1000, ring.end());
        const auto out = s.of(ring, kAnalyzerSize - 1000, rate);
        const int p = pointContaining(1000.0);
        EXPECT_NEAR(out[(size_t) p], 0.0, 1.0) << rate;
        const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
        EXPECT_LE(std::abs(peak - p), 1) << rate;
        // Falls off on either side: an octave away it is far down.
        EXPECT_LT(out[(size_t) pointContaining(500.0)], out[(size_t) p] - 30.0) << rate;
        EXPECT_LT(out[(size_t) pointContaining(2000.0)], out[(size_t) p] - 30.0) << rate;
        for (double v : out)
        {
            EXPECT_LE(v, 0.0);
            EXPECT_GE(v, -80.0);
        }
    }
    // Level tracks amplitude: -20 dB in, about -20 dB out.
    const auto quiet = s.of(sine(1000.0, 48000.0, 0.1), 0, 48000.0);
    EXPECT_NEAR(quiet[(size_t) pointContaining(1000.0)], -20.0, 1.0);
}

TEST(AnalyzerSpectrum, LowPointsInterpolateAndTopPointsStopAtNyquist)
{
    Spectrum s;
    // A 10.1 Hz sine at 48 kHz sits inside bin 0/1 territory: point 0 reads an
    // interpolated value well above the floor but no max over a wide range.
    const auto low = s.of(sine(10.1, 48000.0, 1.0), 0, 48000.0);
    EXPECT_GT(low[0], -30.0);
    // At 44.1 kHz the top points lie above Nyquist; they are limited to the
    // last bins and all read the same value: a sine on bin 2047 shows there,
    // one at 15 kHz does not.
    const auto high = s.of(sine(2047.0 * 44100.0 / 4096.0, 44100.0, 1.0), 0, 44100.0);
    EXPECT_GT(high[239], -3.0);
    EXPECT_EQ(high[239], high[238]);
    const auto below = s.of(sine(15000.0, 44100.0, 1.0), 0, 44100.0);
    EXPECT_LT(below[239], -40.0);
}

//==============================================================================
TEST(AnalyzerTap, WritesMonoMixesOnlyWhileTheEditorReads)
{
    juce::AbstractFifo fifo(kFifoSize);
    std::vector<float> post(kFifoSize), pre(kFifoSize);
    AnalyzerTap tap;
    tap.connect(fifo, post.data(), pre.data());

    std::vector<float> outL(64), outR(64), dryL(64), dryR(64);
    for (int i = 0; i < 64; ++i)
    {
        outL[(size_t) i] = 0.25f * (float) i;
        outR[(size_t) i] = -0.125f;
        dryL[(size_t) i] = 1.0f;
        dryR[(size_t) i] = 0.5f * (float) i;
    }
    const float* out[] = { outL.data(), outR.data() };
    const float* dry[] = { dryL.data(), dryR.data() };

    struct Case
    {
        const char* name;
        uint32_t now, lastRead;
        bool writes;
    };
    const Case cases[] = {
        { "editor closed (never read)", 5000, 0, false },
        { "just read", 5000, 4990, true },
        { "999 ms ago", 5999, 5000, true },
        { "1000 ms ago", 6000, 5000, false },
        { "counter wrapped", 20, 0xfffffff0u, true },
    };
    for (auto& c : cases)
    {
        fifo.reset();
        tap.write(out, dry, 2, 64, c.now, c.lastRead);
        EXPECT_EQ(fifo.getNumReady(), c.writes ? 64 : 0) << c.name;
    }

    fifo.reset();
    tap.write(out, dry, 2, 64, 100, 90);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_FLOAT_EQ(post[(size_t) i], (0.25f * (float) i - 0.125f) / 2.0f);
        EXPECT_FLOAT_EQ(pre[(size_t) i], (1.0f + 0.5f * (float) i) * 0.5f);
    }

    // A mono track feeds its one channel into both buffers unchanged.
    fifo.reset();
    tap.write(out, dry, 1, 64, 100, 90);
    EXPECT_EQ(post[10], outL[10]);
    EXPECT_EQ(pre[10], dryL[10]);
}

TEST(AnalyzerTap, AFullFifoDropsTheNewestAudioAndWrapsAtTheEnd)
{
    juce::AbstractFifo fifo(kFifoSize);
    std::vector<float> post(kFifoSize), pre(kFifoSize);
    AnalyzerTap tap;
    tap.connect(fifo, post.data(), pre.data());

    std::vector<float> block(1000);
    const float* chans[] = { block.data() };
    float counter = 0.0f;
    int written = 0;
    for (int b = 0; b < 20; ++b) // 20000 samples offered, the FIFO holds 16383
    {
        for (auto& v : block)
            v = counter++;
        const int before = fifo.getNumReady();
        tap.write(chans, chans, 1, 1000, 10, 5);
        written += fifo.getNumReady() - before;
    }
    EXPECT_EQ(fifo.getNumReady(), kFifoSize - 1);
    EXPECT_EQ(written, kFifoSize - 1);
    EXPECT_EQ(post[kFifoSize - 2], (float) (kFifoSize - 2)); // the oldest audio kept, in order

    // After a read at the end, new audio wraps to the front.
    fifo.finishedRead(kFifoSize - 1);
    for (auto& v : block)
        v = -1.0f;
    tap.write(chans, chans, 1, 1000, 10, 5);
    EXPECT_EQ(fifo.getNumReady(), 1000);
    EXPECT_EQ(post[kFifoSize - 1], -1.0f);
    EXPECT_EQ(post[0], -1.0f);
    EXPECT_EQ(post[998], -1.0f);
}

//==============================================================================
TEST(AnalyzerDrain, KeepsTheLatestSamplesInBothRingsAndSkipsStaleBacklogs)
{
    juce::AbstractFifo fifo(kFifoSize);
    std::vector<float> post(kFifoSize), pre(kFifoSize);
    AnalyzerTap tap;
    tap.connect(fifo, post.data(), pre.data());
    std::vector<float> postRing(kAnalyzerSize), preRing(kAnalyzerSize), scratch(2 * kAnalyzerSize);
    int writePos = 0, fill = 0;
    std::atomic<uint32_t> lastRead { 0 };
    uint32_t clock = 50000;
    auto now = [&] { return clock; };
    auto drain = [&]
    {
        return drainAnalyzerFifo(fifo, post.data(), pre.data(), lastRead, now,
                                 { postRing.data(), preRing.data(), writePos, fill }, scratch.data());
    };

    // First tick after opening: the stamp is ancient, whatever waits is stale.
    std::vector<float> block(3000, 7.0f);
    const float* c[] = { block.data() };
    fifo.finishedWrite(0);
    tap.write(c, c, 1, 3000, clock, clock - 10);
    EXPECT_EQ(drain(), 0);
    EXPECT_EQ(fifo.getNumReady(), 0);
    EXPECT_EQ(lastRead.load(), clock);

    // Normal ticks: 10000 samples arrive, the rings keep the last 4096 in order.
    float counter = 0.0f;
    for (int b = 0; b < 10; ++b)
    {
        std::vector<float> p(1000), q(1000);
        for (int i = 0; i < 1000; ++i)
        {
            p[(size_t) i] = counter;
            q[(size_t) i] = -counter;
            counter += 1.0f;
        }
        const float* out[] = { p.data() };
        const float* dry[] = { q.data() };
        tap.write(out, dry, 1, 1000, clock, lastRead.load());
    }
    clock += 33;
    EXPECT_EQ(drain(), 10000);
    EXPECT_EQ(fill, kAnalyzerSize);
    EXPECT_EQ(writePos, 10000 % kAnalyzerSize);
    for (int i = 0; i < kAnalyzerSize; ++i)
    {
        const float expected = (float) (10000 - kAnalyzerSize + i);
        ASSERT_EQ(postRing[(size_t) ((writePos + i) % kAnalyzerSize)], expected) << i;
        ASSERT_EQ(preRing[(size_t) ((writePos + i) % kAnalyzerSize)], -expected) << i;
    }

    // A gap of more than a second throws the backlog away.
    tap.write(c, c, 1, 3000, clock, lastRead.load());
    clock += 1500;
    EXPECT_EQ(drain(), 0);
    EXPECT_EQ(fifo.getNumReady(), 0);
    EXPECT_EQ(postRing[(size_t) ((writePos + kAnalyzerSize - 1) % kAnalyzerSize)], 9999.0f);
}
