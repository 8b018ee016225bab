#pragma once
// What the whole equaliser should do at one frequency: the complex target the
// phase engines sample on their FFT grids. Depending on the phase mode a
// band contributes its exact digital response, its analog prototype, the
// ratio of both (the Natural Phase correction) or a magnitude model (the
// Quiren cut and boost parts); the Pultec stage and the master tilt follow.
//
// Parts: 0 and 3 the whole equaliser (3: the Natural Phase correction),
// 1 the cut part, 2 the boost part. Channel 0 is mid, 1 is side; bands routed
// left or right never contribute (they stay in the minimum-phase cascade).
//
// Each thread keeps its own cache of the bands' digital designs and prepared
// prototypes (bandTargetCache), so calls on different threads never share
// state and calls with unchanged settings never redesign. No allocation.

#include "design/EqSettings.h"

#include <complex>

namespace dorvieq
{
std::complex<double> targetResponseAt(const EqSettings& settings, double freqHz, int part, int channel) noexcept;
} // namespace dorvieq
