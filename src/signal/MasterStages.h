#pragma once
// The small master stages: the air band (first-order high-pass blended in by
// the air level), automatic gain (input against output energy, smoothed over
// 100 ms, within +-12 dB) and the output gain written into the host buffer.
//
// Each shows prepare / reset / process; the order of their calls is
// processCore's.

#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/Stage.h"

namespace dorvieq
{
class AirStage
{
public:
    void prepare(const StageSpec& spec) noexcept;
    void reset() noexcept;
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

private:
    double fs = 44100.0;
    LinearRamp ramp;
    bool primed = false;
    double x1[2] {}, y1[2] {};
};

class AutoGain
{
public:
    void prepare(const StageSpec& spec) noexcept;
    void reset() noexcept {}
    // Step 7: the energy of the host input, before anything touches it.
    void measureInput(const SubBlock& block, const ParamSnapshot& params) noexcept;
    // Step 18: after the air band, the work buffers' energy moves the gain.
    void measureOutput(const SubBlock& block, const ParamSnapshot& params) noexcept;
    float gain() const noexcept { return agc; }

private:
    double fs = 44100.0;
    double inEnergy = 0.0;
    float agc = 1.0f;
};

class OutputStage
{
public:
    void prepare(const StageSpec& spec) noexcept;
    void reset() noexcept {}
    // Step 19 first half: work x the block's auto gain (x output gain when no
    // saturation sits between) into the host buffer. Returns true when the
    // output gain is still to be applied by applyGain (after the saturation).
    bool write(SubBlock& block, const ParamSnapshot& params) noexcept;
    void applyGain(SubBlock& block, const ParamSnapshot& params) noexcept;

    // The output parameter's level: -120 dB and below is silence.
    static float dbToGain(float db) noexcept;

private:
    LinearRamp ramp;
    bool primed = false;
};
} // namespace dorvieq
