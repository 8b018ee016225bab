// Single-section designs, the band-type dispatch, cascade evaluation and the
// per-band installer, checked against analog prototypes and exact points.

#include "DesignTestSupport.h"

#include "design/BandCoeffs.h"
#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <random>

namespace dorvieq::test
{
namespace
{
// Calls the single-section design directly, so Q reaches it as given. The band designs scale Q
// first, and tests that compare the two have to apply that factor themselves.
Biquad design1(BandType t, double f, double g, double q, double fs)
{
    Biquad b;
    vicanekBiquad(t, f, g, q, fs, b);
    return b;
}

// Runs the full band dispatch and returns its section count. The first kMaxBandSections entries
// are reset beforehand, so out must have room for that many even when the type needs one section,
// and nothing from an earlier design can leak into a comparison.
int design(Biquad* out, BandType t, double f, double g, double q, int slope, double fs)
{
    for (int i = 0; i < kMaxBandSections; ++i)
        out[i] = Biquad {};
    return makeBandCoeffs(out, f, g, q, t, slope, fs);
}
} // namespace

// Round trip: build a polynomial with known roots, turn it into its squared-magnitude form, then
// check that factor recovers the same three coefficients. The squared form loses the phase, so
// this works only for inputs that already are the factor's choice of root.
TEST(DesignHelpers, FactorInvertsPhiCoefficientsOfMinimumPhasePolynomials)
{
    // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> r(0.05, 0.95), a(-kPi, kPi);
    for (int i = 0; i < 200; ++i)
    {
        // Roots inside the unit circle, so the factored (minimum-phase) form is unique.
        const Complex z = std::polar(r(rng), a(rng));
        // The roots are z and its conjugate, giving c0 * (1 - 2 Re(z) x + |z|^2 x^2). With z = 0.5
        // and c0 = 1 that is 1, -1, 0.25. c0 lies between 0.55 and 1.45: the squared form cannot
        // tell a polynomial from its negative, so the sign has to be positive for the comparison
        // to hold.
        const double c0 = 0.5 + r(rng), c1 = -2.0 * z.real() * c0, c2 = std::norm(z) * c0;
        const PhiCoeffs C = phiCoeffs(c0, c1, c2);
        const QuadCoeffs back = factor(C.C0, C.C1, C.C2);
        EXPECT_NEAR(back.c0, c0, 1e-9);
        EXPECT_NEAR(back.c1, c1, 1e-9);
        EXPECT_NEAR(back.c2, c2, 1e-9);
    }
    const QuadCoeffs zero = factor(0.0, 0.0, -5.0); // c0 = 0 must not divide
    EXPECT_EQ(zero.c0, 0.0);
    EXPECT_EQ(zero.c2, 0.0);
    // The first two arguments are the squared values at DC and at Nyquist. -1 is read as 0 and 4
    // has root 2, so c0 + c1 + c2 = 0 and c0 - c1 + c2 = 2. That gives c1 = -1, and with c2 = 0 it
    // leaves c0 = 1.
    const QuadCoeffs negative = factor(-1.0, 4.0, 0.0); // negative radicand read as 0
    EXPECT_DOUBLE_EQ(negative.c0, 1.0);
    EXPECT_DOUBLE_EQ(negative.c1, -1.0);
}

TEST(DesignHelpers, PhiFormGivesSquaredMagnitude)
{
    const double c0 = 0.7, c1 = -0.3, c2 = 0.2;
    for (double f : { 0.0, 1000.0, 7000.0, 24000.0 })
    {
        const double w = 2.0 * kPi * f / 48000.0;
        // The reference is the polynomial evaluated directly on the unit circle. At 0 Hz it is 0.7
        // - 0.3 + 0.2 = 0.6, squared 0.36; at 24000 Hz the middle term changes sign, giving 1.2,
        // squared 1.44. The phi form has to reach the same values without complex arithmetic.
        const Complex v = c0 + c1 * std::polar(1.0, -w) + c2 * std::polar(1.0, -2.0 * w);
        EXPECT_NEAR(phiCoeffs(c0, c1, c2).at(phiAt(f, 48000.0)), std::norm(v), 1e-12);
    }
}

TEST(DesignHelpers, ClampsAndOrderTables)
{
    // Frequencies are held between 10 Hz and 0.49 of the sample rate, which is 23520 Hz at 48 kHz,
    // and Q between 0.025 and 40. Values inside the range must come back unchanged, hence the
    // exact comparisons.
    EXPECT_EQ(fclamp(5.0, 48000.0), 10.0);
    EXPECT_EQ(fclamp(30000.0, 48000.0), 0.49 * 48000.0);
    EXPECT_EQ(fclamp(1234.0, 48000.0), 1234.0);
    EXPECT_EQ(qclamp(0.001), 0.025);
    EXPECT_EQ(qclamp(100.0), 40.0);
    // Slope indices do not run in order of steepness: index 3 is the first-order cut and sits
    // after order 8. The two tables differ only there, where the bell uses 2 instead of 1, so code
    // must look the order up and not compute it from the index.
    const int orders[10] = { 2, 4, 8, 1, 3, 5, 6, 12, 16, 16 };
    const int twiceL[10] = { 2, 4, 8, 2, 3, 5, 6, 12, 16, 16 };
    for (int s = 0; s < 10; ++s)
    {
        EXPECT_EQ(cutSlopeOrder(s), orders[s]);
        EXPECT_EQ(bellSlopeOrderTwice(s), twiceL[s]);
    }
    // Indices outside the table take the nearest end: -3 reads as index 0 and 12 as index 9.
    EXPECT_EQ(cutSlopeOrder(-3), 2);
    EXPECT_EQ(cutSlopeOrder(12), 16);
}

TEST(VicanekBiquad, BellIsExactAtDcAndCentre)
{
    struct Case
    {
        double f, g, q, fs;
    };
    // The set mixes boosts and cuts, narrow and wide Q, and centres close to Nyquist such as 20000
    // Hz at 44.1 kHz, where a design that only approximates the analog curve would miss the centre
    // gain.
    for (const Case c : { Case { 1000, 12, 1, 48000 }, Case { 18000, 9, 0.7, 48000 }, Case { 18000, -15, 3, 48000 },
                          Case { 40, 24, 10, 44100 }, Case { 20000, 6, 0.3, 44100 }, Case { 60000, -20, 2, 192000 } })
    {
        const Biquad b = design1(BELL, c.f, c.g, c.q, c.fs);
        EXPECT_NEAR(digitalDb(&b, 1, 0.0, c.fs), 0.0, 1e-9) << c.f;
        EXPECT_NEAR(digitalDb(&b, 1, c.f, c.fs), c.g, 1e-6) << c.f;
    }
}

TEST(VicanekBiquad, ShelfMatchesButterworthAtItsFourPoints)
{
    for (const bool high : { false, true })
        for (const double f : { 100.0, 2000.0, 15000.0 })
            for (const double g : { -18.0, 6.0, 24.0 })
            {
                const double fs = 48000.0;
                // The prototype takes no Q, so agreement at this tolerance also requires that the
                // 0.7 passed here does not shape the shelf.
                const Biquad b = design1(high ? HIGH_SHELF : LOW_SHELF, f, g, 0.7, fs);
                const double x = 2.0 * f / fs;
                // Matching frequencies as fractions of Nyquist, which must stay in step with those
                // the design uses. For f = 2000, x is 0.0833, t1 about 0.202 (4840 Hz) and t2
                // about 0.084 (2030 Hz). As x grows they approach 0.805 and 0.513, so both points
                // stay below Nyquist.
                const double t1 = x / std::sqrt(1.543 * x * x + 0.16), t2 = x / std::sqrt(3.806 * x * x + 0.947);
                for (double fm : { 0.0, t1 * fs / 2.0, t2 * fs / 2.0 })
                    EXPECT_NEAR(digitalDb(&b, 1, fm, fs), toDb(butterShelf2Proto(fm, f, g, high)), 1e-7)
                        << high << " " << f << " " << g << " " << fm;
                // Nyquist: the prototype evaluated at fs/2.
                EXPECT_NEAR(digitalDb(&b, 1, fs / 2.0, fs), toDb(butterShelf2Proto(fs / 2.0, f, g, high)), 1e-6);
            }
    // Unity gain would make the matching equations singular: it is designed at 1.00001.
    const Biquad flat = design1(HIGH_SHELF, 1000.0, 0.0, 1.0, 48000.0);
    // At Nyquist a high shelf has reached its plateau, so the substituted gain shows there. The
    // tolerance is ten times smaller than the offset from 1, so a design at exactly unity gain
    // would not pass.
    EXPECT_NEAR(digitalMag(&flat, 1, 24000.0, 48000.0), 1.00001, 1e-6);
    EXPECT_TRUE(sectionFinite(flat));
}

// A second-order cut has magnitude Q at its corner: 0.7071 is the usual -3 dB point, 0.5 is -6 dB
// and 2.0 a 6 dB peak. The tolerance scales with q to stay relative.
TEST(VicanekBiquad, CutPairsHaveGainQAtTheirCorner)
{
    for (const double f : { 50.0, 1000.0, 12000.0 })
        for (const double q : { 0.5, 0.7071, 2.0 })
        {
            const Biquad hp = design1(LOW_CUT, f, 0.0, q, 48000.0);
            const Biquad lp = design1(HIGH_CUT, f, 0.0, q, 48000.0);
            EXPECT_NEAR(digitalMag(&hp, 1, f, 48000.0), q, 1e-9 * q);
            EXPECT_NEAR(digitalMag(&lp, 1, f, 48000.0), q, 1e-9 * q);
            EXPECT_NEAR(digitalMag(&lp, 1, 0.0, 48000.0), 1.0, 1e-12);
            // The numerator at DC is the plain sum of its coefficients, so a zero sum means the
            // low cut blocks DC completely.
            EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0, 1e-15);
        }
}

// Cuts are not designed from a negative gain on their own terms: the response must be one over
// that of a boost of the same size. The product of the two is therefore 1 at every swept
// frequency, for both single-section slopes.
TEST(MakeBandCoeffs, BellCutIsReciprocalOfFourPercentNarrowerBoost)
{
    for (const double f : { 60.0, 1000.0, 15000.0 })
        for (const double q : { 0.3, 1.0, 6.0 })
            for (const int slope : { (int) DB12, (int) DB6 })
            {
                Biquad cut[16];
                ASSERT_EQ(design(cut, BELL, f, -9.0, q, slope, 48000.0), 1);
                // 0.7071 is the band layer's scaling of Q and 1.04 the extra narrowing for cuts. A
                // band Q of 1 thus compares with a raw boost Q of about 0.735.
                const Biquad boost = design1(BELL, f, 9.0, 1.04 * 0.7071067811865476 * q, 48000.0);
                for (const double fm : logSweep(10.0, 23900.0, 50))
                    EXPECT_NEAR(digitalMag(cut, 1, fm, 48000.0) * digitalMag(&boost, 1, fm, 48000.0), 1.0, 1e-9);
            }
}

// The bank designs all its plain bells in one call: each must be the
// single-band design to the last bit, boosts, cuts, flat, at every corner of
// the ranges and at more bells than one pass takes.
TEST(MakeBandCoeffs, PlainBellsAtOnceAreTheBandDesigns)
{
    // Two rates, five frequencies, nine gains and four Qs make 360 bells. The gains of plus and
    // minus 1e-9 sit on either side of zero, where the choice between boost and cut flips. The
    // frequencies include both clamp limits but stay within them, so phi taken from the raw
    // frequency equals phi of the clamped one.
    std::vector<PlainBell> bells;
    for (const double fs : { 44100.0, 96000.0 })
        for (const double f : { 10.0, 31.0, 1000.0, 15000.0, 0.49 * fs })
            for (const double g : { -42.0, -30.0, -3.0, -1e-9, 0.0, 1e-9, 2.5, 30.0, 42.0 })
                for (const double q : { 0.025, 0.3, 1.2, 40.0 })
                    bells.push_back({ f, g, q, fs, phiAt(f, fs) });
    std::vector<Biquad> got(bells.size());
    makePlainBellCoeffs(bells.data(), (int) bells.size(), got.data());
    // A plain bell carries no slope, so one batch result has to match the band design for both
    // slopes.
    for (const int slope : { (int) DB12, (int) DB6 })
        for (size_t k = 0; k < bells.size(); ++k)
        {
            ASSERT_TRUE(isPlainBell(BELL, slope));
            Biquad want[kMaxBandSections];
            const auto& b = bells[k];
            ASSERT_EQ(design(want, BELL, b.freqHz, b.gainDb, b.q, slope, b.sampleRate), 1);
            // Only the five coefficients are copied out, leaving the delay state out of the
            // comparison. Comparing bytes is stricter than ==, since it also tells -0.0 from 0.0;
            // a change that merely reorders the arithmetic in one of the two paths can fail here.
            const double g[5] = { got[k].b0, got[k].b1, got[k].b2, got[k].a1, got[k].a2 };
            const double w[5] = { want[0].b0, want[0].b1, want[0].b2, want[0].a1, want[0].a2 };
            for (int i = 0; i < 5; ++i)
                ASSERT_EQ(std::memcmp(&g[i], &w[i], sizeof(double)), 0)
                    << "bell " << k << " (" << b.freqHz << " Hz, " << b.gainDb << " dB, Q " << b.q << "), coefficient " << i;
        }
    EXPECT_FALSE(isPlainBell(BELL, DB24));
    EXPECT_FALSE(isPlainBell(LOW_SHELF, DB12));
}

// Callers size and run the cascade from the returned count. Cuts need half their order rounded up:
// DB18 is order 3, one second-order and one first-order section, so 2. The bell at DB18 is the odd
// one out with 3.
TEST(MakeBandCoeffs, SectionCountsByTypeAndSlope)
{
    struct Case
    {
        BandType type;
        int slope;
        double gain;
        int count;
    };
    // The gain column matters too. FLAT_TILT drops from four sections to one at zero gain, and a
    // steep shelf at 1e-13 dB also collapses to one, while a steep bell at 1e-11 dB keeps all
    // four. NOTCH ignores the slope, and type values outside the known range yield no sections.
    const Case cases[] = {
        { BELL, DB12, 6, 1 },
        { BELL, DB6, 6, 1 },
        { BELL, DB24, 6, 2 },
        { BELL, DB18, 6, 3 },
        { BELL, DB30, 6, 3 },
        { BELL, DB36, 6, 3 },
        { BELL, DB48, 6, 4 },
        { BELL, DB72, 6, 6 },
        { BELL, DB96, 6, 8 },
        { BELL, BRICKWALL, 6, 8 },
        { LOW_SHELF, DB12, 6, 1 },
        { LOW_SHELF, DB6, 6, 1 },
        { LOW_SHELF, DB18, 6, 2 },
        { HIGH_SHELF, DB30, 6, 3 },
        { HIGH_SHELF, DB72, 6, 6 },
        { HIGH_SHELF, DB96, 6, 8 },
        { LOW_CUT, DB6, 0, 1 },
        { LOW_CUT, DB12, 0, 1 },
        { LOW_CUT, DB18, 0, 2 },
        { HIGH_CUT, DB30, 0, 3 },
        { HIGH_CUT, DB36, 0, 3 },
        { HIGH_CUT, DB72, 0, 6 },
        { LOW_CUT, BRICKWALL, 0, 8 },
        { NOTCH, DB96, 0, 1 },
        { TILT, DB12, 6, 2 },
        { SWORD, DB12, 6, 2 },
        { FLAT_TOP, DB12, 6, 2 },
        { ALLPASS, DB12, 0, 1 },
        { PASSIVE_LO, DB12, 6, 2 },
        { PASSIVE_HI_BOOST, DB12, 6, 1 },
        { PASSIVE_HI_CUT, DB12, -6, 1 },
        { PUNCH_BELL, DB12, 6, 1 },
        { PUNCH_LS, DB12, 6, 2 },
        { PUNCH_HS, DB12, 6, 2 },
        { BRIT_HP, DB12, 0, 2 },
        { BRIT_LS, DB12, 6, 2 },
        { BRIT_BELL, DB12, 6, 1 },
        { FLAT_TILT, DB12, 6, 4 },
        { FLAT_TILT, DB12, 0, 1 },
        { BAND_PASS, DB12, 0, 1 },
        { LOW_SHELF, DB48, 1e-13, 1 },
        { BELL, DB48, 1e-11, 4 },
        { (BandType) 21, DB12, 6, 0 },
        { (BandType) -1, DB12, 6, 0 },
    };
    for (const Case& c : cases)
    {
        Biquad out[16];
        EXPECT_EQ(design(out, c.type, 1000.0, c.gain, 1.0, c.slope, 48000.0), c.count)
            << "type " << c.type << " slope " << c.slope;
    }
}

TEST(MakeBandCoeffs, ZeroGainIdentitiesAndUntouchedTail)
{
    Biquad out[16];
    ASSERT_EQ(design(out, FLAT_TILT, 1000.0, 0.0, 1.0, DB12, 48000.0), 1);
    EXPECT_TRUE(sameCoefficients(out[0], Biquad {}));
    // Sections past the returned count stay exactly as the caller passed them.
    for (auto& s : out)
        s.setCoefficients(9, 9, 9, 0.1, 0.1);
    // Called directly because the design helper would reset the array and wipe the marker values.
    ASSERT_EQ(makeBandCoeffs(out, 1000.0, 6.0, 1.0, SWORD, DB12, 48000.0), 2);
    for (int i = 2; i < 16; ++i)
        EXPECT_EQ(out[i].b0, 9.0);
}

TEST(MakeBandCoeffs, NotchUsesItsFrequencyUnclamped)
{
    const double fs = 48000.0;
    // All three lie outside the 10 to 23520 Hz clamp range. If the notch were clamped, its null
    // would move to the limit and the response at f would be far above the bound.
    for (const double f : { 23700.0, 23900.0, 5.0 })
    {
        Biquad out[16];
        ASSERT_EQ(design(out, NOTCH, f, 0.0, 2.0, DB12, fs), 1);
        EXPECT_LT(digitalMag(out, 1, f, fs), 1e-9) << f;
    }
}

TEST(MakeBandCoeffs, BandPassAndAllpassExactPoints)
{
    for (const double fs : { 44100.0, 96000.0 })
        for (const double f : { 5.0, 100.0, 3000.0, 0.6 * fs })
            for (const double q : { 0.025, 1.0, 40.0 })
            {
                // The grid includes 5 Hz and 0.6 of the sample rate, which are designed at 10 Hz
                // and 0.49 of the rate, so the unity-gain and phase checks are made at the clamped
                // centre.
                Biquad bp[16], ap[16];
                ASSERT_EQ(design(bp, BAND_PASS, f, 0.0, q, DB12, fs), 1);
                ASSERT_EQ(design(ap, ALLPASS, f, 0.0, q, DB12, fs), 1);
                const double fd = fclamp(f, fs); // designed at the clamped frequency
                EXPECT_NEAR(digitalMag(bp, 1, fd, fs), 1.0, 1e-9);
                EXPECT_NEAR(digitalMag(bp, 1, 0.0, fs), 0.0, 1e-12);
                EXPECT_NEAR(digitalMag(bp, 1, fs / 2, fs), 0.0, 1e-9);
                for (const double fm : { 0.0, 0.5 * fd, fd, 0.45 * fs })
                    EXPECT_NEAR(digitalMag(ap, 1, fm, fs), 1.0, 1e-9);
                // The all-pass turns by exactly -pi at its centre.
                const double w = 2 * kPi * fd / fs;
                const Complex z1 = std::polar(1.0, -w), z2 = z1 * z1;
                // The transfer function is written out because digitalMag discards the phase. The
                // leading denominator coefficient is normalised to 1 and not stored.
                const Complex h = (ap[0].b0 + ap[0].b1 * z1 + ap[0].b2 * z2) / (1.0 + ap[0].a1 * z1 + ap[0].a2 * z2);
                // A phase of -pi and one of +pi are the same point, and rounding decides which one
                // arg returns, so the absolute value is compared.
                EXPECT_NEAR(std::abs(std::arg(h)), kPi, 1e-6);
            }
}

// Every type against its analog prototype at 48 kHz below 0.45 fs, over a grid
// of settings. Tolerances: the matched designs follow the prototype within a
// few tenths of a dB except in the top octave, where the shelves and bells
// built from the two-point shelf lose up to a few dB; the cookbook designs
// (band-pass, notch) are bilinear with a prewarped centre and compress their
// skirts towards Nyquist. Deviation is only counted where the prototype is
// above -40 dB.
TEST(MakeBandCoeffs, EveryTypeFollowsItsAnalogPrototype)
{
    const double fs = 48000.0;
    // Composite types clamp each part after scaling its frequency, and the prototypes must do the
    // same. With f0 = 10000 the PASSIVE_LO dip would sit at 28000 Hz and is held at 23520.
    const auto fc = [fs](double f) { return std::min(std::max(f, 10.0), 0.49 * fs); };
    const auto bell = [](double f, double f0, double g, double q)
    { return bellProto(f, f0, g, std::min(std::max(q, 0.025), 40.0)); };
    const auto ls = [](double f, double f0, double g) { return butterShelf2Proto(f, f0, g, false); };
    const auto hs = [](double f, double f0, double g) { return butterShelf2Proto(f, f0, g, true); };
    using Proto = std::function<double(double, double, double, double)>; // (f, f0, g, q)
    struct Case
    {
        BandType type;
        int slope;
        double tolDb;
        Proto proto;
    };
    // Below fs/8, for centres up to 1 kHz, the matched designs are within 0.1 dB
    // of their prototypes; the cookbook band-pass already compresses there.
    const auto tolLow = [](BandType t) { return t == BAND_PASS ? 0.6 : 0.1; };
    const Case cases[] = {
        { BELL, DB12, 2.5,
          [](double f, double f0, double g, double q)
          {
              return g >= 0 ? bellProto(f, f0, g, 0.7071067811865476 * q)
                            : 1.0 / bellProto(f, f0, -g, 1.04 * 0.7071067811865476 * q);
          } },
        { LOW_SHELF, DB12, 2.5,
          [](double f, double f0, double g, double q) { return shelf2QProto(f, f0, g, q, false); } },
        { HIGH_SHELF, DB12, 2.5,
          [](double f, double f0, double g, double q) { return shelf2QProto(f, f0, g, q, true); } },
        { LOW_CUT, DB12, 2.5, [](double f, double f0, double, double q) { return butterCutProto(f, f0, true, 2, q); } },
        { HIGH_CUT, DB12, 2.5,
          [](double f, double f0, double, double q) { return butterCutProto(f, f0, false, 2, q); } },
        { NOTCH, DB12, 4.0,
          [](double f, double f0, double, double q)
          {
              const Complex s(0, f / f0);
              return std::abs((s * s + 1.0) / (s * s + s / q + 1.0));
          } },
        { TILT, DB12, 2.5,
          [=](double f, double f0, double g, double) { return ls(f, f0, -g / 2) * hs(f, f0, g / 2); } },
        { SWORD, DB12, 2.5,
          [=](double f, double f0, double g, double q)
          { return bell(f, fc(f0), g, 4 * q) * bell(f, fc(f0), 0.35 * g, 0.5 * q); } },
        { FLAT_TOP, DB12, 2.5,
          [=](double f, double f0, double g, double q)
          {
              // r is the width of the top in octaves, and the two shelves sit half of it below and
              // above f0. For q = 0.7, r is about 2.02 and s about 2.01. The fixed value for small
              // r equals 2^0.25, so s has no jump at r = 0.5; the cap at 6 limits s to 8.
              const double r = 1.41421356 / q;
              const double s = r < 0.5 ? 1.189207115002721 : std::pow(2.0, std::min(r, 6.0) / 2);
              return hs(f, fc(f0 / s), g) * hs(f, fc(f0 * s), -g);
          } },
        { ALLPASS, DB12, 1e-9, [](double, double, double, double) { return 1.0; } },
        { PASSIVE_LO, DB12, 2.5,
          [=](double f, double f0, double g, double)
          {
              // Negative gain counts as zero here, so -12 dB expects a flat response. The dip
              // above the shelf follows the boost but stops at 10 dB: g = 12 gives a 12 dB shelf
              // and a -10 dB bell.
              const double b = std::max(g, 0.0);
              return ls(f, fc(f0), b) * bell(f, fc(2.8 * f0), -std::min(b, 10.0), 0.9);
          } },
        { PASSIVE_HI_BOOST, DB12, 2.5,
          [=](double f, double f0, double g, double q)
          { return bell(f, fc(f0), std::max(g, 0.0), std::min(std::max(q, 0.35), 2.5)); } },
        { PASSIVE_HI_CUT, DB12, 2.5,
          [=](double f, double f0, double g, double) { return hs(f, fc(f0), std::min(g, 0.0)); } },
        { PUNCH_BELL, DB12, 2.5,
          [=](double f, double f0, double g, double q) { return bell(f, fc(f0), g, q * (std::fabs(g) / 9 + 1)); } },
        { PUNCH_LS, DB12, 2.5,
          [=](double f, double f0, double g, double)
          { return ls(f, fc(f0), g) * bell(f, fc(1.35 * f0), -0.18 * g, 1.2); } },
        { PUNCH_HS, DB12, 2.5,
          [=](double f, double f0, double g, double)
          { return hs(f, fc(f0), g) * bell(f, fc(0.75 * f0), -0.18 * g, 1.2); } },
        { BRIT_HP, DB12, 2.5,
          [=](double f, double f0, double, double)
          {
              // Third order in total: a second-order cut with Q of sqrt(2) times a first-order
              // one. At the corner the factors are 1.414 and 0.707, so the product is 1 and the
              // corner sits at 0 dB.
              const double W = fc(f0) / f;
              return butterCutProto(f, fc(f0), true, 2, std::sqrt(2.0)) / std::sqrt(1 + W * W);
          } },
        { BRIT_LS, DB12, 2.5,
          [=](double f, double f0, double g, double)
          { return ls(f, fc(0.7 * f0), g / 2) * ls(f, fc(1.6 * f0), g / 2); } },
        { BRIT_BELL, DB12, 2.5, [=](double f, double f0, double g, double q) { return bell(f, fc(f0), g, 0.5 * q); } },
        { FLAT_TILT, DB12, 2.5,
          [=](double f, double f0, double g, double)
          {
              // Four high shelves spread around f0, each taking a share of the gain, approximate a
              // straight tilt; the constant factor lowers the whole curve so it pivots. For g = 12
              // the low end sits at about -11.7 dB, and the shelves add about 21.8 dB to reach
              // roughly +10.1 dB at the top.
              const double k[4] = { 0.07549739416018597, 0.3595218404127574, 1.6982690883448281, 8.165182885846837 };
              const double w[4] = { 0.45516273, 0.4496559, 0.45118178, 0.46203172 };
              double m = fromDb(-0.9769494 * g);
              for (int i = 0; i < 4; ++i)
                  m *= hs(f, fc(k[i] * f0), w[i] * g);
              return m;
          } },
        { BAND_PASS, DB12, 15.0,
          [](double f, double f0, double, double q)
          {
              const double qb = std::min(std::max(0.7071067811865476 * q, 0.025), 40.0);
              const Complex s(0, f / f0);
              return std::abs((s / qb) / (s * s + s / qb + 1.0));
          } },
    };
    for (const Case& c : cases)
    {
        // These maxima only feed the printed summary. The limits are checked for each setting, so
        // a failure names the exact type, frequency, gain and Q.
        double worst = 0.0, worstLow = 0.0;
        for (const double f0 : { 50.0, 300.0, 1000.0, 4000.0, 10000.0 })
            for (const double g : { -12.0, 12.0 })
                for (const double q : { 0.7, 2.0 })
                {
                    Biquad out[16];
                    const int n = design(out, c.type, f0, g, q, c.slope, fs);
                    const double dev =
                        maxDeviationDb(out, n, fs, 10.0, 0.45 * fs, [&](double f) { return c.proto(f, f0, g, q); });
                    EXPECT_LE(dev, c.tolDb) << "type " << c.type << " f0 " << f0 << " g " << g << " q " << q;
                    worst = std::max(worst, dev);
                    // The tight limit applies only to centres up to 1 kHz. Higher centres put more
                    // of their shape near Nyquist, and for them just the wide limit is checked.
                    if (f0 <= 1000.0)
                    {
                        const double low =
                            maxDeviationDb(out, n, fs, 10.0, fs / 8.0, [&](double f) { return c.proto(f, f0, g, q); });
                        EXPECT_LE(low, tolLow(c.type)) << "type " << c.type << " f0 " << f0 << " g " << g << " q " << q;
                        worstLow = std::max(worstLow, low);
                    }
                }
        std::printf("[deviation] type %2d slope %d: %.3f dB below 0.45 fs, %.3f dB below fs/8\n", (int) c.type, c.slope,
                    worst, worstLow);
    }
}

TEST(CascadeResponse, EmptyCascadeIsExactlyOne)
{
    const Complex h = cascadeResponseAt(nullptr, 0, 1000.0, 48000.0);
    EXPECT_EQ(h, Complex(1.0, 0.0));
    Biquad b;
    // This section has a gain of 2 at DC, so its response is clearly not 1. A negative count that
    // still read the section would show up in the result.
    b.setCoefficients(2, 1, 0, 0.5, 0);
    EXPECT_EQ(cascadeResponseAt(&b, -1, 1000.0, 48000.0), Complex(1.0, 0.0));
}

TEST(CascadeResponse, EqualsTransformOfTheImpulseResponse)
{
    // Run the sections in transposed direct form II and take the DTFT of the
    // decayed impulse response: magnitude and phase must agree.
    Biquad s[16];
    const int n = design(s, BELL, 900.0, 10.0, 1.5, DB48, 48000.0);
    // 32768 samples is about 0.68 s at 48 kHz. The buffer has to outlast the ringing of the
    // filter, since any cut-off tail would appear as an error in the transform.
    std::vector<double> h(1 << 15, 0.0);
    h[0] = 1.0;
    for (int i = 0; i < n; ++i)
    {
        double s1 = 0, s2 = 0;
        // Filtering in place makes the output of one section the input of the next, which is what
        // a cascade does.
        for (double& x : h)
        {
            const double y = s[i].b0 * x + s1;
            // s1 must be updated before s2, because it needs the s2 of the previous sample.
            s1 = s[i].b1 * x - s[i].a1 * y + s2;
            s2 = s[i].b2 * x - s[i].a2 * y;
            x = y;
        }
    }
    for (const double f : { 0.0, 300.0, 900.0, 2500.0, 20000.0 })
    {
        Complex dtft(0.0, 0.0);
        for (size_t k = 0; k < h.size(); ++k)
            dtft += h[k] * std::polar(1.0, -2.0 * kPi * f / 48000.0 * (double) k);
        const Complex r = cascadeResponseAt(s, n, f, 48000.0);
        // The error is taken on the complex difference, so a phase mismatch fails even when the
        // magnitudes agree, and it is relative to the size of the response.
        EXPECT_NEAR(std::abs(r - dtft), 0.0, 1e-9 * std::abs(dtft)) << f;
    }
}

// Coefficients are replaced while the filter may be running, so the delay state must survive;
// clearing it would interrupt the signal.
TEST(ComputeBandCoeffs, InstallsCoefficientsKeepsStateAndTail)
{
    BandSections band;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kMaxBandSections; ++i)
        {
            // Nonzero state that is exact in binary, so the final comparison can be exact and a
            // reset to zero would be noticed.
            band.sections[ch][i].s1 = 0.25 + ch + i;
            band.sections[ch][i].s2 = -0.5 - i;
        }
    computeBandCoeffs(band, 1000.0, 6.0, 1.0, FLAT_TILT, DB12, 48000.0);
    ASSERT_EQ(band.numSections, 4);
    Biquad expect[16];
    design(expect, FLAT_TILT, 1000.0, 6.0, 1.0, DB12, 48000.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(sameCoefficients(band.sections[ch][i], expect[i]));
    // Sections 1 and 3 are in use now but fall past the count after the next install, which needs
    // only one section.
    const Biquad before1 = band.sections[1][1], before3 = band.sections[0][3];

    // Going from four sections to one lowers the count and rewrites section 0 in both channels.
    // The sections beyond it keep their old coefficients, so only numSections tells which ones are
    // active.
    computeBandCoeffs(band, 2000.0, 3.0, 1.0, BELL, DB12, 48000.0);
    EXPECT_EQ(band.numSections, 1);
    EXPECT_TRUE(sameCoefficients(band.sections[1][1], before1));
    EXPECT_TRUE(sameCoefficients(band.sections[0][3], before3));
    EXPECT_NEAR(digitalDb(band.sections[0], 1, 2000.0, 48000.0), 3.0, 1e-9);
    EXPECT_TRUE(sameCoefficients(band.sections[0][0], band.sections[1][0]));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kMaxBandSections; ++i)
        {
            EXPECT_EQ(band.sections[ch][i].s1, 0.25 + ch + i);
            EXPECT_EQ(band.sections[ch][i].s2, -0.5 - i);
        }

    // An unknown type leaves the band with no active sections, and by the empty-cascade rule its
    // response is then exactly 1.
    computeBandCoeffs(band, 2000.0, 3.0, 1.0, (BandType) 21, DB12, 48000.0);
    EXPECT_EQ(band.numSections, 0);
}
} // namespace dorvieq::test
