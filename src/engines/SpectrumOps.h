#pragma once
// The engines' inner loops, compiled twice (AVX2 with FMA, and the baseline)
// and chosen at load time for the user's CPU, so one binary runs everywhere
// and uses the wide units where they exist.

namespace dorvieq::engines
{
// acc += a * b over n bins of split complex spectra.
void multiplyAccumulate(float* accRe, float* accIm, const float* aRe, const float* aIm, const float* bRe,
                        const float* bIm, int n) noexcept;

// out = a * b over n bins.
void multiply(float* outRe, float* outIm, const float* aRe, const float* aIm, const float* bRe, const float* bIm,
              int n) noexcept;

// Sum of a[i] * b[i], i < n, in double.
double dot(const double* a, const double* b, int n) noexcept;
} // namespace dorvieq::engines
