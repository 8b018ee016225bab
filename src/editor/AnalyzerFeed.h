#pragma once
// The editor's side of the analyzer: draining the processor's FIFO into the
// two rings and turning a ring into the page's 240 spectrum points.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace dorvieq::editor
{
constexpr int kAnalyzerOrder = 12;
constexpr int kAnalyzerSize = 1 << kAnalyzerOrder; // 4096
constexpr int kAnalyzerPoints = 240;
// Older FIFO content than this is stale and skipped, not replayed.
constexpr uint32_t kAnalyzerStaleMs = 1000;

// Hann window w[i] = 0.5 - 0.5 cos(2 pi i / (n - 1)), in single precision.
void fillAnalyzerWindow(float* window, int n);

struct AnalyzerRings
{
    float* postRing;
    float* preRing;
    int& writePos;
    int& fill;
};

// Drains the FIFO (post and pre buffers at the same positions) into the rings
// in steps of at most 4096 samples, stamping lastReadMs with now() before each
// step. A gap of more than a second drops the backlog. Returns the number of
// samples appended. scratch must hold 2 x 4096 floats.
int drainAnalyzerFifo(juce::AbstractFifo& fifo, const float* postBuffer, const float* preBuffer,
                      std::atomic<uint32_t>& lastReadMs, const std::function<uint32_t()>& now, AnalyzerRings rings,
                      float* scratch);

// The 240 spectrum points (dB in [-80, 0]) of a ring whose oldest sample is at
// writePos; point j covers 10 * 3000^(j/240) to 10 * 3000^((j+1)/240) Hz.
// fftData is the transform's work buffer of 2 x 4096 floats.
void computeAnalyzerBins(juce::dsp::FFT& fft, const float* window, float* fftData, const float* ring, int writePos,
                         double sampleRate, std::vector<double>& out);

} // namespace dorvieq::editor
