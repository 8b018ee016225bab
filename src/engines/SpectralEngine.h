#pragma once
// SpectralEngine: Quiren's boost part as real, zero-phase gains per bin, by
// short-time Fourier analysis and weighted overlap-add: frame Ns = 4096·r,
// hop Ns/4, Hann analysis and synthesis windows (their squared overlap sums
// to 3/2, hence the 2/3 in the synthesis). Latency exactly Ns samples.
//
//   setRate   sizes, transform, window, buffers
//   reset     frames and rings cleared; first frame starts with Ns − hop zeros
//   process   audio thread: in place; a null gain table only delays
//
// The gain tables live in two banks (2 channels × up to 8193 floats) with
// their own publish and consumed counters: the rebuild writes the back bank
// and publishes; the dispatch passes the front bank's table and acknowledges.

#include "engines/RealFft.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace dorvieq::engines
{
class SpectralEngine
{
public:
    static constexpr int kChannels = 2;
    static constexpr int kMaxBins = 8193; // r = 4

    SpectralEngine();
    void setRate(int rateFactor);
    void reset() noexcept;
    void process(double* samples, int channel, int numSamples, const float* gains) noexcept;
    // Both channels at once, as two process calls would, with the two frames'
    // transforms paired into one complex transform.
    void processPair(double* mid, double* side, int numSamples, const float* gainsMid, const float* gainsSide) noexcept;

    int frameSize() const noexcept { return Ns; }
    int bins() const noexcept { return Ns / 2 + 1; }

    uint32_t publishCounter() const noexcept { return published.load(std::memory_order_acquire); }
    uint32_t consumedCounter() const noexcept { return consumed.load(std::memory_order_acquire); }
    // Audio thread: the front bank has been taken over.
    void acknowledge(uint32_t counter) noexcept { consumed.store(counter, std::memory_order_release); }
    int frontMode() const noexcept { return bankMode[publishCounter() & 1u]; }
    const float* frontGains(int channel) const noexcept { return gainBanks[publishCounter() & 1u][channel].data(); }
    // A published bank by its publish counter: the dispatch may keep playing
    // the previous one until the new table's time has come.
    const float* gainsOf(uint32_t counter, int channel) const noexcept
    {
        return gainBanks[counter & 1u][channel].data();
    }
    int modeOf(uint32_t counter) const noexcept { return bankMode[counter & 1u]; }
    uint64_t bankHash(uint32_t counter) const noexcept { return bankHashes[counter & 1u]; }

    // Builder side: the back bank's table of one channel (bins() floats).
    bool handOffPending() const noexcept { return publishCounter() != consumedCounter(); }
    float* backGains(int channel) noexcept { return gainBanks[(publishCounter() & 1u) ^ 1u][channel].data(); }
    void publish(int mode, uint64_t hash = 0) noexcept;

private:
    struct Channel
    {
        std::vector<double> frame; // Ns
        std::vector<double> ring;  // 2·Ns
        int fill = 0, read = 0, base = 0;
    };
    void runFrame(Channel& c, const float* gains) noexcept;
    void runFramePair(const float* gainsMid, const float* gainsSide) noexcept;
    void overlapAdd(Channel& c, const float* y) noexcept;

    int r = 1, Ns = 4096, hop = 1024, mask = 8191;
    RealFft fft;
    PairFft pair;
    std::vector<float> window;
    std::vector<float> gainBanks[2][kChannels];
    int bankMode[2] { 0, 0 };
    uint64_t bankHashes[2] { 0, 0 };
    Channel chans[kChannels];
    AlignedFloats time, time2, spectrum;
    std::atomic<uint32_t> published { 0 }, consumed { 0 };
};
} // namespace dorvieq::engines
