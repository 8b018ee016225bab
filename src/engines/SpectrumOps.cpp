#include "engines/SpectrumOps.h"

namespace dorvieq::engines
{
// Not in sanitizer builds: the clones' resolver runs while the program is
// relocated, before the sanitizer's runtime is up, and an instrumented
// resolver crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)                   \
    && !defined(__SANITIZE_ADDRESS__)
#define DORVIEQ_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define DORVIEQ_CLONES
#endif

DORVIEQ_CLONES
void multiplyAccumulate(float* __restrict accRe, float* __restrict accIm, const float* __restrict aRe,
                        const float* __restrict aIm, const float* __restrict bRe, const float* __restrict bIm,
                        int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float ar = aRe[i], ai = aIm[i], br = bRe[i], bi = bIm[i];
        accRe[i] += ar * br - ai * bi;
        accIm[i] += ar * bi + ai * br;
    }
}

DORVIEQ_CLONES
void multiply(float* __restrict outRe, float* __restrict outIm, const float* __restrict aRe,
              const float* __restrict aIm, const float* __restrict bRe, const float* __restrict bIm, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float ar = aRe[i], ai = aIm[i], br = bRe[i], bi = bIm[i];
        outRe[i] = ar * br - ai * bi;
        outIm[i] = ar * bi + ai * br;
    }
}

// Four interleaved partial sums in vector registers: the compiler may not
// reorder a double sum by itself, so the order is written out (the same
// order in both clones; they differ only by the AVX2 clone's fused
// multiply-adds).
DORVIEQ_CLONES
double dot(const double* __restrict a, const double* __restrict b, int n) noexcept
{
    typedef double V4 __attribute__((vector_size(32)));
    V4 s0 = { 0, 0, 0, 0 }, s1 = s0, s2 = s0, s3 = s0;
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        V4 a0, a1, a2, a3, b0, b1, b2, b3;
        __builtin_memcpy(&a0, a + i, 32);
        __builtin_memcpy(&a1, a + i + 4, 32);
        __builtin_memcpy(&a2, a + i + 8, 32);
        __builtin_memcpy(&a3, a + i + 12, 32);
        __builtin_memcpy(&b0, b + i, 32);
        __builtin_memcpy(&b1, b + i + 4, 32);
        __builtin_memcpy(&b2, b + i + 8, 32);
        __builtin_memcpy(&b3, b + i + 12, 32);
        s0 += a0 * b0;
        s1 += a1 * b1;
        s2 += a2 * b2;
        s3 += a3 * b3;
    }
    const V4 s = (s0 + s1) + (s2 + s3);
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
// Sixteen outputs per pass in four independent accumulators, so the adds do
// not wait on each other; each tap is loaded once per pass.
DORVIEQ_CLONES
void directRun(const double* __restrict x, const double* __restrict taps, int n, double* __restrict out,
               int count) noexcept
{
    typedef double V4 __attribute__((vector_size(32)));
    int t = 0;
    for (; t + 16 <= count; t += 16)
    {
        V4 y0 = { 0, 0, 0, 0 }, y1 = y0, y2 = y0, y3 = y0;
        const double* xt = x + t;
        for (int j = 0; j < n; ++j)
        {
            const double h = taps[j];
            const V4 hv = { h, h, h, h };
            V4 a, b, c, d;
            __builtin_memcpy(&a, xt + j, 32);
            __builtin_memcpy(&b, xt + j + 4, 32);
            __builtin_memcpy(&c, xt + j + 8, 32);
            __builtin_memcpy(&d, xt + j + 12, 32);
            y0 += hv * a;
            y1 += hv * b;
            y2 += hv * c;
            y3 += hv * d;
        }
        __builtin_memcpy(out + t, &y0, 32);
        __builtin_memcpy(out + t + 4, &y1, 32);
        __builtin_memcpy(out + t + 8, &y2, 32);
        __builtin_memcpy(out + t + 12, &y3, 32);
    }
    for (; t + 4 <= count; t += 4)
    {
        V4 y0 = { 0, 0, 0, 0 };
        for (int j = 0; j < n; ++j)
        {
            const double h = taps[j];
            const V4 hv = { h, h, h, h };
            V4 a;
            __builtin_memcpy(&a, x + t + j, 32);
            y0 += hv * a;
        }
        __builtin_memcpy(out + t, &y0, 32);
    }
    for (; t < count; ++t)
        out[t] = dot(x + t, taps, n);
}
} // namespace dorvieq::engines
