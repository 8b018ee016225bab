#pragma once
// The KASANE controls of one sub-block as plain values: the 24 saturation
// bands and the four globals (part of ParamSnapshot, filled by core).
// kb_color is the texture; kb_slope is not used by the stage.

#include "base/Types.h"

namespace dorvieq
{
struct KasaneBandParams
{
    bool on = false;
    BandType type = BELL;
    ChannelMode chan = STEREO;
    int texture = 0; // kb_color: 0 Clean ... 5 Edge
    float freq = 1000.0f, drive = 0.0f, q = 1.0f;
};

struct KasaneParams
{
    KasaneBandParams band[kNumBands];
    int mode = 0;     // satMode: 0 Soft, 1 Mid, 2 Deep
    float mix = 0.0f; // satMix, percent
    bool deEmph = false;
    int quality = 0; // satQuality: 0 Normal, 1 Good (4x), 2 Best (8x)
};

inline bool operator==(const KasaneBandParams& a, const KasaneBandParams& b) noexcept
{
    return a.on == b.on && a.type == b.type && a.chan == b.chan && a.texture == b.texture && a.freq == b.freq
           && a.drive == b.drive && a.q == b.q;
}

inline bool operator==(const KasaneParams& a, const KasaneParams& b) noexcept
{
    if (!(a.mode == b.mode && a.mix == b.mix && a.deEmph == b.deEmph && a.quality == b.quality))
        return false;
    for (int i = 0; i < kNumBands; ++i)
        if (!(a.band[i] == b.band[i]))
            return false;
    return true;
}
} // namespace dorvieq
