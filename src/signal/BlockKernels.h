#pragma once
// The signal path's per-sample chores outside the filters, in SIMD: the host's
// float samples into the double work buffers, the work buffers back out with
// their gain, and the check for non-finite output. With nothing switched on
// these are most of what a block costs, so they run in the widest vectors the
// processor has (built for every x86-64 instruction set Highway targets and
// chosen at run time, like the cascade kernels). Each lane does exactly what
// the plain loop does (a widening, one or two double multiplies, a rounding to
// float), so the results do not depend on the instruction set.

#include <cstdint>

namespace dorvieq
{
// out[i] = in[i], widened.
void widenToDouble(const float* in, double* out, int n) noexcept;

// out[i] = (float) (in[i] * gain).
void scaleToFloat(const double* in, double gain, float* out, int n) noexcept;

// out[i] = (float) (in[i] * ((double) curve[i] * gain)).
void scaleCurveToFloat(const double* in, const float* curve, double gain, float* out, int n) noexcept;

// True when any of x[0 … n-1] is an infinity or a NaN.
bool anyNonFinite(const float* x, int n) noexcept;

// The bits of the largest |x[i]| (0 for an empty block); at or above
// 0x7f800000 when any sample is an infinity or a NaN. Finite magnitudes' bits
// order as the magnitudes do.
uint32_t peakMagnitudeBits(const float* x, int n) noexcept;

// The name of the instruction set these kernels use on this machine.
const char* blockKernelTargetName() noexcept;
} // namespace dorvieq
