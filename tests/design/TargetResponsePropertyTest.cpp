// Properties of targetResponseAt over random settings.

#include "TargetResponseTestSupport.h"

#include "design/QuirenModels.h"

#include <gtest/gtest.h>

#include <random>

namespace dorvieq::test
{
namespace
{
// Both tests draw an index from 0 to 4 into this table, so those bounds must change together with
// its length.
constexpr double kRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

// Each test seeds its own generator with a constant, so the trial number in a failure message
// leads back to the same settings on the same toolchain. The draws form one sequence: adding or
// removing one changes the settings of all later trials.
struct Random
{
    std::mt19937_64 gen;
    explicit Random(uint64_t seed) : gen(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    // Spreads the draws evenly over octaves instead of hertz, so low frequencies and small Q
    // values come up as often as high ones. Both bounds must be positive. With 5 to 40000, a
    // uniform draw of 0.5 gives 5 * sqrt(8000), about 447.
    double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, uniform(0.0, 1.0)); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
};

void randomMasters(Random& r, EqSettings& s)
{
    s.amountPercent = r.uniform(0.0, 200.0);
    s.tiltDb = r.chance(0.5) ? r.uniform(-6.0, 6.0) : 0.0;
    PultecSettings& p = s.pultec;
    p.on = r.chance(0.5);
    p.lowFreq = r.integer(0, 3);
    p.highFreq = r.integer(0, 6);
    p.attenSel = r.integer(0, 2);
    // A continuous draw would practically never hit zero, so three knobs in ten are set to exactly
    // 0. The knobs are drawn even when the stage is off.
    for (double* knob : { &p.lowBoost, &p.lowAtten, &p.highBoost, &p.highQ, &p.highAtten })
        *knob = r.chance(0.3) ? 0.0 : r.uniform(0.0, 10.0);
}

BandSettings randomBand(Random& r, BandType type)
{
    // The frequency may land above Nyquist at the 44100 and 48000 rates, since it runs up to 40000
    // Hz.
    return band(type, r.logUniform(5.0, 40000.0), r.uniform(-30.0, 30.0), r.logUniform(0.02, 45.0),
                r.integer(0, kNumSlopes - 1), ChannelMode(r.integer(0, 4)));
}

TEST(TargetResponseProperty, IsFiniteForRandomSettings)
{
    Random r(20261218);
    for (int trial = 0; trial < 300; ++trial)
    {
        EqSettings s = settingsWith(r.integer(0, 3), kRates[r.integer(0, 4)]);
        randomMasters(r, s);
        for (auto& b : s.bands)
        {
            b = randomBand(r, BandType(r.integer(0, kNumBandTypes - 1)));
            b.on = r.chance(0.7);
        }
        const double nyquist = 0.5 * s.sampleRate;
        for (int i = 0; i < 40; ++i)
        {
            // The first two probes are pinned to DC and exactly Nyquist, the end points that
            // random draws would miss.
            const double f = i == 0 ? 0.0 : (i == 1 ? nyquist : r.uniform(0.0, nyquist));
            // All four parts are asked for in each phase mode, so unusual pairs of mode and part
            // must be finite too.
            for (int part : { 0, 1, 2, 3 })
                for (int channel : { 0, 1 })
                {
                    const auto h = targetResponseAt(s, f, part, channel);
                    ASSERT_TRUE(std::isfinite(h.real()) && std::isfinite(h.imag()))
                        << "trial " << trial << " mode " << s.phaseMode << " part " << part << " f " << f;
                }
        }
    }
}

// In the Quiren mode the cut part times the boost part is the whole curve in
// magnitude, for every band that the boost part does not reshape (the boost
// part narrows the composite gain-bearing boosts) and for the master stages.
TEST(TargetResponseProperty, QuirenPartsMultiplyToTheWholeCurve)
{
    Random r(77);
    const BandType unshared[] = { BELL, LOW_SHELF, HIGH_SHELF, LOW_CUT, HIGH_CUT, NOTCH, BRIT_HP, BAND_PASS, ALLPASS };
    const BandType composites[] = { TILT,       SWORD,    FLAT_TOP, PASSIVE_LO, PASSIVE_HI_BOOST, PASSIVE_HI_CUT,
                                    PUNCH_BELL, PUNCH_LS, PUNCH_HS, BRIT_LS,    BRIT_BELL,        FLAT_TILT };
    for (int trial = 0; trial < 200; ++trial)
    {
        EqSettings s = settingsWith(QUIREN_CUT_BOOST, kRates[r.integer(0, 4)]);
        randomMasters(r, s);
        // Replaces the amount drawn by randomMasters, whose range starts at 0, so that no trial
        // runs close to zero amount.
        s.amountPercent = r.uniform(50.0, 200.0);
        for (auto& b : s.bands)
        {
            const bool composite = r.chance(0.25);
            b = randomBand(r, composite ? composites[r.integer(0, 11)] : unshared[r.integer(0, 8)]);
            // Composite cuts go to the cut part unchanged; keep every gain clear
            // of the +-0.005 dB band that neither part takes.
            const double magnitude = r.uniform(0.5, 15.0);
            // Overwrites the gain from randomBand. Composites come out negative in all trials,
            // because their boosts are the ones the boost part reshapes; the other types get
            // either sign.
            b.gainDb = composite || r.chance(0.5) ? -magnitude : magnitude;
            b.on = r.chance(0.6);
        }
        const double nyquist = 0.5 * s.sampleRate;
        for (int i = 0; i < 40; ++i)
        {
            const double f = r.uniform(0.0, nyquist);
            for (int channel : { 0, 1 })
            {
                const double whole = std::abs(targetResponseAt(s, f, 0, channel));
                const double product =
                    std::abs(targetResponseAt(s, f, 1, channel)) * std::abs(targetResponseAt(s, f, 2, channel));
                // The ratio makes the tolerance relative, so a deep cut is checked as strictly as
                // a boost. Only magnitudes are compared, so the phases of the parts may differ
                // from the whole.
                ASSERT_NEAR(product / whole, 1.0, 1e-9) << "trial " << trial << " f " << f << " channel " << channel;
            }
        }
    }
}
} // namespace
} // namespace dorvieq::test
