#pragma once
// KASANE's band filter: the part of the signal that a bell or shelf boost of
// the band's drive would add, H(z)x - x, designed from the Audio EQ Cookbook
// (R. Bristow-Johnson) and kept in minus-one form so the extraction costs no
// extra subtraction and stays exact at drive 0 (all coefficients 0).
//
// The page draws the same curve (ui/src/response, kasMag); the fixture
// ui/tests/fixtures/kasane-refs.json, exported from this design, keeps the
// two from drifting apart.

#include "base/Types.h"

namespace kasane
{
// Band groups by type; any other type leaves the band inactive.
enum Group : int
{
    NONE = -1,
    BELL_GROUP = 0,
    LOW_GROUP = 1,
    HIGH_GROUP = 2
};

constexpr int groupOf(int type) noexcept
{
    switch (type)
    {
        case dorvieq::BELL:
        case dorvieq::SWORD:
        case dorvieq::FLAT_TOP:
        case dorvieq::PASSIVE_HI_BOOST:
        case dorvieq::PUNCH_BELL:
        case dorvieq::BRIT_BELL:
            return BELL_GROUP;
        case dorvieq::LOW_SHELF:
        case dorvieq::PASSIVE_LO:
        case dorvieq::PUNCH_LS:
        case dorvieq::BRIT_LS:
            return LOW_GROUP;
        case dorvieq::HIGH_SHELF:
        case dorvieq::PASSIVE_HI_CUT:
        case dorvieq::PUNCH_HS:
            return HIGH_GROUP;
        default:
            return NONE;
    }
}

// c0 = b0/a0 - 1, c1 = (b1 - a1)/a0, c2 = (b2 - a2)/a0 and the normalised
// feedback a1/a0, a2/a0. All zero is "no band signal".
struct MinusOneCoeffs
{
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Design for a group at frequency f (Hz; below 10 Hz designed at 10, above
// 0.47 rate at 0.47 rate), drive in dB (the boost), Q (at least 0.05) and
// rate. An invalid rate or a non-finite result gives all zeros.
MinusOneCoeffs designBandFilter(int group, double freqHz, double driveDb, double q, double rate) noexcept;

// The design a band's settings give at a rate, with the stage's limits:
// frequency at least 20 Hz, drive 0 ... 12 dB, Q 0.1 ... 10, and the group
// from the type. The stage and the page's fixture both use this.
MinusOneCoeffs designForSettings(int type, double freqHz, double driveDb, double q, double rate) noexcept;
double limitDrive(double driveDb) noexcept;
double limitQ(double q) noexcept;

// Magnitude in dB of 1 + (H - 1), the boost the band's filter describes, at
// evalHz (limited to 0.499 rate), for the fixture that the page checks.
double bandFilterMagnitudeDb(const MinusOneCoeffs& c, double evalHz, double rate) noexcept;
} // namespace kasane
