// The fitting half of the match: bands through the processor's designs,
// Levenberg-Marquardt refinement and the greedy search around it.
#include "Match.h"

#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quiren::match
{
using dorvieq::BandType;

void addBandDb(const Band& band, double sampleRate, const std::vector<double>& grid, double* out)
{
    dorvieq::Biquad sections[dorvieq::kMaxBandSections];
    const int n =
        dorvieq::makeBandCoeffs(sections, band.freqHz, band.gainDb, band.q, band.type, dorvieq::DB12, sampleRate);
    for (size_t i = 0; i < grid.size(); ++i)
    {
        const double power = std::norm(dorvieq::cascadeResponseAt(sections, n, grid[i], sampleRate));
        out[i] += 10.0 * std::log10(std::max(power, 1e-30));
    }
}

namespace
{
// The error the fit minimises: target minus model, with its mean removed
// when the level is free. Returns the sum of squares.
double centredError(const std::vector<double>& target, const std::vector<double>& model, std::vector<double>& e,
                    bool freeLevel = true)
{
    const size_t n = target.size();
    e.resize(n);
    double mean = 0;
    for (size_t i = 0; i < n; ++i)
    {
        e[i] = target[i] - model[i];
        mean += e[i];
    }
    mean = freeLevel ? mean / (double) n : 0.0;
    double sse = 0;
    for (auto& v : e)
    {
        v -= mean;
        sse += v * v;
    }
    return sse;
}

double rmsOf(double sse, size_t n) { return std::sqrt(sse / (double) n); }

// A band's free variables: log2 frequency, gain in dB, log2 Q.
struct Bounds
{
    double lo[3], hi[3];
};

Bounds boundsFor(BandType type, double sampleRate, double maxGainDb)
{
    const double top = std::log2(std::min(20000.0, 0.45 * sampleRate));
    Bounds b {};
    b.lo[0] = std::log2(20.0);
    b.hi[0] = top;
    b.lo[1] = -maxGainDb;
    b.hi[1] = maxGainDb;
    // Shelves above Q 1.4 grow a bump and a dip of their own; bells beyond
    // 0.2 … 10 are a tilt or a notch, neither of which a tone match needs.
    b.lo[2] = std::log2(type == dorvieq::BELL ? 0.2 : 0.35);
    b.hi[2] = std::log2(type == dorvieq::BELL ? 10.0 : 1.4);
    return b;
}

void toVars(const Band& b, double* v)
{
    v[0] = std::log2(b.freqHz);
    v[1] = b.gainDb;
    v[2] = std::log2(b.q);
}

Band fromVars(Band b, const double* v)
{
    b.freqHz = std::exp2(v[0]);
    b.gainDb = v[1];
    b.q = std::exp2(v[2]);
    return b;
}

// Solves A x = y for a symmetric positive definite A (n x n, row major) by
// Gaussian elimination with partial pivoting; false when singular.
bool solve(std::vector<double> a, std::vector<double> y, int n, std::vector<double>& x)
{
    for (int c = 0; c < n; ++c)
    {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[(size_t) (r * n + c)]) > std::abs(a[(size_t) (p * n + c)]))
                p = r;
        const double pivot = a[(size_t) (p * n + c)];
        if (!(std::abs(pivot) > 1e-300))
            return false;
        if (p != c)
        {
            for (int k = 0; k < n; ++k)
                std::swap(a[(size_t) (p * n + k)], a[(size_t) (c * n + k)]);
            std::swap(y[(size_t) p], y[(size_t) c]);
        }
        for (int r = c + 1; r < n; ++r)
        {
            const double f = a[(size_t) (r * n + c)] / a[(size_t) (c * n + c)];
            if (f == 0)
                continue;
            for (int k = c; k < n; ++k)
                a[(size_t) (r * n + k)] -= f * a[(size_t) (c * n + k)];
            y[(size_t) r] -= f * y[(size_t) c];
        }
    }
    x.assign((size_t) n, 0.0);
    for (int r = n - 1; r >= 0; --r)
    {
        double s = y[(size_t) r];
        for (int k = r + 1; k < n; ++k)
            s -= a[(size_t) (r * n + k)] * x[(size_t) k];
        x[(size_t) r] = s / a[(size_t) (r * n + r)];
    }
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// Levenberg-Marquardt over the bands' variables against target - fixed, the
// derivatives by central differences of the processor's own responses.
// Returns the final sum of squared errors.
double refine(std::vector<Band>& bands, const std::vector<double>& target, const std::vector<double>& fixed,
              double sampleRate, const std::vector<double>& grid, double maxGainDb, int maxIterations,
              bool freeLevel)
{
    const size_t g = grid.size();
    const int nb = (int) bands.size(), np = 3 * nb;
    static constexpr double kStep[3] = { 1e-3, 1e-2, 1e-3 };

    std::vector<double> vars((size_t) np), lo((size_t) np), hi((size_t) np);
    for (int b = 0; b < nb; ++b)
    {
        toVars(bands[(size_t) b], &vars[(size_t) (3 * b)]);
        const auto bounds = boundsFor(bands[(size_t) b].type, sampleRate, maxGainDb);
        for (int k = 0; k < 3; ++k)
        {
            lo[(size_t) (3 * b + k)] = bounds.lo[k];
            hi[(size_t) (3 * b + k)] = bounds.hi[k];
            vars[(size_t) (3 * b + k)] = std::clamp(vars[(size_t) (3 * b + k)], bounds.lo[k], bounds.hi[k]);
        }
    }

    // Per-band responses are kept, so a derivative redesigns only one band.
    std::vector<std::vector<double>> bandDb((size_t) nb, std::vector<double>(g));
    const auto evaluate = [&](const std::vector<double>& v, std::vector<std::vector<double>>& per,
                              std::vector<double>& model)
    {
        model = fixed;
        for (int b = 0; b < nb; ++b)
        {
            auto& db = per[(size_t) b];
            std::fill(db.begin(), db.end(), 0.0);
            addBandDb(fromVars(bands[(size_t) b], &v[(size_t) (3 * b)]), sampleRate, grid, db.data());
            for (size_t i = 0; i < g; ++i)
                model[i] += db[i];
        }
    };

    std::vector<double> model, e;
    evaluate(vars, bandDb, model);
    double sse = centredError(target, model, e, freeLevel);
    double lambda = 1e-3;
    std::vector<double> jac((size_t) np * g), plus(g), minus(g);
    std::vector<double> trialVars, trialModel, trialE, step;
    auto trialBandDb = bandDb;

    for (int iter = 0; iter < maxIterations; ++iter)
    {
        // Jacobian of the model; the mean removal is applied to its columns
        // (the projection is symmetric, so J^T e needs it only once).
        for (int p = 0; p < np; ++p)
        {
            const int b = p / 3, k = p % 3;
            auto v = std::vector<double>(vars.begin() + 3 * b, vars.begin() + 3 * b + 3);
            const double h = kStep[k];
            v[(size_t) k] += h;
            std::fill(plus.begin(), plus.end(), 0.0);
            addBandDb(fromVars(bands[(size_t) b], v.data()), sampleRate, grid, plus.data());
            v[(size_t) k] -= 2 * h;
            std::fill(minus.begin(), minus.end(), 0.0);
            addBandDb(fromVars(bands[(size_t) b], v.data()), sampleRate, grid, minus.data());
            double* col = &jac[(size_t) p * g];
            double mean = 0;
            for (size_t i = 0; i < g; ++i)
            {
                col[i] = (plus[i] - minus[i]) / (2 * h);
                mean += col[i];
            }
            mean = freeLevel ? mean / (double) g : 0.0;
            for (size_t i = 0; i < g; ++i)
                col[i] -= mean;
        }
        std::vector<double> jtj((size_t) (np * np)), jte((size_t) np);
        for (int p = 0; p < np; ++p)
        {
            const double* cp = &jac[(size_t) p * g];
            for (int q = p; q < np; ++q)
            {
                const double* cq = &jac[(size_t) q * g];
                double s = 0;
                for (size_t i = 0; i < g; ++i)
                    s += cp[i] * cq[i];
                jtj[(size_t) (p * np + q)] = jtj[(size_t) (q * np + p)] = s;
            }
            double s = 0;
            for (size_t i = 0; i < g; ++i)
                s += cp[i] * e[i];
            jte[(size_t) p] = s; // e = t - model, so the step is +(J^T J)^-1 J^T e
        }

        bool improved = false;
        while (lambda < 1e10)
        {
            auto damped = jtj;
            for (int p = 0; p < np; ++p)
                damped[(size_t) (p * np + p)] += lambda * (jtj[(size_t) (p * np + p)] + 1e-9);
            if (solve(damped, jte, np, step))
            {
                trialVars = vars;
                for (int p = 0; p < np; ++p)
                    trialVars[(size_t) p] = std::clamp(vars[(size_t) p] + step[(size_t) p], lo[(size_t) p],
                                                       hi[(size_t) p]);
                evaluate(trialVars, trialBandDb, trialModel);
                const double trialSse = centredError(target, trialModel, trialE, freeLevel);
                if (trialSse < sse)
                {
                    const double gain = sse - trialSse;
                    vars.swap(trialVars);
                    bandDb.swap(trialBandDb);
                    model.swap(trialModel);
                    e.swap(trialE);
                    sse = trialSse;
                    lambda = std::max(lambda * 0.3, 1e-9);
                    improved = gain > 1e-9 * (double) g;
                    break;
                }
            }
            lambda *= 5;
        }
        if (!improved)
            break;
    }
    for (int b = 0; b < nb; ++b)
        bands[(size_t) b] = fromVars(bands[(size_t) b], &vars[(size_t) (3 * b)]);
    return sse;
}

double qForWidthOctaves(double octaves)
{
    const double w = std::max(octaves, 0.05);
    return std::sqrt(std::exp2(w)) / (std::exp2(w) - 1.0);
}

// Starting points for one more band against the residual r (mean removed):
// a bell on each of the largest peaks and dips, as wide as the peak is at
// half its height, and shelves at a few corners with the residual's mean
// beyond them as their gain.
std::vector<Band> candidates(const std::vector<double>& r, const std::vector<double>& grid, double maxGainDb,
                             int channel)
{
    std::vector<Band> out;
    const int n = (int) r.size();
    std::vector<int> extrema;
    for (int i = 0; i < n; ++i)
    {
        const double left = i > 0 ? r[(size_t) (i - 1)] : 0, right = i + 1 < n ? r[(size_t) (i + 1)] : 0;
        const double v = r[(size_t) i];
        if ((v > 0 && v >= left && v >= right) || (v < 0 && v <= left && v <= right))
            extrema.push_back(i);
    }
    std::sort(extrema.begin(), extrema.end(),
              [&](int a, int b) { return std::abs(r[(size_t) a]) > std::abs(r[(size_t) b]); });
    if (extrema.size() > 4)
        extrema.resize(4);
    for (const int i : extrema)
    {
        const double v = r[(size_t) i];
        int a = i, b = i;
        while (a > 0 && r[(size_t) (a - 1)] / v > 0.5)
            --a;
        while (b + 1 < n && r[(size_t) (b + 1)] / v > 0.5)
            ++b;
        const double width = (double) (b - a + 1) / kGridPointsPerOctave;
        out.push_back({ dorvieq::BELL, grid[(size_t) i], std::clamp(v, -maxGainDb, maxGainDb),
                        std::clamp(qForWidthOctaves(width), 0.2, 10.0), channel });
    }
    const auto meanWhere = [&](auto pred)
    {
        double s = 0;
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (pred(grid[(size_t) i]))
            {
                s += r[(size_t) i];
                ++count;
            }
        return count > 0 ? s / count : 0.0;
    };
    for (const double f : { 60.0, 150.0, 400.0 })
        out.push_back({ dorvieq::LOW_SHELF, f,
                        std::clamp(meanWhere([f](double x) { return x < f; }), -maxGainDb, maxGainDb), 0.7,
                        channel });
    for (const double f : { 2500.0, 6000.0, 12000.0 })
        out.push_back({ dorvieq::HIGH_SHELF, f,
                        std::clamp(meanWhere([f](double x) { return x > f; }), -maxGainDb, maxGainDb), 0.7,
                        channel });
    return out;
}

struct ChannelState
{
    std::vector<Band> bands;
    std::vector<double> model; // sum of the bands' dB
    double sse = 0;
};

std::vector<double> modelOf(const std::vector<Band>& bands, double sampleRate, const std::vector<double>& grid)
{
    std::vector<double> m(grid.size(), 0.0);
    for (const auto& b : bands)
        addBandDb(b, sampleRate, grid, m.data());
    return m;
}
} // namespace

double residualRmsDb(const std::vector<double>& targetDb, const std::vector<Band>& bands, int channel,
                     double sampleRate, const std::vector<double>& grid)
{
    std::vector<double> model(grid.size(), 0.0), e;
    for (const auto& b : bands)
        if (b.channel == channel)
            addBandDb(b, sampleRate, grid, model.data());
    return rmsOf(centredError(targetDb, model, e), grid.size());
}

namespace
{
// Adds bands one at a time, each where it lowers the squared error most (its
// channel's bands refined together afterwards), until the limit or until
// another band would not be worth a slot.
std::vector<ChannelState> greedy(const std::vector<std::vector<double>>& targetsDb, const std::vector<double>& grid,
                                 double sampleRate, const FitLimits& limits, bool freeLevel)
{
    // A band that lowers the residual by less than this is not worth a slot.
    constexpr double kWorthDb = 0.01;
    const size_t g = grid.size();
    const std::vector<double> zeros(g, 0.0);
    std::vector<ChannelState> state(targetsDb.size());
    std::vector<double> e;
    for (size_t c = 0; c < targetsDb.size(); ++c)
    {
        state[c].model = zeros;
        state[c].sse = centredError(targetsDb[c], zeros, e, freeLevel);
    }
    for (int used = 0; used < limits.maxBands; ++used)
    {
        int bestChannel = -1;
        Band bestBand;
        double bestGain = 0;
        for (size_t c = 0; c < targetsDb.size(); ++c)
        {
            // Candidates are placed on the residual as the listener hears
            // it (level removed) whether or not the level is pinned.
            centredError(targetsDb[c], state[c].model, e);
            for (auto& cand : candidates(e, grid, limits.maxGainDb, (int) c))
            {
                std::vector<Band> one { cand };
                const double sse = refine(one, targetsDb[c], state[c].model, sampleRate, grid, limits.maxGainDb, 15,
                                          freeLevel);
                const double gain = state[c].sse - sse;
                if (gain > bestGain)
                {
                    bestGain = gain;
                    bestBand = one[0];
                    bestChannel = (int) c;
                }
            }
        }
        if (bestChannel < 0)
            break;
        auto& ch = state[(size_t) bestChannel];
        if (rmsOf(ch.sse, g) - rmsOf(ch.sse - bestGain, g) < kWorthDb)
            break;
        ch.bands.push_back(bestBand);
        refine(ch.bands, targetsDb[(size_t) bestChannel], zeros, sampleRate, grid, limits.maxGainDb, 40, freeLevel);
        ch.model = modelOf(ch.bands, sampleRate, grid);
        ch.sse = centredError(targetsDb[(size_t) bestChannel], ch.model, e, freeLevel);
    }
    return state;
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}
} // namespace

FitResult fit(const std::vector<std::vector<double>>& targetsDb, const std::vector<double>& grid, double sampleRate,
              const FitLimits& limits)
{
    const size_t g = grid.size();
    const std::vector<double> zeros(g, 0.0);
    std::vector<double> e;

    // Adding bands one by one with the level free finds a cheap look-alike
    // first (a wide cut where the difference was two shelves and a level)
    // and cannot climb out of it. So the search also runs with the level
    // pinned (at no difference, and at the median difference, which is the
    // loudness gap of most real pairs), and each result is then refined with
    // the level free; the lowest residual wins.
    struct Start
    {
        bool freeLevel;
        bool atMedian;
    };
    std::vector<ChannelState> best;
    double bestSse = std::numeric_limits<double>::infinity();
    for (const Start start : { Start { true, false }, Start { false, false }, Start { false, true } })
    {
        auto shifted = targetsDb;
        if (start.atMedian)
            for (auto& t : shifted)
            {
                const double m = median(t);
                for (auto& v : t)
                    v -= m;
            }
        auto state = greedy(shifted, grid, sampleRate, limits, start.freeLevel);
        double total = 0;
        for (size_t c = 0; c < state.size(); ++c)
        {
            if (!start.freeLevel && !state[c].bands.empty())
                refine(state[c].bands, targetsDb[c], zeros, sampleRate, grid, limits.maxGainDb, 60, true);
            state[c].model = modelOf(state[c].bands, sampleRate, grid);
            state[c].sse = centredError(targetsDb[c], state[c].model, e);
            total += state[c].sse;
        }
        if (total < bestSse)
        {
            bestSse = total;
            best = std::move(state);
        }
    }

    FitResult result;
    for (size_t c = 0; c < targetsDb.size(); ++c)
    {
        ChannelFit cf;
        cf.rmsBeforeDb = rmsOf(centredError(targetsDb[c], zeros, e), g);
        cf.rmsAfterDb = rmsOf(centredError(targetsDb[c], best[c].model, e), g);
        double level = 0;
        for (size_t i = 0; i < g; ++i)
            level += targetsDb[c][i] - best[c].model[i];
        cf.levelOffsetDb = level / (double) g;
        result.channels.push_back(cf);
        auto bands = best[c].bands;
        std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.freqHz < b.freqHz; });
        result.bands.insert(result.bands.end(), bands.begin(), bands.end());
    }
    return result;
}
} // namespace quiren::match
