#include "signal/AnalyzerTap.h"

namespace dorvieq
{
void AnalyzerTap::connect(juce::AbstractFifo& f, float* postBuffer, float* preBuffer) noexcept
{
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
    const bool stereo = numChannels >= 2 && out[1] != nullptr && dry[1] != nullptr;

    // prepareToWrite hands out at most the free space minus one slot, split at
    // the end of the buffer; whatever does not fit is dropped (newest audio),
    // and the end index is published only after the samples are in place.
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo->prepareToWrite(numSamples, start1, size1, start2, size2);
    if (size1 + size2 < 1)
        return;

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
    fifo->finishedWrite(size1 + size2);
}

} // namespace dorvieq
