// The KASANE lane kernel on every instruction set Highway built it for: the
// same stage render (24 bands of every texture, group and routing, a signal
// that reaches beyond the curve tables) must come out the same on each, to
// the float output's rounding (the lanes are summed in an order that depends
// on the vector width; everything else is the same operations).

#include <gtest/gtest.h>

#include "signal/KasaneKernels.h"
#include "signal/KasaneStage.h"

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace dorvieq;

namespace
{
std::vector<float> render(int quality, int variant)
{
    static const BandType types[] = { BELL, LOW_SHELF, HIGH_SHELF, PUNCH_BELL, BRIT_LS, PUNCH_HS };
    static const ChannelMode chans[] = { STEREO, MID, SIDE, LEFT, RIGHT, STEREO };
    auto os4 = KasaneStage::makeOversampler(2);
    auto os8 = KasaneStage::makeOversampler(3);
    os4->initProcessing(512);
    os8->initProcessing(512);
    KasaneParams p;
    for (int b = 0; b < kNumBands; ++b)
        p.band[b] = { true,
                      types[(b + variant) % 6],
                      chans[(b / 6 + variant) % 6],
                      (b + variant) % 6,
                      80.0f * std::pow(1.28f, (float) b),
                      4.0f + (float) (b % 3) * 4.0f,
                      0.5f + 0.4f * (float) (b % 4) };
    p.mode = variant % 3;
    p.mix = 70.0f;
    p.deEmph = variant % 2 == 0;
    p.quality = quality;
    KasaneStage stage;
    StageSpec setup;
    setup.sampleRate = 48000.0;
    setup.maxBlockSize = 512;
    stage.prepare(setup, os4.get(), os8.get());

    const int n = 12000;
    std::mt19937 rng(11 + (unsigned) variant);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> L((size_t) n), R((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // Quiet, moderate and (in the middle) hot enough for the lookups
        // beyond the tables' range.
        const float amp = i < 4000 ? 0.02f : (i < 8000 ? 0.3f : 1.5f);
        L[(size_t) i] = amp * d(rng);
        R[(size_t) i] = 0.6f * L[(size_t) i] + 0.4f * amp * d(rng);
    }
    const int blocks[] = { 512, 37, 1, 256 };
    for (int done = 0, k = 0; done < n; ++k)
    {
        const int len = std::min(blocks[k % 4], n - done);
        if (done >= 6000)
        {
            p.band[2].texture = (p.band[2].texture + 1) % 6; // a reconfiguration fade in flight
            p.band[7].drive = 0.0f;
        }
        float* ch[2] = { L.data() + done, R.data() + done };
        if (stage.needsRun(p, stage.isActive(p)))
            stage.process(ch, 2, len, p);
        done += len;
    }
    L.insert(L.end(), R.begin(), R.end());
    return L;
}
} // namespace

TEST(KasaneKernels, EveryInstructionSetRendersTheSameToFloatRounding)
{
    const auto targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (int quality : { 0, 1 })
        for (int variant = 0; variant < 3; ++variant)
        {
            std::vector<float> reference;
            for (const int64_t target : targets)
            {
                hwy::SetSupportedTargetsForTest(target);
                SCOPED_TRACE(hwy::TargetName(target));
                EXPECT_STREQ(kasane_lanes::laneTargetName(), hwy::TargetName(target));
                const auto out = render(quality, variant);
                if (reference.empty())
                {
                    reference = out;
                    continue;
                }
                double peak = 0.0, worst = 0.0;
                for (size_t i = 0; i < out.size(); ++i)
                {
                    ASSERT_TRUE(std::isfinite(out[i]));
                    peak = std::max(peak, (double) std::fabs(reference[i]));
                    worst = std::max(worst, (double) std::fabs(out[i] - reference[i]));
                }
                EXPECT_GT(peak, 0.1);
                EXPECT_LE(worst, 1e-6 * peak) << "quality " << quality << " variant " << variant;
            }
        }
    hwy::SetSupportedTargetsForTest(0);
}
