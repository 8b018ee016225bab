#include "signal/DryDelayLine.h"

#include "base/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dorvieq
{
void DryDelayLine::prepare(const StageSpec& stageSetup)
{
    fs = stageSetup.sampleRate;
    const int maxBlockSize = stageSetup.maxBlockSize;
    size = std::max(stageSetup.maxLatency + 1, 1); // a delay of maxLatency reads the oldest slot
    for (int c = 0; c < 2; ++c)
    {
        ring[c].assign((size_t) size, 0.0f);
        dryBuffers[c].assign((size_t) std::max(maxBlockSize, 1), 0.0f);
        // Taken after assign, which may move the storage; process hands these pointers out through
        // block.dry.
        dryPointers[c] = dryBuffers[c].data();
    }
    restart();
}

void DryDelayLine::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill(ring[c].begin(), ring[c].end(), 0.0f);
        std::fill(dryBuffers[c].begin(), dryBuffers[c].end(), 0.0f);
    }
}

void DryDelayLine::restart() noexcept
{
    writePos = 0;
    // A negative value marks the latency as unset, so the next process call adopts its latency at
    // once, without a crossfade.
    current = -1;
    target = 0;
    xfadeCount = xfadeLength = 0;
}

void DryDelayLine::process(SubBlock& block, const ParamSnapshot&) noexcept
{
    block.dry = dryPointers;
    const float* const* in = block.host;
    const int numChannels = block.numChannels;
    int n = block.numSamples;
    const int L = std::clamp(block.latency, 0, size - 1);
    if (current < 0)
        current = L;
    else if (L != current && xfadeLength == 0)
    {
        target = L;
        xfadeLength = std::max(1, (int) (kCrossfadeSeconds * fs));
        xfadeCount = 0;
    }
    n = std::min(n, (int) dryBuffers[0].size());

    if (current == 0 && xfadeLength == 0)
    {
        // Zero latency: the dry signal is the input; the ring still records
        // it so a later latency change reads real history.
        for (int c = 0; c < numChannels; ++c)
        {
            // The newest size samples of the block, written in at most two runs.
            const int k = std::min(n, size), skip = n - k;
            const int w = (int) (((int64_t) writePos + skip) % size);
            const int head = std::min(k, size - w);
            std::memcpy(ring[c].data() + w, in[c] + skip, sizeof(float) * (size_t) head);
            std::memcpy(ring[c].data(), in[c] + skip + head, sizeof(float) * (size_t) (k - head));
            std::memcpy(dryBuffers[c].data(), in[c], sizeof(float) * (size_t) n);
        }
        writePos = (writePos + n) % size;
        return;
    }

    if (xfadeLength == 0)
    {
        // Steady latency: the ring is read and written in runs of at most the
        // latency, so every read precedes the write that would replace it, as
        // sample by sample.
        for (int c = 0; c < numChannels; ++c)
        {
            float* r = ring[c].data();
            float* d = dryBuffers[c].data();
            int w = writePos;
            for (int done = 0; done < n;)
            {
                const int k = std::min(n - done, current);
                int from = w - current;
                if (from < 0)
                    from += size;
                const int first = std::min(k, size - from);
                std::memcpy(d + done, r + from, sizeof(float) * (size_t) first);
                std::memcpy(d + done + first, r, sizeof(float) * (size_t) (k - first));
                const int head = std::min(k, size - w);
                std::memcpy(r + w, in[c] + done, sizeof(float) * (size_t) head);
                std::memcpy(r, in[c] + done + head, sizeof(float) * (size_t) (k - head));
                w = (w + k) % size;
                done += k;
            }
        }
        writePos = (writePos + n) % size;
        return;
    }

    const int startCount = xfadeCount;
    for (int c = 0; c < numChannels; ++c)
    {
        float* r = ring[c].data();
        float* d = dryBuffers[c].data();
        int w = writePos;
        int count = startCount;
        for (int i = 0; i < n; ++i)
        {
            r[w] = in[c][i];
            const float a = r[(w + size - current) % size];
            if (xfadeLength > 0)
            {
                // Equal power on a smoothstep: the two delays' signals are
                // unrelated for anything but a steady tone, so their powers
                // add; an equal-gain crossfade dipped by 3 dB half-way (and
                // more where they cancel), and its corners splattered.
                ++count;
                const double t = std::min((double) count / (double) xfadeLength, 1.0);
                const double theta = 0.5 * kPi * t * t * (3.0 - 2.0 * t);
                const float b = r[(w + size - target) % size];
                d[i] = (float) (a * std::cos(theta) + b * std::sin(theta));
            }
            else
                d[i] = a;
            if (++w == size)
                w = 0;
        }
        if (c == numChannels - 1)
            xfadeCount = count;
    }
    writePos = (writePos + n) % size;
    if (xfadeLength > 0 && xfadeCount >= xfadeLength)
    {
        current = target;
        xfadeCount = xfadeLength = 0;
    }
}
} // namespace dorvieq
