#pragma once
// The engines' inner loops. The direct convolution, the delay-line sum and
// the transforms' data moves are compiled once per Highway target (up to
// AVX-512) and dispatched at run time; the single multiply-accumulate and dot
// are compiled twice (AVX2 with FMA, and the baseline) and chosen at load
// time. One binary runs everywhere and uses the wide units where they exist.

namespace dorvieq::engines
{
// acc += a * b over n bins of split complex spectra.
void multiplyAccumulate(float* accRe, float* accIm, const float* aRe, const float* aIm, const float* bRe,
                        const float* bIm, int n) noexcept;

// The frequency-domain delay line's sum: acc = Σ over p < count of
// ring slot (newest − p, wrapping through `slots`) × kernel partition p, over
// n bins. Every spectrum is split at +stride and spaced 2·stride floats apart,
// as is acc. Each bin keeps its partial sums in registers across the
// partitions and adds them in the order of p, exactly as zeroing acc and
// calling multiplyAccumulate once per partition would.
void accumulateRing(float* acc, const float* ring, int slots, int newest, const float* kernel, int count, int stride,
                    int n) noexcept;

// out = a * b over n bins.
void multiply(float* outRe, float* outIm, const float* aRe, const float* aIm, const float* bRe, const float* bIm,
              int n) noexcept;

// Sum of a[i] * b[i], i < n, in double.
double dot(const double* a, const double* b, int n) noexcept;

// The direct convolution's taps as a table of shifted copies: row m holds
// taps[m − l] in lane l (zero outside 0..n − 1), for the widest vector of
// doubles any target uses. A run of outputs then costs one aligned row load
// and one broadcast input sample per multiply-add, with no unaligned loads.
constexpr int kDirectLanes = 8;
inline int directTableRows(int n) noexcept { return n + kDirectLanes - 1; }
// table: directTableRows(n) · kDirectLanes doubles, 64-byte aligned.
void makeDirectTable(const double* taps, int n, double* table) noexcept;

// A short direct convolution over a run of outputs, in double:
// out[t] = Σ_j taps[j] · x[t + j] for t < count, j < n (x holds count + n − 1
// samples); `table` is makeDirectTable(taps, n). Each output is summed in the
// order of j, one multiply-add at a time (fused where the target has it),
// whatever the vector width; the last few outputs of a run (fewer than four)
// use dot, so that a host block of one sample stays cheap.
void directRun(const double* x, const double* taps, const double* table, int n, double* out, int count) noexcept;

// The transforms' data moves, vectorised (they are exact: moves, sums and
// halvings, the same bits on every target).
// out[2i] = a[i], out[2i + 1] = b[i] for i < n, and back.
void interleave(const float* a, const float* b, float* out, int n) noexcept;
// out[i] = float(in[i]) and double(in[i]), i < n (rounded to nearest, as a cast).
void toFloats(const double* in, float* out, int n) noexcept;
void toDoubles(const float* in, double* out, int n) noexcept;
void deinterleave(const float* in, float* a, float* b, int n) noexcept;
// Z = A + jB, the complex transform of a pair of real signals (n interleaved
// bins): the half spectra A[k] = (Z[k] + conj Z[n−k]) / 2 and
// B[k] = (Z[k] − conj Z[n−k]) / 2j for k ≤ n/2, split into real and imaginary
// arrays; and the reverse, Z over the whole circle from the half spectra.
void splitPairSpectrum(const float* z, int n, float* ar, float* ai, float* br, float* bi) noexcept;
void joinPairSpectrum(const float* ar, const float* ai, const float* br, const float* bi, int n, float* z) noexcept;
} // namespace dorvieq::engines
