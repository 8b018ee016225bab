/*
 * Copies the atomic parameter values into plain fields, so that the stages of a block work from
 * one set of settings even if a parameter moves meanwhile. Switches become bools, choices become
 * integers or table values, and continuous values are taken as they are.
 */
#include "signal/ParamSnapshot.h"

namespace dorvieq
{
void ParamSnapshot::read(const CachedParams& p) noexcept
{
    // Switches are stored as floats; exactly 0.5 still reads as off.
    auto on = [](const std::atomic<float>* a) { return readParam(a) > 0.5f; };
    bypass = on(p.bypass);
    autoGain = on(p.autoGain);
    pultec = on(p.pultec);
    pultecUnity = on(p.pultecUnity);
    amount = readParam(p.amount);
    output = readParam(p.output);
    airLevel = readParam(p.airLevel);
    airTone = truncClampParam(readParam(p.airTone), 0, 2);
    tilt = readParam(p.tilt);
    phaseMode = truncClampParam(readParam(p.phaseMode), 0, 3);
    satQuality = truncClampParam(readParam(p.satQuality), 0, 2);
    plLowBoost = readParam(p.plLowBoost);
    plLowAtten = readParam(p.plLowAtten);
    plHighBoost = readParam(p.plHighBoost);
    plHighQ = readParam(p.plHighQ);
    plHighAtten = readParam(p.plHighAtten);
    // The selectors are clamped where they are used (their ranges differ by
    // section); here they are only truncated.
    plLowFreq = truncClampParam(readParam(p.plLowFreq), -1000, 1000);
    // The wide bounds only keep the integer conversion in range, so the code that uses a selector
    // must still limit it before indexing with it.
    plHighFreq = truncClampParam(readParam(p.plHighFreq), -1000, 1000);
    plAttenSel = truncClampParam(readParam(p.plAttenSel), -1000, 1000);

    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& s = p.band[b];
        // A reference, so the assignments below land in the snapshot itself; source and
        // destination share the index b.
        auto& d = band[b];
        d.on = on(s.on);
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
}
} // namespace dorvieq
