// Sloped bells and the shelf designs, against exact points and the analog
// prototypes they are built from.

#include "DesignTestSupport.h"

#include "design/BiquadDesign.h"
#include "design/ShelfDesign.h"
#include "design/SlopedDesign.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace dorvieq::test
{
namespace
{
int bell(Biquad* out, double f, double g, double q, int slope, double fs)
{
    for (int i = 0; i < kMaxBandSections; ++i)
        out[i] = Biquad {};
    return makeSlopedBellCoeffs(out, f, g, q, slope, fs);
}

int shelf(Biquad* out, BandType t, double f, double g, double q, int slope, double fs)
{
    for (int i = 0; i < kMaxBandSections; ++i)
        out[i] = Biquad {};
    return makeMatchedSlopedShelfCoeffs(out, f, g, q, t, slope, fs);
}

// Digital centre of the band transform: the edges are prewarped, so the centre
// is the geometric mean on the tangent scale.
double digitalCentreHz(double fLo, double fHi, double fs)
{
    const double t = std::sqrt(std::tan(kPi * fLo / fs) * std::tan(kPi * fHi / fs));
    return std::atan(t) * fs / kPi;
}

constexpr int kBellSlopes[] = { DB24, DB18, DB30, DB36, DB48, DB72, DB96, BRICKWALL };
constexpr int kShelfSlopes[] = { DB6, DB18, DB24, DB30, DB36, DB48, DB72, DB96, BRICKWALL };
} // namespace

TEST(SlopedBell, UnityAtDcGainAtCentreHalfGainAtEdges)
{
    struct Setting
    {
        double f, q, fs;
    };
    for (const Setting s : { Setting { 1000, 1, 48000 }, Setting { 100, 4, 44100 }, Setting { 12000, 0.5, 48000 },
                             Setting { 30, 0.3, 96000 }, Setting { 40000, 2, 192000 } })
        for (const int slope : kBellSlopes)
            for (const double g : { 12.0, -12.0, 30.0, -3.0 })
            {
                Biquad out[16];
                const int n = bell(out, s.f, g, s.q, slope, s.fs);
                double fLo, fHi;
                bellEdges(s.f, s.q, fLo, fHi);
                fHi = std::min(fHi, 0.499 * s.fs);
                const bool butterworth = slope != DB18 && slope != DB30;
                EXPECT_NEAR(digitalDb(out, n, 0.0, s.fs), 0.0, 1e-6); // roots near z = 1 at 30 Hz cost digits
                EXPECT_NEAR(digitalDb(out, n, s.fs / 2, s.fs), 0.0, 1e-6);
                EXPECT_NEAR(digitalDb(out, n, digitalCentreHz(fLo, fHi, s.fs), s.fs), g, 1e-7)
                    << slope << " " << s.f << " " << g;
                // The odd-order prototypes are fitted, the Butterworth ones exact.
                const double edgeTol = butterworth ? 1e-7 : 0.05 * std::fabs(g);
                EXPECT_NEAR(digitalDb(out, n, fLo, s.fs), g / 2, edgeTol) << slope << " " << s.f << " " << g;
                if (fHi < 0.499 * s.fs)
                {
                    EXPECT_NEAR(digitalDb(out, n, fHi, s.fs), g / 2, edgeTol) << slope << " " << s.f << " " << g;
                }
                for (int i = 0; i < n; ++i)
                    EXPECT_TRUE(sectionStable(out[i]));
            }
}

TEST(SlopedBell, DocumentedEdgesAndCentreAt1kHz)
{
    for (const int slope : kBellSlopes)
    {
        Biquad out[16];
        const int n = bell(out, 1000.0, 12.0, 1.0, slope, 48000.0);
        const bool butterworth = slope != DB18 && slope != DB30;
        EXPECT_NEAR(digitalDb(out, n, 517.638, 48000.0), 6.0, butterworth ? 1e-3 : 0.3) << slope;
        EXPECT_NEAR(digitalDb(out, n, 1931.85, 48000.0), 6.0, butterworth ? 1e-3 : 0.3) << slope;
        EXPECT_NEAR(digitalDb(out, n, 1000.0, 48000.0), 12.0, 0.01) << slope;
    }
}

TEST(SlopedBell, CutIsTheMirrorImageOfTheBoost)
{
    for (const int slope : kBellSlopes)
        for (const double g : { 3.0, 12.0, 27.0 })
        {
            Biquad up[16], down[16];
            const int n = bell(up, 2500.0, g, 1.3, slope, 48000.0);
            ASSERT_EQ(bell(down, 2500.0, -g, 1.3, slope, 48000.0), n);
            for (const double f : logSweep(10.0, 23900.0, 60))
                EXPECT_NEAR(digitalDb(up, n, f, 48000.0) + digitalDb(down, n, f, 48000.0), 0.0, 1e-6) << slope;
        }
}

TEST(SlopedBell, ClampedInputsGiveIdenticalDesigns)
{
    struct Pair
    {
        double f1, g1, q1;
        int s1;
        double f2, g2, q2;
        int s2;
        const char* why;
    };
    const Pair pairs[] = {
        { 1000, 12, 1, DB96, 1000, 12, 1, BRICKWALL, "brickwall is 96 dB/oct" },
        { 1000, 42, 1, DB18, 1000, 50, 1, DB18, "|g| limited to 42" },
        { 1000, -42, 1, DB30, 1000, -60, 1, DB30, "|g| limited to 42 (cut)" },
        { 0.5, 6, 1, DB48, 1.0, 6, 1, DB48, "centre below 1 Hz is 1 Hz" },
        { 30000, 6, 1, DB24, 0.49 * 48000, 6, 1, DB24, "centre limited to 0.49 fs" },
        { 1000, 6, 0.01, DB24, 1000, 6, 0.025 / 0.7071067811865476, DB24, "band Q at least 0.025" },
    };
    for (const Pair& p : pairs)
    {
        Biquad a[16], b[16];
        const int na = bell(a, p.f1, p.g1, p.q1, p.s1, 48000.0);
        ASSERT_EQ(bell(b, p.f2, p.g2, p.q2, p.s2, 48000.0), na) << p.why;
        for (int i = 0; i < na; ++i)
            EXPECT_TRUE(sameCoefficients(a[i], b[i])) << p.why;
    }
    // Below the 0.1 dB row the bell is the 0.1 row's shape scaled down with
    // the gain: exactly |g| at the centre and half the 0.1 dB bell (in dB)
    // at 0.05 dB, not a 0.1 dB bell.
    for (const int slope : { (int) DB18, (int) DB30 })
        for (const double sign : { 1.0, -1.0 })
        {
            Biquad half[16], row[16];
            const int n = bell(half, 1000, 0.05 * sign, 1, slope, 48000.0);
            ASSERT_EQ(bell(row, 1000, 0.1 * sign, 1, slope, 48000.0), n);
            EXPECT_NEAR(digitalDb(half, n, 1000.0, 48000.0), 0.05 * sign, 1e-6) << slope;
            for (const double f : logSweep(10.0, 23900.0, 60))
                EXPECT_NEAR(digitalDb(half, n, f, 48000.0), 0.5 * digitalDb(row, n, f, 48000.0), 1e-5)
                    << slope << " " << f;
            Biquad tiny[16];
            bell(tiny, 1000, 0.001 * sign, 1, slope, 48000.0);
            EXPECT_NEAR(digitalDb(tiny, n, 1000.0, 48000.0), 0.001 * sign, 1e-6) << slope;
        }
    // |g| = 42 and 50 differ in gain (the real pole holds the DC gain) only
    // through the sign; away from the table rows the shape interpolates.
    Biquad x[16], y[16];
    bell(x, 1000, 10, 1, DB18, 48000.0);
    bell(y, 1000, 11, 1, DB18, 48000.0);
    EXPECT_FALSE(sameCoefficients(x[0], y[0]));
}

// Sloped bells against the analog band-pass transform of the same prototype
// on the same edges. Centre and edges are exact; between and beyond
// them the bilinear warping shifts the steep skirts slightly, which shows as a
// larger dB error the steeper the slope.
TEST(SlopedBell, FollowsTheAnalogBandTransformOfItsPrototype)
{
    const double fs = 48000.0;
    for (const int slope : { (int) DB24, (int) DB18, (int) DB30, (int) DB36, (int) DB48, (int) DB72, (int) DB96 })
    {
        const bool odd = slope == DB18 || slope == DB30;
        const int N = odd ? 3 : bellSlopeOrderTwice(slope) / 2;
        double worstLow = 0.0, worst = 0.0;
        for (const double f0 : { 50.0, 300.0, 1000.0, 4000.0, 10000.0 })
            for (const double g : { -12.0, 12.0 })
                for (const double q : { 0.7, 2.0 })
                {
                    Biquad out[16];
                    const int n = bell(out, f0, g, q, slope, fs);
                    double fLo, fHi;
                    bellEdges(f0, q, fLo, fHi);
                    Complex z[3], p[3];
                    if (odd)
                        oddBellPrototype(slope == DB30, g, z, p);
                    const auto proto = [&](double f)
                    { return odd ? bandTransformProto(f, fLo, fHi, z, p, 3) : butterBellProto(f, fLo, fHi, g, N); };
                    worst = std::max(worst, maxDeviationDb(out, n, fs, 10.0, 0.45 * fs, proto));
                    if (f0 <= 1000.0)
                        worstLow = std::max(worstLow, maxDeviationDb(out, n, fs, 10.0, fs / 8.0, proto));
                }
        EXPECT_LE(worstLow, 0.1) << "slope " << slope;
        EXPECT_LE(worst, 6.0) << "slope " << slope;
        std::printf("[deviation] type  0 slope %d: %.3f dB below 0.45 fs, %.3f dB below fs/8\n", slope, worst,
                    worstLow);
    }
}

TEST(SlopedShelf, ExactDcGainCountsAndFirstOrderSection)
{
    for (const double fs : kRates)
        for (const int slope : kShelfSlopes)
            for (const double f : { 10.0, 200.0, 5000.0, 0.49 * fs })
                for (const double g : { -30.0, -6.0, 0.5, 18.0 })
                    for (const BandType t : { LOW_SHELF, HIGH_SHELF })
                    {
                        Biquad out[16];
                        const int n = shelf(out, t, f, g, 1.0, slope, fs);
                        const int order = cutSlopeOrder(slope);
                        ASSERT_EQ(n, order % 2 + order / 2);
                        EXPECT_NEAR(digitalDb(out, n, 0.0, fs), t == LOW_SHELF ? g : 0.0, 1e-6);
                        if (order % 2)
                        {
                            EXPECT_EQ(out[0].b2, 0.0);
                            EXPECT_EQ(out[0].a2, 0.0);
                        }
                        for (int i = 0; i < n; ++i)
                            EXPECT_TRUE(sectionStable(out[i]));
                    }
    Biquad out[16];
    EXPECT_EQ(shelf(out, LOW_SHELF, 1000.0, 1e-13, 1.0, DB48, 48000.0), 1);
    EXPECT_TRUE(sameCoefficients(out[0], Biquad {}));
    EXPECT_EQ(shelf(out, HIGH_SHELF, 1000.0, -1e-13, 1.0, DB12, 48000.0), 1);
    EXPECT_TRUE(sameCoefficients(out[0], Biquad {}));
}

// Matched-z Butterworth shelves against the analog order-n shelf: exact at DC,
// close in the audio band, and the far end drifts as the mapped poles and
// zeros approach Nyquist (matched z does not fold the response).
TEST(SlopedShelf, FollowsTheAnalogButterworthShelf)
{
    const double fs = 48000.0;
    for (const int slope : kShelfSlopes)
        for (const BandType t : { LOW_SHELF, HIGH_SHELF })
        {
            const int n = cutSlopeOrder(slope);
            double worstLow = 0.0, worst = 0.0;
            for (const double f0 : { 50.0, 300.0, 1000.0, 4000.0, 10000.0 })
                for (const double g : { -12.0, 12.0 })
                    for (const double q : { 0.7, 2.0 })
                    {
                        Biquad out[16];
                        const int k = shelf(out, t, f0, g, q, slope, fs);
                        const auto proto = [&](double f)
                        { return butterShelfNProto(f, f0, g, t == HIGH_SHELF, n, std::pow(q, 0.46875)); };
                        worst = std::max(worst, maxDeviationDb(out, k, fs, 10.0, 0.45 * fs, proto));
                        if (f0 <= 1000.0)
                            worstLow = std::max(worstLow, maxDeviationDb(out, k, fs, 10.0, fs / 8.0, proto));
                    }
            EXPECT_LE(worstLow, 0.01) << "slope " << slope << " type " << t;
            EXPECT_LE(worst, 1.5) << "slope " << slope << " type " << t;
            std::printf("[deviation] type  %d slope %d: %.3f dB below 0.45 fs, %.3f dB below fs/8\n", (int) t, slope,
                        worst, worstLow);
        }
}

TEST(Shelf12, ExactDcGainAndFollowsPrototypeOverTheQRange)
{
    for (const double fs : kRates)
        for (const double f : { 10.0, 80.0, 1000.0, 6000.0 })
            for (const double g : { -30.0, -9.0, 0.3, 6.0, 24.0 })
                for (const double q : { 0.025, 0.3, 1.0, 2.5, 3.0, 8.0, 40.0 })
                    for (const BandType t : { LOW_SHELF, HIGH_SHELF })
                    {
                        Biquad out[16];
                        ASSERT_EQ(shelf(out, t, f, g, q, DB12, fs), 1);
                        ASSERT_TRUE(sectionStable(out[0]));
                        EXPECT_NEAR(digitalDb(out, 1, 0.0, fs), t == LOW_SHELF ? g : 0.0, 1e-6)
                            << f << " " << g << " " << q << " " << fs;
                        const auto proto = [&](double fm) { return shelf2QProto(fm, f, g, q, t == HIGH_SHELF); };
                        const double dev = maxDeviationDb(out, 1, fs, 10.0, fs / 8.0, proto);
                        // Resonant shelves (q >= 8) have +-30 dB peaks whose slopes
                        // magnify any frequency error; all others track closely.
                        EXPECT_LE(dev, q >= 8.0 ? 3.0 : 0.5) << f << " " << g << " " << q << " " << fs << " " << t;
                    }
}

TEST(Shelf12, OvershootExtremaLandOnThePrototypes)
{
    // High Q gives the prototype an overshoot and an undershoot; far below
    // Nyquist the section is the four-unknown match, whose extrema sit exactly
    // at the prototype's extremum frequencies with the prototype's values.
    const double fs = 48000.0, fc = 500.0;
    for (const double q : { 2.0, 4.0, 10.0 })
        for (const double g : { -12.0, 9.0 })
            for (const BandType t : { LOW_SHELF, HIGH_SHELF })
            {
                Biquad out[16];
                shelf(out, t, fc, g, q, DB12, fs);
                const double Qs = std::sqrt(std::pow(q, 0.939509) / 2.0);
                const double K = 1.0 / (Qs * Qs) - 2.0;
                const double A = std::pow(10.0, std::fabs(g) / 40.0), S = A + 1.0 / A;
                for (const double x : { (-S + std::sqrt(S * S - K * K)) / K, (-S - std::sqrt(S * S - K * K)) / K })
                {
                    const double fx = fc * std::sqrt(x);
                    const double p = toDb(shelf2QProto(fx, fc, g, q, t == HIGH_SHELF));
                    EXPECT_NEAR(digitalDb(out, 1, fx, fs), p, 1e-6) << q << " " << g << " " << t;
                    const double h = fx * 1e-4;
                    const double slope = (digitalDb(out, 1, fx + h, fs) - digitalDb(out, 1, fx - h, fs)) / (2 * h);
                    EXPECT_NEAR(slope, 0.0, 1e-6) << q << " " << g << " " << t;
                }
            }
}
TEST(Shelf12, WithoutOvershootTheRefinedMatchIsExactAtItsPoints)
{
    // q <= 1: no overshoot, and below q = 2.75 the blend gives the refined
    // candidate alone: exact at fc, at (1 - 2^-q) fc and at Nyquist. Where its
    // system is singular (low cutoffs at low q, where the overdamped plain
    // candidate does not exist either) the order-2 matched shelf with the
    // band's Q to the power 0.47 stands in.
    int refinedCount = 0, fallbackCount = 0;
    for (const double fs : { 44100.0, 96000.0 })
        for (const double fc : { 50.0, 1000.0, 8000.0 })
            for (const double g : { -12.0, 9.0 })
                for (const double q : { 0.3, 0.7, 1.0 })
                    for (const bool high : { false, true })
                    {
                        Biquad s;
                        const Shelf12Design used = makeMatchedShelf12(s, fc, g, q, high, fs);
                        if (used == Shelf12Design::fallback)
                        {
                            ++fallbackCount;
                            Biquad two[2];
                            makeMatchedShelfSectionsOrderN(two, 2 * kPi * fc / fs, g, q, high, 2, 0.47);
                            EXPECT_TRUE(sameCoefficients(s, two[0]));
                            EXPECT_NEAR(digitalDb(&s, 1, 0.0, fs), high ? 0.0 : g, 1e-9);
                            continue;
                        }
                        ASSERT_TRUE(used == Shelf12Design::matchedBlend || used == Shelf12Design::refined)
                            << (int) used << " " << fs << " " << fc << " " << g << " " << q << " " << high;
                        ++refinedCount;
                        for (const double f : { fc, (1.0 - std::pow(2.0, -q)) * fc, fs / 2 })
                            EXPECT_NEAR(digitalDb(&s, 1, f, fs), toDb(shelf2QProto(f, fc, g, q, high)), 1e-6)
                                << fs << " " << fc << " " << g << " " << q << " " << high << " at " << f;
                    }
    EXPECT_GT(refinedCount, 50);
    EXPECT_GT(fallbackCount, 0); // 50 Hz at 96 kHz with q = 0.3
}

TEST(Shelf12, OvershootNearNyquistThreeUnknownMatchAndTheDesignUsed)
{
    // With the upper extremum above 0.95 of Nyquist the blend is the
    // three-unknown candidate alone: prototype values at both extrema and at
    // Nyquist. Those points hold, but between them the candidate can bend
    // away from the shelf in the audible band (2.7 to 5 dB near the corner
    // for these settings), so the design uses it only where it follows the
    // prototype and otherwise a closer candidate.
    const double fs = 48000.0;
    for (const double q : { 3.0, 6.0 })
        for (const double g : { -9.0, 12.0 })
            for (const bool high : { false, true })
            {
                const double Qs = std::sqrt(std::pow(q, 0.939509) / 2.0);
                const double K = 1.0 / (Qs * Qs) - 2.0;
                const double A = std::pow(10.0, std::fabs(g) / 40.0), S = A + 1.0 / A;
                const double xLo = (-S + std::sqrt(S * S - K * K)) / K, xHi = 1.0 / xLo;
                const double fc = 0.97 * fs / 2 / std::sqrt(xHi);
                Biquad blended, three;
                ASSERT_TRUE(makeShelf12Candidate(Shelf12Design::overshootBlend, blended, fc, g, q, high, fs));
                ASSERT_TRUE(makeShelf12Candidate(Shelf12Design::threeUnknown, three, fc, g, q, high, fs));
                EXPECT_TRUE(sameCoefficients(blended, three));
                for (const double f : { fc * std::sqrt(xLo), fc * std::sqrt(xHi), fs / 2 })
                    EXPECT_NEAR(digitalDb(&three, 1, f, fs), toDb(shelf2QProto(f, fc, g, q, high)), 1e-6)
                        << q << " " << g << " " << high << " at " << f;

                Biquad s;
                makeMatchedShelf12(s, fc, g, q, high, fs);
                const auto proto = [&](double f) { return shelf2QProto(f, fc, g, q, high); };
                const double usedDev = maxDeviationDb(&s, 1, fs, 20.0, 20000.0, proto, -200.0);
                const double threeDev = maxDeviationDb(&three, 1, fs, 20.0, 20000.0, proto, -200.0);
                EXPECT_LE(usedDev, std::min(threeDev, 0.5)) << q << " " << g << " " << high;
            }
}
} // namespace dorvieq::test
