// The block kernels against the plain loops they replace, bit for bit, on
// every instruction set this build carries, at lengths around every vector
// width (so the tails are exercised), and the non-finite check at every
// position of a block.
#include <gtest/gtest.h>

#include "support/HwyTargets.h"

#include "signal/BlockKernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace dorvieq;

namespace
{
// Drops the target name the helper hands over, so a failure here is traced by length and index
// only.
void forEachTarget(const std::function<void()>& body)
{
    dorvieq::test::forEachHwyTarget([&](const char*) { body(); }, blockKernelTargetName);
}

// Comparing representations lets a NaN match an identical NaN and tells -0.0 from 0.0, both of
// which == on the values gets the other way round.
uint32_t bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

uint64_t bits(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Values that round differently or not at all: tiny, denormal, huge (past
// float's range after the gain), at float's largest, negative zero, NaN,
// infinity and ordinary audio.
std::vector<double> testSignal(int n)
{
    std::vector<double> x((size_t) n);
    uint32_t r = 12345u;
    for (int i = 0; i < n; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so a shorter signal is a
        // prefix of a longer one.
        r = r * 1664525u + 1013904223u;
        // Maps r to [-1, 1): 0 gives -1 and 2147483648 gives 0.
        const double u = (double) r / 4294967296.0 * 2.0 - 1.0;
        // The cycle of 9 shares no factor with a power-of-two vector width, so over the longer
        // lengths each kind of value visits each lane.
        switch (i % 9)
        {
            case 7:
                // Index 7 is the first NaN and index 16 the first infinity, so length 8 is the
                // shortest with a NaN and length 17 the shortest with an infinity.
                x[(size_t) i] = i % 2 ? NAN : -INFINITY;
                break;
            case 8:
                x[(size_t) i] = 3.4028235677973366e38 * u;
                break;
            case 0:
                x[(size_t) i] = u;
                break;
            case 1:
                // Below float's smallest normal value (about 1.2e-38), so narrowing has to produce
                // a denormal or zero.
                x[(size_t) i] = u * 1e-40;
                break;
            case 2:
                // Narrows to infinity once |u| passes about 0.34, and to a finite float below
                // that.
                x[(size_t) i] = u * 1e39;
                break;
            case 3:
                x[(size_t) i] = -0.0;
                break;
            case 4:
                x[(size_t) i] = u * 3.0000000000000004;
                break;
            default:
                x[(size_t) i] = u * 0.1234567890123;
                break;
        }
    }
    return x;
}

const int kLengths[] = { 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 511, 512, 513 };
} // namespace

TEST(BlockKernels, ConversionsEqualThePlainLoopsOnEveryTarget)
{
    forEachTarget(
        [&]
        {
            for (const int n : kLengths)
            {
                SCOPED_TRACE(n);
                const std::vector<double> x = testSignal(n);
                std::vector<float> in((size_t) n), curve((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    in[(size_t) i] = (float) x[(size_t) i];
                    // Differs at each index, so a curve value taken from the wrong lane changes
                    // the product.
                    curve[(size_t) i] = 0.5f + 0.001f * (float) i;
                }

                // The fill of 99 is a marker: an element the kernel leaves unwritten keeps it and
                // fails the comparison.
                std::vector<double> wide((size_t) n, 99.0);
                widenToDouble(in.data(), wide.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(bits(wide[(size_t) i]), bits((double) in[(size_t) i])) << i;

                for (const double gain : { 1.0, 0.7071067811865476, 3.1622776601683795 })
                {
                    std::vector<float> out((size_t) n, 99.0f), outCurve((size_t) n, 99.0f);
                    scaleToFloat(x.data(), gain, out.data(), n);
                    scaleCurveToFloat(x.data(), curve.data(), gain, outCurve.data(), n);
                    for (int i = 0; i < n; ++i)
                    {
                        const double v = x[(size_t) i];
                        // The product is formed in double and narrowed once; a float
                        // multiplication would round at a different place.
                        ASSERT_EQ(bits(out[(size_t) i]), bits((float) (v * gain))) << i;
                        // Curve times gain comes first, then the sample. Grouping it as (v *
                        // curve) * gain can round differently, so the kernel has to keep this
                        // order to match bit for bit.
                        ASSERT_EQ(bits(outCurve[(size_t) i]), bits((float) (v * ((double) curve[(size_t) i] * gain))))
                            << i;
                    }
                }
            }
        });
}

TEST(BlockKernels, NonFiniteFoundAnywhereAndOnlyThere)
{
    // Both signs are listed because the check must not depend on the sign bit, for NaN as well as
    // infinity.
    const float bad[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() };
    forEachTarget(
        [&]
        {
            for (const int n : kLengths)
            {
                SCOPED_TRACE(n);
                // The largest finite values and the denormals are finite.
                std::vector<float> x((size_t) n);
                // The largest float is one bit pattern below infinity, so a threshold off by one
                // shows here.
                for (int i = 0; i < n; ++i)
                    x[(size_t) i] = i % 3 == 0   ? std::numeric_limits<float>::max()
                                    : i % 3 == 1 ? -std::numeric_limits<float>::denorm_min()
                                                 : -std::numeric_limits<float>::max();
                // Without this baseline, a check that returned true for any input would pass the
                // loop below.
                ASSERT_FALSE(anyNonFinite(x.data(), n));
                for (int at = 0; at < n; ++at)
                    for (const float b : bad)
                    {
                        const float keep = x[(size_t) at];
                        x[(size_t) at] = b;
                        ASSERT_TRUE(anyNonFinite(x.data(), n)) << "at " << at << " value " << b;
                        // Restoring the value keeps a single bad sample in the block, so each
                        // position has to be detected on its own.
                        x[(size_t) at] = keep;
                    }
            }
        });
    // An empty block holds nothing non-finite, and the null pointer must not be read.
    EXPECT_FALSE(anyNonFinite(nullptr, 0));
}
