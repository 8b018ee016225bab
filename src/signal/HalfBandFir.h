#pragma once
// A 2x oversampler with half-band equiripple FIR filters that computes
// exactly what the framework's juce::dsp::Oversampling computes with one
// filterHalfBandFIREquiripple stage (the same designs, the same products and
// the same order of the sums, so every output is bit-identical), at a
// fraction of its cost: the framework shifts its whole delay line for every
// sample and sums one output at a time, where this keeps the history beside
// the block and runs every tap over the whole block, which the compiler turns
// into vector operations across samples (each output still accumulates its
// taps in the framework's order).
//
//   prepare   the two designs, buffers for blocks of up to maxBlock samples
//   reset     the filters' memories cleared
//   up        n samples per channel in, 2n out (upsampled(c))
//   down      the 2n samples of upsampled(c), as left by up and changed in
//             place by the caller, filtered and decimated to n

#include <cstddef>
#include <vector>

namespace dorvieq
{
class HalfBandFir2x
{
public:
    // Transition widths (normalised to the oversampled rate) and stop-band
    // attenuations as the framework's stage takes them.
    void prepare(int numChannels, int maxBlock, double transitionUp, double stopbandDbUp, double transitionDown,
                 double stopbandDbDown);
    void reset() noexcept;

    void up(const double* const* in, int numChannels, int n) noexcept;
    double* upsampled(int channel) noexcept { return channels[(size_t) channel].upsampled.data(); }
    void down(double* const* out, int numChannels, int n) noexcept;

    // In samples at the base rate, as the framework reports it.
    double latencyInSamples() const noexcept
    {
        return 0.25 * (double) ((int) firUp.size() - 1 + (int) firDown.size() - 1);
    }
    int maxBlock() const noexcept { return blockCapacity; }

private:
    struct Channel
    {
        std::vector<double> upHistory;   // (N-1)/2 past inputs, doubled, then the block's
        std::vector<double> evenHistory; // (N-1)/2 past even upsampled samples, then the block's
        std::vector<double> oddHistory;  // N/4 + 1 past odd upsampled samples, then the block's
        std::vector<double> upsampled;   // 2 x block
    };
    std::vector<double> firUp, firDown;
    std::vector<Channel> channels;
    std::vector<double> acc; // one block of sums
    int blockCapacity = 0;
};
} // namespace dorvieq
