#pragma once
// Real-only FFT on FFTW (Debian's libfftw3f), with split real/imaginary
// spectra: the engines' complex multiply-accumulates then run over two plain
// float arrays, which vectorise without shuffles. Transforms are unnormalised
// (forward then inverse multiplies by the size); the engines fold 1/size into
// their kernel spectra.
//
// Plans are made once per size, off the audio thread. Executing a plan is
// thread-safe in FFTW, so a kernel build may run the engine's own plan on its
// own buffers while the audio thread runs it on the engine's. Every array
// passed to forward/inverse must come from AlignedFloats (or an offset of it
// that is a multiple of kAlign floats), because the plans assume the alignment
// they were made with; and a spectrum is one array of 2·stride() floats, the
// real parts first and the imaginary parts at +stride(), because FFTW's split
// plans also assume the distance between the two halves.

#include <cstddef>

namespace dorvieq::engines
{
// Floats per alignment unit: 16 floats, 64 bytes (a cache line; AVX needs 32).
constexpr int kAlign = 16;
inline int alignedCount(int n) noexcept { return (n + kAlign - 1) / kAlign * kAlign; }

// A zeroed, aligned float array; owns its memory, move-only.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats(size_t n) { allocate(n); }
    ~AlignedFloats();
    AlignedFloats(AlignedFloats&& o) noexcept;
    AlignedFloats& operator=(AlignedFloats&& o) noexcept;
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;

    void allocate(size_t n); // zeroed; throws std::bad_alloc when out of memory
    void clear() noexcept;   // zero every element
    void release() noexcept;
    float* data() noexcept { return ptr; }
    const float* data() const noexcept { return ptr; }
    size_t size() const noexcept { return count; }
    float& operator[](size_t i) noexcept { return ptr[i]; }
    float operator[](size_t i) const noexcept { return ptr[i]; }

private:
    float* ptr = nullptr;
    size_t count = 0;
};

class RealFft
{
public:
    RealFft() = default;
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // size: a power of two >= 2. measure: let FFTW time candidate plans (for
    // the engines' small running transforms; the result is remembered for
    // the process's lifetime, so a size is measured once); otherwise FFTW
    // estimates (the one-shot transforms of a kernel build).
    void create(int size, bool measure);
    void destroy() noexcept;
    int size() const noexcept { return n; }
    int bins() const noexcept { return n / 2 + 1; }
    // Floats from a spectrum's real half to its imaginary half.
    int stride() const noexcept { return alignedCount(bins()); }

    // in: size floats; spectrum: 2·stride() floats.
    void forward(const float* in, float* spectrum) const noexcept;
    // spectrum: overwritten; out: size floats, scaled by size.
    void inverse(float* spectrum, float* out) const noexcept;

private:
    int n = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
} // namespace dorvieq::engines
