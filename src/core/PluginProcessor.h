#pragma once
// DorviEQAudioProcessor: the plug-in's processor shell. It owns the parameter
// tree, the signal-path state, the oversamplers, the editor's feeds and the
// background thread "DorviEQ FIR" that rebuilds phase-engine kernels. The
// samples of one sub-block are processCore's business (src/signal); saved
// state lives in State.cpp.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/Parameters.h"
#include "design/BandCoeffs.h"
#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"
#include "design/CutDesign.h"
#include "design/EqSettings.h"
#include "design/SlopedDesign.h"
#include "design/TargetResponse.h"
#include "signal/SignalPath.h"

class DorviEQAudioProcessor : public juce::AudioProcessor,
                              public juce::Timer,
                              public juce::Thread,
                              public juce::AsyncUpdater
{
public:
    DorviEQAudioProcessor();
    ~DorviEQAudioProcessor() override;

    const juce::String getName() const override { return "DorviEQ"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override; // src/editor (plug-in) or HeadlessEditor.cpp (tools)
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int size) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void run() override;

    // The filter designs are pure functions in src/design; these are their
    // names on the processor.
    using Biquad = dorvieq::Biquad;
    template <typename... A> static auto makeBandCoeffs(A&&... a) noexcept { return dorvieq::makeBandCoeffs(std::forward<A>(a)...); }
    template <typename... A> static auto vicanekBiquad(A&&... a) noexcept { return dorvieq::vicanekBiquad(std::forward<A>(a)...); }
    template <typename... A> static auto makeSlopedBellCoeffs(A&&... a) noexcept { return dorvieq::makeSlopedBellCoeffs(std::forward<A>(a)...); }
    template <typename... A> static auto makeMatchedSlopedShelfCoeffs(A&&... a) noexcept { return dorvieq::makeMatchedSlopedShelfCoeffs(std::forward<A>(a)...); }
    template <typename... A> static auto makeMatchedCutCoeffs(A&&... a) noexcept { return dorvieq::makeMatchedCutCoeffs(std::forward<A>(a)...); }
    template <typename... A> static auto cascadeResponseAt(A&&... a) noexcept { return dorvieq::cascadeResponseAt(std::forward<A>(a)...); }
    template <typename... A> static auto computeBandCoeffs(A&&... a) noexcept { return dorvieq::computeBandCoeffs(std::forward<A>(a)...); }

    // The settings the response evaluation reads, taken from the parameters
    // now; a kernel build takes them once and evaluates many frequencies.
    dorvieq::EqSettings currentEqSettings() const noexcept;
    // The complex target response of the current settings at one frequency,
    // for one part (0 and 3 the whole equaliser, 3 as the natural-phase
    // correction; 1 the cut part, 2 the boost part) and channel (0 mid, 1 side).
    std::complex<double> targetResponseAt(double freqHz, int part, int channel) const noexcept
    {
        return dorvieq::targetResponseAt(currentEqSettings(), freqHz, part, channel);
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        return dorvieq::params::createParameterLayout();
    }

    // Installs a saved parameter state after migrating older layouts (State.cpp).
    bool applyStateXml(const juce::XmlElement& xml);

    // LV2 hosts learn parameter values only from the plug-in's patch:Set
    // output, and JUCE's LV2 wrapper sends one only for a change it hears
    // about: after instantiation and after a state restore the host would
    // show every parameter at 0. Called off the audio thread (HostAnnounce.cpp).
    void announceParameterValuesToHost();
    void announceAgainOnceRunning();

    // Latency in samples of the current settings: engine latency by phase
    // mode and rate factor, plus the saturation oversampler's.
    int latencyForCurrentSettings() const noexcept;
    // Sub-block length processBlock uses for the current settings and state.
    int subBlockLength() const noexcept;
    // A hash of every setting that shapes the phase-engine kernels.
    uint64_t currentEqHash() const noexcept;

    double getPreparedSampleRate() const noexcept { return sampleRate; }
    int getRateFactor() const noexcept { return rateFactor; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    int getReportedLatency() const noexcept { return reportedLatency; }
    int getSatLatency(int index) const noexcept { return satLatency[(size_t) juce::jlimit(0, 2, index)]; }
    // Count of processCore calls so far (a cheap, audio-thread-only counter
    // that shows how processBlock cut the host's blocks).
    uint64_t getProcessCoreCalls() const noexcept { return processCoreCalls; }
    int getEngineGeneration() const noexcept { return engineGeneration.load(); }
    bool isResetRequested() const noexcept { return resetRequested.load(); }
    const dorvieq::CachedParams& params() const noexcept { return cached; }
    dorvieq::BandRuntime& bandRuntime(int band) noexcept { return path.bands.runtime(band); }
    // The signal path's stages, read-only, for tests and tools.
    const dorvieq::SignalPath& signalPath() const noexcept { return path; }

    juce::AudioProcessorValueTreeState apvts;

    // Editor feeds (written by the audio thread, read by the editor).
    static constexpr int kAnalyzerFifoSize = 16384;
    juce::AbstractFifo analyzerFifo { kAnalyzerFifoSize };
    std::array<float, kAnalyzerFifoSize> analyzerPreBuffer {};
    std::array<float, kAnalyzerFifoSize> analyzerPostBuffer {};
    uint32_t analyzerLastReadMs = 0;
    int soloBandIndex = -1;
    float bandDynGainDb[dorvieq::kNumBands] {};
    float bandDynLevelDb[dorvieq::kNumBands] {};

private:
    void processCore(juce::AudioBuffer<float>& buffer);
    void resetAllFilterState();
    // prepareToPlay's signal-path steps: ramps, buffers and stage state
    // (after the oversamplers exist, since the Pultec stage uses its own).
    void prepareSignalPath();
    // Plug-in latency for a phase mode and saturation quality.
    int latencyFor(int mode, int satQualityIndex) const noexcept;
    bool rebuildPhaseEngineLocked(int mode);
    int currentPhaseMode() const noexcept;

    // Suspends the framework's processing for the lifetime of the guard (only
    // if it was not already suspended), so a state swap never races a block.
    class ScopedSuspend
    {
    public:
        explicit ScopedSuspend(juce::AudioProcessor& p);
        ~ScopedSuspend();

    private:
        juce::AudioProcessor& processor;
        bool didSuspend = false;
    };

    dorvieq::CachedParams cached;
    double sampleRate = 44100.0;
    int rateFactor = 1;
    int maxBlockSize = 512;
    int reportedLatency = 0;
    std::array<int, 3> satLatency { 0, 0, 0 };

    std::unique_ptr<juce::dsp::Oversampling<double>> pultecOversampler;
    std::unique_ptr<juce::dsp::Oversampling<float>> kasaneOversampler4, kasaneOversampler8;

    dorvieq::SignalPath path;

    std::mutex engineMutex;
    std::atomic<int> engineGeneration { 0 };
    std::atomic<bool> kernelPublished { false };
    std::atomic<bool> spectralPublished { false };
    std::atomic<uint64_t> lastBuiltHash { 0 };
    std::atomic<double> lastBuiltRate { 0.0 };
    int lastPhaseMode = 0;
    std::atomic<bool> resetRequested { false };
    // Host blocks processed, and the count at which an LV2 announcement was
    // last asked for (HostAnnounce.cpp); -1 when none is pending.
    std::atomic<uint32_t> hostBlocks { 0 };
    std::atomic<int64_t> announceRequestedAt { -1 };
    uint64_t processCoreCalls = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DorviEQAudioProcessor)
};
