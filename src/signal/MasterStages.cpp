#include "signal/MasterStages.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
// ---- air -------------------------------------------------------------------

double AirStage::cornerHz(int airTone, double sampleRate) noexcept
{
    static constexpr double airFreqs[3] = { 12000.0, 20000.0, 32000.0 };
    return std::min(0.45 * sampleRate, airFreqs[std::clamp(airTone, 0, 2)]);
}

void AirStage::prepare(double sampleRate, float airLevel) noexcept
{
    fs = sampleRate;
    ramp.setLength(0.020, fs);
    ramp.snap(airLevel);
    reset();
}

void AirStage::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        x1[c] = y1[c] = 0.0;
}

void AirStage::process(float airLevel, int airTone, double* const* work, int numChannels, int n) noexcept
{
    ramp.setTarget(airLevel);
    if (!ramp.isRunning() && std::fabs(ramp.current * 0.01f) < 1e-4f)
        return;
    // Bilinear first-order high-pass at the air corner.
    const double K = std::tan(3.14159265358979323846 * cornerHz(airTone, fs) / fs);
    const double gx = 1.0 / (1.0 + K), gy = (1.0 - K) / (1.0 + K);
    if (numChannels == 1)
    {
        for (int i = 0; i < n; ++i)
        {
            const double v = (double) ramp.next() * 0.01;
            const double x = work[0][i];
            const double hp = (x - x1[0]) * gx + y1[0] * gy;
            x1[0] = x;
            y1[0] = hp;
            work[0][i] = x + hp * v;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const double v = (double) ramp.next() * 0.01;
            for (int c = 0; c < 2; ++c)
            {
                const double x = work[c][i];
                const double hp = (x - x1[c]) * gx + y1[c] * gy;
                x1[c] = x;
                y1[c] = hp;
                work[c][i] = x + hp * v;
            }
        }
    }
    if (!ramp.isRunning() && std::fabs(ramp.current * 0.01f) < 1e-4f)
        reset();
}

// ---- auto gain -------------------------------------------------------------

void AutoGain::prepare(double sampleRate) noexcept
{
    fs = sampleRate;
    agc = 1.0f;
    inEnergy = 0.0;
}

void AutoGain::measureInput(bool on, const float* const* in, int numChannels, int n) noexcept
{
    inEnergy = 0.0;
    if (!on)
        return;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            inEnergy += (double) in[c][i] * (double) in[c][i];
}

void AutoGain::measureOutput(bool on, const double* const* work, int numChannels, int n) noexcept
{
    if (!on)
    {
        agc = 1.0f;
        return;
    }
    double outEnergy = 0.0;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            outEnergy += work[c][i] * work[c][i];
    // A silent output freezes the gain instead of letting it run to a limit.
    if (!(outEnergy > 1e-9))
        return;
    const double ratio = std::sqrt(inEnergy / outEnergy);
    if (!std::isfinite(ratio))
        return;
    const float r = (float) std::clamp(ratio, 0.25, 4.0);
    const float k = (float) (1.0 - std::exp(-(double) n / (0.1 * fs)));
    agc += (r - agc) * k;
}

// ---- output ----------------------------------------------------------------

float OutputStage::dbToGain(float db) noexcept { return db > -120.0f ? std::pow(10.0f, db / 20.0f) : 0.0f; }

void OutputStage::prepare(double sampleRate, float outputDb) noexcept
{
    ramp.setLength(0.020, sampleRate);
    ramp.snap(outputDb);
}

bool OutputStage::write(const ParamSnapshot& p, bool saturationRuns, const double* const* work, float* const* host,
                        int numChannels, int n, float agc) noexcept
{
    ramp.setTarget(p.output);
    const bool direct = p.satQuality == 0 && !saturationRuns && !ramp.isRunning();
    const double g = direct ? (double) agc * (double) dbToGain(ramp.current) : (double) agc;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            host[c][i] = (float) (work[c][i] * g);
    return !direct;
}

void OutputStage::applyGain(float* const* host, int numChannels, int n) noexcept
{
    if (ramp.isRunning())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = dbToGain(ramp.next());
            for (int c = 0; c < numChannels; ++c)
                host[c][i] *= g;
        }
        return;
    }
    const float g = dbToGain(ramp.current);
    if (g == 1.0f)
        return;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            host[c][i] *= g;
}
} // namespace dorvieq
