#pragma once
// Real-only FFT on FFTW (Debian's libfftw3f). The engines keep spectra split
// into a real and an imaginary half, so their complex multiply-accumulates
// run over two plain float arrays and vectorise without shuffles; FFTW's own
// split-array real transforms measured about 1.6 times slower here than its
// interleaved ones, so the transform runs interleaved and the spectrum is
// split (and joined again) in one pass over the bins. Transforms are
// unnormalised (forward then inverse multiplies by the size); the engines
// fold 1/size into their kernel spectra.
//
// Plans are made with FFTW's estimate (its measured plans were no faster on
// these sizes and cost 0.1 to 1.2 s of planning), off the audio thread. An
// instance has its own scratch, so each thread uses its own instance. Every
// array passed in must come from AlignedFloats (or an offset of it that is a
// multiple of kAlign floats), because the plans assume the alignment they
// were made with. A spectrum is one array of 2·stride() floats: the real
// parts, then the imaginary parts at +stride().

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

    // size: a power of two >= 2. Allocates; throws std::bad_alloc on failure.
    void create(int size);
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
    AlignedFloats interleaved; // bins() complex values
};
} // namespace dorvieq::engines

namespace dorvieq::engines
{
// Two real signals of the same size in one complex transform (a + j·b), the
// classic pairing: FFTW's complex transforms of these sizes cost less than
// two real ones, and the mid and side channels always reach their block
// boundaries together. Spectra in the same split layout as RealFft's.
class PairFft
{
public:
    PairFft() = default;
    ~PairFft();
    PairFft(const PairFft&) = delete;
    PairFft& operator=(const PairFft&) = delete;

    void create(int size);
    void destroy() noexcept;
    int size() const noexcept { return n; }
    int bins() const noexcept { return n / 2 + 1; }
    int stride() const noexcept { return alignedCount(bins()); }

    // a, b: size floats each; specA, specB: 2·stride() floats each.
    void forward(const float* a, const float* b, float* specA, float* specB) const noexcept;
    // Unnormalised, as RealFft::inverse; the spectra are left unchanged.
    void inverse(const float* specA, const float* specB, float* outA, float* outB) const noexcept;

    // For the spectral engine: the pair's complex spectrum itself, all size
    // bins, interleaved; forwardWorkspace fills it from two signals and
    // inverseWorkspace turns it back into them.
    float* workspace() const noexcept { return const_cast<float*>(work.data()); }
    void forwardWorkspace(const float* a, const float* b) const noexcept;
    void inverseWorkspace(float* outA, float* outB) const noexcept;

private:
    int n = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    AlignedFloats work;  // size complex values: the pair's spectrum
    AlignedFloats other; // size complex values: the time-domain side
};
} // namespace dorvieq::engines
