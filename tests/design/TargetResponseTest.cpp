// targetResponseAt: band selection, routing, amount and the per-mode band
// factors (digital, analog, Natural Phase correction).

#include "TargetResponseTestSupport.h"

#include "design/AnalogPrototypes.h"
#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"
#include "design/CurveFit.h"
#include "design/Pultec.h"
#include "design/QuirenModels.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dorvieq::test
{
namespace
{
using Complex = std::complex<double>;

// Evaluates the busy curve with and without one added 12 dB bell, and demands identical results
// for all four modes, parts and both channels.
TEST(TargetResponseRouting, LeftAndRightBandsNeverContribute)
{
    for (int mode : kModes)
        for (ChannelMode chan : { LEFT, RIGHT })
        {
            const EqSettings base = busySettings(mode);
            EqSettings with = base;
            // Slot 7 is not set by busySettings, so this bell is the only difference between the
            // two settings.
            with.bands[7] = band(BELL, 1000.0, 12.0, 2.0, DB12, chan);
            for (int part : kParts)
                for (int channel : { 0, 1 })
                    forProbeFrequencies(48000.0, 25,
                                        [&](double f)
                                        {
                                            // Exact equality is intended: a skipped band must
                                            // leave the product untouched, not multiply it by a
                                            // factor close to one.
                                            EXPECT_EQ(targetResponseAt(with, f, part, channel),
                                                      targetResponseAt(base, f, part, channel))
                                                << "mode " << mode << " part " << part << " channel " << channel
                                                << " f " << f;
                                        });
        }
}

// Adds one bell to the busy curve and looks at which channel's response moves; a stereo band has
// to move both.
TEST(TargetResponseRouting, MidBandsShapeChannelZeroAndSideBandsChannelOne)
{
    struct Case
    {
        ChannelMode chan;
        bool mid, side;
    } cases[] = { { MID, true, false }, { SIDE, false, true }, { STEREO, true, true } };
    for (const auto& c : cases)
        for (int mode : kModes)
        {
            const EqSettings base = busySettings(mode);
            EqSettings with = base;
            with.bands[9] = band(BELL, 1000.0, 9.0, 1.0, DB12, c.chan);
            // In Natural Phase, part 3 is the analog response over the digital one, which can stay
            // close to one at 1 kHz. The exact != below still registers a tiny change.
            const int part = mode == NATURAL_PHASE ? 3 : 0;
            // The array index is the channel number: 0 is compared with the mid expectation, 1
            // with the side one.
            const bool changed[2] = {
                targetResponseAt(with, 1000.0, part, 0) != targetResponseAt(base, 1000.0, part, 0),
                targetResponseAt(with, 1000.0, part, 1) != targetResponseAt(base, 1000.0, part, 1)
            };
            EXPECT_EQ(changed[0], c.mid) << "routing " << c.chan << " mode " << mode;
            EXPECT_EQ(changed[1], c.side) << "routing " << c.chan << " mode " << mode;
        }
}

TEST(TargetResponseBands, SwitchedOffBandsAndAnEmptyEqualiserGiveExactlyOne)
{
    for (int mode : kModes)
    {
        EqSettings s = busySettings(mode);
        // The four busy bands stay configured and only lose their on flag, so the flag alone has
        // to remove them from the curve.
        for (auto& b : s.bands)
            b.on = false;
        // With no band left the product has no factors, so the result is exactly 1 + 0i and no
        // tolerance is needed.
        for (int part : kParts)
            EXPECT_EQ(targetResponseAt(s, 777.0, part, 0), Complex(1.0, 0.0));
    }
}

TEST(TargetResponseBands, AmountScalesGainBearingTypesAndLimitsAtThirtyDb)
{
    struct Case
    {
        // Two limits apply. 20 dB at 200 % would be 40 dB and stops at 30; -25 dB at 150 % would
        // be -37.5 and stops at -30. 8 dB at 250 % would be 20 dB, within that limit, yet 16 is
        // expected, so the amount itself stops at 200 %.
        double gainDb, amount, expectedDb;
    } cases[] = { { 20.0, 200.0, 30.0 },   { 10.0, 200.0, 20.0 }, { 12.0, 50.0, 6.0 },
                  { -25.0, 150.0, -30.0 }, { 8.0, 0.0, 0.0 },     { 8.0, 250.0, 16.0 } };
    for (const auto& c : cases)
    {
        EqSettings s = settingsWith(LINEAR_PHASE);
        s.amountPercent = c.amount;
        s.bands[4] = band(BELL, 2000.0, c.gainDb, 1.0);
        // The analog bell reaches its full gain at its centre.
        EXPECT_NEAR(magDb(targetResponseAt(s, 2000.0, 0, 0)), c.expectedDb, 1e-9)
            << c.gainDb << " dB at " << c.amount << " %";
    }
    // Cuts are not scaled.
    EqSettings cut = settingsWith(LINEAR_PHASE);
    // The probe at 100 Hz lies an octave below the corner, where the cut attenuates clearly, so an
    // amount of 0 % that flattened the cut would show.
    cut.bands[0] = band(LOW_CUT, 200.0, 0.0, 0.7, DB24);
    const Complex at100 = targetResponseAt(cut, 100.0, 0, 0);
    cut.amountPercent = 0.0;
    EXPECT_EQ(targetResponseAt(cut, 100.0, 0, 0), at100);
}

TEST(TargetResponseModes, ZeroLatencyUsesTheDigitalDesignOfTypesZeroToFour)
{
    const double fs = 44100.0;
    for (BandType type : { BELL, LOW_SHELF, HIGH_SHELF, LOW_CUT, HIGH_CUT })
        for (int slope : { DB12, DB18, DB48 })
        {
            EqSettings s = settingsWith(ZERO_LATENCY, fs);
            s.bands[3] = band(type, 900.0, -7.0, 1.3, slope);
            Biquad sections[kMaxBandSections];
            // The expected value comes straight from the design function, which gets -7 dB
            // unscaled. The test therefore relies on the default amount leaving gains as they are.
            // Only the first n sections are filled and evaluated.
            const int n = makeBandCoeffs(sections, 900.0, -7.0, 1.3, type, slope, fs);
            forProbeFrequencies(fs, 15,
                                [&](double f)
                                {
                                    // Bitwise equality holds only while the target uses the same
                                    // design and the same cascade evaluation; reordering the
                                    // arithmetic in either place can break it.
                                    EXPECT_EQ(targetResponseAt(s, f, 0, 0), cascadeResponseAt(sections, n, f, fs))
                                        << "type " << type << " slope " << slope << " f " << f;
                                });
        }
}

TEST(TargetResponseModes, LinearPhaseBellIgnoresTheSlope)
{
    EqSettings s12 = settingsWith(LINEAR_PHASE), s48 = settingsWith(LINEAR_PHASE);
    s12.bands[0] = band(BELL, 700.0, 8.0, 2.0, DB12);
    s48.bands[0] = band(BELL, 700.0, 8.0, 2.0, DB48);
    // The second response is read from channel 1. Both bands are stereo, so this also checks that
    // the channels agree.
    forProbeFrequencies(48000.0, 30,
                        [&](double f) { EXPECT_EQ(targetResponseAt(s12, f, 0, 0), targetResponseAt(s48, f, 0, 1)); });
}

TEST(TargetResponseModes, LinearPhaseBellIsTheAnalogBellOfQOverRootTwo)
{
    EqSettings s = settingsWith(LINEAR_PHASE);
    s.bands[0] = band(BELL, 700.0, 8.0, 2.0);
    forProbeFrequencies(48000.0, 30,
                        [&](double f)
                        {
                            // A is the square root of the linear gain. At the centre x = i, so x *
                            // x + 1 vanishes and the ratio is (A / Q) * (A * Q) = A * A =
                            // 10^(8/20), about 2.51 or 8 dB.
                            const double A = std::pow(10.0, 8.0 / 40.0), Q = 2.0 / std::sqrt(2.0);
                            const Complex x(0.0, f / 700.0);
                            const Complex expected = (x * x + x * A / Q + 1.0) / (x * x + x / (A * Q) + 1.0);
                            // The complex difference is tested, so phase has to match as well as
                            // magnitude, with a tolerance relative to the expected value.
                            EXPECT_NEAR(std::abs(targetResponseAt(s, f, 0, 0) - expected), 0.0,
                                        1e-12 * std::abs(expected));
                        });
}

TEST(TargetResponseNatural, CorrectionIsOneWhereDigitalAndAnalogAgree)
{
    // The band-pass prototype is evaluated on the warped axis, so it is the
    // digital band-pass exactly; a switched-on bell of 0 dB is flat both ways.
    for (double fs : { 44100.0, 96000.0, 192000.0 })
        for (const BandSettings& b :
             { band(BAND_PASS, 1500.0, 0.0, 2.0), band(BAND_PASS, 30.0, 0.0, 0.3), band(BELL, 5000.0, 0.0, 1.0) })
        {
            EqSettings s = settingsWith(NATURAL_PHASE, fs);
            s.bands[11] = b;
            // The band-pass falls to zero at DC and at Nyquist, so the plain quotient tends to 0/0
            // there. These end points check that the correction still comes out as one.
            for (double f : { 0.0, 1.0, 100.0, 1500.0, 9000.0, 0.45 * fs, 0.5 * fs })
            {
                const Complex h = targetResponseAt(s, f, 3, 0);
                EXPECT_NEAR(h.real(), 1.0, 1e-9) << "type " << b.type << " fs " << fs << " f " << f;
                EXPECT_NEAR(h.imag(), 0.0, 1e-9) << "type " << b.type << " fs " << fs << " f " << f;
            }
        }
}

// Rebuilds the correction from its two ingredients, the prototype and the digital sections, and
// compares it with part 3 as a complex number.
TEST(TargetResponseNatural, CorrectionIsTheAnalogPrototypeOverTheDigitalResponse)
{
    const double fs = 48000.0;
    struct Case
    {
        BandType type;
        double f, g, q;
        int slope;
    } cases[] = { { BELL, 8000.0, 9.0, 1.0, DB12 },
                  { BELL, 12000.0, -6.0, 3.0, DB12 },
                  { HIGH_SHELF, 10000.0, 6.0, 1.0, DB24 },
                  { HIGH_CUT, 15000.0, 0.0, 0.707, DB12 },
                  { PUNCH_HS, 9000.0, 5.0, 0.8, DB12 } };
    for (const auto& c : cases)
    {
        EqSettings s = settingsWith(NATURAL_PHASE, fs);
        s.bands[0] = band(c.type, c.f, c.g, c.q, c.slope);
        Biquad sections[kMaxBandSections];
        const int n = makeBandCoeffs(sections, c.f, c.g, c.q, c.type, c.slope, fs);
        AnalogPrototype a;
        makeBandPrototype(a, c.type, c.f, c.g, c.q, c.slope, fs);
        // Records whether any probe moved away from one; without it, cases where both responses
        // agree would pass without exercising a real correction.
        bool differs = false;
        forProbeFrequencies(fs, 20,
                            [&](double f)
                            {
                                const Complex expected = a.at(f) / cascadeResponseAt(sections, n, f, fs);
                                const Complex h = targetResponseAt(s, f, 3, 1);
                                EXPECT_NEAR(std::abs(h - expected), 0.0, 1e-12 * std::abs(expected))
                                    << "type " << c.type << " f " << f;
                                // A distance of 1e-3 corresponds to roughly 0.009 dB if it is all
                                // magnitude. The probes reach 0.499 fs, close enough to Nyquist to
                                // find it.
                                differs = differs || std::abs(h - 1.0) > 1e-3;
                            });
        // Near Nyquist the matched designs depart from their prototypes.
        EXPECT_TRUE(differs) << "type " << c.type;
    }
}

TEST(TargetResponseNatural, DcRequestsOfCutsUseTheLowestBinOfTheLargestGrid)
{
    const struct
    {
        // The grid doubles with the rate, so the bin width is the same in all three rows: 48000 /
        // 131072 = 96000 / 262144 = 0.366 Hz.
        double fs, probe;
    } rates[] = { { 48000.0, 48000.0 / 131072.0 }, { 96000.0, 96000.0 / 262144.0 }, { 192000.0, 192000.0 / 524288.0 } };
    for (const auto& r : rates)
        for (BandType type : { LOW_CUT, BRIT_HP, BAND_PASS })
        {
            EqSettings s = settingsWith(NATURAL_PHASE, r.fs);
            s.bands[0] = band(type, 20.0, 0.0, 0.7, DB48);
            // A low cut is zero at DC in both the analog and the digital form, so dividing at 0 Hz
            // itself would give no usable value.
            const Complex h = targetResponseAt(s, 0.0, 3, 0);
            EXPECT_TRUE(std::isfinite(h.real()) && std::isfinite(h.imag())) << type;
            EXPECT_GT(std::abs(h), 0.0) << type;
            // A request for 0 Hz must return exactly what a request for the lowest bin returns,
            // which pins the substituted frequency and not just a plausible result.
            EXPECT_EQ(h, targetResponseAt(s, r.probe, 3, 0)) << type << " at " << r.fs;
        }
    // Other types are evaluated at the 1e-6 Hz floor.
    EqSettings s = settingsWith(NATURAL_PHASE);
    s.bands[0] = band(HIGH_SHELF, 2000.0, 6.0, 1.0);
    // A high shelf does not vanish at low frequencies, so a tiny floor is enough here and no grid
    // bin is involved.
    EXPECT_EQ(targetResponseAt(s, 0.0, 3, 0), targetResponseAt(s, 1e-6, 3, 0));
}

// A user comparing phase modes hears the phase change, not another curve: the
// cut bells of every mode have the Zero Latency design's magnitude (a cut is
// the inverse of the boost with Q x 1.04) below 0.3 fs, where the digital
// design is not bent by Nyquist.
TEST(TargetResponseModes, CutBellsHaveOneMagnitudeInEveryMode)
{
    struct Case
    {
        const char* name;
        std::vector<BandSettings> bands;
    };
    // Bells run from 300 Hz (b = 0) to 3 kHz (b = 23), even ones boosting and odd ones cutting.
    // They overlap heavily, so small width errors per bell can add up.
    std::vector<BandSettings> alternating;
    for (int b = 0; b < 24; ++b)
        alternating.push_back(band(BELL, 300.0 * std::pow(10.0, b / 23.0), b % 2 == 0 ? 6.0 : -6.0, 1.0));
    const Case cases[] = {
        { "-6 dB at 1 kHz", { band(BELL, 1000.0, -6.0, 1.0) } },
        { "-12 dB Q 2 at 300 Hz", { band(BELL, 300.0, -12.0, 2.0) } },
        { "-18 dB Q 4 at 100 Hz", { band(BELL, 100.0, -18.0, 4.0) } },
        { "-3 dB Q 0.7 at 2 kHz", { band(BELL, 2000.0, -3.0, 0.7) } },
        { "24 alternating +-6 dB bells, 300 Hz to 3 kHz", alternating },
    };
    for (const auto& c : cases)
    {
        EqSettings zl = settingsWith(ZERO_LATENCY);
        // Bands fill the slots from 0 upwards; the alternating case needs 24 of them.
        for (size_t b = 0; b < c.bands.size(); ++b)
            zl.bands[b] = c.bands[b];
        for (int mode : { NATURAL_PHASE, LINEAR_PHASE, QUIREN_CUT_BOOST })
        {
            // The copy keeps bands, rate and amount, so the phase mode is the only thing that
            // differs from the reference.
            EqSettings s = zl;
            s.phaseMode = mode;
            double worst = 0.0;
            for (int i = 0; i < 200; ++i)
            {
                // 200 log-spaced points from 20 Hz to exactly 0.3 * 48000 = 14400 Hz, reached at i
                // = 199.
                const double f = 20.0 * std::pow(0.3 * 48000.0 / 20.0, i / 199.0);
                worst = std::max(worst,
                                 std::fabs(magDb(targetResponseAt(s, f, 0, 0)) - magDb(targetResponseAt(zl, f, 0, 0))));
            }
            // The limit applies to the worst point in dB. Only magnitudes are compared, since the
            // phase is meant to differ between modes.
            EXPECT_LT(worst, 0.02) << c.name << ", mode " << mode;
        }
    }
}

} // namespace
} // namespace dorvieq::test
