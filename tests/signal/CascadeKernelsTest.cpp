// The vector cascade against the sequential one, on every instruction set
// this build carries: real band designs (every type, every slope), routing,
// dynamics and amount moving, in host blocks from 1 sample up, with
// coefficients changing between blocks.
#include <gtest/gtest.h>

#include "support/HwyTargets.h"

#include "design/BandCoeffs.h"
#include "signal/BandBank.h"
#include "signal/CascadeKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dorvieq;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kTolerance = 1e-12;

// Runs body once per compiled and supported target, with that target forced.
void forEachTarget(const std::function<void(const char*)>& body)
{
    dorvieq::test::forEachHwyTarget(body, cascadeTargetName);
}

// Largest difference relative to the reference's peak, over both channels.
double relativeError(const std::vector<double>* got, const std::vector<double>* want)
{
    double peak = 0.0, diff = 0.0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < want[c].size(); ++i)
        {
            peak = std::max(peak, std::fabs(want[c][i]));
            // A non-finite sample fails through the comparison below.
            const double d = std::fabs(got[c][i] - want[c][i]);
            diff = std::isnan(d) ? INFINITY : std::max(diff, d);
        }
    return peak > 0.0 ? diff / peak : diff;
}

struct Design
{
    BandType type;
    int slope;
    double freq, gain, q;
};

// Every type at every slope code, low, middle and high in the band.
std::vector<Design> allDesigns()
{
    std::vector<Design> out;
    const double freqs[] = { 31.0, 1200.0, 14000.0 };
    for (int t = 0; t < kNumBandTypes; ++t)
        for (int slope = 0; slope < kNumSlopes; ++slope)
            for (int f = 0; f < 3; ++f)
                out.push_back({ (BandType) t, slope, freqs[f], (f % 2 ? -7.5 : 9.0), f == 1 ? 4.0 : 0.7 });
    return out;
}

// A cascade of several designs, with the left and right channels designed
// apart (different gains) so that a lane mix-up shows.
struct Cascade
{
    std::vector<BandSections> bands;
    std::vector<Design> designs;

    void design(double freqFactor)
    {
        for (size_t b = 0; b < bands.size(); ++b)
        {
            const Design& d = designs[b];
            const double f = std::min(d.freq * freqFactor, 0.45 * kRate);
            BandSections right;
            computeBandCoeffs(bands[b], f, d.gain, d.q, d.type, d.slope, kRate);
            computeBandCoeffs(right, f, -0.5 * d.gain, d.q * 1.3, d.type, d.slope, kRate);
            const int n = std::min(bands[b].numSections, right.numSections);
            bands[b].numSections = n;
            for (int s = 0; s < n; ++s)
                bands[b].sections[1][s].copyCoefficientsFrom(right.sections[0][s]);
        }
    }

    std::vector<Biquad*> lefts()
    {
        std::vector<Biquad*> l;
        for (auto& b : bands)
            for (int s = 0; s < b.numSections; ++s)
                l.push_back(&b.sections[0][s]);
        return l;
    }

    std::vector<CascadeSection> list()
    {
        std::vector<CascadeSection> out;
        for (auto& b : bands)
            for (int s = 0; s < b.numSections; ++s)
                out.push_back({ &b.sections[0][s], &b.sections[1][s], nullptr, nullptr, 0 });
        return out;
    }
};

// Impulses on both channels (apart in time) then noise, so that both the
// responses and a busy signal are compared.
void testSignal(std::vector<double>* x, int n)
{
    uint32_t seed = 99;
    for (int c = 0; c < 2; ++c)
    {
        x[c].assign((size_t) n, 0.0);
        x[c][(size_t) std::min(c * 3, n - 1)] = 1.0;
        for (int i = n / 2; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            x[c][(size_t) i] = ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.3;
        }
    }
}

// Renders the cascade in blocks of `block`, redesigning it between blocks
// (a sweep up in frequency) so that coefficients change under running state:
// at once when `travel` is 0, else travelling to each new design over
// `travel` samples (the travels start on block boundaries and end anywhere).
void render(Cascade cascade, std::vector<double>* x, int block, int travel, bool vector)
{
    const int n = (int) x[0].size();
    // Every block at the larger sizes; at the smallest, often enough to land
    // changes in every phase of the pipeline without designing per sample.
    const int every = std::max(1, 37 / block);
    cascade.design(1.0);
    std::vector<SectionMotion> motion;
    std::vector<Biquad> target;
    int moveLeft = 0;
    for (int start = 0, k = 0; start < n; start += block, ++k)
    {
        if (k % every == 0 && k > 0)
        {
            const double f = 1.0 + 0.002 * (k % 50);
            Cascade next = cascade;
            next.design(f);
            auto from = cascade.lefts(), to = next.lefts();
            if (travel == 0 || from.size() != to.size())
            {
                cascade = next;
                moveLeft = 0;
            }
            else
            {
                motion.resize(from.size());
                target.resize(from.size());
                for (size_t i = 0; i < from.size(); ++i)
                {
                    target[i].copyCoefficientsFrom(*to[i]);
                    motion[i] = SectionMotion::between(*from[i], target[i], travel);
                }
                moveLeft = travel;
            }
        }
        auto list = cascade.list();
        if (moveLeft > 0)
            for (size_t i = 0; i < list.size(); ++i)
            {
                list[i].motion = &motion[i];
                list[i].arrival = &target[i];
                list[i].moveSamples = moveLeft;
            }
        const int len = std::min(block, n - start);
        if (vector)
            runStereoCascade(list.data(), (int) list.size(), x[0].data() + start, x[1].data() + start, len);
        else
            runStereoCascadeSequential(list.data(), (int) list.size(), x[0].data() + start, x[1].data() + start, len);
        moveLeft = std::max(0, moveLeft - len);
    }
}

TEST(CascadeKernels, EveryTargetMatchesTheSequentialCascadeOnEveryDesign)
{
    const auto designs = allDesigns();
    // Groups of bands that make cascades of many lengths: single sections,
    // odd counts (a padded pass), and a full bank of the steepest designs.
    std::vector<Cascade> cascades;
    for (size_t i = 0; i < designs.size();)
    {
        const size_t size = 1 + (cascades.size() * 7) % 24;
        Cascade c;
        for (size_t k = 0; k < size && i < designs.size(); ++k, ++i)
            c.designs.push_back(designs[i]);
        c.bands.resize(c.designs.size());
        cascades.push_back(std::move(c));
    }
    Cascade steep;
    for (int b = 0; b < kNumBands; ++b)
        steep.designs.push_back({ b % 2 ? LOW_CUT : HIGH_CUT, DB96, 30.0 * std::pow(1.3, b), 0.0, 0.7 });
    steep.bands.resize(steep.designs.size());
    cascades.push_back(steep);

    forEachTarget(
        [&](const char*)
        {
            for (size_t ci = 0; ci < cascades.size(); ++ci)
                for (const int block : { 1, 7, 64, 512, 1500 })
                    for (const int travel : { 0, 35, 40, 64, 700 })
                    {
                        SCOPED_TRACE("cascade " + std::to_string(ci) + ", block " + std::to_string(block) + ", travel "
                                     + std::to_string(travel));
                        std::vector<double> want[2], got[2];
                        testSignal(want, block == 1 ? 400 : 2500);
                        got[0] = want[0];
                        got[1] = want[1];
                        render(cascades[ci], want, block, travel, false);
                        render(cascades[ci], got, block, travel, true);
                        // The kernel repeats the sequential rounding, so any
                        // difference at all is a fault (a coefficient off by one
                        // rounding after a landing is still one).
                        ASSERT_EQ(relativeError(got, want), 0.0);
                    }
        });
}

// A block ends with every section's state where the sequential cascade
// leaves it, so nothing is in flight between blocks.
TEST(CascadeKernels, StateAfterABlockIsTheSequentialState)
{
    Cascade c;
    for (int b = 0; b < 9; ++b)
        c.designs.push_back({ BELL, DB24, 100.0 * (b + 1), 6.0, 2.0 });
    c.bands.resize(c.designs.size());
    c.design(1.0);
    forEachTarget(
        [&](const char*)
        {
            for (const int n : { 1, 3, 17, 700 })
            {
                Cascade a = c, b = c;
                auto la = a.list(), lb = b.list();
                std::vector<double> x[2], y[2];
                testSignal(x, n);
                y[0] = x[0];
                y[1] = x[1];
                runStereoCascade(la.data(), (int) la.size(), x[0].data(), x[1].data(), n);
                runStereoCascadeSequential(lb.data(), (int) lb.size(), y[0].data(), y[1].data(), n);
                for (size_t k = 0; k < la.size(); ++k)
                    for (const auto& [got, want] :
                         { std::pair { la[k].left, lb[k].left }, { la[k].right, lb[k].right } })
                    {
                        const double scale = 1.0 + std::fabs(want->s1) + std::fabs(want->s2);
                        EXPECT_NEAR(got->s1, want->s1, 1e-13 * scale) << "n " << n << ", section " << k;
                        EXPECT_NEAR(got->s2, want->s2, 1e-13 * scale) << "n " << n << ", section " << k;
                    }
            }
        });
}

// The band bank as the processor drives it, vector against sequential:
// routing, dynamic gains moving every block, amount moving, and parameter
// jumps that start the ramps.
struct BankCase
{
    const char* name;
    std::function<void(ParamSnapshot&)> setup;
    bool dynamics, amountSweep;
};

void renderBank(const BankCase& bc, int block, bool vector, std::vector<double>* x)
{
    useSequentialCascade(!vector);
    auto bank = std::make_unique<BandBank>();
    StageSpec stageSetup;
    stageSetup.sampleRate = kRate;
    stageSetup.maxBlockSize = 512;
    bank->prepare(stageSetup);
    ParamSnapshot params;
    bc.setup(params);
    const int n = (int) x[0].size();
    for (int start = 0, k = 0; start < n; start += block, ++k)
    {
        const int len = std::min(block, n - start);
        if (start >= n / 3 && start - block < n / 3)
            for (int b = 0; b < kNumBands; ++b)
            {
                auto& band = params.band[b];
                band.freq *= 1.5f;
                band.gain = -band.gain;
                // A type change crossfades on its own path, between the
                // bands the vector kernel runs.
                if (b % 5 == 2)
                    band.type = band.type == BELL ? LOW_SHELF : BELL;
            }
        for (int b = 0; b < kNumBands && bc.dynamics; ++b)
            bank->runtime(b).dynGain = params.band[b].on ? 4.0 * std::sin(0.05 * (start + 31 * b)) : 0.0;
        // Sub-blocks that never cross the design grid, as the processor cuts them.
        for (int sub = 0; sub < len;)
        {
            const int pos = start + sub;
            const int interval = 32;
            SubBlock sb;
            double* work[2] = { x[0].data() + pos, x[1].data() + pos };
            sb.work = work;
            sb.numChannels = 2;
            sb.numSamples = std::min(interval - pos % interval, len - sub);
            sb.samplePos = (uint64_t) pos;
            sb.designInterval = interval;
            sub += sb.numSamples;
            sb.amountFactor = bc.amountSweep ? (float) (0.5 + 0.5 * std::sin(0.001 * start)) : 1.0f;
            sb.amountIdle = !bc.amountSweep;
            bank->updateCoefficients(sb, params);
            bank->process(sb, params);
        }
    }
    useSequentialCascade(false);
}

TEST(CascadeKernels, BandBankMatchesTheSequentialCascade)
{
    auto allStereo = [](ParamSnapshot& p)
    {
        for (int b = 0; b < kNumBands; ++b)
        {
            auto& s = p.band[b];
            s.on = true;
            s.type = (BandType) (b % kNumBandTypes);
            s.slope = b % kNumSlopes;
            s.freq = 25.0f * std::pow(1.33f, (float) b);
            s.gain = b % 2 ? -6.0f : 8.0f;
            s.q = 0.5f + 0.3f * (float) (b % 5);
        }
    };
    const BankCase cases[] = {
        { "24 bells at 24 dB/oct",
          [](ParamSnapshot& p)
          {
              for (int b = 0; b < kNumBands; ++b)
              {
                  p.band[b].on = true;
                  p.band[b].slope = DB24;
                  p.band[b].freq = 30.0f * std::pow(1.3f, (float) b);
                  p.band[b].gain = b % 2 ? 3.0f : -3.0f;
              }
          },
          false, false },
        { "every type and slope, stereo", allStereo, false, false },
        { "mixed routing",
          [&](ParamSnapshot& p)
          {
              allStereo(p);
              for (int b = 0; b < kNumBands; ++b)
                  p.band[b].chan = (ChannelMode) (b % 5);
          },
          false, false },
        { "cuts at 96 dB/oct",
          [](ParamSnapshot& p)
          {
              for (int b = 0; b < 8; ++b)
              {
                  p.band[b].on = true;
                  p.band[b].type = b % 2 ? LOW_CUT : HIGH_CUT;
                  p.band[b].slope = DB96;
                  p.band[b].freq = b % 2 ? 20.0f + 10.0f * (float) b : 18000.0f - 1000.0f * (float) b;
              }
          },
          false, false },
        { "dynamics moving", allStereo, true, false },
        { "amount sweeping", allStereo, false, true },
    };
    forEachTarget(
        [&](const char*)
        {
            for (const auto& bc : cases)
                for (const int block : { 1, 7, 64, 512, 2048 })
                {
                    SCOPED_TRACE(std::string(bc.name) + ", block " + std::to_string(block));
                    std::vector<double> want[2], got[2];
                    testSignal(want, block == 1 ? 1500 : 9000);
                    got[0] = want[0];
                    got[1] = want[1];
                    renderBank(bc, block, false, want);
                    renderBank(bc, block, true, got);
                    ASSERT_LE(relativeError(got, want), kTolerance);
                }
        });
}
} // namespace
