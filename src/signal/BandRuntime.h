#pragma once
// Per-band runtime values that the processor's block splitting reads: the
// working dynamic gain, the previous sub-block's gain, and the count of
// dynamic-correction sections. The band bank and dynamics stages own and
// update them; processBlock only reads them to decide the sub-block length.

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

    void reset() noexcept { *this = BandRuntime {}; }
};
} // namespace dorvieq
