#include "editor/LevelMeterFeed.h"

#include <algorithm>
#include <cmath>

namespace dorvieq::editor
{
namespace
{
double toDb(double linearAmplitude)
{
    return linearAmplitude > 0.0 ? std::max(LevelMeterFeed::kFloorDb, 20.0 * std::log10(linearAmplitude))
                                 : LevelMeterFeed::kFloorDb;
}
// To 0.01 dB, as the spectra: far finer than a meter shows, a short text.
double rounded(double db) { return std::round(db * 100.0) / 100.0; }
} // namespace

const LevelMeterFeed::Values& LevelMeterFeed::update(const MeterRing& ring) noexcept
{
    const uint64_t end = ring.written();
    // A reader away for longer than the ring holds starts at its oldest record.
    if (end > cursor + (uint64_t) MeterRing::kCapacity)
        cursor = end - (uint64_t) MeterRing::kCapacity;

    float peak[MeterLevels::kChannels] {};
    Tick tick;
    MeterLevels r;
    for (; cursor < end; ++cursor)
    {
        if (!ring.read(cursor, r) || r.numSamples < 1)
            continue;
        ++read;
        for (int c = 0; c < MeterLevels::kChannels; ++c)
        {
            peak[c] = std::max(peak[c], r.peak[c]);
            tick.sumSquares[c] += (double) r.sumSquares[c];
        }
        tick.numSamples += r.numSamples;
    }
    ticks[(size_t) tickPos] = tick;
    tickPos = (tickPos + 1) % kRmsTicks;

    // Ticks without audio (the host stopped) add nothing: once the window
    // holds none, the RMS reads the floor instead of the last level.
    double sum[MeterLevels::kChannels] {};
    int64_t n = 0;
    for (auto& t : ticks)
    {
        for (int c = 0; c < MeterLevels::kChannels; ++c)
            sum[c] += t.sumSquares[c];
        n += t.numSamples;
    }
    for (int side = 0; side < 2; ++side)
        for (int ch = 0; ch < 2; ++ch)
        {
            const int c = 2 * side + ch;
            values[(size_t) (4 * side + ch)] = rounded(toDb(peak[c]));
            values[(size_t) (4 * side + 2 + ch)] = rounded(n > 0 ? toDb(std::sqrt(sum[c] / (double) n)) : kFloorDb);
        }
    values[8] = (peak[0] >= 1.0f || peak[1] >= 1.0f) ? 1.0 : 0.0;
    values[9] = (peak[2] >= 1.0f || peak[3] >= 1.0f) ? 1.0 : 0.0;
    return values;
}

} // namespace dorvieq::editor
