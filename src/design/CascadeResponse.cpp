#include "design/CascadeResponse.h"

#include "base/Math.h"

#include <cmath>

namespace dorvieq
{
std::complex<double> cascadeResponseAt(const Biquad* sections, int n, double freqHz, double sampleRate) noexcept
{
    std::complex<double> h(1.0, 0.0);
    if (n < 1)
        return h;
    const double w = kTwoPi * freqHz / sampleRate;
    const std::complex<double> z1(std::cos(w), -std::sin(w));
    const std::complex<double> z2 = z1 * z1;
    for (int i = 0; i < n; ++i)
    {
        const Biquad& s = sections[i];
        const std::complex<double> num = s.b0 + s.b1 * z1 + s.b2 * z2;
        const std::complex<double> den = 1.0 + s.a1 * z1 + s.a2 * z2;
        // Division written out: den is never 0 on the unit circle for a stable
        // section, so the scaling of the library division is not needed.
        h = h * num * std::conj(den) / std::norm(den);
    }
    return h;
}
} // namespace dorvieq
