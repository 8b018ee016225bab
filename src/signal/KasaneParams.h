#pragma once
// The KASANE controls of one sub-block as plain values: the 24 saturation
// bands and the four globals. Read once per sub-block; the stage never
// touches the parameter tree.

#include "core/Types.h"

namespace dorvieq
{
struct CachedParams;

struct KasaneBandParams
{
    bool on = false;
    BandType type = BELL;
    ChannelMode chan = STEREO;
    int texture = 0;   // kb_color: 0 Clean ... 5 Edge
    float freq = 1000.0f, drive = 0.0f, q = 1.0f;
};

struct KasaneParams
{
    KasaneBandParams band[kNumBands];
    int mode = 0;        // satMode: 0 Soft, 1 Mid, 2 Deep
    float mix = 0.0f;    // satMix, percent
    bool deEmph = false;
    int quality = 0;     // satQuality: 0 Normal, 1 Good (4x), 2 Best (8x)

    void read(const CachedParams& p) noexcept;
};
} // namespace dorvieq
