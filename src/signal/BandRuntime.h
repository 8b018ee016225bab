#pragma once
// Per-band runtime values shared by the band bank, the dynamics and the
// processor's block splitting: the working dynamic gain (written by the
// dynamics), the gain the current coefficients were made with, the count of
// dynamic-correction sections, and the type, slope and routing of the band's
// current coefficients. processBlock only reads them to choose the sub-block
// length.

namespace dorvieq
{
struct BandRuntime
{
    double dynGain = 0.0;
    double prevDynGain = 0.0;
    int numCorrections = 0;
    int lastType = -1;
    int lastSlope = -1;
    int lastChan = -1;
    // In Linear Phase and Quiren: the band's response is held by the kernel
    // (false: it runs in the minimum-phase cascade, as LEFT and RIGHT bands
    // do, and carries its dynamic offset there; design/KernelReach.h).
    bool inKernel = true;

    void reset() noexcept { *this = BandRuntime {}; }
};
} // namespace dorvieq
