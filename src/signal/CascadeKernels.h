#pragma once
// A cascade of Biquad sections run on both channels at once, in SIMD lanes.
//
// One section's recursion is a chain of dependent multiply-adds, so a single
// section cannot use more than a lane or two. The cascade is therefore
// pipelined: lane pair j (left, right) holds section j, which at step t works
// on sample t - j, the output of section j - 1 one step earlier. Several
// sections advance in one vector per step, in vectors of two (SSE), four
// (AVX2) or eight (AVX-512) doubles. Steps at the start and end of a block that would
// reach before its first or after its last sample leave that section's state
// untouched, so a block ends with every section exactly where the sequential
// cascade leaves it: nothing is in flight between blocks, coefficients may
// change at any block boundary, and the result equals the section-by-section
// run exactly (the same operations in the same order, unfused).
//
// Built once for every x86-64 instruction set Highway targets and chosen at
// run time for the processor it runs on.

#include "base/Biquad.h"
#include "base/SectionKernels.h"

namespace dorvieq
{
// One section of the cascade: its left and right filters (each with its own
// coefficients and state) and, while its coefficients travel to a new
// design, the travel: `motion` is added to both filters' coefficients after
// each of the block's first `moveSamples` samples, and `arrival`, when set,
// replaces them after the last of those (the travel ends in this block).
struct CascadeSection
{
    Biquad* left = nullptr;
    Biquad* right = nullptr;
    const SectionMotion* motion = nullptr;
    const Biquad* arrival = nullptr;
    int moveSamples = 0;
};

// Runs sections[0 … count-1] over L and R in place, n samples.
void runStereoCascade(const CascadeSection* sections, int count, double* L, double* R, int n) noexcept;

// The name of the instruction set runStereoCascade uses on this machine.
const char* cascadeTargetName() noexcept;

// The same sections one after another over the whole block, channel by
// channel: the plain reference the vector kernel is held to.
void runStereoCascadeSequential(const CascadeSection* sections, int count, double* L, double* R, int n) noexcept;

// Sends runStereoCascade to the sequential reference, so that a test can
// render a whole stage both ways.
void useSequentialCascade(bool on) noexcept;
} // namespace dorvieq
