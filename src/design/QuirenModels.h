#pragma once
// The Quiren (Cut/Boost LP) mode's view of the bands: how a band is shared
// between the cut part (a long linear-phase kernel) and the boost part (a
// spectral gain stage), and the real magnitude models of bells, shelves and
// cuts that both parts aim at.

#include "base/Types.h"
#include "design/CurveFit.h"

namespace dorvieq
{
constexpr double kBoostThresholdDb = 0.005;

// The cut-type set: bands that are always cuts, whatever their gain.
constexpr bool isCutType(int type) noexcept
{
    return type == LOW_CUT || type == HIGH_CUT || type == NOTCH || type == BRIT_HP || type == BAND_PASS;
}

// The weight (exponent) with which a band enters `part` (1 = cut part,
// 2 = boost part) for the given phase mode; 0 when it does not enter it.
// Parts 0 and 3 take every band with weight 1. f0, gainDb and q are the
// band's clamped, amount-scaled values.
double quirenPartWeight(BandType type, double f0, double gainDb, double q, double sampleRate, int phaseMode,
                        int part) noexcept;

// True when the Quiren mode takes this band at the magnitude of its digital
// design: every cut, and bells with |gain| above the boost threshold. Their
// models (below) drew another curve than the other modes play: the bell with
// the band's Q where every design uses 0.7071 Q (and a gain-dependent width),
// the cuts squared with the raw Q and no limit, or without Q at 12 dB/oct.
bool followsDigitalInQuiren(BandType type, double gainDb) noexcept;

// True when the Quiren mode uses a magnitude model for this band: shelves
// with |gain| above the boost threshold.
bool hasQuirenModel(BandType type, double gainDb) noexcept;

// The magnitude model at fe Hz (types 0..4; the target uses the shelf models,
// see hasQuirenModel).
double quirenMagnitude(BandType type, double fe, double f0, double gainDb, double q, int slope,
                       double sampleRate) noexcept;

// The same model prepared once per band for evaluation at many frequencies.
// The cut models use the bilinear-warped ratio, so evaluate() takes
// tan(pi fe / fs), which is shared by every band at one frequency.
class QuirenModel
{
public:
    QuirenModel() noexcept = default;
    QuirenModel(BandType type, double f0, double gainDb, double q, int slope, double sampleRate) noexcept;

    double evaluate(double fe, double tanOfFe) const noexcept;

private:
    enum Kind
    {
        none,
        cut,
        boost,    // shelves and bells above the threshold: the analog boost curve
        shelfCut, // the squared half-gain shelf on the warped axis
        bellCut
    };
    Kind kind = none;
    double invTanF0 = 1.0;
    curvefit::BoostShape shape;
    // cuts
    bool lowCut = false;
    int order = 2;
    double q = 1.0;
    // bell cuts
    double qy = 1.0, gh = 1.0, gr = 1.0;
    int stagesKind = 1; // 1, 2, or sloped skirts of power skirtPower
    int skirtPower = 0;
    double skirtExponent = 0.0;
};
} // namespace dorvieq
