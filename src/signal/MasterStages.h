#pragma once
// The small master stages: the air band (first-order high-pass blended in by
// the air level), automatic gain (input against output energy, smoothed over
// 100 ms, within +-12 dB) and the output gain written into the host buffer.
//
// Each shows prepare / reset / process; the order of their calls is
// processCore's.

#include "signal/LinearRamp.h"
#include "signal/ParamSnapshot.h"

namespace dorvieq
{
class AirStage
{
public:
    void prepare(double sampleRate, float airLevel) noexcept;
    void reset() noexcept;
    void process(float airLevel, int airTone, double* const* work, int numChannels, int n) noexcept;

    static double cornerHz(int airTone, double sampleRate) noexcept;

private:
    double fs = 44100.0;
    LinearRamp ramp;
    double x1[2] {}, y1[2] {};
};

class AutoGain
{
public:
    void prepare(double sampleRate) noexcept;
    void reset() noexcept {}
    // Step 7: the energy of the host input, before anything touches it.
    void measureInput(bool on, const float* const* in, int numChannels, int n) noexcept;
    // Step 18: after the air band, the work buffers' energy moves the gain.
    void measureOutput(bool on, const double* const* work, int numChannels, int n) noexcept;
    float gain() const noexcept { return agc; }

private:
    double fs = 44100.0;
    double inEnergy = 0.0;
    float agc = 1.0f;
};

class OutputStage
{
public:
    void prepare(double sampleRate, float outputDb) noexcept;
    void reset() noexcept {}
    // Step 19 first half: work x auto gain (x output gain when nothing sits
    // between) into the host buffer. Returns true when the output gain is
    // still to be applied by applyGain (after the saturation stage).
    bool write(const ParamSnapshot& p, bool saturationRuns, const double* const* work, float* const* host,
               int numChannels, int n, float agc) noexcept;
    void applyGain(float* const* host, int numChannels, int n) noexcept;

    static float dbToGain(float db) noexcept;

private:
    LinearRamp ramp;
};
} // namespace dorvieq
