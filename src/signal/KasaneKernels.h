#pragma once
// KASANE's per-sample work, run across bands in SIMD lanes.
//
// Every running band contributes one or two lanes (one per channel it reads:
// a STEREO band two, the others one). A lane's band filter is a recursion, so
// one lane alone waits on its multiply-adds; side by side, a vector of lanes
// advances with the latency of one. Lanes are grouped by the kind of shaping
// their texture needs (tanh, table lookup, Silk's tape model), each kind
// padded to a whole number of kLaneBlock lanes with silent lanes (all
// coefficients and weights 0), so that a vector holds one kind only.
//
// The operations per lane are kasane::fast's and lutShape2's in their order,
// unfused (this code is built without contraction), but for the divisions
// the one divider could not keep up with: the table lookup multiplies by the
// reciprocals, Silk takes its knee ratio as a difference of logarithms and
// multiplies by the reciprocal drive (each a change of an ulp or so). The sum
// over the lanes of one sample is taken in another order than band by band.
//
// Built for every x86-64 instruction set Highway targets and chosen at run
// time for the processor it runs on.

#include <cstdint>

namespace dorvieq::kasane_lanes
{
// Lanes per padding block: the widest vector of doubles (AVX-512).
constexpr int kLaneBlock = 8;
// 24 bands, at most two lanes each, and the padding of three kinds.
constexpr int kMaxLanes = 2 * 24 + 3 * kLaneBlock;
// Samples per pass: the band signals of all lanes over a pass stay in L1.
constexpr int kLaneChunk = 32;

enum Kind : int
{
    TANH = 0,  // Clean, Glow: (tanh(P (D x + B)) - T) G
    TABLE = 1, // Warm, Grit, Edge: lutShape2 of the lane's fine and coarse curve
    SILK = 2,  // envelope, gain computer, clipper, tape low-pass, DC blocker
    kNumKinds = 3
};

// Structure of arrays over lane slots; a kind's lanes are the slots
// [begin[kind], end[kind]), end - begin a multiple of kLaneBlock.
struct LaneTable
{
    // Band filter in minus-one form, and its state.
    alignas(64) double c0[kMaxLanes], c1[kMaxLanes], c2[kMaxLanes], a1[kMaxLanes], a2[kMaxLanes];
    alignas(64) double s1[kMaxLanes], s2[kMaxLanes];
    // The fade over the block, target + from k^(j+1), and the weights the
    // shaped signal is added with into the left and right accumulators.
    alignas(64) double fadeTarget[kMaxLanes], fadeFrom[kMaxLanes], weightL[kMaxLanes], weightR[kMaxLanes];
    // Shaping constants. TANH: p0 = P, p1 = D, p2 = B, p3 = T, p4 = G.
    // SILK: p0 = maximum gain, p1 = drive, p2 = 1 / drive.
    alignas(64) double p0[kMaxLanes], p1[kMaxLanes], p2[kMaxLanes], p3[kMaxLanes], p4[kMaxLanes];
    // Silk state: envelope, tape low-pass, DC blocker.
    alignas(64) double env[kMaxLanes], t1[kMaxLanes], t2[kMaxLanes], x1[kMaxLanes], y1[kMaxLanes];
    // Offsets (in doubles) of the lane's input in the sources buffer, and
    // of its fine and coarse curve in the curve buffer (TABLE).
    alignas(64) int64_t source[kMaxLanes], fine[kMaxLanes], coarse[kMaxLanes];
    // Which input the lane reads: 0 left, 1 right, 2 mid, 3 side.
    alignas(64) int64_t input[kMaxLanes];
    int begin[kNumKinds] {}, end[kNumKinds] {}, used[kNumKinds] {}; // used: the kind's lanes, before padding
    // Scratch: the band signals of one pass, by vector of lanes, and the
    // pass's four inputs interleaved (one sample's four side by side, so a
    // vector of lanes picks its inputs from them by a permutation).
    alignas(64) double band[kMaxLanes * kLaneChunk];
    alignas(64) double inputs[(kLaneChunk + 2) * 4];
};

// Per-rate constants shared by all lanes, and the de-emphasis amount.
struct LaneConstants
{
    const double* input[4] {}; // left, right, mid, side (as in sources)
    double dry = 0.0;
    double silkAttack = 1.0, silkRelease = 1.0, silkDc = 0.0;
    double tapeB0 = 0.0, tapeB1 = 0.0, tapeB2 = 0.0, tapeA1 = 0.0, tapeA2 = 0.0;
};

// Runs every lane over n samples and adds each lane's weighted, faded and
// shaped signal into accL and accR (which the caller has cleared). Sources
// hold the inputs (left, right, mid, side at the lanes' offsets); curves the
// curve tables at the lanes' offsets, each as 259 doubles: its 257 entries
// with the first and the last repeated before and after; fadePow[j] is
// k^(j+1). The filter and Silk states in the table are advanced.
void runLanes(LaneTable& lanes, const LaneConstants& k, const double* sources, const double* curves,
              const double* fadePow, double* accL, double* accR, int n) noexcept;

// The name of the instruction set runLanes uses on this machine.
const char* laneTargetName() noexcept;
} // namespace dorvieq::kasane_lanes
