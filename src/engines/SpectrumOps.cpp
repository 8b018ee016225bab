// Compiled once per instruction set: Highway includes this file again for
// every target it builds, and the HWY_ONCE part picks one at run time. The
// single multiply-accumulate, multiply and dot are plain functions with
// compiler clones, in the HWY_ONCE part.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engines/SpectrumOps.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engines/SpectrumOps.h"

#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace dorvieq::engines
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Independent accumulators per pass: enough to hide the multiply-add latency
// on two units, few enough to stay in registers with the row and broadcast.
constexpr int kGroup = 8;

// Outputs t .. t + groups · lanes of out[t] = Σ_j taps[j] · x[t + j], as
// Σ_m row[m] · x[t + m] over the table's rows (row m, lane l: taps[m − l]).
// The zero entries add exact zeros, so each lane sums its taps in the order
// of j, like a scalar loop of multiply-adds.
template <class D, int kGroups>
HWY_INLINE void directGroup(D d, const double* HWY_RESTRICT x, const double* HWY_RESTRICT table, int rows,
                            double* HWY_RESTRICT out)
{
    using V = hn::Vec<D>;
    const int lanes = (int) hn::Lanes(d);
    V acc[kGroups];
    for (int g = 0; g < kGroups; ++g)
        acc[g] = hn::Zero(d);
    for (int m = 0; m < rows; ++m)
    {
        const V row = hn::Load(d, table + (size_t) m * kDirectLanes);
        for (int g = 0; g < kGroups; ++g)
            acc[g] = hn::MulAdd(row, hn::Set(d, x[g * lanes + m]), acc[g]);
    }
    for (int g = 0; g < kGroups; ++g)
        hn::StoreU(acc[g], d, out + g * lanes);
}

int DirectRunVectors(const double* HWY_RESTRICT x, const double* HWY_RESTRICT table, int n, double* HWY_RESTRICT out,
                     int count)
{
    const hn::CappedTag<double, kDirectLanes> d;
    const int lanes = (int) hn::Lanes(d);
    if (lanes < 2)
        return 0;
    const int rows = n + lanes - 1;
    int t = 0;
    for (; t + kGroup * lanes <= count; t += kGroup * lanes)
        directGroup<decltype(d), kGroup>(d, x + t, table, rows, out + t);
    for (; t + lanes <= count; t += lanes)
        directGroup<decltype(d), 1>(d, x + t, table, rows, out + t);
    if (lanes > 4 && t + 4 <= count)
    {
        const hn::CappedTag<double, 4> d4;
        directGroup<decltype(d4), 1>(d4, x + t, table, n + 3, out + t);
        t += 4;
    }
    return t;
}
// One run of bins of accumulateRing in vectors of d. The operations are
// multiplyAccumulate's as its clones compile them: the real part
// xr·hr − (xi·hi), the imaginary part xr·hi + (xi·hr), each a multiply then a
// fused (or, without FMA, a plain) multiply-add, then added to the sum.
template <class D>
HWY_INLINE int ringBins(D d, float* HWY_RESTRICT acc, const float* const* HWY_RESTRICT xs,
                        const float* const* HWY_RESTRICT hs, int count, int stride, int first, int n)
{
    const int lanes = (int) hn::Lanes(d);
    int i = first;
    // Two runs of bins at once: twice the independent sums and loads in flight.
    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        auto re0 = hn::Zero(d), im0 = hn::Zero(d), re1 = hn::Zero(d), im1 = hn::Zero(d);
        for (int p = 0; p < count; ++p)
        {
            const float* x = xs[p] + i;
            const float* h = hs[p] + i;
            const auto xr0 = hn::LoadU(d, x), xi0 = hn::LoadU(d, x + stride);
            const auto hr0 = hn::LoadU(d, h), hi0 = hn::LoadU(d, h + stride);
            const auto xr1 = hn::LoadU(d, x + lanes), xi1 = hn::LoadU(d, x + stride + lanes);
            const auto hr1 = hn::LoadU(d, h + lanes), hi1 = hn::LoadU(d, h + stride + lanes);
            re0 = hn::Add(re0, hn::MulSub(xr0, hr0, hn::Mul(xi0, hi0)));
            im0 = hn::Add(im0, hn::MulAdd(xr0, hi0, hn::Mul(xi0, hr0)));
            re1 = hn::Add(re1, hn::MulSub(xr1, hr1, hn::Mul(xi1, hi1)));
            im1 = hn::Add(im1, hn::MulAdd(xr1, hi1, hn::Mul(xi1, hr1)));
        }
        hn::StoreU(re0, d, acc + i);
        hn::StoreU(im0, d, acc + stride + i);
        hn::StoreU(re1, d, acc + i + lanes);
        hn::StoreU(im1, d, acc + stride + i + lanes);
    }
    for (; i + lanes <= n; i += lanes)
    {
        auto re = hn::Zero(d), im = hn::Zero(d);
        for (int p = 0; p < count; ++p)
        {
            const float* x = xs[p];
            const float* h = hs[p];
            const auto xr = hn::LoadU(d, x + i), xi = hn::LoadU(d, x + stride + i);
            const auto hr = hn::LoadU(d, h + i), hi = hn::LoadU(d, h + stride + i);
            re = hn::Add(re, hn::MulSub(xr, hr, hn::Mul(xi, hi)));
            im = hn::Add(im, hn::MulAdd(xr, hi, hn::Mul(xi, hr)));
        }
        hn::StoreU(re, d, acc + i);
        hn::StoreU(im, d, acc + stride + i);
    }
    return i;
}

void AccumulateRing(float* HWY_RESTRICT acc, const float* const* HWY_RESTRICT xs, const float* const* HWY_RESTRICT hs,
                    int count, int stride, int n)
{
    const hn::ScalableTag<float> d;
    const hn::CappedTag<float, 1> d1;
    const int i = ringBins(d, acc, xs, hs, count, stride, 0, n);
    ringBins(d1, acc, xs, hs, count, stride, i, n);
}
void Interleave(const float* HWY_RESTRICT a, const float* HWY_RESTRICT b, float* HWY_RESTRICT out, int n)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreInterleaved2(hn::LoadU(d, a + i), hn::LoadU(d, b + i), d, out + 2 * i);
    for (; i < n; ++i)
    {
        out[2 * i] = a[i];
        out[2 * i + 1] = b[i];
    }
}

void ToFloats(const double* HWY_RESTRICT in, float* HWY_RESTRICT out, int n)
{
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> f;
    const int lanes = (int) hn::Lanes(d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(hn::DemoteTo(f, hn::LoadU(d, in + i)), f, out + i);
    for (; i < n; ++i)
        out[i] = (float) in[i];
}

void ToDoubles(const float* HWY_RESTRICT in, double* HWY_RESTRICT out, int n)
{
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> f;
    const int lanes = (int) hn::Lanes(d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(hn::PromoteTo(d, hn::LoadU(f, in + i)), d, out + i);
    for (; i < n; ++i)
        out[i] = (double) in[i];
}

void Deinterleave(const float* HWY_RESTRICT in, float* HWY_RESTRICT a, float* HWY_RESTRICT b, int n)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        hn::Vec<decltype(d)> va, vb;
        hn::LoadInterleaved2(d, in + 2 * i, va, vb);
        hn::StoreU(va, d, a + i);
        hn::StoreU(vb, d, b + i);
    }
    for (; i < n; ++i)
    {
        a[i] = in[2 * i];
        b[i] = in[2 * i + 1];
    }
}

void SplitPair(const float* HWY_RESTRICT z, int n, float* HWY_RESTRICT ar, float* HWY_RESTRICT ai,
               float* HWY_RESTRICT br, float* HWY_RESTRICT bi)
{
    ar[0] = z[0];
    ai[0] = 0.0f;
    br[0] = z[1];
    bi[0] = 0.0f;
    const int half = n / 2;
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    const auto h = hn::Set(d, 0.5f), minusH = hn::Set(d, -0.5f);
    int k = 1;
    // Bins k .. k + lanes − 1 and their mirrors n − k .. n − k − lanes + 1,
    // loaded in ascending order and reversed.
    for (; k + lanes - 1 <= half; k += lanes)
    {
        hn::Vec<decltype(d)> zr, zi, mr, mi;
        hn::LoadInterleaved2(d, z + 2 * k, zr, zi);
        hn::LoadInterleaved2(d, z + 2 * (n - k - lanes + 1), mr, mi);
        const auto wr = hn::Reverse(d, mr), wi = hn::Neg(hn::Reverse(d, mi));
        hn::StoreU(hn::Mul(h, hn::Add(zr, wr)), d, ar + k);
        hn::StoreU(hn::Mul(h, hn::Add(zi, wi)), d, ai + k);
        hn::StoreU(hn::Mul(h, hn::Sub(zi, wi)), d, br + k);
        hn::StoreU(hn::Mul(minusH, hn::Sub(zr, wr)), d, bi + k);
    }
    for (; k <= half; ++k)
    {
        const float zr = z[2 * k], zi = z[2 * k + 1], wr = z[2 * (n - k)], wi = -z[2 * (n - k) + 1];
        ar[k] = 0.5f * (zr + wr);
        ai[k] = 0.5f * (zi + wi);
        br[k] = 0.5f * (zi - wi);
        bi[k] = -0.5f * (zr - wr);
    }
}

void JoinPair(const float* HWY_RESTRICT ar, const float* HWY_RESTRICT ai, const float* HWY_RESTRICT br,
              const float* HWY_RESTRICT bi, int n, float* HWY_RESTRICT z)
{
    const int half = n / 2;
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    int k = 0;
    for (; k + lanes - 1 <= half; k += lanes)
    {
        const auto r = hn::LoadU(d, ar + k), i = hn::LoadU(d, ai + k);
        const auto br_ = hn::LoadU(d, br + k), bi_ = hn::LoadU(d, bi + k);
        hn::StoreInterleaved2(hn::Sub(r, bi_), hn::Add(i, br_), d, z + 2 * k);
    }
    for (; k <= half; ++k)
    {
        z[2 * k] = ar[k] - bi[k];
        z[2 * k + 1] = ai[k] + br[k];
    }
    // Z[n − m] = conj A[m] + j conj B[m] for 0 < m < n/2, stored reversed.
    int m = 1;
    for (; m + lanes - 1 <= half - 1; m += lanes)
    {
        const auto r = hn::LoadU(d, ar + m), i = hn::LoadU(d, ai + m);
        const auto br_ = hn::LoadU(d, br + m), bi_ = hn::LoadU(d, bi + m);
        hn::StoreInterleaved2(hn::Reverse(d, hn::Add(r, bi_)), hn::Reverse(d, hn::Sub(br_, i)), d,
                              z + 2 * (n - m - lanes + 1));
    }
    for (; m < half; ++m)
    {
        z[2 * (n - m)] = ar[m] + bi[m];
        z[2 * (n - m) + 1] = br[m] - ai[m];
    }
}
} // namespace HWY_NAMESPACE
} // namespace dorvieq::engines
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dorvieq::engines
{
HWY_EXPORT(DirectRunVectors);
HWY_EXPORT(AccumulateRing);
HWY_EXPORT(Interleave);
HWY_EXPORT(Deinterleave);
HWY_EXPORT(ToFloats);
HWY_EXPORT(ToDoubles);
HWY_EXPORT(SplitPair);
HWY_EXPORT(JoinPair);

void interleave(const float* a, const float* b, float* out, int n) noexcept
{
    HWY_DYNAMIC_DISPATCH(Interleave)(a, b, out, n);
}

void toFloats(const double* in, float* out, int n) noexcept { HWY_DYNAMIC_DISPATCH(ToFloats)(in, out, n); }

void toDoubles(const float* in, double* out, int n) noexcept { HWY_DYNAMIC_DISPATCH(ToDoubles)(in, out, n); }

void deinterleave(const float* in, float* a, float* b, int n) noexcept
{
    HWY_DYNAMIC_DISPATCH(Deinterleave)(in, a, b, n);
}

void splitPairSpectrum(const float* z, int n, float* ar, float* ai, float* br, float* bi) noexcept
{
    HWY_DYNAMIC_DISPATCH(SplitPair)(z, n, ar, ai, br, bi);
}

void joinPairSpectrum(const float* ar, const float* ai, const float* br, const float* bi, int n, float* z) noexcept
{
    HWY_DYNAMIC_DISPATCH(JoinPair)(ar, ai, br, bi, n, z);
}

// At most this many partitions in one call; more are summed in further
// passes over acc (no engine has that many yet).
constexpr int kRingChunk = 128;

void accumulateRing(float* acc, const float* ring, int slots, int newest, const float* kernel, int count, int stride,
                    int n) noexcept
{
    if (count <= 0)
    {
        std::memset(acc, 0, sizeof(float) * 2 * (size_t) stride);
        return;
    }
    const float* xs[kRingChunk];
    const float* hs[kRingChunk];
    const size_t span = 2 * (size_t) stride;
    const int first = count < kRingChunk ? count : kRingChunk;
    int s = ((newest % slots) + slots) % slots;
    for (int p = 0; p < first; ++p)
    {
        xs[p] = ring + (size_t) s * span;
        hs[p] = kernel + (size_t) p * span;
        s = s == 0 ? slots - 1 : s - 1;
    }
    HWY_DYNAMIC_DISPATCH(AccumulateRing)(acc, xs, hs, first, stride, n);
    for (int p = first; p < count; ++p)
    {
        const int s = ((newest - p) % slots + slots) % slots;
        const float* x = ring + (size_t) s * span;
        const float* h = kernel + (size_t) p * span;
        multiplyAccumulate(acc, acc + stride, x, x + stride, h, h + stride, n);
    }
}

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

void makeDirectTable(const double* taps, int n, double* table) noexcept
{
    const int rows = directTableRows(n);
    for (int m = 0; m < rows; ++m)
        for (int l = 0; l < kDirectLanes; ++l)
        {
            const int j = m - l;
            table[(size_t) m * kDirectLanes + (size_t) l] = j >= 0 && j < n ? taps[j] : 0.0;
        }
}

void directRun(const double* x, const double* taps, const double* table, int n, double* out, int count) noexcept
{
    int t = HWY_DYNAMIC_DISPATCH(DirectRunVectors)(x, table, n, out, count);
    for (; t < count; ++t)
        out[t] = dot(x + t, taps, n);
}
} // namespace dorvieq::engines
#endif
