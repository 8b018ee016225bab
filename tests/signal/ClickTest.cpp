// Every audible change through the processor, as a host makes it: a jump
// between two host blocks, or an automated sweep written at every block
// boundary, at host blocks of 1 to 4096 samples. Nothing may click (the
// largest sample-to-sample change stays within 1.25 times that of a clean
// sine at the local level), and the level after the change must be the one a
// processor prepared with the new settings gives.
#include "signal/SignalHarness.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

using namespace sigtest;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlocks[] = { 1, 32, 512, 2048, 4096 };

struct Change
{
    const char* id;
    float from, to;
};

struct ClickCase
{
    std::string name;
    Settings fixed;              // the settings that stay
    std::vector<Change> changes; // from before the change to after it
    double toneHz = 1000.0;
    double sweepSeconds = 0.0; // 0: a jump; else a linear automation over this time
    int soloFrom = -1, soloTo = -1;
    double seconds = 0.9; // render length; the change lands at 0.3 s
    // A second change soon after the first (at the first host block boundary
    // at or after laterMs past it), such as a band switched off mid-travel.
    std::vector<Change> later = {};
    double laterMs = 0.0;
};

// The largest step of y within [from, to), over the step of a clean sine of
// the local amplitude (the largest |y| within one period on either side).
double stepRatio(const std::vector<float>& y, int from, int to, double toneHz, double& worstAbs)
{
    const int period = std::max(2, (int) std::ceil(kRate / toneHz));
    const double cleanPerUnit = 2.0 * std::sin(kPi * toneHz / kRate);
    double worst = 0.0;
    worstAbs = 0.0;
    // Sliding maximum of |y| over [i - period, i + period] (a deque would be
    // faster; blocks of the window's maximum are enough here).
    const int n = (int) y.size();
    std::vector<float> blockMax((size_t) (n / period + 2), 0.0f);
    for (int i = 0; i < n; ++i)
        blockMax[(size_t) (i / period)] = std::max(blockMax[(size_t) (i / period)], std::fabs(y[(size_t) i]));
    for (int i = std::max(from, 1); i < to; ++i)
    {
        const int b = i / period;
        float a = blockMax[(size_t) b];
        if (b > 0)
            a = std::max(a, blockMax[(size_t) b - 1]);
        a = std::max(a, blockMax[(size_t) b + 1]);
        const double step = std::fabs((double) y[(size_t) i] - (double) y[(size_t) i - 1]);
        const double clean = a * cleanPerUnit;
        const double excess = step - (1.25 * clean + 1e-4);
        if (excess > worstAbs)
            worstAbs = excess;
        worst = std::max(worst, step / std::max(clean, 1e-9));
    }
    return worst;
}

Signal toneFor(double hz, double seconds)
{
    // The right channel differs in phase and level, so mid, side, left and
    // right routings each see their own signal.
    const int n = (int) (seconds * kRate);
    Signal s = silence(2, n);
    for (int i = 0; i < n; ++i)
    {
        const double w = 2.0 * kPi * hz * i / kRate;
        s[0][(size_t) i] = (float) (0.5 * std::sin(w));
        s[1][(size_t) i] = (float) (0.35 * std::sin(w + 1.3));
    }
    return s;
}

void keepEditorReading(DorviEQAudioProcessor& p) { p.analyzerLastReadMs = juce::Time::getMillisecondCounter(); }

// Renders the case at one host block size: the change (or the start of the
// sweep) at the first block boundary at or after 0.3 s.
Signal renderCase(const ClickCase& c, int block)
{
    auto p = std::make_unique<DorviEQAudioProcessor>();
    apply(*p, c.fixed);
    for (const auto& ch : c.changes)
        testsupport::setReal(*p, ch.id, ch.from);
    testsupport::prepare(*p, kRate, block);
    p->soloBandIndex = c.soloFrom;
    const auto in = toneFor(c.toneHz, c.seconds);
    Signal out = in;
    const int total = (int) in[0].size();
    const int changeAt = (int) (0.3 * kRate);
    const int sweep = (int) (c.sweepSeconds * kRate);
    juce::MidiBuffer midi;
    bool jumped = false, laterDone = c.later.empty();
    const int laterAt = changeAt + (int) (c.laterMs * 0.001 * kRate);
    for (int start = 0; start < total; start += block)
    {
        if (!laterDone && jumped && start >= laterAt)
        {
            for (const auto& ch : c.later)
                testsupport::setReal(*p, ch.id, ch.to);
            laterDone = true;
        }
        if (start >= changeAt)
        {
            const double t = sweep > 0 ? std::min(1.0, (double) (start - changeAt) / sweep) : 1.0;
            if (sweep > 0 || !jumped)
                for (const auto& ch : c.changes)
                    testsupport::setReal(*p, ch.id, (float) (ch.from + (ch.to - ch.from) * t));
            if (!jumped)
                p->soloBandIndex = c.soloTo;
            jumped = true;
        }
        keepEditorReading(*p);
        const int len = std::min(block, total - start);
        float* ptrs[2] = { out[0].data() + start, out[1].data() + start };
        juce::AudioBuffer<float> view(ptrs, 2, len);
        p->processBlock(view, midi);
    }
    return out;
}

// The same tone through a processor prepared with the final settings.
Signal renderStatic(const ClickCase& c)
{
    auto p = std::make_unique<DorviEQAudioProcessor>();
    apply(*p, c.fixed);
    for (const auto& ch : c.changes)
        testsupport::setReal(*p, ch.id, ch.to);
    for (const auto& ch : c.later)
        testsupport::setReal(*p, ch.id, ch.to);
    testsupport::prepare(*p, kRate, 512);
    p->soloBandIndex = c.soloTo;
    const auto in = toneFor(c.toneHz, c.seconds);
    Signal out = in;
    juce::MidiBuffer midi;
    for (int start = 0; start < (int) in[0].size(); start += 512)
    {
        keepEditorReading(*p);
        const int len = std::min(512, (int) in[0].size() - start);
        float* ptrs[2] = { out[0].data() + start, out[1].data() + start };
        juce::AudioBuffer<float> view(ptrs, 2, len);
        p->processBlock(view, midi);
    }
    return out;
}

const Settings bell12 { { "b17_on", 1 }, { "b17_gain", 12 }, { "b17_freq", 1000 }, { "b17_q", 1 } };

Settings with(Settings s, std::initializer_list<std::pair<const char*, float>> more)
{
    for (const auto& m : more)
        s.push_back(m);
    return s;
}

std::vector<ClickCase> cases()
{
    const double sweep = 0.2;
    return {
        // Band frequency, both directions, three decades, jumps and sweeps.
        { "bell frequency 100 Hz to 20 kHz", with(bell12, {}), { { "b17_freq", 100, 20000 } } },
        { "bell on", with(bell12, {}), { { "b17_on", 0, 1 } } },
        { "bell off", with(bell12, {}), { { "b17_on", 1, 0 } } },
        { "bell frequency 20 kHz to 100 Hz", with(bell12, {}), { { "b17_freq", 20000, 100 } } },
        { "bell frequency swept 20 Hz to 20 kHz", with(bell12, {}), { { "b17_freq", 20, 20000 } }, 1000, sweep },
        { "bell frequency swept 20 kHz to 20 Hz", with(bell12, {}), { { "b17_freq", 20000, 20 } }, 1000, sweep },
        { "low shelf frequency 50 Hz to 5 kHz",
          with(bell12, { { "b17_type", tLowShelf } }),
          { { "b17_freq", 50, 5000 } } },
        { "low cut frequency 20 Hz to 2 kHz",
          with(bell12, { { "b17_type", tLowCut } }),
          { { "b17_freq", 20, 2000 } },
          3000 },
        { "high cut frequency swept 20 kHz to 20 Hz",
          with(bell12, { { "b17_type", tHighCut } }),
          { { "b17_freq", 20000, 20 } },
          200,
          sweep },
        // Gain and Q.
        { "bell gain -30 to +30 dB", with(bell12, {}), { { "b17_gain", -30, 30 } } },
        { "bell gain swept +30 to -30 dB", with(bell12, {}), { { "b17_gain", 30, -30 } }, 1000, sweep },
        { "high shelf gain +30 to -30 dB",
          with(bell12, { { "b17_type", tHighShelf } }),
          { { "b17_gain", 30, -30 } },
          4000 },
        { "bell Q 0.1 to 40", with(bell12, {}), { { "b17_q", 0.1f, 40 } } },
        { "bell Q swept 40 to 0.1", with(bell12, {}), { { "b17_q", 40, 0.1f } }, 1000, sweep },
        // Type, slope and routing.
        { "bell to high shelf", with(bell12, {}), { { "b17_type", tBell, tHighShelf } }, 2000 },
        { "low cut 12 to 48 dB/oct",
          with(bell12, { { "b17_type", tLowCut }, { "b17_freq", 400 } }),
          { { "b17_slope", s12, s48 } },
          500 },
        { "low shelf 12 to 6 dB/oct", with(bell12, { { "b17_type", tLowShelf } }), { { "b17_slope", s12, s6 } }, 500 },
        { "routing stereo to mid", with(bell12, {}), { { "b17_chan", cStereo, cMid } } },
        { "routing stereo to side", with(bell12, {}), { { "b17_chan", cStereo, cSide } } },
        { "routing stereo to left", with(bell12, {}), { { "b17_chan", cStereo, cLeft } } },
        { "routing mid to right on a low cut",
          with(bell12, { { "b17_type", tLowCut }, { "b17_freq", 2000 } }),
          { { "b17_chan", cMid, cRight } } },
        // Master controls.
        { "amount 100 to 0 %", with(bell12, {}), { { "amount", 100, 0 } } },
        { "amount 0 to 100 %", with(bell12, {}), { { "amount", 0, 100 } } },
        { "amount swept 200 to 0 %", with(bell12, {}), { { "amount", 200, 0 } }, 1000, sweep },
        { "tilt -6 to +6 dB", {}, { { "tilt", -6, 6 } }, 5000 },
        { "tilt swept +6 to -6 dB", {}, { { "tilt", 6, -6 } }, 5000, sweep },
        { "air 0 to 100 %", {}, { { "airLevel", 0, 100 } }, 12000 },
        { "output 0 to -24 dB", {}, { { "output", 0, -24 } } },
        // Every Pultec control.
        { "Pultec on",
          { { "plLowBoost", 6 }, { "plHighAtten", 4 }, { "pultecUnity", 0 } },
          { { "pultec", 0, 1 } },
          61 },
        { "Pultec off",
          { { "plLowBoost", 6 }, { "plHighAtten", 4 }, { "pultecUnity", 0 } },
          { { "pultec", 1, 0 } },
          61 },
        { "Pultec low boost 0 to 10", { { "pultec", 1 } }, { { "plLowBoost", 0, 10 } }, 61 },
        { "Pultec low attenuation 0 to 10", { { "pultec", 1 } }, { { "plLowAtten", 0, 10 } }, 61 },
        { "Pultec low frequency 20 to 100 CPS",
          { { "pultec", 1 }, { "plLowBoost", 8 } },
          { { "plLowFreq", 0, 3 } },
          61 },
        { "Pultec high boost 0 to 10", { { "pultec", 1 } }, { { "plHighBoost", 0, 10 } }, 8000 },
        { "Pultec bandwidth 0 to 10", { { "pultec", 1 }, { "plHighBoost", 8 } }, { { "plHighQ", 0, 10 } }, 6000 },
        { "Pultec high frequency 3 to 16 KCS",
          { { "pultec", 1 }, { "plHighBoost", 8 } },
          { { "plHighFreq", 0, 6 } },
          5000 },
        { "Pultec high attenuation 0 to 10", { { "pultec", 1 } }, { { "plHighAtten", 0, 10 } }, 8000 },
        { "Pultec attenuation select 5 to 20 KCS",
          { { "pultec", 1 }, { "plHighAtten", 8 } },
          { { "plAttenSel", 0, 2 } },
          8000 },
        { "Pultec unity gain off", { { "pultec", 1 }, { "plLowBoost", 4 } }, { { "pultecUnity", 1, 0 } }, 200 },
        { "Pultec unity gain on", { { "pultec", 1 }, { "plLowBoost", 4 } }, { { "pultecUnity", 0, 1 } }, 200 },
        // Auto gain, dynamics, bypass and solo.
        { "auto gain on", with(bell12, {}), { { "autoGain", 0, 1 } }, 1000, 0.0, -1, -1, 1.6 },
        { "auto gain off", with(bell12, {}), { { "autoGain", 1, 0 } }, 1000, 0.0, -1, -1, 1.6 },
        { "dynamics off", with(bell12, { { "b17_dynThr", -40 }, { "b17_dynRange", -12 } }), { { "b17_dynOn", 1, 0 } } },
        { "dynamics on", with(bell12, { { "b17_dynThr", -40 }, { "b17_dynRange", -12 } }), { { "b17_dynOn", 0, 1 } } },
        { "dynamics range -12 to 0 dB", with(bell12, { { "b17_dynThr", -40 } }), { { "b17_dynRange", -12, 0 } } },
        { "bypass on", with(bell12, { { "b17_gain", 1 } }), { { "bypass", 0, 1 } } },
        { "bypass off", with(bell12, { { "b17_gain", 1 } }), { { "bypass", 1, 0 } } },
        { "solo a band", with(bell12, { { "b17_gain", 1 } }), {}, 1000, 0.0, -1, 16 },
        { "solo released", with(bell12, { { "b17_gain", 1 } }), {}, 1000, 0.0, 16, -1 },
        // Dynamics of a band whose gain the range holds (the tone is far above
        // the threshold), at a low frequency where a step shows most.
        { "dynamics off, gain held at the range, 100 Hz",
          { { "b17_on", 1 }, { "b17_freq", 100 }, { "b17_gain", 6 }, { "b17_dynThr", -40 }, { "b17_dynRange", -12 } },
          { { "b17_dynOn", 1, 0 } },
          100 },
        { "dynamics on, gain held at the range, 100 Hz",
          { { "b17_on", 1 }, { "b17_freq", 100 }, { "b17_gain", 6 }, { "b17_dynThr", -40 }, { "b17_dynRange", -12 } },
          { { "b17_dynOn", 0, 1 } },
          100 },
        { "dynamic band switched off, gain held at the range",
          { { "b17_freq", 100 }, { "b17_gain", 6 }, { "b17_dynThr", -40 }, { "b17_dynRange", -12 } },
          { { "b17_on", 1, 0 } },
          100 },
        // The solo filter follows the band while it is dragged.
        { "solo: soloed band's frequency 1 kHz to 4 kHz",
          with(bell12, { { "b17_gain", 1 } }),
          { { "b17_freq", 1000, 4000 } },
          2000,
          0.0,
          16,
          16 },
        { "solo: soloed band's frequency swept 4 kHz to 300 Hz",
          with(bell12, { { "b17_gain", 1 } }),
          { { "b17_freq", 4000, 300 } },
          1000,
          sweep,
          16,
          16 },
        { "solo: soloed band's Q 0.5 to 8",
          with(bell12, { { "b17_gain", 1 } }),
          { { "b17_q", 0.5f, 8 } },
          1300,
          0.0,
          16,
          16 },
        { "solo: an off band's frequency 1 kHz to 4 kHz", {}, { { "b17_freq", 1000, 4000 } }, 2000, 0.0, 16, 16 },
        // (A jump of this one, the fourth-order low-pass opening across the
        // tone within the 15 ms ramp, rings at the new corner: 1.67.)
        { "solo: soloed low cut's frequency swept 60 Hz to 400 Hz",
          { { "b17_on", 1 }, { "b17_type", tLowCut } },
          { { "b17_freq", 60, 400 } },
          100,
          sweep,
          16,
          16 },
        // KASANE bands.
        { "KASANE bell on", { { "kb3_gain", 9 }, { "kb3_freq", 1000 } }, { { "kb3_on", 0, 1 } } },
        { "KASANE bell off", { { "kb3_gain", 9 }, { "kb3_freq", 1000 } }, { { "kb3_on", 1, 0 } } },
        { "KASANE low shelf on, Silk, 100 Hz",
          { { "kb3_gain", 12 }, { "kb3_freq", 150 }, { "kb3_type", tLowShelf }, { "kb3_color", 3 } },
          { { "kb3_on", 0, 1 } },
          100 },
        { "KASANE low shelf off, Silk, 100 Hz",
          { { "kb3_gain", 12 }, { "kb3_freq", 150 }, { "kb3_type", tLowShelf }, { "kb3_color", 3 } },
          { { "kb3_on", 1, 0 } },
          100 },
        { "KASANE high shelf on, Good quality, Edge",
          { { "kb3_gain", 12 }, { "kb3_freq", 3000 }, { "kb3_type", tHighShelf }, { "kb3_color", 5 }, { "satQuality", 1 } },
          { { "kb3_on", 0, 1 } },
          4000 },
        { "KASANE high shelf off, Good quality, Edge",
          { { "kb3_gain", 12 }, { "kb3_freq", 3000 }, { "kb3_type", tHighShelf }, { "kb3_color", 5 }, { "satQuality", 1 } },
          { { "kb3_on", 1, 0 } },
          4000 },
    };
}

const char* const kTypeNames[21] = { "bell",       "low shelf",      "low cut",         "high shelf", "high cut",
                                     "notch",      "band pass",      "tilt shelf",      "flat tilt",  "sword",
                                     "flat top",   "allpass",        "passive lo",      "passive hi+", "passive hi-",
                                     "punch bell", "punch low shelf", "punch high shelf", "brit hp",   "brit low shelf",
                                     "brit bell" };

// Band 5 switched on and off: every type, at a low frequency, a high one
// and a high Q, each with its own gain, slope and routing (all five
// routings are met), the tone near the band where it acts most.
std::vector<ClickCase> onOffCases()
{
    struct Setting
    {
        const char* name;
        float freq, gain, q;
        int slope;
        int routingEven, routingOdd; // by type index
        double toneHz;
    };
    const Setting settings[] = {
        { "80 Hz", 80, -8, 1, s12, cStereo, cStereo, 100 },
        { "6 kHz", 6000, 9, 0.7f, s48, cMid, cRight, 5000 },
        { "1 kHz Q 12", 1000, -10, 12, s96, cSide, cLeft, 1100 },
    };
    std::vector<ClickCase> all;
    for (int t = 0; t < 21; ++t)
        for (const auto& st : settings)
            for (const bool on : { false, true })
            {
                ClickCase c;
                c.name = std::string(kTypeNames[t]) + " at " + st.name + (on ? " on" : " off");
                c.fixed = { { "b5_type", (float) t },   { "b5_freq", st.freq },       { "b5_gain", st.gain },
                            { "b5_q", st.q },           { "b5_slope", (float) st.slope },
                            { "b5_chan", (float) (t % 2 == 0 ? st.routingEven : st.routingOdd) } };
                c.changes = { { "b5_on", on ? 0.0f : 1.0f, on ? 1.0f : 0.0f } };
                c.toneHz = st.toneHz;
                all.push_back(c);
            }
    // Switched off while a change is still on its way (designs travelling, a
    // type or routing crossfade running), and back on while fading out.
    auto later = [](const char* name, Settings fixed, std::vector<Change> first, std::vector<Change> then, double ms,
                    double tone)
    {
        ClickCase c;
        c.name = name;
        c.fixed = std::move(fixed);
        c.changes = std::move(first);
        c.later = std::move(then);
        c.laterMs = ms;
        c.toneHz = tone;
        return c;
    };
    const Settings lowCut { { "b5_on", 1 }, { "b5_type", tLowCut }, { "b5_freq", 150 } };
    const Settings bell { { "b5_on", 1 }, { "b5_freq", 150 }, { "b5_gain", -8 } };
    all.push_back(later("low cut 150 to 600 Hz, off 10 ms later", lowCut, { { "b5_freq", 150, 600 } },
                        { { "b5_on", 1, 0 } }, 10, 300));
    all.push_back(later("bell -8 to +8 dB, off 5 ms later", bell, { { "b5_gain", -8, 8 } }, { { "b5_on", 1, 0 } }, 5,
                        150));
    all.push_back(later("notch Q 1 to 10, off 20 ms later", { { "b5_on", 1 }, { "b5_type", tNotch }, { "b5_freq", 300 } },
                        { { "b5_q", 1, 10 } }, { { "b5_on", 1, 0 } }, 20, 330));
    all.push_back(later("allpass 100 Hz to 1 kHz, off 25 ms later",
                        { { "b5_on", 1 }, { "b5_type", tAllpass }, { "b5_freq", 100 } }, { { "b5_freq", 100, 1000 } },
                        { { "b5_on", 1, 0 } }, 25, 200));
    all.push_back(later("bell to high cut (crossfade), off 10 ms later", bell, { { "b5_type", tBell, tHighCut } },
                        { { "b5_on", 1, 0 } }, 10, 100));
    all.push_back(later("low cut stereo to mid (crossfade), off 10 ms later", lowCut, { { "b5_chan", cStereo, cMid } },
                        { { "b5_on", 1, 0 } }, 10, 100));
    all.push_back(later("low cut off, on again 10 ms later", lowCut, { { "b5_on", 1, 0 } }, { { "b5_on", 0, 1 } }, 10,
                        100));
    all.push_back(later("bell off, on again 10 ms later", bell, { { "b5_on", 1, 0 } }, { { "b5_on", 0, 1 } }, 10, 150));
    all.push_back(later("high cut on, off again 10 ms later", { { "b5_type", tHighCut }, { "b5_freq", 150 } },
                        { { "b5_on", 0, 1 } }, { { "b5_on", 1, 0 } }, 10, 100));
    return all;
}


double tailDb(const Signal& s)
{
    const int n = (int) s[0].size(), from = n - (int) (0.1 * kRate);
    return db(0.5 * (rms(s[0], from, n) + rms(s[1], from, n)));
}


// Renders each case at every host block size and checks the step and the
// final level; returns how many renders failed.
int checkCases(const std::vector<ClickCase>& all)
{
    int failures = 0;
    for (const auto& c : all)
    {
        const double staticDb = tailDb(renderStatic(c));
        for (int block : kBlocks)
        {
            const auto out = renderCase(c, block);
            const int from = (int) (0.3 * kRate) - block, to = (int) out[0].size();
            double worst = 0.0, excess = 0.0;
            for (int ch = 0; ch < 2; ++ch)
            {
                double e = 0.0;
                worst = std::max(worst, stepRatio(out[(size_t) ch], std::max(1, from), to, c.toneHz, e));
                excess = std::max(excess, e);
            }
            const double levelError = tailDb(out) - staticDb;
            const bool ok = excess <= 0.0 && std::fabs(levelError) <= 0.01;
            if (!ok)
                ++failures;
            EXPECT_LE(excess, 0.0) << c.name << " at block " << block << ": step " << worst;
            EXPECT_NEAR(levelError, 0.0, 0.01) << c.name << " at block " << block << ": final level";
            if (std::getenv("DORVIEQ_CLICK_REPORT") != nullptr)
                std::printf("%-56s %5d  step %7.2f  level %+8.3f dB\n", c.name.c_str(), block, worst, levelError);
        }
    }
    return failures;
}
} // namespace

TEST(ClickFree, EveryChangeAtEveryHostBlockSize) { EXPECT_EQ(checkCases(cases()), 0); }

TEST(ClickFree, EveryBandTypeSwitchedOnAndOffAtEveryHostBlockSize) { EXPECT_EQ(checkCases(onOffCases()), 0); }

TEST(ClickFree, SettingsPresentAtPrepareStartSettled)
{
    // An offline render or a bounce starts with its EQ: no fade-in from flat
    // in the first block, for the bands, the tilt and the Pultec section.
    struct Case
    {
        const char* name;
        Settings settings;
        double hz, wantDb;
    };
    const Case cases[] = {
        { "+12 dB bell", bell12, 1000, 12.0 },
        { "-12 dB low shelf",
          { { "b3_on", 1 }, { "b3_type", tLowShelf }, { "b3_freq", 2000 }, { "b3_gain", -12 } },
          100,
          -12.0 },
        { "tilt +6 dB", { { "tilt", 6 } }, 20000, 3.0 },
    };
    for (const auto& c : cases)
    {
        auto p = make(c.settings, kRate, 480);
        const auto in = sine(2, 480, c.hz, kRate, 0.25f);
        const auto out = render(*p, in, 480);
        // Past the filter's own start-up (a few periods), within the first 10 ms.
        const int from = std::min(240, (int) (4.0 * kRate / c.hz));
        EXPECT_NEAR(db(rms(out[0], from, 480) / rms(in[0], from, 480)), c.wantDb, 0.6) << c.name;
    }
}

TEST(ClickFree, ANonFiniteSampleAnywhereInABlockNeverReachesTheOutput)
{
    for (int at : { 0, 100, 255, 511 })
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            auto p = make({}, kRate, 512); // nothing filters: the input passes as it is
            auto in = sine(2, 1024, 1000, kRate);
            in[1][(size_t) at] = bad;
            const auto out = render(*p, in, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(out[(size_t) ch][(size_t) i], 0.0f) << "bad sample at " << at << ": the block is silent";
            EXPECT_LT(maxAbsDiff(out[0], in[0], 512), 1e-6) << "and the next block is clean";
        }
}

TEST(ClickFree, AutoGainAndDynamicsDoNotDependOnHostBlockSize)
{
    // Their decisions sit on a fixed grid of samples: the same audio and
    // settings give the same output at every host block size.
    const Settings cases[] = {
        with(bell12, { { "autoGain", 1 } }),
        with(bell12, { { "b17_dynRange", -9 } }),                       // automatic threshold
        with(bell12, { { "b17_dynRange", 6 }, { "b17_dynThr", -30 } }), // fixed threshold, boosting
        with(bell12, { { "b17_dynRange", -9 },
                       { "autoGain", 1 },
                       { "b3_on", 1 },
                       { "b3_type", tLowShelf },
                       { "b3_gain", 4 },
                       { "b3_dynRange", -5 },
                       { "b3_dynThr", -20 } }),
    };
    // Noise that steps up by 12 dB half-way, so the detectors and the gain move.
    auto in = noise(2, 48000, 5, 0.05f);
    for (auto& ch : in)
        for (size_t i = ch.size() / 2; i < ch.size(); ++i)
            ch[i] *= 4.0f;
    for (const auto& settings : cases)
    {
        Signal reference;
        for (int block : { 512, 1, 7, 64 })
        {
            auto p = make(settings, kRate, 512);
            const auto out = render(*p, in, block);
            if (reference.empty())
                reference = out;
            else
                EXPECT_EQ(maxAbsDiff(out, reference), 0.0) << "block " << block;
        }
    }
}

TEST(ClickFree, BypassAndSoloCrossfadesDoNotSwell)
{
    // Dry and equalised are nearly one signal: the crossfade between them
    // stays within their levels (an equal-power law swelled it by 3.5 dB).
    struct Case
    {
        const char* name;
        const char* id;
        float from, to;
        int soloFrom, soloTo;
    };
    const Case cases[] = {
        { "bypass on", "bypass", 0, 1, -1, -1 },
        { "bypass off", "bypass", 1, 0, -1, -1 },
        { "solo on", "bypass", 0, 0, -1, 16 },
        { "solo off", "bypass", 0, 0, 16, -1 },
    };
    for (const auto& c : cases)
    {
        ClickCase cc { c.name, with(bell12, { { "b17_gain", 1 }, { "b17_q", 0.3f } }), { { c.id, c.from, c.to } } };
        cc.soloFrom = c.soloFrom;
        cc.soloTo = c.soloTo;
        const auto out = renderCase(cc, 32);
        const int period = 48, at = (int) (0.3 * kRate);
        auto levelAt = [&](int i) { return db(rms(out[0], i, i + 10 * period)); };
        const double before = levelAt(at - 20 * period), after = levelAt(at + 4800);
        double peak = -200.0;
        for (int i = at - 10 * period; i < at + 3000; i += period)
            peak = std::max(peak, levelAt(i));
        EXPECT_LT(peak, std::max(before, after) + 0.05) << c.name;
    }
}
