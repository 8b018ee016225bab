// Band solo: the region each group lets through, the editor-alive rule and
// the crossfade back to the full output.
#include "signal/SignalHarness.h"

using namespace sigtest;

namespace
{
void requestSolo(DorviEQAudioProcessor& p, int band, uint32_t age = 0)
{
    p.soloBandIndex = band;
    p.analyzerLastReadMs = juce::Time::getMillisecondCounter() - age;
}
} // namespace

TEST(BandSolo, RegionByBandType)
{
    struct Case
    {
        const char* name;
        int typeIndex;
        float freq, q;
        double pass, stopLow, stopHigh; // test frequencies; 0 = none
    };
    const Case cases[] = {
        { "low cut keeps what it removes", tLowCut, 80, 0.7f, 30, 0, 1000 },
        { "high shelf is the highs", tHighShelf, 4000, 0.7f, 12000, 300, 0 },
        { "bell 1 kHz Q 0.707: about 500 Hz to 2 kHz", tBell, 1000, 0.707f, 1000, 120, 8000 },
        { "tilt: two octaves", tTilt, 1000, 4.0f, 1000, 150, 6000 },
    };
    for (const auto& c : cases)
    {
        auto gain = [&](double f)
        {
            // The band itself stays off: solo shows the region, not the band's effect.
            auto p = make({ { "b3_type", (float) c.typeIndex }, { "b3_freq", c.freq }, { "b3_q", c.q } });
            requestSolo(*p, 2);
            return sineGainDb(*p, f);
        };
        EXPECT_GT(gain(c.pass), -3.5) << c.name;
        if (c.stopLow > 0)
            EXPECT_LT(gain(c.stopLow), -20) << c.name;
        if (c.stopHigh > 0)
            EXPECT_LT(gain(c.stopHigh), -20) << c.name;
    }
    // The band-pass edges of the bell: about -3 dB or less a half octave
    // outside 500 Hz .. 2 kHz, more inside.
    auto bell = make({ { "b3_freq", 1000 }, { "b3_q", 0.707f } });
    requestSolo(*bell, 2);
    EXPECT_LT(sineGainDb(*bell, 300), -6.0);
}

TEST(BandSolo, NeedsALiveEditorAndFadesBack)
{
    const double rate = 48000;
    auto p = make({ { "b1_type", tLowCut }, { "b1_freq", 100 } }, rate, 64);
    requestSolo(*p, 0, 5000); // the editor stopped reading long ago
    const auto in = sine(2, 9600, 3000, rate);
    auto out = render(*p, in, 64);
    EXPECT_LT(maxAbsDiff(out, in), 1e-7) << "no live editor, no solo";

    requestSolo(*p, 0);
    out = render(*p, in, 64);
    EXPECT_LT(rms(out[0], 4800, 9600), 0.01 * rms(in[0], 4800, 9600)) << "3 kHz is outside a 100 Hz low cut's region";
    EXPECT_GT(rms(out[0], 0, 200), 0.3 * rms(in[0], 0, 200)) << "the solo fades in, it does not jump";

    requestSolo(*p, -1);
    out = render(*p, in, 64);
    EXPECT_LT(maxAbsDiff(out[0], in[0], 2400), 1e-6) << "back to the full output after 15 ms";
    EXPECT_EQ(p->signalPath().solo.currentBand(), -1);
}

TEST(BandSolo, SwitchingBandsRetargetsAtOnce)
{
    auto p = make({ { "b4_type", tLowCut }, { "b4_freq", 100 }, { "b8_type", tHighCut }, { "b8_freq", 5000 } });
    requestSolo(*p, 3);
    render(*p, silence(2, 4800), 512);
    requestSolo(*p, 7);
    render(*p, silence(2, 512), 512);
    EXPECT_EQ(p->signalPath().solo.currentBand(), 7);
    EXPECT_EQ(p->signalPath().solo.numSections(), 2);
    EXPECT_GT(sineGainDb(*p, 12000), -3.5) << "the high group of a high cut";
}

TEST(BandSolo, EdgesAreFourthOrderButterworth)
{
    // |H|^2 = 1 / (1 + (f/fc)^8) for the low-pass, (f/fc)^8 / (1 + (f/fc)^8)
    // for the high-pass; the matched design holds it well below Nyquist.
    struct Case
    {
        int typeIndex;
        double freq;
    };
    const Case cases[] = { { tLowCut, 250 },  { tLowCut, 500 },   { tLowCut, 1000 }, { tLowCut, 1500 },
                           { tHighCut, 500 }, { tHighCut, 1000 }, { tHighCut, 2000 } };
    for (const auto& c : cases)
    {
        auto p = make({ { "b1_type", (float) c.typeIndex }, { "b1_freq", 1000 } });
        requestSolo(*p, 0);
        const double r8 = std::pow(c.freq / 1000.0, 8.0);
        const double want = c.typeIndex == tLowCut ? -10.0 * std::log10(1.0 + r8) : 10.0 * std::log10(r8 / (1.0 + r8));
        EXPECT_NEAR(sineGainDb(*p, c.freq), want, 0.1 + 0.02 * std::fabs(want)) << c.typeIndex << " at " << c.freq;
    }
}
