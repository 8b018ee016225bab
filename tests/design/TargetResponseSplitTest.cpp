// targetResponseAt: the Quiren cut/boost split, the master sections and the
// per-thread caches.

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

// What the Quiren mode splits: a bell at the magnitude of its digital design
// (the width it has in every mode), a shelf at its boost model.
double quirenBand(BandType type, double f, double f0, double g, double q, int slope = DB12)
{
    // The slope matters only for bells; the boost model takes no slope.
    if (type != BELL)
        return curvefit::boostMagnitude(type, f, f0, g, q, 1.0);
    // The design rate is fixed at 48000, so this reference holds only for settings at that rate.
    // Only the first n sections are filled and evaluated.
    Biquad sections[kMaxBandSections];
    const int n = makeBandCoeffs(sections, f0, g, q, type, slope, 48000.0);
    return std::abs(cascadeResponseAt(sections, n, f, 48000.0));
}

TEST(TargetResponseQuiren, NarrowBellBoostLiesWhollyInTheCutPart)
{
    EqSettings s = settingsWith(QUIREN_CUT_BOOST);
    s.bands[0] = band(BELL, 200.0, 3.0, 8.0);
    forProbeFrequencies(48000.0, 30,
                        [&](double f)
                        {
                            const double model = quirenBand(BELL, f, 200.0, 3.0, 8.0);
                            // The cut part carries the model as a real gain, so the real part is
                            // compared directly. The tolerance scales with the model.
                            EXPECT_NEAR(targetResponseAt(s, f, 1, 0).real(), model, 1e-12 * model);
                            // Exact equality shows that the band was left out of the boost part,
                            // not multiplied in with a gain close to 1.
                            EXPECT_EQ(targetResponseAt(s, f, 2, 0), Complex(1.0, 0.0));
                        });
}

TEST(TargetResponseQuiren, BroadHighShelfBoostLiesWhollyInTheBoostPart)
{
    EqSettings s = settingsWith(QUIREN_CUT_BOOST);
    s.bands[0] = band(HIGH_SHELF, 8000.0, 6.0, 0.7);
    forProbeFrequencies(48000.0, 30,
                        [&](double f)
                        {
                            // The mirror image of the narrow bell: here part 1 must stay exactly
                            // at unity and part 2 carries the whole model.
                            const double model = curvefit::boostMagnitude(HIGH_SHELF, f, 8000.0, 6.0, 0.7, 1.0);
                            EXPECT_EQ(targetResponseAt(s, f, 1, 0), Complex(1.0, 0.0));
                            EXPECT_NEAR(targetResponseAt(s, f, 2, 0).real(), model, 1e-12 * model);
                        });
}

TEST(TargetResponseQuiren, SharedBandsSplitTheirMagnitudeBetweenBothParts)
{
    struct Case
    {
        BandType type;
        double f, g, q;
    } cases[] = { { BELL, 1000.0, 6.0, 4.5 },       // Q between 3 and 6
                  { BELL, 90.0, 4.0, 1.0 },         // about eight bins wide
                  { LOW_SHELF, 150.0, 5.0, 0.7 } }; // between 100 and 200 Hz
    for (const auto& c : cases)
    {
        EqSettings s = settingsWith(QUIREN_CUT_BOOST);
        s.bands[5] = band(c.type, c.f, c.g, c.q);
        const double w1 = quirenPartWeight(c.type, c.f, c.g, c.q, 48000.0, QUIREN_CUT_BOOST, 1);
        // Without these bounds a row could drift to a weight of 0 or 1, and the checks below would
        // pass without testing a shared band.
        EXPECT_GT(w1, 0.01) << c.type;
        EXPECT_LT(w1, 0.99) << c.type;
        forProbeFrequencies(48000.0, 20,
                            [&](double f)
                            {
                                const double model = quirenBand(c.type, f, c.f, c.g, c.q);
                                const double p1 = targetResponseAt(s, f, 1, 0).real(),
                                             p2 = targetResponseAt(s, f, 2, 0).real();
                                // The weight is an exponent, so it divides the decibels and not
                                // the linear gain. With a weight of 0.5, a 6 dB peak would put 3
                                // dB in each part, and the two factors multiply back to the model.
                                EXPECT_NEAR(p1, std::pow(model, w1), 1e-12);
                                EXPECT_NEAR(p1 * p2, model, 1e-12 * model);
                            });
    }
}

TEST(TargetResponseQuiren, AllpassBandsStayOutOfBothParts)
{
    EqSettings s = settingsWith(QUIREN_CUT_BOOST);
    s.bands[0] = band(ALLPASS, 1000.0, 0.0, 0.7);
    EXPECT_EQ(targetResponseAt(s, 900.0, 1, 0), Complex(1.0, 0.0));
    EXPECT_EQ(targetResponseAt(s, 900.0, 2, 0), Complex(1.0, 0.0));
    // The whole curve still contains the allpass. Its magnitude is 1, so only a complex comparison
    // can see the phase it adds.
    EXPECT_NE(targetResponseAt(s, 900.0, 0, 0), Complex(1.0, 0.0));
}

TEST(TargetResponseQuiren, CompositeBoostsAreNarrowedInTheBoostPart)
{
    EqSettings s = settingsWith(QUIREN_CUT_BOOST);
    s.bands[0] = band(BRIT_BELL, 3000.0, 6.0, 2.0);
    AnalogPrototype narrowed;
    // The boost part is expected to use 0.857 times the set Q, here 1.714 instead of 2.
    makeBandPrototype(narrowed, BRIT_BELL, 3000.0, 6.0, 0.857 * 2.0, DB12, 48000.0);
    // The full complex prototype value is expected, so this band brings its phase along, unlike
    // the bells and shelves above that enter the parts as real gains.
    EXPECT_EQ(targetResponseAt(s, 4000.0, 2, 0), narrowed.at(4000.0));
    EXPECT_EQ(targetResponseAt(s, 4000.0, 1, 0), Complex(1.0, 0.0));
}

TEST(TargetResponseMasters, ZeroTiltAndDisabledPultecLeaveTheProductUnchanged)
{
    for (int mode : kModes)
        for (int part : kParts)
        {
            // The variant differs from the base only in settings that should have no effect.
            // Results are compared exactly, since an inactive stage has to be skipped and even a
            // factor very close to 1 could alter the last bits.
            const EqSettings base = busySettings(mode);
            EqSettings quiet = base;
            quiet.tiltDb = 0.005; // below the 0.01 dB threshold
            quiet.pultec.lowBoost = 8.0;
            quiet.pultec.highBoost = 6.0;
            quiet.pultec.highAtten = 4.0; // knobs set, but the stage is off
            forProbeFrequencies(
                48000.0, 15,
                [&](double f) { EXPECT_EQ(targetResponseAt(quiet, f, part, 0), targetResponseAt(base, f, part, 0)); });
        }
}

TEST(TargetResponseMasters, TiltIsAHalfGainShelfPairAt650HzOutsideTheCutPart)
{
    EqSettings s = settingsWith(LINEAR_PHASE);
    s.tiltDb = 6.0;
    // A tilt of 6 dB gives -3 dB at the bottom and +3 dB at the top. These probes are a finite
    // distance from 650 Hz, so the shelves have not fully settled and the tolerance is 0.01 dB,
    // while the crossing point is held to 1e-9.
    EXPECT_NEAR(magDb(targetResponseAt(s, 10.0, 0, 0)), -3.0, 0.01);
    EXPECT_NEAR(magDb(targetResponseAt(s, 20000.0, 0, 0)), 3.0, 0.01);
    EXPECT_NEAR(magDb(targetResponseAt(s, 650.0, 0, 0)), 0.0, 1e-9);
    // Only the mode changes on the same object. The tilt then belongs to the boost part, and the
    // cut part must be exactly unity.
    s.phaseMode = QUIREN_CUT_BOOST;
    EXPECT_EQ(targetResponseAt(s, 20000.0, 1, 0), Complex(1.0, 0.0));
    EXPECT_NEAR(magDb(targetResponseAt(s, 20000.0, 2, 0)), 3.0, 0.01);
}

TEST(TargetResponseMasters, PultecSectionsGoToTheirParts)
{
    const double f = 4000.0;
    // The rows cover an idle stage, a low boost alone, a low attenuation alone, all the sections
    // together, and a low attenuation beside a high boost.
    struct Case
    {
        double lowBoost, lowAtten, highBoost, highAtten;
    } cases[] = { { 0, 0, 0, 0 }, { 6, 0, 0, 0 }, { 0, 5, 0, 0 }, { 4, 4, 5, 3 }, { 0, 7, 8, 0 } };
    for (const auto& c : cases)
    {
        EqSettings s = settingsWith(QUIREN_CUT_BOOST);
        s.pultec.on = true;
        s.pultec.lowFreq = 2;
        s.pultec.lowBoost = c.lowBoost;
        s.pultec.lowAtten = c.lowAtten;
        s.pultec.highFreq = 4;
        s.pultec.highBoost = c.highBoost;
        s.pultec.highQ = 3.0;
        s.pultec.attenSel = 0;
        s.pultec.highAtten = c.highAtten;

        // The expected response is assembled from the same pultec functions, with a factor of 1
        // for each section that is absent or under its threshold.
        const auto low = pultec::lowSection(c.lowBoost, c.lowAtten, 2);
        double g, q, centre, aux, auxCorner, amount, corner;
        pultec::highBoost(c.highBoost, 3.0, 4, g, q, centre, aux, auxCorner);
        pultec::highAtten(c.highAtten, 0, amount, corner);
        const Complex lowH = low.present() ? pultec::lowResponse(low, f) : Complex(1.0);
        const Complex boostH = g > 0.01 ? pultec::highBoostResponse(g, q, centre, aux, auxCorner, f) : Complex(1.0);
        const Complex attenH = amount > 1e-4 ? pultec::highCutResponse(amount, corner, f) : Complex(1.0);
        const Complex top = pultec::topResponse(f);

        // The low section is never divided: it goes to the cut part when it is pure attenuation
        // and otherwise moves whole to the boost part, even if it also attenuates. The high
        // attenuation stays in the cut part.
        const Complex part1 = (low.pureAttenuation() ? lowH : Complex(1.0)) * attenH;
        // The top response has no condition, so the boost part contains it even in the row with
        // all four knobs at zero.
        const Complex part2 = (low.pureAttenuation() ? Complex(1.0) : lowH) * top * boostH;
        SCOPED_TRACE(testing::Message() << c.lowBoost << " " << c.lowAtten << " " << c.highBoost << " " << c.highAtten);
        EXPECT_NEAR(std::abs(targetResponseAt(s, f, 1, 0) - part1), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(targetResponseAt(s, f, 2, 0) - part2), 0.0, 1e-12);
        // The whole curve is read on channel 1 and the parts on channel 0, so the master sections
        // must act alike on both.
        EXPECT_NEAR(std::abs(targetResponseAt(s, f, 0, 1) - lowH * top * boostH * attenH), 0.0, 1e-12);
    }
}

TEST(TargetResponseCache, RedesignsWhenABandChangesAndNotOtherwise)
{
    EqSettings s = settingsWith(ZERO_LATENCY);
    s.bands[0] = band(BELL, 1000.0, 6.0, 1.0);
    const Complex before = targetResponseAt(s, 1000.0, 0, 0);
    // The step is tiny on purpose. A cache that compared settings with a tolerance would return
    // the old design, and the exact inequality below would fail.
    s.bands[0].gainDb = 6.0 + 1e-6;
    const Complex after = targetResponseAt(s, 1000.0, 0, 0);
    EXPECT_NE(before, after);
    // Being different is not enough: the new value must match the new gain at the centre of the
    // bell.
    EXPECT_NEAR(magDb(after), 6.0 + 1e-6, 1e-9);
    // Only the type changes here and only the sample rate in the next step, so each has to trigger
    // a redesign by itself.
    s.bands[0].type = HIGH_SHELF;
    EXPECT_NEAR(magDb(targetResponseAt(s, 20000.0, 0, 0)), 6.0, 0.05);
    s.sampleRate = 96000.0;
    Biquad sections[kMaxBandSections];
    const int n = makeBandCoeffs(sections, 1000.0, 6.0 + 1e-6, 1.0, HIGH_SHELF, DB12, 96000.0);
    // Designing the band directly with the same inputs must give identical bits, which holds only
    // if the design for the previous rate was dropped.
    EXPECT_EQ(targetResponseAt(s, 5000.0, 0, 0), cascadeResponseAt(sections, n, 5000.0, 96000.0));
}

TEST(TargetResponseCache, InterleavedPartsChannelsAndSettingsGiveTheSameValues)
{
    // The Quiren rebuild walks one part and channel at a time; a caller that
    // interleaves them (or edits the settings object in place) must see the
    // same values, not those of a stale evaluation plan.
    EqSettings a = busySettings(QUIREN_CUT_BOOST);
    // Bands limited to MID and SIDE are added so that a plan built for one channel cannot simply
    // stand in for the other.
    a.bands[6] = band(BAND_PASS, 900.0, 0.0, 1.0, DB12, MID);
    a.bands[8] = band(TILT, 400.0, 3.0, 1.0, DB12, SIDE);
    a.pultec.on = true;
    a.pultec.lowAtten = 4.0;
    a.tiltDb = 2.0;
    EqSettings b = a;
    b.bands[0].gainDb = 7.5;
    const double freqs[] = { 0.0, 35.0, 300.0, 2500.0, 11000.0, 23000.0 };
    std::vector<Complex> sequential;
    // The nesting fixes the layout of the results: settings, part, channel, then frequency as the
    // fastest index. The interleaved pass computes its index from this order, so it requires
    // kParts to list 0 to 3 in sequence.
    for (const EqSettings* s : { &a, &b })
        for (int part : kParts)
            for (int channel : { 0, 1 })
                for (double f : freqs)
                    sequential.push_back(targetResponseAt(*s, f, part, channel));
    std::vector<Complex> interleaved(sequential.size());
    // Frequency is now the outermost loop and the others run backwards, so settings, part or
    // channel change on nearly every call.
    for (size_t fi = 0; fi < 6; ++fi)
        for (int si = 1; si >= 0; --si)
            for (int part = 3; part >= 0; --part)
                for (int channel : { 1, 0 })
                {
                    EqSettings copy = si == 0 ? a : b; // a different object with the same values
                    // Puts each result in its sequential slot. For si 1, part 2, channel 1 and fi
                    // 3 the index is ((4 + 2) * 2 + 1) * 6 + 3 = 81, out of 96 entries.
                    interleaved[(size_t) ((si * 4 + part) * 2 + channel) * 6 + fi] =
                        targetResponseAt(copy, freqs[fi], part, channel);
                }
    // Repeated calls may group the products differently: equal to rounding.
    auto same = [](Complex x, Complex y) { return std::abs(x - y) <= 1e-12 * std::max(std::abs(x), 1e-30); };
    // The tolerance follows the size of the sequential value, with a tiny floor so that a zero
    // response must be matched by practically zero.
    for (size_t i = 0; i < sequential.size(); ++i)
        EXPECT_TRUE(same(sequential[i], interleaved[i])) << i << ": " << sequential[i] << " vs " << interleaved[i];

    // A plan of one channel must not outlive a change made through the other.
    for (int part : kParts)
    {
        const Complex first = targetResponseAt(a, 300.0, part, 0);
        // The result is ignored; the call is there to move the cached state to other settings and
        // the other channel before the first request is repeated.
        targetResponseAt(b, 300.0, part, 1);
        EXPECT_TRUE(same(targetResponseAt(a, 300.0, part, 0), first)) << "part " << part;
    }

    // Editing the same object in place is seen at once.
    EqSettings edited = a;
    const Complex before = targetResponseAt(edited, 300.0, 2, 0);
    // Repeating the call gives a plan for these settings the chance to be reused before the object
    // is edited.
    targetResponseAt(edited, 300.0, 2, 0);
    edited.bands[0].gainDb = 7.5;
    const Complex after = targetResponseAt(edited, 300.0, 2, 0);
    EXPECT_TRUE(same(after, targetResponseAt(b, 300.0, 2, 0)));
    // Guards the check above: the edit must visibly change this point, or a stale value could have
    // passed.
    EXPECT_FALSE(same(after, before));
}

TEST(TargetResponseCache, ThreadsWithDifferentSettingsDoNotDisturbEachOther)
{
    // Each thread alternates nothing: its own settings all along. Any sharing
    // of the design cache between threads would mix up the designs.
    std::vector<EqSettings> settings;
    for (int t = 0; t < 4; ++t)
    {
        // Neighbouring threads differ in mode, rate, band types, gains and slopes, so a design
        // picked up from another thread would show in the results. The rates run from 44100 to
        // 56100 in steps of 4000.
        EqSettings s = settingsWith(t % 2 ? NATURAL_PHASE : ZERO_LATENCY, 44100.0 + 4000.0 * t);
        for (int b = 0; b < kNumBands; ++b)
            s.bands[(size_t) b] = band(BandType((b + t) % kNumBandTypes), 50.0 * (b + 1 + t), 3.0 - t, 0.5 + 0.1 * b,
                                       (b + t) % kNumSlopes);
        settings.push_back(s);
    }
    std::vector<std::vector<Complex>> serial(4), threaded(4);
    auto grid = [&](int t, std::vector<Complex>& out)
    {
        // Natural phase is read through part 3 and zero latency through the whole curve.
        const int part = settings[(size_t) t].phaseMode == NATURAL_PHASE ? 3 : 0;
        // The grid ends at 19990 Hz, below Nyquist even at the lowest rate, and alternates the
        // channel at each step.
        for (int i = 0; i < 2000; ++i)
            out.push_back(targetResponseAt(settings[(size_t) t], i * 10.0, part, i % 2));
    };
    // The reference values come from one thread that works through all four settings in turn,
    // before any other thread starts.
    for (int t = 0; t < 4; ++t)
        grid(t, serial[(size_t) t]);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable moves on while the thread runs.
    // Each thread fills its own element of a vector that already has its full size, so no lock is
    // needed.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { grid(t, threaded[(size_t) t]); });
    // All threads must finish before the comparison, since they write to local vectors of this
    // test.
    for (auto& th : threads)
        th.join();
    // Both runs make the same calls in the same order for each setting, so the values are expected
    // to be identical and not merely close.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(serial[(size_t) t], threaded[(size_t) t]) << "thread " << t;
}
} // namespace
} // namespace dorvieq::test
