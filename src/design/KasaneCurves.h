#pragma once
// KASANE's transfer curves: the mode tables, the table lookup lutShape2 and
// the memoryless textures (everything but Silk, whose envelope and filters
// are state and live with the stage). Pure functions of their arguments.
//
// The curve tables themselves (dorvieq::k_sp_*) are generated from
// data/kasane_curves.json; data/derive_kasane_curves.py documents how each
// value was obtained.

#include "design/KasaneCurveTables.h"

#include <cmath>

namespace kasane
{
namespace tape
{
// Silk: maximum tape gain (dB) and the drive into the tape clipper, by depth.
constexpr double kGmaxDb[3] = { 9.5670501159651, 12.47982542080241, 13.06079546319058 };
constexpr double kDrive[3] = { 1.0, 1.3298429651608132, 1.897675836628205 };
} // namespace tape

// Clean and Glow: drive D by depth.
constexpr double kModeDrive[3] = { 1.0, 2.01, 3.03 };
// Clean: output trim in dB, before the fixed +6.49 dB.
constexpr double kModeTrimSolid[3] = { 0.0, 3.0599999999999996, 3.59 };
// Glow: output trim in dB, before the fixed +6.34 dB.
constexpr double kModeTrim[3] = { 0.0, 2.32, 1.6 };
// Glow: bias, before the fixed x 0.046.
constexpr double kModeBias[3] = { 1.0, 2.3, 3.7 };

enum Texture : int
{
    CLEAN = 0,
    WARM = 1,
    GLOW = 2,
    SILK = 3,
    GRIT = 4,
    EDGE = 5
};
constexpr int kNumTextures = 6;

// Catmull-Rom lookup of a fine table (x in [-0.125, 0.125]) and a coarse one
// ([-1.25, 1.25]), 257 entries each, blended between |x| = 0.09 and 0.125 and
// continued beyond the coarse range by a tanh of the end slope. An infinite
// (or NaN) x gives 0.
double lutShape2(const double* fine, const double* coarse, double x) noexcept;

// The per-depth constants of the memoryless textures, computed once per
// block instead of per sample.
struct ShapeConstants
{
    int mode = 0;
    // Clean
    double cleanK = 2.969, cleanGain = 1.0;
    // Glow
    double glowD = 1.0, glowB = 0.046, glowTb = 0.0, glowGain = 1.0;
    const double* warmFine = nullptr;
    const double* warmCoarse = nullptr;
    const double* classbFine = nullptr;
    const double* classbCoarse = nullptr;
    const double* diodeFine = nullptr;
    const double* diodeCoarse = nullptr;

    static ShapeConstants forMode(int mode) noexcept;
};

// Shape of the memoryless textures (Clean, Warm, Glow, Grit, Edge); Silk
// passes x through (the stage runs its tape model instead).
double shapeMemoryless(int texture, const ShapeConstants& k, double x) noexcept;
} // namespace kasane
