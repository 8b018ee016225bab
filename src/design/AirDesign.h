#pragma once
// The air band's filter: a bilinear first-order high-pass at the air tone's
// corner (12, 20 or 32 kHz, at most 0.45 fs), blended into the signal by the
// air level. Pure; the same curve for the Zero Latency stage and the kernels.
//
//   hp[n] = (x[n] - x[n-1]) gx + hp[n-1] gy,   y = x + level/100 hp

namespace dorvieq
{
struct AirCoeffs
{
    double gx = 0.0, gy = 0.0;
};

double airCornerHz(int airTone, double sampleRate) noexcept;
AirCoeffs airHighPass(int airTone, double sampleRate) noexcept;
} // namespace dorvieq
