#include "editor/AnalyzerFeed.h"

#include <algorithm>
#include <cmath>

namespace dorvieq::editor
{
void fillAnalyzerWindow(float* window, int n)
{
    for (int i = 0; i < n; ++i)
        window[i] = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * (float) i / (float) (n - 1));
}

int drainAnalyzerFifo(juce::AbstractFifo& fifo, const float* postBuffer, const float* preBuffer,
                      std::atomic<uint32_t>& lastReadMs, const std::function<uint32_t()>& now, AnalyzerRings rings,
                      float* scratch)
{
    int appended = 0;
    float* scratchPost = scratch;
    float* scratchPre = scratch + kAnalyzerSize;
    for (;;)
    {
        const uint32_t t = now();
        const uint32_t elapsed = t - lastReadMs.load(std::memory_order_relaxed);
        lastReadMs.store(t, std::memory_order_relaxed);
        if (elapsed > kAnalyzerStaleMs)
        {
            fifo.finishedRead(fifo.getNumReady());
            break;
        }

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead(kAnalyzerSize, start1, size1, start2, size2);
        std::copy(postBuffer + start1, postBuffer + start1 + size1, scratchPost);
        std::copy(preBuffer + start1, preBuffer + start1 + size1, scratchPre);
        if (size2 > 0)
        {
            std::copy(postBuffer + start2, postBuffer + start2 + size2, scratchPost + size1);
            std::copy(preBuffer + start2, preBuffer + start2 + size2, scratchPre + size1);
        }
        const int count = size1 + size2;
        fifo.finishedRead(count);
        if (count == 0)
            break;

        for (int i = 0; i < count; ++i)
        {
            rings.postRing[rings.writePos] = scratchPost[i];
            rings.preRing[rings.writePos] = scratchPre[i];
            rings.fill = std::min(rings.fill + 1, kAnalyzerSize);
            rings.writePos = (rings.writePos + 1) % kAnalyzerSize;
        }
        appended += count;
    }
    return appended;
}

void computeAnalyzerBins(juce::dsp::FFT& fft, const float* window, float* fftData, const float* ring, int writePos,
                         double sampleRate, std::vector<double>& out)
{
    constexpr int n = kAnalyzerSize;
    constexpr int nyquistBin = n / 2;

    // Oldest sample first: the ring's two runs, without a modulo per sample.
    const int wp = ((writePos % n) + n) % n, firstRun = n - wp;
    for (int i = 0; i < firstRun; ++i)
        fftData[i] = ring[wp + i] * window[i];
    for (int i = firstRun; i < n; ++i)
        fftData[i] = ring[i - firstRun] * window[i];
    std::fill(fftData + n, fftData + 2 * n, 0.0f);

    // The framework's magnitude-only transform, over the non-negative
    // frequencies only: the points never read above the Nyquist bin (2048),
    // and the mirrored half would cost as much again. Its std::abs is a
    // hypot per bin, the larger part of this function; the values stay far
    // from float overflow, so a plain square root gives the same magnitudes.
    fft.performRealOnlyForwardTransform(fftData, true);
    for (int k = 0; k <= nyquistBin; ++k)
    {
        const float re = fftData[2 * k], im = fftData[2 * k + 1];
        fftData[k] = std::sqrt(re * re + im * im);
    }

    // Point edges 10 * 3000^(j/240) Hz do not depend on the rate; computed once.
    struct Edges
    {
        double lo[kAnalyzerPoints], hi[kAnalyzerPoints], centre[kAnalyzerPoints];
    };
    static const Edges edges = []
    {
        Edges e {};
        for (int j = 0; j < kAnalyzerPoints; ++j)
        {
            e.lo[j] = 10.0 * std::pow(3000.0, (double) j / kAnalyzerPoints);
            e.hi[j] = 10.0 * std::pow(3000.0, (double) (j + 1) / kAnalyzerPoints);
            e.centre[j] = std::sqrt(e.lo[j] * e.hi[j]);
        }
        return e;
    }();

    const double binHz = std::max(sampleRate, 1.0) / (double) n;
    out.clear();
    out.reserve(kAnalyzerPoints);
    for (int j = 0; j < kAnalyzerPoints; ++j)
    {
        const double f0 = edges.lo[j], f1 = edges.hi[j];

        int lo = (int) std::floor(f0 / binHz);
        if (lo < 1)
            lo = 1;
        const int loC = std::min(lo, nyquistBin);
        int hi = (int) std::ceil(f1 / binHz);
        if (hi < loC)
            hi = loC;
        hi = std::min(hi, nyquistBin);

        double m = 0.0;
        if (hi - loC >= 2)
        {
            for (int k = loC; k <= hi; ++k)
                m = std::max(m, (double) fftData[k]);
        }
        else
        {
            // Narrow low-frequency bands: read the spectrum at the band's
            // geometric centre, so the low end stays smooth.
            const double c = juce::jlimit(1.0, (double) (nyquistBin - 1), edges.centre[j] / binHz);
            const int i = (int) std::floor(c);
            const double t = c - i;
            m = (1.0 - t) * fftData[i] + t * fftData[i + 1];
        }

        // A full-scale sine reads 0 dB: the Hann window's coherent gain (0.5)
        // times half the transform length.
        m /= 1024.0;
        double db = m > 0.0 ? std::max(20.0 * std::log10(m), -80.0) : -80.0;
        // To 0.01 dB, far below what a display shows: the page then gets
        // "-64.15" rather than "-64.14778413070913", a third of the text to
        // write, carry and parse sixty times a second.
        out.push_back(std::round(juce::jlimit(-80.0, 0.0, db) * 100.0) / 100.0);
    }
}

} // namespace dorvieq::editor
