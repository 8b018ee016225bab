/*
 * Fills a ParamSnapshot from the cached parameter atomics: toggles become bools, choices become
 * enumeration values or clamped indices, and continuous values are copied without a range check.
 * The globals come first, then the equaliser bands, then KASANE, which reuses a global already
 * decided. Each atomic is read on its own, so a host change arriving midway can show in the later
 * fields and not in the earlier ones.
 */
#include "core/ParamRead.h"

namespace dorvieq
{
void readSnapshot(const CachedParams& p, ParamSnapshot& out) noexcept
{
    // Strictly above one half is on; a NaN compares false and so reads as off.
    auto on = [](const std::atomic<float>* a) { return readParam(a) > 0.5f; };
    out.bypass = on(p.bypass);
    out.autoGain = on(p.autoGain);
    out.pultec = on(p.pultec);
    out.pultecUnity = on(p.pultecUnity);
    out.amount = readParam(p.amount);
    out.output = readParam(p.output);
    out.airLevel = readParam(p.airLevel);
    out.airTone = truncClampParam(readParam(p.airTone), 0, 2);
    out.tilt = readParam(p.tilt);
    out.phaseMode = truncClampParam(readParam(p.phaseMode), 0, 3);
    out.satQuality = truncClampParam(readParam(p.satQuality), 0, 2);
    out.plLowBoost = readParam(p.plLowBoost);
    out.plLowAtten = readParam(p.plLowAtten);
    out.plHighBoost = readParam(p.plHighBoost);
    out.plHighQ = readParam(p.plHighQ);
    out.plHighAtten = readParam(p.plHighAtten);
    // The selectors are clamped where they are used (their ranges differ by
    // section); here they are only truncated.
    out.plLowFreq = truncClampParam(readParam(p.plLowFreq), -1000, 1000);
    out.plHighFreq = truncClampParam(readParam(p.plHighFreq), -1000, 1000);
    out.plAttenSel = truncClampParam(readParam(p.plAttenSel), -1000, 1000);

    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& s = p.band[b];
        auto& d = out.band[b];
        d.on = on(s.on);
        // The stored index follows the menu order, not the enumeration: index 2 is Low Cut, while
        // HIGH_SHELF has the value 2.
        d.type = choiceValue(kBandTypeChoices, readParam(s.type));
        d.slope = choiceValue(kSlopeChoices, readParam(s.slope));
        d.chan = choiceValue(kChannelChoices, readParam(s.chan));
        d.freq = readParam(s.freq);
        d.gain = readParam(s.gain);
        d.q = readParam(s.q);
        d.dynOn = on(s.dynOn);
        d.dynThr = readParam(s.dynThr);
        d.dynAtk = readParam(s.dynAtk);
        d.dynRel = readParam(s.dynRel);
        d.dynRange = readParam(s.dynRange);
    }

    auto& k = out.kasane;
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& s = p.kasane[b];
        auto& d = k.band[b];
        d.on = on(s.on);
        d.type = choiceValue(kBandTypeChoices, readParam(s.type));
        d.chan = choiceValue(kChannelChoices, readParam(s.chan));
        d.texture = truncClampParam(readParam(s.color), 0, 5);
        d.freq = readParam(s.freq);
        d.drive = readParam(s.gain);
        d.q = readParam(s.q);
    }
    k.mode = truncClampParam(readParam(p.satMode), 0, 2);
    k.mix = readParam(p.satMix);
    k.deEmph = on(p.deEmph);
    // Taken from the decided value, so satQuality must be filled in before this line runs.
    k.quality = out.satQuality;
}
} // namespace dorvieq
