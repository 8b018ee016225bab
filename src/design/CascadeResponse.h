#pragma once
// Complex frequency response of a cascade of sections.
//
//   std::complex<double> cascadeResponseAt (const Biquad* sections, int n,
//                                           double freqHz, double sampleRate);
//       Product of the n sections' responses at freqHz, z^-1 = e^(-j 2 pi f / fs);
//       n < 1 gives exactly 1 + 0j. Pure; no allocation.

#include "base/Biquad.h"

#include <complex>

namespace dorvieq
{
std::complex<double> cascadeResponseAt(const Biquad* sections, int n, double freqHz, double sampleRate) noexcept;
} // namespace dorvieq
