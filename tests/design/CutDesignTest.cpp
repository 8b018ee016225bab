// Matched Butterworth cuts: the odd-order section, the pair candidates and
// their fallbacks, and the whole cascades against the analog prototypes.

#include "DesignTestSupport.h"

#include "design/BiquadDesign.h"
#include "design/CutDesign.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace dorvieq::test
{
namespace
{
constexpr double kMinus3dB = -3.0102999566398120; // 10 log10(1/2)

int cut(Biquad* out, BandType t, double f, double q, int slope, double fs)
{
    for (int i = 0; i < kMaxBandSections; ++i)
        out[i] = Biquad {};
    return makeMatchedCutCoeffs(out, f, q, t, slope, fs);
}

double w(double f, double fs) { return 2.0 * kPi * f / fs; }

// Squared-magnitude prototypes of one pair, Omega in units of the cutoff.
double lowPassPair(double W, double Q) { return 1.0 / ((1 - W * W) * (1 - W * W) + (W / Q) * (W / Q)); }
double highPassPair(double W, double Q) { return lowPassPair(1.0 / W, Q); }

constexpr int kAllSlopes[] = { DB6, DB12, DB18, DB24, DB30, DB36, DB48, DB72, DB96, BRICKWALL };
} // namespace

TEST(CutOddSection, MinusThreeDbAtCutoffEverywhere)
{
    for (const double fs : kRates)
        for (const double f : logSweep(10.0, 0.49 * fs, 40))
        {
            Biquad lc[16], hc[16];
            ASSERT_EQ(cut(lc, LOW_CUT, f, 1.0, DB6, fs), 1);
            ASSERT_EQ(cut(hc, HIGH_CUT, f, 1.0, DB6, fs), 1);
            EXPECT_NEAR(lc[0].b0 + lc[0].b1 + lc[0].b2, 0.0, 1e-12 * lc[0].b0); // zero at DC
            EXPECT_NEAR(digitalDb(lc, 1, f, fs), kMinus3dB, 0.01) << f << " " << fs;
            EXPECT_NEAR(digitalDb(hc, 1, f, fs), kMinus3dB, 0.01) << f << " " << fs;
            EXPECT_NEAR(digitalDb(hc, 1, 0.0, fs), 0.0, 1e-9);
            // Pass band: flat towards the far end (high-pass at Nyquist, low-pass near DC).
            EXPECT_NEAR(digitalDb(lc, 1, std::min(fs / 2, 30 * f), fs),
                        toDb(butterCutProto(std::min(fs / 2, 30 * f), f, true, 1, 1)), 0.1);
            EXPECT_TRUE(sectionStable(lc[0]));
            EXPECT_TRUE(sectionStable(hc[0]));
        }
    Biquad hc[16];
    cut(hc, HIGH_CUT, 20000.0, 1.0, DB6, 48000.0);
    EXPECT_NEAR(digitalDb(hc, 1, 20000.0, 48000.0), kMinus3dB, 0.01);
}

TEST(CutCascade, ButterworthCornerIsMinusThreeDb)
{
    // With q = 1 every order is Butterworth: |H| = 1/sqrt(2) at the cutoff.
    for (const double fs : kRates)
        for (const int slope : kAllSlopes)
            for (const double f : { 10.0, 40.0, 500.0, 5000.0, 0.3 * fs, 0.45 * fs })
                for (const BandType t : { LOW_CUT, HIGH_CUT })
                {
                    Biquad out[16];
                    const int n = cut(out, t, f, 1.0, slope, fs);
                    EXPECT_NEAR(digitalDb(out, n, f, fs), kMinus3dB,
                                slope == DB6 || slope == DB18 || slope == DB30 ? 0.01 : 1e-5)
                        << t << " slope " << slope << " f " << f << " fs " << fs;
                    for (int i = 0; i < n; ++i)
                        EXPECT_TRUE(sectionStable(out[i]));
                }
}

TEST(CutPairs, LowCutCandidatesAndTheirMatchPoints)
{
    const double fs = 48000.0;
    for (const double f : { 20.0, 300.0, 3000.0, 15000.0 })
    {
        const double wc = w(f, fs), R = fs / 2 / f;
        // Q = 1/sqrt(2): the three-point match, exact at fc, Nyquist and on the Omega^4 asymptote.
        Biquad s;
        ASSERT_EQ(makeLowCutPair(s, wc, 0.7071067811865476), LowCutDesign::threePoint) << f;
        EXPECT_NEAR(digitalMag(&s, 1, f, fs), 0.7071067811865476, 1e-9);
        EXPECT_NEAR(digitalDb(&s, 1, fs / 2, fs), 10 * std::log10(highPassPair(R, 0.7071067811865476)), 1e-7);
        const double tiny = f * 1e-3;
        EXPECT_NEAR(digitalMag(&s, 1, tiny, fs) / std::pow(tiny / f, 2.0), 1.0, 1e-3);
        // Q above 1.5: the warping-corrected matched high-pass, still exact at fc.
        Biquad v;
        ASSERT_EQ(makeLowCutPair(v, wc, 3.0 / std::sqrt(2.0)), LowCutDesign::warpedVicanek) << f;
        EXPECT_NEAR(digitalMag(&v, 1, f, fs), 3.0 / std::sqrt(2.0), 1e-9);
        EXPECT_TRUE(sectionStable(v));
        // The 12 dB/oct band with q = 1 and q = 3 is exactly these pairs.
        for (const double q : { 1.0, 3.0 })
        {
            Biquad band[16], pair;
            ASSERT_EQ(cut(band, LOW_CUT, f, q, DB12, fs), 1);
            const LowCutDesign d = makeLowCutPair(pair, wc, q / (2.0 * std::sin(1.0 * kPi / 4.0)));
            EXPECT_EQ(d, q == 1.0 ? LowCutDesign::threePoint : LowCutDesign::warpedVicanek);
            EXPECT_TRUE(sameCoefficients(band[0], pair)) << f << " " << q;
        }
    }
}

TEST(CutPairs, HighCutFivePointMatchesItsFourFrequencies)
{
    const double fs = 48000.0;
    for (const double f : { 100.0, 1000.0, 8000.0, 20000.0 })
        for (const double Q : { 0.5411961, 0.7071067811865476, 1.3065630, 5.0 })
        {
            Biquad s;
            ASSERT_EQ(makeHighCutPair(s, w(f, fs), Q), HighCutDesign::fivePoint) << f << " " << Q;
            const double pk = std::max(0.5, std::sqrt(std::max(0.0, 1 - 1 / (2 * Q * Q))));
            for (const double W : { 1.0, pk, pk / 2, fs / 2 / f })
                EXPECT_NEAR(digitalDb(&s, 1, W * f, fs), 10 * std::log10(lowPassPair(W, Q)), 1e-6)
                    << f << " " << Q << " " << W;
        }
}

TEST(CutPairs, HighCutChainFallsThroughToThePrewarpedDesign)
{
    // Pair Q 0.025/sqrt(2) at very low cutoffs: the five-point and first-order
    // systems are singular or give negative terms.
    const double fs = 48000.0, Q = 0.025 / (2.0 * std::sin(1.0 * kPi / 4.0)); // first pair of a 12 dB/oct cut
    for (const double f : { 10.0, 20.0, 35.0, 50.0 })
    {
        Biquad s;
        ASSERT_EQ(makeHighCutPair(s, w(f, fs), Q), HighCutDesign::prewarpedShelf) << f;
        EXPECT_NEAR(digitalMag(&s, 1, 0.0, fs), 1.0, 1e-9);
        EXPECT_NEAR(digitalDb(&s, 1, fs / 2, fs), 10 * std::log10(lowPassPair(fs / 2 / f, Q)), 1e-9);
        EXPECT_TRUE(sectionStable(s));
        // The band design uses the same section.
        Biquad out[16];
        ASSERT_EQ(cut(out, HIGH_CUT, f, 0.025, DB12, fs), 1);
        EXPECT_TRUE(sameCoefficients(out[0], s));
    }
    // At moderate cutoffs the same Q is handled by an earlier candidate.
    Biquad s;
    EXPECT_NE(makeHighCutPair(s, w(2000.0, fs), Q), HighCutDesign::prewarpedShelf);
    EXPECT_TRUE(sectionStable(s));
}

TEST(CutPairs, EachHighCutCandidateIsExactAtItsOwnMatchPoints)
{
    // Walk the whole (rate, cutoff, pair Q) range; whichever candidate the
    // chain settles on must hit the points it was solved for.
    int seen[4] = {};
    for (const double fs : kRates)
        for (const double f : logSweep(10.0, 0.49 * fs, 60))
            for (const double Q : logSweep(0.0177, 28.284271247461902, 25))
            {
                Biquad s;
                const HighCutDesign used = makeHighCutPair(s, w(f, fs), Q);
                ++seen[(int) used];
                const double R = fs / 2 / f;
                const auto at = [&](double W) { return digitalDb(&s, 1, W * f, fs); };
                const auto proto = [&](double W) { return 10 * std::log10(lowPassPair(W, Q)); };
                const std::string where = std::to_string(fs) + " " + std::to_string(f) + " " + std::to_string(Q);
                // Below 2e-3 fs the phi terms are ~1e-5 and the 3x3 solve loses
                // about ten digits; the match is then good to hundredths of a dB. Sharp
                // resonances (Q near 28) cost a few more digits at the peak.
                const double tol = f < 2e-3 * fs ? 0.05 : 1e-4;
                switch (used)
                {
                    case HighCutDesign::fivePoint:
                    {
                        const double pk = std::max(0.5, std::sqrt(std::max(0.0, 1 - 1 / (2 * Q * Q))));
                        for (const double W : { 1.0, pk, pk / 2, R })
                            EXPECT_NEAR(at(W), proto(W), tol) << where;
                        break;
                    }
                    case HighCutDesign::firstOrder:
                        EXPECT_EQ(s.b2, 0.0);
                        EXPECT_EQ(s.a2, 0.0);
                        EXPECT_NEAR(at(1.0), proto(1.0), tol) << where;
                        EXPECT_NEAR(at(0.6), 10 * std::log10(1.0 / ((0.6 / Q) * (0.6 / Q) + 0.4096)), tol) << where;
                        break;
                    case HighCutDesign::prewarpedShelf:
                        EXPECT_NEAR(at(0.0), 0.0, tol) << where;
                        EXPECT_NEAR(at(R), proto(R), tol) << where;
                        break;
                    case HighCutDesign::onePole:
                        EXPECT_NEAR(at(0.0), 0.0, 1e-9) << where;
                        break;
                }
            }
    EXPECT_GT(seen[(int) HighCutDesign::fivePoint], 0);
    EXPECT_GT(seen[(int) HighCutDesign::firstOrder], 0);     // near Nyquist at low Q
    EXPECT_GT(seen[(int) HighCutDesign::prewarpedShelf], 0); // very low Q at low cutoffs
    std::printf("[high-cut candidates] five-point %d, first-order %d, prewarped %d, one-pole %d\n", seen[0], seen[1],
                seen[2], seen[3]);
}

TEST(CutPairs, EveryPairDesignIsStableOverTheWholeRange)
{
    for (const double fs : kRates)
        for (const double f : logSweep(10.0, 0.49 * fs, 30))
            for (const double Q : { 0.0177, 0.05, 0.3, 0.7071, 1.5, 1.6, 5.0, 28.284271247461902 })
            {
                Biquad lp, hp;
                makeHighCutPair(lp, w(f, fs), Q);
                makeLowCutPair(hp, w(f, fs), Q);
                EXPECT_TRUE(sectionStable(lp) && sectionFinite(lp)) << f << " " << Q << " " << fs;
                EXPECT_TRUE(sectionStable(hp) && sectionFinite(hp)) << f << " " << Q << " " << fs;
                EXPECT_NEAR(digitalMag(&lp, 1, 0.0, fs), 1.0, 1e-6) << f << " " << Q << " " << fs;
            }
}

TEST(CutCascade, ClampedInputsGiveIdenticalSections)
{
    struct Pair
    {
        BandType t;
        double f1, q1;
        int s1;
        double f2, q2;
        int s2;
        double fs;
        const char* why;
    };
    const Pair pairs[] = {
        { LOW_CUT, 300, 1, DB96, 300, 1, BRICKWALL, 48000, "brickwall is 96 dB/oct" },
        { HIGH_CUT, 3000, 2, DB96, 3000, 2, BRICKWALL, 44100, "brickwall is 96 dB/oct" },
        { LOW_CUT, 5, 1, DB24, 10, 1, DB24, 48000, "5 Hz is designed at 10 Hz" },
        { HIGH_CUT, 5, 1, DB18, 10, 1, DB18, 48000, "5 Hz is designed at 10 Hz" },
        { HIGH_CUT, 30000, 1, DB48, 23520, 1, DB48, 48000, "30 kHz at 48 kHz is designed at 23.52 kHz" },
        { LOW_CUT, 1000, 40, DB24, 1000, 28.284271247461902 * 2 * std::sin(kPi / 8), DB24, 48000,
          "first pair Q limited to 28.28" },
        { HIGH_CUT, 1000, 80, DB12, 1000, 40, DB12, 48000, "q limited to 40" },
        { LOW_CUT, 1000, 1, -4, 1000, 1, DB12, 48000, "negative slope acts as 12 dB/oct" },
    };
    for (const Pair& p : pairs)
    {
        Biquad a[16], b[16];
        const int n = cut(a, p.t, p.f1, p.q1, p.s1, p.fs);
        ASSERT_EQ(cut(b, p.t, p.f2, p.q2, p.s2, p.fs), n) << p.why;
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(sameCoefficients(a[i], b[i])) << p.why << " section " << i;
    }
    Biquad a[16];
    EXPECT_EQ(cut(a, LOW_CUT, 1000, 1, DB96, 48000.0), 8);
}

// Whole cascades against the analog Butterworth cut (first pair Q scaled by
// q). Where the prototype is above -40 dB: within 0.1 dB below fs/8 for
// cutoffs up to 1 kHz; up to 0.45 fs the low-pass pairs, matched at
// Nyquist rather than following the prototype's roll-off there, drift more.
TEST(CutCascade, FollowsTheAnalogButterworthCut)
{
    const double fs = 48000.0;
    for (const BandType t : { LOW_CUT, HIGH_CUT })
        for (const int slope : kAllSlopes)
        {
            const int order = cutSlopeOrder(slope);
            double worst = 0.0, worstLow = 0.0;
            for (const double f0 : { 50.0, 300.0, 1000.0, 4000.0, 10000.0 })
                for (const double q : { 0.7, 1.0, 2.0 })
                {
                    Biquad out[16];
                    const int n = cut(out, t, f0, q, slope, fs);
                    const auto proto = [&](double f) { return butterCutProto(f, f0, t == LOW_CUT, order, q); };
                    worst = std::max(worst, maxDeviationDb(out, n, fs, 10.0, 0.45 * fs, proto));
                    if (f0 <= 1000.0)
                        worstLow = std::max(worstLow, maxDeviationDb(out, n, fs, 10.0, fs / 8, proto));
                }
            EXPECT_LE(worstLow, 0.1) << t << " slope " << slope;
            EXPECT_LE(worst, 3.5) << t << " slope " << slope;
            std::printf("[deviation] type  %d slope %d: %.3f dB below 0.45 fs, %.3f dB below fs/8\n", (int) t, slope,
                        worst, worstLow);
        }
}
} // namespace dorvieq::test
