#pragma once
// Master tilt: a low shelf and a high shelf at 650 Hz with opposite halves of
// the tilt gain, designed per sub-block while the control moves and switched
// out once it settles within 0.01 dB of flat.
//
//   prepare   ramp length; the first design after it starts at the
//             parameter's value, designed at once when away from flat
//   reset     filter states zeroed
//   design    step 11 (every phase mode: the kernels need the same curve)
//   process   step 16, Zero Latency only

#include "base/Biquad.h"
#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/SectionKernels.h"
#include "base/Stage.h"

namespace dorvieq
{
class TiltStage
{
public:
    void prepare(const StageSpec& stageSetup) noexcept;
    void reset() noexcept;
    void design(const SubBlock& block, const ParamSnapshot& params) noexcept;
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

    bool isEngaged() const noexcept { return engaged; }
    bool isMoving() const noexcept { return ramp.isRunning() || moveLeft > 0; }
    // Outside Zero Latency the kernels carry the tilt: the design is reached at once.
    void finishTravel(int n) noexcept;
    // Sections per channel: [0] low shelf, [1] high shelf.
    const Biquad* sections(int channel) const noexcept { return shelves[channel]; }

private:
    // Designs for t; the coefficients travel there over `travel` samples (0: at once).
    void designFor(float t, int travel) noexcept;

    double fs = 44100.0;
    LinearRamp ramp;
    Biquad shelves[2][2];
    bool engaged = false;
    bool designed = false;
    bool primed = false;
    SectionMotion motion[2];
    Biquad target[2];
    int moveLeft = 0;
};
} // namespace dorvieq
