#pragma once
// Master tilt: a low shelf and a high shelf at 650 Hz with opposite halves of
// the tilt gain, designed per sub-block while the control moves and switched
// out once it settles within 0.01 dB of flat.
//
//   prepare   ramp length and value; designed at once when away from flat
//   reset     filter states zeroed
//   design    step 11 (every phase mode: the kernels need the same curve)
//   process   step 16, Zero Latency only

#include "design/Biquad.h"
#include "signal/LinearRamp.h"

namespace dorvieq
{
class TiltStage
{
public:
    void prepare(double sampleRate, float tiltDb) noexcept;
    void reset() noexcept;
    void design(float tiltDb, int n) noexcept;
    void process(double* const* work, int numChannels, int n) noexcept;

    bool isEngaged() const noexcept { return engaged; }
    // Sections per channel: [0] low shelf, [1] high shelf.
    const Biquad* sections(int channel) const noexcept { return shelves[channel]; }

private:
    void designFor(float t) noexcept;

    double fs = 44100.0;
    LinearRamp ramp;
    Biquad shelves[2][2];
    bool engaged = false;
    bool designed = false;
};
} // namespace dorvieq
