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

#include <vector>

namespace dorvieq
{
class AirStage
{
public:
    void prepare(const StageSpec& stageSetup) noexcept;
    void reset() noexcept;
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

private:
    double fs = 44100.0;
    LinearRamp ramp;
    bool primed = false;
    double x1[2] {}, y1[2] {};
};

// Auto gain decides on the decision grid (input against output energy of
// each decisionInterval of samples, smoothed over 100 ms) and reaches each
// decision sample by sample over the next interval, so its output does not
// depend on the host's blocks. Switched off, it returns to unity with a
// 20 ms time constant.
class AutoGain
{
public:
    void prepare(const StageSpec& stageSetup);
    void reset() noexcept {}
    // Step 7: the energy of the host input, before anything touches it.
    void measureInput(const SubBlock& block, const ParamSnapshot& params) noexcept;
    // Step 18: after the air band, the work buffers' energy moves the gain.
    void measureOutput(const SubBlock& block, const ParamSnapshot& params) noexcept;
    // The factor at the end of the block, and per sample while it is not 1
    // (nullptr when it is 1 throughout).
    float gain() const noexcept { return applied; }
    const float* curve() const noexcept { return curveUsed ? gains.data() : nullptr; }

private:
    double fs = 44100.0;
    float k = 0.0f, kOff = 0.0f;
    std::vector<double> inEnergy; // per sample of the block, summed over channels
    std::vector<float> gains;
    double frameIn = 0.0, frameOut = 0.0;
    float agc = 1.0f;     // the last decision
    float applied = 1.0f; // the factor now
    float step = 0.0f;    // per sample towards agc
    bool curveUsed = false;
};

class OutputStage
{
public:
    void prepare(const StageSpec& stageSetup) noexcept;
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
