// Narrow low bells in the phase modes: the gain at the centre is what the user
// set in every mode. The linear-phase kernels cannot hold a band that rings
// for most of their window (+12 dB Q 20 at 30 Hz came out at +7.3 dB in
// Linear Phase); such bands stay in the minimum-phase cascade there.
#include <gtest/gtest.h>

#include "PhaseModeTestSupport.h"

using namespace phasetest;

TEST(NarrowBells, GainAtTheCentreIsTheSetGainInEveryMode)
{
    struct Case
    {
        const char* name;
        float freq, gain, q;
        double rate;
    };
    const Case cases[] = {
        { "+12 dB Q 20 at 30 Hz", 30, 12, 20, 48000 },       { "+12 dB Q 10 at 30 Hz", 30, 12, 10, 48000 },
        { "-12 dB Q 10 at 30 Hz", 30, -12, 10, 48000 },      { "+12 dB Q 40 at 100 Hz", 100, 12, 40, 48000 },
        { "+6 dB Q 2 at 30 Hz, 768 kHz", 30, 6, 2, 768000 }, { "+6 dB Q 4 at 60 Hz", 60, 6, 4, 48000 },
    };
    for (const auto& c : cases)
        for (int mode : { 0, 2, 3 })
        {
            if (c.rate > 200000 && mode == 3)
                continue; // the 768 kHz row of the issue is Linear Phase's
            auto p = make({ { "phaseMode", (float) mode },
                            { "b1_on", 1 },
                            { "b1_freq", c.freq },
                            { "b1_gain", c.gain },
                            { "b1_q", c.q } },
                          c.rate, 4096);
            p->setNonRealtime(true); // the kernel is built before the block that plays it
            // Past the latency and the bell's ringing: two seconds, then four periods.
            const int settle = p->getLatencySamples() + (int) (2.0 * c.rate);
            const int measure = (int) (4.0 * c.rate / c.freq) * 8;
            const auto in = sine(1, settle + measure, c.freq, c.rate, 0.25f);
            Signal out = in;
            juce::MidiBuffer midi;
            for (int start = 0; start < (int) in[0].size(); start += 4096)
            {
                float* ptrs[1] = { out[0].data() + start };
                juce::AudioBuffer<float> view(ptrs, 1, std::min(4096, (int) in[0].size() - start));
                p->processBlock(view, midi);
            }
            const double gain = db(rms(out[0], settle, settle + measure) / rms(in[0], settle, settle + measure));
            EXPECT_NEAR(gain, c.gain, 0.1) << c.name << ", mode " << mode;
        }
}
