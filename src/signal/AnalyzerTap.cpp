/*
 * Turns each processed sub-block into two things for the editor: a meter record in a lock-free
 * ring, and a mono run of samples in a FIFO. Data goes from process to write, which returns early
 * when the reader has gone quiet or a pointer is missing, then has measure push the levels, and
 * only then asks the FIFO for room. A reader on another thread takes the record count and copies
 * records out with read. Until connect has bound the FIFO and both buffers, write stores nothing,
 * meter records included.
 */
#include "signal/AnalyzerTap.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
// Record i lives in slot i % 1024, whose seq is 2i + 1 during the write and 2i + 2 afterwards:
// record 1025 takes slot 1 through 2051 to 2052. An unused slot holds 0, which matches no record.
void MeterRing::push(const MeterLevels& levels) noexcept
{
    const uint64_t i = count.load(std::memory_order_relaxed);
    auto& slot = slots[i % kCapacity];
    slot.seq.store(2 * i + 1, std::memory_order_relaxed);
    // Keeps the odd number ahead of the fields: a reader that picks up a new field value also sees
    // seq changed at its second check.
    std::atomic_thread_fence(std::memory_order_release);
    for (int c = 0; c < MeterLevels::kChannels; ++c)
    {
        slot.peak[c].store(levels.peak[c], std::memory_order_relaxed);
        slot.sumSquares[c].store(levels.sumSquares[c], std::memory_order_relaxed);
    }
    slot.numSamples.store(levels.numSamples, std::memory_order_relaxed);
    slot.seq.store(2 * i + 2, std::memory_order_release);
    count.store(i + 1, std::memory_order_release);
}

bool MeterRing::read(uint64_t i, MeterLevels& out) const noexcept
{
    const auto& slot = slots[i % kCapacity];
    if (slot.seq.load(std::memory_order_acquire) != 2 * i + 2)
        return false;
    for (int c = 0; c < MeterLevels::kChannels; ++c)
    {
        out.peak[c] = slot.peak[c].load(std::memory_order_relaxed);
        out.sumSquares[c] = slot.sumSquares[c].load(std::memory_order_relaxed);
    }
    out.numSamples = slot.numSamples.load(std::memory_order_relaxed);
    // Keeps the field copies ahead of the second seq check. When that check fails, out already
    // holds mixed values and must be discarded.
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.seq.load(std::memory_order_relaxed) == 2 * i + 2;
}

void AnalyzerTap::measure(const float* const* out, const float* const* dry, bool stereo, int numSamples) noexcept
{
    // A mono track shows its one channel on both sides.
    const float* channels[MeterLevels::kChannels] = { dry[0], stereo ? dry[1] : dry[0], out[0],
                                                      stereo ? out[1] : out[0] };
    MeterLevels levels;
    levels.numSamples = numSamples;
    for (int c = 0; c < MeterLevels::kChannels; ++c)
    {
        const float* x = channels[c];
        float peak = 0.0f, sum = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            peak = std::max(peak, std::abs(x[i]));
            sum += x[i] * x[i];
        }
        levels.peak[c] = peak;
        levels.sumSquares[c] = sum;
    }
    meterRing.push(levels);
}

void AnalyzerTap::connect(juce::AbstractFifo& f, float* postBuffer, float* preBuffer) noexcept
{
    // The pointers are borrowed and the FIFO's indices are used on both arrays unchecked, so each
    // must hold the FIFO's full size.
    fifo = &f;
    post = postBuffer;
    pre = preBuffer;
}

void AnalyzerTap::process(SubBlock& block, const ParamSnapshot&) noexcept
{
    write(block.host, block.dry, block.numChannels, block.numSamples, block.nowMs, block.analyzerLastReadMs);
}

void AnalyzerTap::write(const float* const* out, const float* const* dry, int numChannels, int numSamples,
                        uint32_t nowMs, uint32_t lastReadMs) noexcept
{
    // Unsigned difference: correct across the counter's wrap-around.
    if ((uint32_t) (nowMs - lastReadMs) >= kReaderTimeoutMs)
        return;
    if (numSamples < 1 || fifo == nullptr || post == nullptr || pre == nullptr || out == nullptr || dry == nullptr
        || numChannels < 1 || out[0] == nullptr || dry[0] == nullptr)
        return;
    // Both signals need a second channel, otherwise both fall back to their first and stay
    // comparable.
    const bool stereo = numChannels >= 2 && out[1] != nullptr && dry[1] != nullptr;
    measure(out, dry, stereo, numSamples);

    // prepareToWrite hands out at most the free space minus one slot, split at
    // the end of the buffer; whatever does not fit is dropped (newest audio),
    // and the end index is published only after the samples are in place.
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo->prepareToWrite(numSamples, start1, size1, start2, size2);
    if (size1 + size2 < 1)
        return;

    // With 1024 slots, 16 samples starting at 1020 split into 4 there and 12 at index 0, read from
    // sample 4 on.
    auto write = [&](int from, int to, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const int s = from + i;
            if (stereo)
            {
                post[to + i] = (float) (((double) out[0][s] + (double) out[1][s]) / 2.0);
                pre[to + i] = (dry[0][s] + dry[1][s]) * 0.5f;
            }
            else
            {
                post[to + i] = out[0][s];
                pre[to + i] = dry[0][s];
            }
        }
    };
    write(0, start1, size1);
    if (size2 > 0)
        write(size1, start2, size2);
    // Advances by the samples stored, not numSamples, so stale slots are not exposed.
    fifo->finishedWrite(size1 + size2);
}

} // namespace dorvieq
