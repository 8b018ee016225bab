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

// A short direct convolution over a run of outputs, in double:
// out[t] = Σ_j taps[j] · x[t + j] for t < count, j < n (x holds count + n − 1
// samples). Four outputs share each tap load, which halves the loads of one
// dot product per output.
void directRun(const double* x, const double* taps, int n, double* out, int count) noexcept;
} // namespace dorvieq::engines
