// KASANE through the processor, as a host drives it: the reported latency is
// the delay an impulse takes at every quality and rate factor, and every
// saturation control changes what comes out.

#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/ProcessorFixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>;
using Settings = std::vector<std::pair<juce::String, float>>;

// Takes the signal by value and processes that copy in place, so the caller's input stays
// available for comparison. It needs two channels of equal length, and a block no larger than the
// one the processor was prepared with.
Signal renderThrough(DorviEQAudioProcessor& p, Signal s, int block)
{
    juce::MidiBuffer midi;
    const int total = (int) s[0].size();
    for (int start = 0; start < total; start += block)
    {
        // The last block may be short: 24000 samples in blocks of 512 give 46 full blocks and one
        // of 448.
        const int len = std::min(block, total - start);
        // The buffer only refers to these pointers, so what processBlock writes lands directly in
        // s.
        float* ptrs[2] = { s[0].data() + start, s[1].data() + start };
        juce::AudioBuffer<float> view(ptrs, 2, len);
        p.processBlock(view, midi);
    }
    return s;
}

std::unique_ptr<DorviEQAudioProcessor> prepared(const Settings& settings, double rate = 48000, int block = 512)
{
    auto p = std::make_unique<DorviEQAudioProcessor>();
    // Settings are applied in list order before prepare, so a later entry for the same id replaces
    // an earlier one.
    for (const auto& [id, v] : settings)
        testsupport::setReal(*p, id, v);
    testsupport::prepare(*p, rate, block);
    return p;
}

TEST(KasaneProcessor, ReportedLatencyIsTheImpulseDelayAtEveryQualityAndRate)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
        for (int q = 0; q < 3; ++q)
            for (bool band : { false, true })
            {
                // A sounding band with the mix at 0 runs the oversampled path
                // (only its filters act on the signal); without one the stage
                // passes the exactly delayed input.
                Settings s = { { "satQuality", (float) q }, { "satMix", 0.0f } };
                if (band)
                    s.insert(s.end(), { { "kb1_on", 1.0f }, { "kb1_gain", 6.0f }, { "kb1_freq", 1000.0f } });
                auto p = prepared(s, rate);
                const int reported = p->getLatencySamples();
                // Equality with the saturation latency alone also shows that no other stage adds
                // to the reported figure in this setup.
                EXPECT_EQ(reported, p->getSatLatency(q)) << rate << " Hz quality " << q;
                if (q > 0)
                    EXPECT_GT(reported, 0);
                Signal in(2, std::vector<float>(8192, 0.0f));
                // The impulse sits inside a block (offset 440 of the sixth) and leaves 5191
                // samples after it for the delayed peak to appear.
                in[0][3000] = in[1][3000] = 1.0f;
                const auto out = renderThrough(*p, in, 512);
                // Compared by magnitude, so a negative peak would count too. A silent output would
                // yield index 0 and fail the check below.
                const auto peak = std::max_element(out[0].begin(), out[0].end(),
                                                   [](float a, float b) { return std::fabs(a) < std::fabs(b); });
                EXPECT_EQ((int) (peak - out[0].begin()) - 3000, reported)
                    << rate << " Hz quality " << q << (band ? " with a band" : "");
            }
}

TEST(KasaneProcessor, EverySaturationControlChangesTheSound)
{
    const Settings base = {
        { "kb1_on", 1.0f },   { "kb1_gain", 9.0f },   { "kb1_freq", 1000.0f },          { "kb1_q", 1.0f },
        { "satMix", 100.0f }, { "satQuality", 0.0f }, { "kb1_chan", 2.0f /* Stereo */ }
    };
    Signal in(2, std::vector<float>(24000));
    for (int i = 0; i < 24000; ++i)
    {
        // The channels carry different tones so that Mid and Stereo routing can be told apart;
        // identical channels would have no side signal.
        in[0][(size_t) i] = (float) (0.3 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
        in[1][(size_t) i] = (float) (0.2 * std::sin(2 * M_PI * 700.0 * i / 48000.0));
    }
    auto render = [&](const Settings& extra)
    {
        Settings s = base;
        // Extras go after the base so that they override it: satMix 40 replaces the 100 set
        // before.
        s.insert(s.end(), extra.begin(), extra.end());
        auto p = prepared(s);
        return renderThrough(*p, in, 512);
    };
    auto differs = [](const Signal& a, const Signal& b)
    {
        double d = 0;
        // Skips the first 12000 samples, 250 ms at 48 kHz, so that start-up transients don't count
        // as a difference.
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 12000; i < a[c].size(); ++i)
                d = std::max(d, (double) std::fabs(a[c][i] - b[c][i]));
        return d;
    };
    const auto reference = render({});
    // This sample-by-sample comparison with the input relies on quality 0 adding no delay.
    EXPECT_GT(differs(reference, in), 0.01) << "the band saturates";
    const std::vector<std::pair<const char*, Settings>> controls = {
        { "texture", { { "kb1_color", 4.0f } } },
        { "depth", { { "satMode", 2.0f } } },
        { "de-emphasis", { { "deEmph", 1.0f } } },
        { "mix", { { "satMix", 40.0f } } },
        { "drive", { { "kb1_gain", 4.0f } } },
        { "frequency", { { "kb1_freq", 3000.0f } } },
        { "Q", { { "kb1_q", 4.0f } } },
        { "shape", { { "kb1_type", 1.0f /* Low Shelf */ } } },
        { "routing", { { "kb1_chan", 3.0f /* Mid */ } } },
        { "on", { { "kb1_on", 0.0f } } },
        { "quality", { { "satQuality", 1.0f } } },
    };
    // Each render builds a fresh processor, so no filter state or setting carries over from one
    // control to the next.
    for (const auto& [name, extra] : controls)
        EXPECT_GT(differs(render(extra), reference), 1e-3) << name;
    // A cut type is not a saturation shape: the band does nothing.
    EXPECT_EQ(render({ { "kb1_type", 2.0f /* Low Cut */ } }), in);
}
} // namespace
