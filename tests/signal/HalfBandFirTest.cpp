// The half-band oversampler against the framework's own: bit-identical
// outputs for the same designs, whatever the block sizes and whatever the
// caller does to the upsampled signal in between.
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include "signal/HalfBandFir.h"

#include <random>

// Feeds identical noise through the framework's oversampler and HalfBandFir2x, comparing exactly
// after the way up and again after the way down. Both objects live through all 200 blocks of a
// design, so filter history carried wrongly from one block to the next shows up in a later one.
// The first mismatch ends the test, because everything after it would differ too.
TEST(HalfBandFir2x, EqualsTheFrameworksEquirippleStageBitForBit)
{
    struct Design
    {
        double twUp, dbUp, twDown, dbDown;
    };
    const Design designs[] = { { 0.05, -90.0, 0.06, -75.0 }, { 0.1, -70.0, 0.12, -60.0 } };
    for (const auto& d : designs)
    {
        juce::dsp::Oversampling<double> reference(2);
        reference.addOversamplingStage(juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple, d.twUp, d.dbUp,
                                       d.twDown, d.dbDown);
        // 4096 is the largest block either side is prepared for, so the lengths drawn below stop
        // there.
        reference.initProcessing(4096);
        dorvieq::HalfBandFir2x fir;
        fir.prepare(2, 4096, d.twUp, d.dbUp, d.twDown, d.dbDown);
        EXPECT_EQ(fir.latencyInSamples(), reference.getLatencyInSamples());

        std::mt19937 rng(5);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::uniform_int_distribution<int> length(1, 4096);
        std::vector<double> a[2], b[2];
        for (int block = 0; block < 200; ++block)
        {
            // The first five lengths are fixed to force the extremes: a single sample, odd counts,
            // and a jump from 3 to the full 4096 and back to 7.
            const int n = block < 5 ? (int[]) { 1, 2, 3, 4096, 7 }[block] : length(rng);
            for (int c = 0; c < 2; ++c)
            {
                a[c].resize((size_t) n);
                for (auto& v : a[c])
                    v = value(rng);
                // Copied before processing, since each way down overwrites its own buffers in
                // place.
                b[c] = a[c];
            }
            double* pa[2] = { a[0].data(), a[1].data() };
            double* pb[2] = { b[0].data(), b[1].data() };
            juce::dsp::AudioBlock<double> view(pa, 2, (size_t) n);
            auto up = reference.processSamplesUp(view);
            fir.up(pb, 2, n);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 2 * n; ++k)
                {
                    ASSERT_EQ(fir.upsampled(c)[k], up.getSample(c, k)) << "block " << block << " up " << k;
                    // What the caller may do in between: a nonlinearity in place.
                    const double x = up.getSample(c, k);
                    // Both sides get the value computed from the same x, so x = 0.5 stores -0.025
                    // in each, and the way down then reads these altered buffers.
                    up.setSample(c, k, x * x * x - 0.3 * x);
                    fir.upsampled(c)[k] = x * x * x - 0.3 * x;
                }
            reference.processSamplesDown(view);
            fir.down(pb, 2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(b[c][(size_t) i], a[c][(size_t) i]) << "block " << block << " down " << i;
        }
        // After 200 blocks of noise the histories are full; residue left in only one side would
        // alter its first output sample.
        reference.reset();
        fir.reset();
        std::vector<double> one { 1.0 }, two { 1.0 };
        double* p1[1] = { one.data() };
        double* p2[1] = { two.data() };
        juce::dsp::AudioBlock<double> view(p1, 1, 1);
        auto up = reference.processSamplesUp(view);
        fir.up(p2, 1, 1);
        EXPECT_EQ(fir.upsampled(0)[0], up.getSample(0, 0)) << "both start from silence after a reset";
    }
}
