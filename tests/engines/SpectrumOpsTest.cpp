// The engines' inner loops on every instruction set this build carries: the
// direct convolution from its table of shifted taps against a plain sum of
// multiply-adds in the order of the taps, and the delay line's spectrum sum
// against one complex multiply-accumulate per partition.
#include <gtest/gtest.h>

#include <hwy/aligned_allocator.h>
#include "support/HwyTargets.h"

#include "engines/SpectrumOps.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace dorvieq::engines;

namespace
{
void forEachTarget(const std::function<void(const std::string&)>& body)
{
    dorvieq::test::forEachHwyTarget([&](const char* name) { body(name); });
}

// The AVX targets fuse their multiply-adds; the others round the product.
bool fuses(const std::string& target) { return target.rfind("AVX", 0) == 0; }

// The compiler clones of the spectrum loops pick the fused one on this CPU.
bool clonesFuse()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)                   \
    && !defined(__SANITIZE_ADDRESS__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

std::vector<double> randomDoubles(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}
} // namespace

// Every head length of the rate classes, runs from one output (a host block
// of one sample) to a whole block and odd lengths between: each output is the
// taps' sum in their order, one multiply-add at a time, on every target and
// for every run length that reaches the vector path (four outputs or more);
// the shortest runs agree to double rounding.
TEST(SpectrumOps, DirectRunIsTheOrderedSumOfTheTapsOnEveryTarget)
{
    for (const int n : { 128, 256, 512 })
    {
        const auto taps = randomDoubles((size_t) n, (unsigned) n);
        const size_t tableSize = (size_t) directTableRows(n) * kDirectLanes;
        auto table = hwy::AllocateAligned<double>(tableSize);
        makeDirectTable(taps.data(), n, table.get());
        const int maxCount = n;
        const auto x = randomDoubles((size_t) (maxCount + n + 8), 99u);
        forEachTarget(
            [&](const std::string& target)
            {
                for (const int count : { 1, 2, 3, 4, 5, 7, 8, 13, 31, 64, 65, 100, maxCount - 1, maxCount })
                    for (const int offset : { 0, 1, 5 })
                    {
                        std::vector<double> out((size_t) count, -7.0);
                        directRun(x.data() + offset, taps.data(), table.get(), n, out.data(), count);
                        int worstAt = -1;
                        double worst = 0.0;
                        for (int t = 0; t < count; ++t)
                        {
                            double ordered = 0.0, magnitude = 0.0;
                            for (int j = 0; j < n; ++j)
                            {
                                const double a = taps[(size_t) j], b = x[(size_t) (offset + t + j)];
                                ordered = fuses(target) ? std::fma(a, b, ordered) : ordered + a * b;
                                magnitude += std::fabs(a * b);
                            }
                            // The last (count mod 4) outputs come from dot, in its own order.
                            const bool vectorPath = target != "SCALAR" && count >= 4 && t < count - count % 4;
                            const double err = std::fabs(out[(size_t) t] - ordered);
                            if (vectorPath ? err != 0.0 : err > 1e-14 * magnitude)
                                if (err > worst)
                                    worst = err, worstAt = t;
                        }
                        EXPECT_EQ(worstAt, -1)
                            << "n " << n << " count " << count << " offset " << offset << ": off by " << worst;
                    }
            });
    }
}

// Ring sizes and partition counts of both engines, with the newest slot at
// every position so the sum wraps through the ring; bins not a multiple of
// any vector width. The same result as zeroing the sum and accumulating one
// partition at a time: to the bit where both fuse their multiply-adds, to
// float rounding otherwise.
TEST(SpectrumOps, AccumulateRingIsThePartitionByPartitionSumOnEveryTarget)
{
    struct Case
    {
        int slots, count, bins;
    };
    const Case cases[] = { { 11, 10, 129 }, { 11, 11, 257 }, { 11, 1, 513 }, { 7, 3, 1025 }, { 128, 127, 17 } };
    for (const auto& c : cases)
    {
        const int stride = (c.bins + 15) / 16 * 16;
        const size_t span = 2 * (size_t) stride;
        std::mt19937 rng((unsigned) (c.slots * 1000 + c.count));
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> ring(span * (size_t) c.slots), kernel(span * (size_t) c.count);
        for (auto& v : ring)
            v = d(rng);
        for (auto& v : kernel)
            v = d(rng);
        forEachTarget(
            [&](const std::string& target)
            {
                for (int newest = 0; newest<c.slots; newest += c.slots> 20 ? 37 : 1)
                {
                    std::vector<float> want(span, 0.0f), got(span, 5.0f);
                    for (int p = 0; p < c.count; ++p)
                    {
                        const int s = ((newest - p) % c.slots + c.slots) % c.slots;
                        const float* x = ring.data() + (size_t) s * span;
                        const float* h = kernel.data() + (size_t) p * span;
                        multiplyAccumulate(want.data(), want.data() + stride, x, x + stride, h, h + stride, c.bins);
                    }
                    accumulateRing(got.data(), ring.data(), c.slots, newest, kernel.data(), c.count, stride, c.bins);
                    const bool exact = fuses(target) == clonesFuse();
                    double worst = 0.0;
                    for (int part = 0; part < 2; ++part)
                        for (int k = 0; k < c.bins; ++k)
                        {
                            const size_t i = (size_t) (part * stride + k);
                            worst = std::max(worst, (double) std::fabs(got[i] - want[i]));
                        }
                    if (exact)
                        EXPECT_EQ(worst, 0.0) << "slots " << c.slots << " newest " << newest;
                    else
                        EXPECT_LT(worst, 1e-5 * c.count) << "slots " << c.slots << " newest " << newest;
                }
            });
    }
    // No partitions: the sum is silence.
    std::vector<float> acc(64, 3.0f), ring(64, 1.0f), kernel(64, 1.0f);
    accumulateRing(acc.data(), ring.data(), 1, 0, kernel.data(), 0, 32, 17);
    for (float v : acc)
        EXPECT_EQ(v, 0.0f);
}

// The transforms' data moves and conversions are exact, so every target
// gives the plain loops' bits; sizes from the smallest pair transform to the spectral
// engine's, and one below every vector width.
TEST(SpectrumOps, PairSpectrumSplitAndJoinAreThePlainLoopsOnEveryTarget)
{
    for (const int n : { 4, 16, 256, 1024, 16384 })
    {
        std::mt19937 rng((unsigned) n);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> z((size_t) (2 * n)), a((size_t) n), b((size_t) n);
        for (auto& v : z)
            v = d(rng);
        for (int i = 0; i < n; ++i)
            a[(size_t) i] = d(rng), b[(size_t) i] = d(rng);
        const int half = n / 2;
        // The plain loops.
        std::vector<float> wantAr((size_t) half + 1), wantAi((size_t) half + 1), wantBr((size_t) half + 1),
            wantBi((size_t) half + 1), wantZ((size_t) (2 * n), 0.0f), wantO((size_t) (2 * n));
        wantAr[0] = z[0], wantAi[0] = 0.0f, wantBr[0] = z[1], wantBi[0] = 0.0f;
        for (int k = 1; k <= half; ++k)
        {
            const float zr = z[(size_t) (2 * k)], zi = z[(size_t) (2 * k + 1)];
            const float wr = z[(size_t) (2 * (n - k))], wi = -z[(size_t) (2 * (n - k) + 1)];
            wantAr[(size_t) k] = 0.5f * (zr + wr);
            wantAi[(size_t) k] = 0.5f * (zi + wi);
            wantBr[(size_t) k] = 0.5f * (zi - wi);
            wantBi[(size_t) k] = -0.5f * (zr - wr);
        }
        for (int k = 0; k <= half; ++k)
        {
            wantZ[(size_t) (2 * k)] = wantAr[(size_t) k] - wantBi[(size_t) k];
            wantZ[(size_t) (2 * k + 1)] = wantAi[(size_t) k] + wantBr[(size_t) k];
        }
        for (int m = 1; m < half; ++m)
        {
            wantZ[(size_t) (2 * (n - m))] = wantAr[(size_t) m] + wantBi[(size_t) m];
            wantZ[(size_t) (2 * (n - m) + 1)] = wantBr[(size_t) m] - wantAi[(size_t) m];
        }
        for (int i = 0; i < n; ++i)
            wantO[(size_t) (2 * i)] = a[(size_t) i], wantO[(size_t) (2 * i + 1)] = b[(size_t) i];
        forEachTarget(
            [&](const std::string&)
            {
                std::vector<float> ar((size_t) half + 1, 9.0f), ai = ar, br = ar, bi = ar;
                splitPairSpectrum(z.data(), n, ar.data(), ai.data(), br.data(), bi.data());
                EXPECT_EQ(ar, wantAr) << n;
                EXPECT_EQ(ai, wantAi) << n;
                EXPECT_EQ(br, wantBr) << n;
                EXPECT_EQ(bi, wantBi) << n;
                std::vector<float> joined((size_t) (2 * n), 0.0f);
                joinPairSpectrum(wantAr.data(), wantAi.data(), wantBr.data(), wantBi.data(), n, joined.data());
                EXPECT_EQ(joined, wantZ) << n;
                std::vector<float> o((size_t) (2 * n), 9.0f), a2((size_t) n, 9.0f), b2((size_t) n, 9.0f);
                interleave(a.data(), b.data(), o.data(), n);
                EXPECT_EQ(o, wantO) << n;
                deinterleave(o.data(), a2.data(), b2.data(), n);
                EXPECT_EQ(a2, a) << n;
                EXPECT_EQ(b2, b) << n;
                // Conversions round as a cast does.
                std::vector<double> wide((size_t) n), back((size_t) n, 9.0);
                std::vector<float> narrow((size_t) n, 9.0f), wantNarrow((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    wide[(size_t) i] = (double) a[(size_t) i] + 1e-9 * b[(size_t) i];
                    wantNarrow[(size_t) i] = (float) wide[(size_t) i];
                }
                toFloats(wide.data(), narrow.data(), n);
                EXPECT_EQ(narrow, wantNarrow) << n;
                toDoubles(a.data(), back.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(back[(size_t) i], (double) a[(size_t) i]) << n;
            });
    }
}
