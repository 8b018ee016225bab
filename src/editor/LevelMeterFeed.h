#pragma once
// The editor's side of the level meters: each timer tick reads the sub-block
// records the analyzer tap pushed since the last tick and turns them into the
// page's "meters" event: peak (this tick) and RMS (the last ~300 ms) of the
// input and output, per channel, in dBFS, and whether a channel clipped.

#include "signal/AnalyzerTap.h"

#include <array>
#include <cstdint>

namespace dorvieq::editor
{
class LevelMeterFeed
{
public:
    // inPeakL, inPeakR, inRmsL, inRmsR, outPeakL, outPeakR, outRmsL, outRmsR
    // (dBFS, not below kFloorDb), inClip, outClip (1 when a sample of that side
    // reached full scale this tick, else 0).
    static constexpr int kValues = 10;
    static constexpr double kFloorDb = -120.0;
    // The RMS window in ticks: nine 33 ms ticks, the usual 300 ms of a meter.
    static constexpr int kRmsTicks = 9;
    using Values = std::array<double, kValues>;

    // Reads what the ring holds beyond the last call (at most its capacity;
    // records being overwritten are skipped) and returns this tick's values.
    const Values& update(const MeterRing& ring) noexcept;

    // Records read since construction; dropped ones (overwritten before they
    // were read) are not counted.
    uint64_t recordsRead() const noexcept { return read; }

private:
    struct Tick
    {
        double sumSquares[MeterLevels::kChannels] {};
        int64_t numSamples = 0;
    };
    std::array<Tick, kRmsTicks> ticks {};
    int tickPos = 0;
    uint64_t cursor = 0, read = 0;
    Values values {};
};

} // namespace dorvieq::editor
