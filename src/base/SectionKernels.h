#pragma once
// Running Biquad sections in transposed direct form II: y = b0 x + s1,
// s1 = b1 x - a1 y + s2, s2 = b2 x - a2 y. One sample, or a whole block in
// place with the state kept in registers.

#include "base/Biquad.h"

namespace dorvieq
{
inline double tickSection(Biquad& s, double in) noexcept
{
    const double y = s.b0 * in + s.s1;
    s.s1 = s.b1 * in - s.a1 * y + s.s2;
    s.s2 = s.b2 * in - s.a2 * y;
    return y;
}

inline void runSection(Biquad& s, double* x, int n) noexcept
{
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
    double s1 = s.s1, s2 = s.s2;
    for (int i = 0; i < n; ++i)
    {
        const double in = x[i];
        const double y = b0 * in + s1;
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        x[i] = y;
    }
    s.s1 = s1;
    s.s2 = s2;
}
// The same section of two channels (each with its own state) over two blocks;
// the two recursions are independent, so the processor overlaps them.
inline void runSectionPair(Biquad& l, Biquad& r, double* x, double* y, int n) noexcept
{
    const double b0 = l.b0, b1 = l.b1, b2 = l.b2, a1 = l.a1, a2 = l.a2;
    double l1 = l.s1, l2 = l.s2, r1 = r.s1, r2 = r.s2;
    for (int i = 0; i < n; ++i)
    {
        const double inL = x[i], inR = y[i];
        const double outL = b0 * inL + l1;
        const double outR = b0 * inR + r1;
        l1 = b1 * inL - a1 * outL + l2;
        r1 = b1 * inR - a1 * outR + r2;
        l2 = b2 * inL - a2 * outL;
        r2 = b2 * inR - a2 * outR;
        x[i] = outL;
        y[i] = outR;
    }
    l.s1 = l1;
    l.s2 = l2;
    r.s1 = r1;
    r.s2 = r2;
}
} // namespace dorvieq
