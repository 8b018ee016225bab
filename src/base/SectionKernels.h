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

namespace dorvieq
{
// A section whose coefficients move linearly towards a new design, one step
// per sample: d holds the per-sample increments of b0, b1, b2, a1, a2. Every
// point between two stable sections is stable (the stability triangle of
// (a1, a2) is convex), so a design reached this way never blows up on the way.
struct SectionMotion
{
    double d[5] {};

    // Increments that take `from` to `to` in `samples` steps.
    static SectionMotion between(const Biquad& from, const Biquad& to, int samples) noexcept
    {
        const double k = 1.0 / (double) samples;
        return { { (to.b0 - from.b0) * k, (to.b1 - from.b1) * k, (to.b2 - from.b2) * k, (to.a1 - from.a1) * k,
                   (to.a2 - from.a2) * k } };
    }
};

inline double tickMovingSection(Biquad& s, const SectionMotion& m, double in) noexcept
{
    const double y = tickSection(s, in);
    s.b0 += m.d[0];
    s.b1 += m.d[1];
    s.b2 += m.d[2];
    s.a1 += m.d[3];
    s.a2 += m.d[4];
    return y;
}

inline void runMovingSection(Biquad& s, const SectionMotion& m, double* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = tickMovingSection(s, m, x[i]);
}

// Both channels of a section with shared, moving coefficients (l's are used
// and both end equal).
inline void runMovingSectionPair(Biquad& l, Biquad& r, const SectionMotion& m, double* x, double* y, int n) noexcept
{
    double b0 = l.b0, b1 = l.b1, b2 = l.b2, a1 = l.a1, a2 = l.a2;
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
        b0 += m.d[0];
        b1 += m.d[1];
        b2 += m.d[2];
        a1 += m.d[3];
        a2 += m.d[4];
    }
    l.setCoefficients(b0, b1, b2, a1, a2);
    r.setCoefficients(b0, b1, b2, a1, a2);
    l.s1 = l1;
    l.s2 = l2;
    r.s1 = r1;
    r.s2 = r2;
}
} // namespace dorvieq
