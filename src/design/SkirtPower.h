#pragma once
// v raised to a skirt order: by repeated squaring when the order is an
// integer (every slope code gives one), else through pow with the exponent.

#include <cmath>

namespace dorvieq
{
inline double skirtPow(double v, int n, double exponent) noexcept
{
    if (n <= 0)
        return std::pow(v, exponent);
    double r = 1.0;
    for (double b = v; n > 0; n >>= 1, b *= b)
        if (n & 1)
            r *= b;
    return r;
}
} // namespace dorvieq
