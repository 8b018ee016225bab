#pragma once
// Magnitude of the boost curves that the phase engines aim at for boosting
// bells and shelves: closed forms of the analog shapes, no state, no
// allocation.

#include "base/Types.h"

namespace curvefit
{
// Linear magnitude at freqHz of a boost of gainDb at centreHz.
// BELL: a gain-dependent-Q bell of gainDb/stages, followed (stages > 1) by a
// wide bell of the remaining gain whose skirts fall with order 2*(stages - 1).
// HIGH_SHELF: the second-order shelf of quality q; every other type: the low
// shelf.
double boostMagnitude(dorvieq::BandType type, double freqHz, double centreHz, double gainDb, double q,
                      double stages) noexcept;

// The same curve with everything that does not depend on the frequency
// worked out once, for callers that evaluate one band at many frequencies.
// boostMagnitude(t, f, c, g, q, L) == BoostShape(t, c, g, q, L).magnitude(f).
class BoostShape
{
public:
    BoostShape() noexcept = default;
    BoostShape(dorvieq::BandType type, double centreHz, double gainDb, double q, double stages) noexcept;

    double magnitude(double freqHz) const noexcept { return magnitudeAtRatio(freqHz / centre); }
    double magnitudeAtRatio(double x) const noexcept;

private:
    enum Kind
    {
        highShelf,
        lowShelf,
        bell
    };
    Kind kind = bell;
    double centre = 1.0;
    double gain = 1.0;        // shelves: the low shelf's G; bells: unused
    double g4 = 1.0, q = 1.0; // shelves
    double g1 = 1.0, qe = 1.0, gr = 1.0;
    int stagesKind = 0; // 1 stage, 2 stages (a second bell of Q 1/sqrt2), or a sloped skirt
    int skirtPower = 0; // 2 (stages - 1) when it is an integer
    double skirtExponent = 0.0;
};
} // namespace curvefit
