#pragma once
// The kernels and gain tables of the three non-minimum-phase modes, designed
// from the target response, and their hand-over to the engines' back banks.
//
//   Natural (1)  per channel Π(analog ÷ digital) as a complex kernel of
//                1536·r taps, time zero at tap 320·r
//   Linear (2)   per channel the whole equaliser's magnitude as a zero-phase
//                kernel of 32768·r − 1 taps (Hann window)
//   Quiren (3)   the cut part as a zero-phase kernel of 65024·r − 1 taps
//                (Kaiser window) and the boost part as spectral gains
//
// A build reads one settings snapshot for everything it evaluates, writes only
// the engines' back banks, and publishes only if `stillCurrent` (the caller's
// check of its invalidation counter and settings hash) still holds at the end.
// Allocates its temporary buffers per build; never runs on the audio thread.

#include "design/EqSettings.h"
#include "engines/NaturalDirectConv.h"
#include "engines/PartitionedConv.h"
#include "engines/SpectralEngine.h"

#include <atomic>
#include <functional>
#include <vector>

namespace dorvieq::engines
{
struct PhaseEngines
{
    NaturalDirectConv natural;
    PartitionedConv partitioned;
    SpectralEngine spectral;

    void setRate(int rateFactor)
    {
        natural.setRate(rateFactor);
        partitioned.setRate(rateFactor);
        spectral.setRate(rateFactor);
    }
    void reset() noexcept
    {
        natural.reset();
        partitioned.reset();
        spectral.reset();
    }
};

// The kernel of one mode at rate factor r, as the design samples it.
struct KernelLayout
{
    int transformSize = 0; // N
    int part = 0;          // passed to targetResponseAt
    int length = 0;        // L taps
    int delay = 0;         // e: the tap of time zero
};
KernelLayout kernelLayout(int mode, int rateFactor) noexcept;

// Engine latency of a mode (without the saturation oversampler's).
int engineLatency(int mode, int rateFactor) noexcept;

// Designs one channel's kernel (layout.length taps) into `kernel`. Returns
// false when the inverse transform came out non-finite; the kernel is then the
// neutral one, a single 1 at the time-zero tap.
bool designKernel(const EqSettings& settings, int mode, int rateFactor, int channel, float* kernel);

// True when the settings give the side channel the same target as the mid
// channel (no band that is on is routed MID or SIDE).
bool channelsShareTarget(const EqSettings& settings) noexcept;

struct PublishFlags
{
    std::atomic<bool>& kernelPublished;
    std::atomic<bool>& spectralPublished;
    // The settings' hash, recorded with the banks: the audio thread finds by
    // it when those settings began to play, and so when the banks are due.
    uint64_t settingsHash = 0;
};

// Builds and publishes for mode 1, 2 or 3. Returns true only when a bank was
// published. `stillCurrent` is asked between the stages too, so a build whose
// settings went stale (or whose thread is asked to stop) ends early.
bool rebuildPhaseEngine(PhaseEngines& engines, const EqSettings& settings, int mode, int rateFactor,
                        const std::function<bool()>& stillCurrent, PublishFlags flags);
} // namespace dorvieq::engines
