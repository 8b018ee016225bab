// The vector cascade also runs the dynamic bands' correction cascades (after
// the Linear Phase engine, on mid and side) and the solo filter: both give
// the sequential cascade's output to the last bit on every instruction set
// this build carries.
#include "signal/SignalHarness.h"

#include "support/HwyTargets.h"

#include "signal/CascadeKernels.h"

#include <cstring>
#include <functional>
#include <string>

using namespace sigtest;

namespace
{
void forEachTarget(const std::function<void(const char*)>& body)
{
    dorvieq::test::forEachHwyTarget(body, dorvieq::cascadeTargetName);
}

// Two processors driven in lockstep, one with the sequential cascade and one
// with the vector cascade, so that both see the same blocks and the same
// history whenever their engines become ready.
struct Pair
{
    std::unique_ptr<DorviEQAudioProcessor> p[2];
    int channels = 2;

    Pair(const Settings& s, int numChannels) : channels(numChannels)
    {
        for (auto& q : p)
            q = make(s, 48000, 512, numChannels);
    }

    // One block of `in` (channels × n) through both; returns both outputs.
    void run(const Signal& in, int block, int solo, Signal* out)
    {
        for (int k = 0; k < 2; ++k)
        {
            dorvieq::useSequentialCascade(k == 0);
            p[k]->soloBandIndex = solo;
            p[k]->analyzerLastReadMs = juce::Time::getMillisecondCounter();
            out[k] = render(*p[k], in, block);
        }
        dorvieq::useSequentialCascade(false);
    }

    bool ready() const { return p[0]->wasEngineReady() && p[1]->wasEngineReady(); }
};

TEST(SharedCascade, CorrectionCascadesAndSoloMatchTheSequentialCascade)
{
    // Dynamic bands of several types on every routing, with the gain moving
    // (a fixed threshold well under the noise), in Linear Phase: their offsets
    // are applied after the engine by the correction cascades.
    static constexpr int types[] = { tBell, tLowShelf, tHighShelf, tSword, tPunchLs, tBritBell };
    static std::vector<std::string> ids;
    ids.reserve(12 * 9);
    auto id = [](int b, const char* suffix)
    { return ids.emplace_back("b" + std::to_string(b) + "_" + suffix).c_str(); };
    Settings s { { "phaseMode", 2 } };
    for (int b = 1; b <= 12; ++b)
    {
        const int i = b - 1;
        s.push_back({ id(b, "on"), 1 });
        s.push_back({ id(b, "type"), (float) types[(size_t) i % std::size(types)] });
        s.push_back({ id(b, "chan"), (float) (i % 5) });
        s.push_back({ id(b, "freq"), 60.0f * std::pow(1.5f, (float) i) });
        s.push_back({ id(b, "gain"), i % 2 ? 5.0f : -4.0f });
        s.push_back({ id(b, "slope"), (float) (i % 4) });
        s.push_back({ id(b, "dynOn"), 1 });
        s.push_back({ id(b, "dynRange"), i % 2 ? -8.0f : 6.0f });
        s.push_back({ id(b, "dynThr"), -40.0f });
    }
    forEachTarget(
        [&](const char*)
        {
            for (const int channels : { 2, 1 })
            {
                SCOPED_TRACE(std::to_string(channels) + " channels");
                Pair pair(s, channels);
                Signal out[2];
                const int block = 512;
                const auto quiet = silence(channels, block);
                // Silence until both engines play (their states are all zero
                // then, whenever each became ready), then a little more.
                int waited = 0;
                for (int i = 0; i < 4000 && !(pair.ready() && waited > 20); ++i)
                {
                    pair.run(quiet, block, -1, out);
                    waited = pair.ready() ? waited + 1 : 0;
                    if (!pair.ready())
                        juce::Thread::sleep(1);
                }
                ASSERT_TRUE(pair.ready()) << "the Linear Phase engines never became ready";
                const auto in = noise(channels, 48000, 21, 0.3f);
                // Noise through the corrections, then soloed bands (a low,
                // a band-pass and a high group) fading in, held and switched.
                for (int start = 0, k = 0; start < 48000; start += block, ++k)
                {
                    Signal piece((size_t) channels);
                    for (int c = 0; c < channels; ++c)
                        piece[(size_t) c].assign(in[(size_t) c].begin() + start,
                                                 in[(size_t) c].begin() + std::min(start + block, 48000));
                    const int solo = k < 30 ? -1 : k < 50 ? 1 : k < 70 ? 0 : k < 80 ? 2 : -1;
                    pair.run(piece, block, solo, out);
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(0, std::memcmp(out[0][(size_t) c].data(), out[1][(size_t) c].data(),
                                                 sizeof(float) * piece[(size_t) c].size()))
                            << "block " << k << ", channel " << c;
                }
                // The corrections ran: some band carries an offset.
                bool moved = false;
                for (int b = 0; b < 12; ++b)
                    moved = moved || pair.p[1]->bandRuntime(b).numCorrections > 0;
                EXPECT_TRUE(moved);
            }
        });
}
} // namespace
