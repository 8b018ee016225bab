#pragma once
// The numeric constants and level conversions every subsystem shares.
//
// kButterworthQ and kSqrt2Rounded are the eight-digit forms of 1/sqrt(2) and
// sqrt(2) that several section designs were tuned and measured with; their
// responses (and the page's reference magnitudes) are defined with exactly
// these values, so they stay apart from the exact constants.

#include <cmath>

namespace dorvieq
{
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kInvSqrt2 = 0.7071067811865476;
inline constexpr double kButterworthQ = 0.70710678;
inline constexpr double kSqrt2Rounded = 1.41421356;

// Decibels to a linear amplitude factor.
inline double dbToGain(double db) noexcept { return std::pow(10.0, db / 20.0); }
inline float dbToGain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }
} // namespace dorvieq
