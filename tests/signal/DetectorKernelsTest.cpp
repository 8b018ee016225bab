// The detectors in lanes against the band-by-band reference, on every
// instruction set this build carries: the kernel alone on every detector
// shape and routing, and the whole processor with dynamic bands of every
// gain-bearing type, routing, mono and stereo, in host blocks from 1 sample.
#include "signal/SignalHarness.h"

#include "support/HwyTargets.h"

#include "design/BiquadDesign.h"
#include "signal/DetectorKernels.h"
#include "signal/Dynamics.h"

#include <cstring>
#include <functional>
#include <string>

using namespace sigtest;

namespace
{
// Runs body once per compiled and supported target, with that target forced.
void forEachTarget(const std::function<void(const char*)>& body)
{
    dorvieq::test::forEachHwyTarget(body, dorvieq::detectorTargetName);
}

// Lanes with real detector designs of every mode, every source, with and
// without the second detector, and states and envelopes already running.
dorvieq::DetectorLanes makeLanes(int count)
{
    // Starting from an all-zero struct means a field the loop below leaves alone has a known value
    // in both copies that are later compared.
    dorvieq::DetectorLanes lanes {};
    lanes.count = count;
    uint32_t seed = 5;
    auto random = [&seed]
    {
        // The unsigned multiplication wraps modulo 2^32, and the top 24 bits become a value from 0
        // up to but not including 1. The seed is fixed, so two calls with the same count return
        // identical lanes; the check at the end of the first test relies on this to get the
        // starting envelopes back.
        seed = seed * 1664525u + 1013904223u;
        return (double) (seed >> 8) / 16777216.0;
    };
    for (int k = 0; k < count; ++k)
    {
        dorvieq::Biquad d;
        const double f = 30.0 * std::pow(1.37, k);
        switch (k % 4)
        {
            // A band pass with unity gain at its centre, all terms divided by 1 + alpha. Q grows
            // with the lane: 0.35 at lane 0, 1.15 at lane 4.
            case 0:
            {
                const double w = 2.0 * dorvieq::kPi * f / 48000.0, alpha = std::sin(w) / (2.0 * (0.35 + k * 0.2));
                const double b0 = alpha / (1.0 + alpha);
                d.setCoefficients(b0, 0.0, -b0, -2.0 * std::cos(w) / (1.0 + alpha), (1.0 - alpha) / (1.0 + alpha));
                break;
            }
            case 1:
                dorvieq::vicanekBiquad(dorvieq::HIGH_CUT, f, 0.0, dorvieq::kButterworthQ, 48000.0, d);
                break;
            case 2:
                dorvieq::vicanekBiquad(dorvieq::LOW_CUT, f, 0.0, dorvieq::kButterworthQ, 48000.0, d);
                break;
            default:
                break; // broadband: the identity
        }
        // Both channels share the design but draw different states, so a kernel that mixed up the
        // two would show.
        for (int ch = 0; ch < 2; ++ch)
        {
            lanes.b0[ch][k] = d.b0;
            lanes.b1[ch][k] = d.b1;
            lanes.b2[ch][k] = d.b2;
            lanes.a1[ch][k] = d.a1;
            lanes.a2[ch][k] = d.a2;
            // The identity has no memory, so its state starts at zero. The other lanes start
            // within 0.005 of zero, as a filter in mid-run would.
            lanes.s1[ch][k] = k % 4 == 3 ? 0.0 : 0.01 * (random() - 0.5);
            lanes.s2[ch][k] = k % 4 == 3 ? 0.0 : 0.01 * (random() - 0.5);
        }
        lanes.env1[k] = 0.2 * random();
        lanes.env2[k] = 0.2 * random();
        // One-pole coefficients from times in milliseconds, at 48 samples each: falls of 5 to 305
        // ms, rises of 0.1 to 100.1 ms. The shortest rise, 4.8 samples, gives 1 - exp(-1/4.8),
        // about 0.19.
        lanes.fall[k] = 1.0 - std::exp(-1.0 / ((5.0 + 300.0 * random()) * 48.0));
        lanes.rise[k] = 1.0 - std::exp(-1.0 / ((0.1 + 100.0 * random()) * 48.0));
        // The source changes every three lanes while the design changes with each one, so the
        // pairings shift: lanes 0 to 2 read source 0, lanes 3 to 5 source 1, and lane 12 is back
        // at 0.
        lanes.source[k] = (double) ((k / 3) % 4);
        lanes.stereo[k] = (k / 2) % 2 == 0 ? 1.0 : 0.0;
    }
    lanes.padTail();
    return lanes;
}

// Two copies of the same lanes run through the same blocks, one per implementation. States and
// envelopes live in the lanes, so they carry over from block to block.
TEST(DetectorKernels, EveryTargetMatchesTheSequentialDetectorsExactly)
{
    // Bursts and silence, so that both envelope stages rise and fall.
    std::vector<double> in[4];
    const int n = 700;
    for (auto& v : in)
        v.assign((size_t) n, 0.0);
    for (int i = 0; i < n; ++i)
    {
        // The level switches every 90 samples, which makes four loud and four quiet stretches in
        // 700 samples, the last one cut to 70.
        const double burst = (i / 90) % 2 == 0 ? 0.5 : 0.01;
        in[0][(size_t) i] = burst * std::sin(0.05 * i) + 0.1 * std::sin(0.9 * i);
        in[1][(size_t) i] = burst * std::sin(0.013 * i + 1.0);
        in[2][(size_t) i] = 0.5 * (in[0][(size_t) i] + in[1][(size_t) i]);
        in[3][(size_t) i] = 0.5 * (in[0][(size_t) i] - in[1][(size_t) i]);
    }
    const dorvieq::DetectorInputs inputs { in[0].data(), in[1].data(), in[2].data(), in[3].data() };
    // The null inputs must not be read, so lanes used with these need source 0 and no second
    // detector.
    const dorvieq::DetectorInputs leftOnly { in[0].data(), nullptr, nullptr, nullptr };
    forEachTarget(
        [&](const char*)
        {
            // Partial vectors, several passes, and the mono case (no second
            // detector, left only).
            for (const int count : { 1, 3, 8, 13, 24, 32 })
                for (const bool mono : { false, true })
                    for (const int block : { 1, 5, 64, 700 })
                    {
                        SCOPED_TRACE(std::to_string(count) + " lanes, block " + std::to_string(block)
                                     + (mono ? ", mono" : ""));
                        auto want = makeLanes(count), got = want;
                        if (mono)
                            for (int k = 0; k < count; ++k)
                                want.source[k] = got.source[k] = 0.0, want.stereo[k] = got.stereo[k] = 0.0;
                        const auto& use = mono ? leftOnly : inputs;
                        for (int start = 0; start < n; start += block)
                        {
                            // The last block may be short: with 64 samples, ten full blocks leave
                            // 60.
                            const int len = std::min(block, n - start);
                            // A null input has to stay null; adding an offset to it would be
                            // undefined.
                            auto at = [&](const double* p) { return p != nullptr ? p + start : nullptr; };
                            const dorvieq::DetectorInputs part { at(use.left), at(use.right), at(use.mid),
                                                                 at(use.side) };
                            dorvieq::runDetectorLanesSequential(want, part, len);
                            dorvieq::runDetectorLanes(got, part, len);
                        }
                        for (int k = 0; k < count; ++k)
                        {
                            // Equality is exact, with no tolerance. The filters and envelopes are
                            // recursive, so a difference in one sample feeds the next, and the end
                            // values stand for the whole run.
                            ASSERT_EQ(got.env1[k], want.env1[k]) << "lane " << k;
                            ASSERT_EQ(got.env2[k], want.env2[k]) << "lane " << k;
                            ASSERT_EQ(got.s1[0][k], want.s1[0][k]) << "lane " << k;
                            ASSERT_EQ(got.s2[0][k], want.s2[0][k]) << "lane " << k;
                            // Without a second detector, whatever is left in the second channel's
                            // state is not required to agree.
                            if (want.stereo[k] != 0.0)
                            {
                                ASSERT_EQ(got.s1[1][k], want.s1[1][k]) << "lane " << k;
                                ASSERT_EQ(got.s2[1][k], want.s2[1][k]) << "lane " << k;
                            }
                        }
                        // The envelopes moved: the comparison is not of untouched values.
                        EXPECT_NE(got.env2[0], makeLanes(count).env2[0]);
                    }
        });
}

// The processor with dynamic bands of every gain-bearing type and routing:
// vector detectors give the reference's output to the last bit.
TEST(DetectorKernels, DynamicBandsRenderAsWithTheSequentialDetectors)
{
    // Fifteen types over 24 bands: bands 16 to 24 take the first nine again.
    static constexpr int gainBearing[] = { tBell,      tLowShelf, tHighShelf, tTilt,           tFlatTilt,
                                           tSword,     tFlatTop,  tPassiveLo, tPassiveHiBoost, tPassiveHiCut,
                                           tPunchBell, tPunchLs,  tPunchHs,   tBritLs,         tBritBell };
    Settings s;
    // The settings hold the parameter IDs by pointer.
    static std::vector<std::string> ids;
    // Room for 24 bands of 11 settings. If the vector grew, its strings would move and the
    // pointers already handed out could dangle, so another setting per band needs a larger number
    // here.
    ids.reserve(24 * 11);
    auto bandId = [](int b, const char* suffix)
    { return ids.emplace_back("b" + std::to_string(b) + "_" + suffix).c_str(); };
    for (int b = 1; b <= 24; ++b)
    {
        const int i = b - 1;
        s.push_back({ bandId(b, "on"), 1 });
        s.push_back({ bandId(b, "type"), (float) gainBearing[(size_t) i % std::size(gainBearing)] });
        s.push_back({ bandId(b, "chan"), (float) (i % 5) });
        // Runs from 40 Hz to about 16.7 kHz at band 24, below half the 48 kHz rate.
        s.push_back({ bandId(b, "freq"), 40.0f * std::pow(1.3f, (float) i) });
        s.push_back({ bandId(b, "gain"), i % 3 == 0 ? 4.0f : -3.0f });
        s.push_back({ bandId(b, "q"), 0.4f + 0.7f * (float) (i % 4) });
        s.push_back({ bandId(b, "dynOn"), 1 });
        s.push_back({ bandId(b, "dynRange"), i % 2 ? -9.0f : 6.0f });
        s.push_back({ bandId(b, "dynThr"), i % 3 == 0 ? 0.6f : -35.0f }); // automatic on every third
        s.push_back({ bandId(b, "dynAtk"), 0.5f + 10.0f * (float) (i % 3) });
        s.push_back({ bandId(b, "dynRel"), 20.0f + 90.0f * (float) (i % 4) });
    }
    forEachTarget(
        [&](const char*)
        {
            for (const int channels : { 2, 1 })
                for (const int block : { 1, 32, 512, 2048 })
                {
                    SCOPED_TRACE(std::to_string(channels) + " channels, block " + std::to_string(block));
                    // Blocks of one sample cost a call per sample, so they render 125 ms instead
                    // of half a second.
                    const int n = block == 1 ? 6000 : 24000;
                    const auto in = noise(channels, n, 11, 0.3f);
                    Signal out[2];
                    for (const bool sequential : { true, false })
                    {
                        // The switch sits outside the processor, so it is set before each fresh
                        // one is made and rendered.
                        dorvieq::useSequentialDetectors(sequential);
                        auto p = make(s, 48000, 2048, channels);
                        out[sequential ? 0 : 1] = render(*p, in, block);
                    }
                    // Leaves the vector detectors on for what follows, whichever order the loop
                    // above takes.
                    dorvieq::useSequentialDetectors(false);
                    // Comparing bytes is stricter than comparing floats: 0.0 against -0.0 fails
                    // here, though == would accept it.
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(0, std::memcmp(out[0][(size_t) c].data(), out[1][(size_t) c].data(),
                                                 sizeof(float) * (size_t) n))
                            << "channel " << c;
                    // The dynamics acted: the output is not the static render's.
                    EXPECT_GT(maxAbsDiff(out[1], render(*make({}, 48000, 2048, channels), in, block)), 1e-3);
                }
        });
}
} // namespace
