/*
 * Copies the cached parameter values into plain fields, reading switches as on above 0.5 and
 * limiting the integer choices to their ranges.
 */
#include "signal/KasaneParams.h"

#include "core/Parameters.h"

namespace dorvieq
{
void KasaneParams::read(const CachedParams& p) noexcept
{
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& s = p.kasane[b];
        auto& d = band[b];
        d.on = readParam(s.on) > 0.5f;
        d.type = choiceValue(kBandTypeChoices, readParam(s.type));
        d.chan = choiceValue(kChannelChoices, readParam(s.chan));
        d.texture = truncClampParam(readParam(s.color), 0, 5);
        // Frequency, drive and Q are copied without limits here; the stage applies its own floors
        // to frequency and Q.
        d.freq = readParam(s.freq);
        d.drive = readParam(s.gain);
        d.q = readParam(s.q);
    }
    mode = truncClampParam(readParam(p.satMode), 0, 2);
    mix = readParam(p.satMix);
    deEmph = readParam(p.deEmph) > 0.5f;
    quality = truncClampParam(readParam(p.satQuality), 0, 2);
}
} // namespace dorvieq
