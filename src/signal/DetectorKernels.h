#pragma once
// The dynamics detectors of all bands at once, one band per SIMD lane.
//
// A single band's detector is a chain of dependent operations per sample (its
// filter's recursion, then the two envelope stages), so running the bands one
// after another waits on that chain 24 times per sample. Here the bands sit
// side by side in lanes and every sample advances all of them in a few
// vectors, which keeps the processor's arithmetic units busy instead.
//
// Each lane repeats, operation for operation and unfused, what one band's
// detector does sample by sample: the result is the same to the last bit on
// every target (runDetectorLanesSequential is that band-by-band reference).
//
// Built once for every x86-64 instruction set Highway targets and chosen at
// run time for the processor it runs on.

namespace dorvieq
{
struct DetectorLanes
{
    // Lanes are padded to a whole number of the widest vectors.
    static constexpr int kMaxLanes = 32;

    // Which signal a lane's first detector hears.
    enum Source
    {
        left = 0,  // the first channel (also mono)
        right = 1, // the second channel
        mid = 2,   // (left + right) / 2
        side = 3   // (left - right) / 2
    };

    // Detector filters: [0] on the lane's source, [1] on the right channel
    // (used by `stereo` lanes only), transposed direct form II.
    alignas(64) double b0[2][kMaxLanes], b1[2][kMaxLanes], b2[2][kMaxLanes];
    alignas(64) double a1[2][kMaxLanes], a2[2][kMaxLanes];
    alignas(64) double s1[2][kMaxLanes], s2[2][kMaxLanes];
    // Envelope stages and their per-sample factors (1 - release, 1 - attack
    // coefficient).
    alignas(64) double env1[kMaxLanes], env2[kMaxLanes];
    alignas(64) double fall[kMaxLanes], rise[kMaxLanes];
    // Routing of each lane: its Source (as a double) and whether it takes
    // the louder of both detectors (1) or its first detector alone (0).
    alignas(64) double source[kMaxLanes];
    alignas(64) double stereo[kMaxLanes];
    int count = 0;

    // Lanes count..padded end: still sections that detect silence, so that
    // whole vectors can run.
    void padTail() noexcept;
};

// The detector inputs of one sub-block, non-finite samples already read as 0:
// the two channels and their mid and side (right, mid and side may be null
// when no lane needs them).
struct DetectorInputs
{
    const double* left = nullptr;
    const double* right = nullptr;
    const double* mid = nullptr;
    const double* side = nullptr;
};

// Runs lanes 0 … count-1 over n samples: filters, detection value and both
// envelope stages, states updated in place.
void runDetectorLanes(DetectorLanes& lanes, const DetectorInputs& in, int n) noexcept;

// The same, lane after lane, sample by sample: the reference the vector
// kernel is held to.
void runDetectorLanesSequential(DetectorLanes& lanes, const DetectorInputs& in, int n) noexcept;

// Sends runDetectorLanes to the sequential reference, so that a test can
// render a whole stage both ways.
void useSequentialDetectors(bool on) noexcept;

// The name of the instruction set runDetectorLanes uses on this machine.
const char* detectorTargetName() noexcept;
} // namespace dorvieq
