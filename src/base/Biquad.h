#pragma once
// Biquad: one second-order section, H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// Seven doubles in a fixed order: the five coefficients first (contiguous, so a
// cascade can be loaded as a coefficient block), then the transposed direct
// form II state s1, s2, which belongs to the signal path; designers only ever
// write the coefficients. A default-constructed section is the identity.
// A first-order section is a Biquad with b2 = a2 = 0.

namespace dorvieq
{
struct Biquad
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;

    void setCoefficients(double nb0, double nb1, double nb2, double na1, double na2) noexcept
    {
        b0 = nb0;
        b1 = nb1;
        b2 = nb2;
        a1 = na1;
        a2 = na2;
    }

    void setIdentity() noexcept { setCoefficients(1.0, 0.0, 0.0, 0.0, 0.0); }

    // Copies the five coefficients only; the state is left as it is, so a
    // redesign does not reset the filter memory.
    void copyCoefficientsFrom(const Biquad& o) noexcept { setCoefficients(o.b0, o.b1, o.b2, o.a1, o.a2); }

    void resetState() noexcept { s1 = s2 = 0.0; }
};

// Capacity of one band cascade. The designs produce at most 8 sections; the
// extra room is for callers that append correction sections.
constexpr int kMaxBandSections = 16;
} // namespace dorvieq
