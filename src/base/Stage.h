#pragma once
// The shape every signal-path stage shares:
//
//   void prepare(const StageSpec&);                 sizes state; may allocate
//   void reset();                                   clears signal memory
//   void process(SubBlock&, const ParamSnapshot&);  one sub-block, never allocates
//
// A stage with more than one step in the sub-block's order (the band bank's
// coefficient update before the detectors, the Pultec filter before its gain)
// names its other steps, with the same arguments.

#include <cstdint>

namespace dorvieq
{
struct StageSpec
{
    double sampleRate = 44100.0;
    int rateFactor = 1;     // 1 up to 50 kHz, 2 up to 100 kHz, 4 above
    int maxBlockSize = 512; // the longest sub-block process() sees
    int numChannels = 2;    // channels the path processes (1 or 2)
    int maxLatency = 0;     // the longest latency the plug-in can report, in samples
};

// The sample grid moving designs and per-block decisions keep, counted from
// prepare, so that the output does not depend on how the host cuts its
// blocks: filter designs that move are redone every designInterval samples
// (and reached sample by sample in between); dynamics and auto gain decide
// every decisionInterval samples.
inline int designInterval(int rateFactor) noexcept { return 32 * rateFactor; }
inline int decisionInterval(int rateFactor) noexcept { return 64 * rateFactor; }

// One sub-block on its way through the path: the buffers and the decisions
// processCore made for it before calling the stages.
struct SubBlock
{
    double* const* work = nullptr;     // two double work channels (the second unused in mono)
    float* const* host = nullptr;      // the host's first one or two channels
    const float* const* dry = nullptr; // the latency-aligned dry input (after the dry line ran)
    int numChannels = 0;
    int numSamples = 0;
    uint64_t samplePos = 0;    // samples since prepare at the sub-block's start
    int designInterval = 32;   // designInterval(rate factor)
    int decisionInterval = 64; // decisionInterval(rate factor)
    // This sub-block starts on the design grid: moving designs step here, by
    // one designInterval. Sub-blocks never cross a grid point while anything moves.
    bool designStep() const noexcept { return samplePos % (uint64_t) designInterval == 0; }
    // This sub-block ends on the decision grid.
    bool endsDecision() const noexcept
    {
        return (samplePos + (uint64_t) numSamples) % (uint64_t) decisionInterval == 0;
    }

    int latency = 0;                      // the dry line's delay for this sub-block
    float amountFactor = 1.0f;            // clamp(amount / 100, 0, 2), after this sub-block's ramp step
    bool amountIdle = true;               // the amount ramp has settled
    float autoGain = 1.0f;                // auto gain's factor for the output write, when constant
    const float* autoGainCurve = nullptr; // else its factor per sample
    bool saturationActive = false;        // KASANE's activity test (a band sounds, or the stage is still busy)
    bool saturationRuns = false;          // a saturation stage sits between auto gain and the output gain
    int soloRequest = -1;                 // the editor's solo request, -1 when none or stale
    bool engineReady = true;              // the phase mode has a processed signal to offer
    uint32_t bandMask = 0xffffffu;        // Natural Phase: the bands the kernel was built with (bit b: band b + 1)
    uint32_t nowMs = 0;                   // millisecond counter at the sub-block's start
    uint32_t analyzerLastReadMs = 0;      // the editor's last analyzer read
};
} // namespace dorvieq
