#pragma once
// DorviEQAudioProcessor: the plug-in's processor shell. It owns the parameter
// tree, the signal-path state, the oversamplers, the editor's feeds and the
// background thread "DorviEQ FIR" that rebuilds phase-engine kernels. The
// samples of one sub-block are processCore's business (ProcessCore.cpp, which
// calls the stages in src/signal); saved state lives in State.cpp.
//
// Threads: the audio thread owns the signal path. The background thread
// reads the rate and rate factor under engineMutex (prepareToPlay writes them
// under it) and builds from one settings snapshot. Values shared with the
// editor or the timer are relaxed atomics.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/Stage.h"
#include "core/ParamRead.h"
#include "core/Parameters.h"
#include "design/BandCoeffs.h"
#include "design/BiquadDesign.h"
#include "design/CascadeResponse.h"
#include "design/CutDesign.h"
#include "design/EqSettings.h"
#include "design/SlopedDesign.h"
#include "design/TargetResponse.h"
#include "engines/PhaseDispatch.h"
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
    // Programs: "Default" and the factory presets (Presets.cpp).
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int size) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    // The host's bypass (the LV2 enabled port, the VST3 bypass flag) is our own
    // `bypass`: the input delayed by the reported latency, crossfaded.
    juce::AudioProcessorParameter* getBypassParameter() const override
    {
        return bypassDrivenByFormat.load(std::memory_order_relaxed) ? nullptr : hostBypass;
    }
    // The LV2 entry layer drives `bypass` from the host's enabled port itself,
    // on the port's changes only: the framework's LV2 wrapper would otherwise
    // write the port into `bypass` before every block, overriding the
    // editor's and the host's own changes of it and notifying its listeners
    // on the audio thread every block. The VST3 wrapper keeps asking for it.
    void driveHostBypassFromFormat() noexcept { bypassDrivenByFormat.store(true, std::memory_order_relaxed); }
    juce::AudioProcessorParameter& bypassParameter() const noexcept { return *hostBypass; }
    // The host renders faster than real time (LV2 freewheeling, VST3 offline
    // processing, the command-line tool): the audio thread then builds the
    // kernels a change needs itself, so the render does not depend on how
    // fast the background thread is.
    void setNonRealtime(bool isNonRealtime) noexcept override;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void run() override;

    // The filter designs are pure functions in src/design; these are their
    // names on the processor.
    using Biquad = dorvieq::Biquad;
    template <typename... A>
    static auto makeBandCoeffs(A&&... a) noexcept
    {
        return dorvieq::makeBandCoeffs(std::forward<A>(a)...);
    }
    template <typename... A>
    static auto vicanekBiquad(A&&... a) noexcept
    {
        return dorvieq::vicanekBiquad(std::forward<A>(a)...);
    }
    template <typename... A>
    static auto makeSlopedBellCoeffs(A&&... a) noexcept
    {
        return dorvieq::makeSlopedBellCoeffs(std::forward<A>(a)...);
    }
    template <typename... A>
    static auto makeMatchedSlopedShelfCoeffs(A&&... a) noexcept
    {
        return dorvieq::makeMatchedSlopedShelfCoeffs(std::forward<A>(a)...);
    }
    template <typename... A>
    static auto makeMatchedCutCoeffs(A&&... a) noexcept
    {
        return dorvieq::makeMatchedCutCoeffs(std::forward<A>(a)...);
    }
    template <typename... A>
    static auto cascadeResponseAt(A&&... a) noexcept
    {
        return dorvieq::cascadeResponseAt(std::forward<A>(a)...);
    }
    template <typename... A>
    static auto computeBandCoeffs(A&&... a) noexcept
    {
        return dorvieq::computeBandCoeffs(std::forward<A>(a)...);
    }

    // The settings the response evaluation reads, taken from the parameters
    // now, at the given rate (by default the prepared one; the background
    // thread passes the rate it read under engineMutex). A kernel build takes
    // them once and computes both its hash and its target response from them.
    dorvieq::EqSettings currentEqSettings() const noexcept { return currentEqSettings(sampleRate); }
    dorvieq::EqSettings currentEqSettings(double rate) const noexcept;
    static dorvieq::EqSettings eqSettingsFrom(const dorvieq::ParamSnapshot& snapshot, double rate) noexcept;
    // The complex target response of the current settings at one frequency,
    // for one part (0 and 3 the whole equaliser, 3 as the natural-phase
    // correction; 1 the cut part, 2 the boost part) and channel (0 mid, 1 side).
    // One-off queries only: every call reads the parameters again, so a build
    // evaluates dorvieq::targetResponseAt on one snapshot instead.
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

    // Presets (Presets.cpp). Loading one from the page, from a host's program
    // list or from the tool is the same call, and remembers what was loaded
    // until another state is installed; it counts as modified once any
    // parameter moves after it. Never called on the audio thread.
    enum class PresetKind
    {
        none,
        defaults,
        factory,
        user
    };
    struct PresetStatus
    {
        PresetKind kind = PresetKind::none;
        juce::String name;
        bool modified = false;
    };
    bool loadDefaultPreset();
    bool loadFactoryPreset(int index);
    // The user preset of that exact name in the folder; false (and nothing
    // changes) when there is none or its file is unreadable.
    bool loadUserPreset(const juce::File& folder, const juce::String& name);
    PresetStatus presetStatus() const;
    // A user preset was saved under a name: it is what is loaded now.
    void notePresetSaved(const juce::String& name);
    // A user preset was renamed (to is empty when it was deleted): a loaded
    // preset of the old name follows, modified or not.
    void notePresetRenamed(const juce::String& from, const juce::String& to);
    // The factory preset of that name (case-insensitive), or -1.
    static int findFactoryPreset(const juce::String& name);

    // LV2 hosts learn parameter values only from the plug-in's patch:Set
    // output, and JUCE's LV2 wrapper sends one only for a change it hears
    // about: after instantiation and after a state restore the host would
    // show every parameter at 0. Called off the audio thread (HostAnnounce.cpp).
    void announceParameterValuesToHost();
    void announceAgainOnceRunning();

    // Latency in samples of the current settings: engine latency by phase
    // mode and rate factor, plus the saturation oversampler's.
    int latencyForCurrentSettings() const noexcept;
    // Sub-block length processBlock uses while nothing moves: the decision
    // interval while dynamics run, else the prepared maximum. (While a design
    // moves, sub-blocks end on the design grid.)
    int subBlockLength() const noexcept;
    // Samples processed since prepareToPlay: the grid the sub-blocks keep.
    uint64_t getSamplePosition() const noexcept { return samplePos; }
    // A hash of every setting that shapes the phase-engine kernels.
    static uint64_t eqHash(const dorvieq::EqSettings& settings) noexcept;
    uint64_t currentEqHash() const noexcept { return eqHash(currentEqSettings()); }

    // The longest sub-block processCore runs; longer host blocks are cut.
    static constexpr int kMaxSubBlock = 4096;
    double getPreparedSampleRate() const noexcept { return sampleRate; }
    int getRateFactor() const noexcept { return rateFactor; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    int getReportedLatency() const noexcept { return reportedLatency.load(std::memory_order_relaxed); }
    int getSatLatency(int index) const noexcept { return satLatency[(size_t) juce::jlimit(0, 2, index)]; }
    // Count of processCore calls so far (a cheap, audio-thread-only counter
    // that shows how processBlock cut the host's blocks).
    uint64_t getProcessCoreCalls() const noexcept { return processCoreCalls; }
    int getEngineGeneration() const noexcept { return engineGeneration.load(); }
    // Sub-blocks the output guard silenced or limited since construction:
    // zero in any sane session, so tests and tools can tell a caught runaway
    // from clean output.
    uint32_t getOutputGuardEngagements() const noexcept
    {
        return outputGuardEngagements.load(std::memory_order_relaxed);
    }
    bool isResetRequested() const noexcept { return resetRequested.load(); }
    // Asks the audio thread to start clean at its next block (a host's
    // activate after deactivate); safe from any thread.
    void requestReset() noexcept { resetRequested.store(true); }
    const dorvieq::CachedParams& params() const noexcept { return cached; }
    // The rate, block and channel settings the stages were prepared with.
    const dorvieq::StageSpec& stageSpec() const noexcept { return stageSetup; }
    dorvieq::BandRuntime& bandRuntime(int band) noexcept { return path.bands.runtime(band); }
    // The signal path's stages, read-only, for tests and tools.
    const dorvieq::SignalPath& signalPath() const noexcept { return path; }

    // The phase engines (src/engines) under their names on the processor.
    using NaturalDirectConv = dorvieq::engines::NaturalDirectConv;
    using PartitionedConv = dorvieq::engines::PartitionedConv;
    using SpectralEngine = dorvieq::engines::SpectralEngine;
    // The engines and their dispatch, read-only, for tests and tools.
    const dorvieq::engines::PhaseDispatch& phaseDispatch() const noexcept { return phase; }
    // Whether the last sub-block had a processed signal to offer (Zero
    // Latency always; the other modes once their engine is ready).
    bool wasEngineReady() const noexcept { return lastEngineReady; }
    bool isKernelPublished() const noexcept { return kernelPublished.load(); }
    // Kernels the audio thread built itself (offline renders only).
    uint64_t getInlineBuilds() const noexcept { return inlineBuilds; }
    // The Natural Phase band mask the last sub-block ran with.
    uint32_t lastBandMask() const noexcept { return usedBandMask; }

    juce::AudioProcessorValueTreeState apvts;

private:
    // Looked up once: the wrappers ask for it on the audio thread every block,
    // and a lookup by ID builds a string.
    juce::AudioProcessorParameter* const hostBypass = apvts.getParameter("bypass");
    std::atomic<bool> bypassDrivenByFormat { false };

public:
    // Editor feeds: the analyzer FIFO (single writer, single reader), the
    // editor's last read and solo request (written by the editor, read by the
    // audio thread) and the dynamics display (written by the audio thread).
    static constexpr int kAnalyzerFifoSize = 16384;
    juce::AbstractFifo analyzerFifo { kAnalyzerFifoSize };
    std::array<float, kAnalyzerFifoSize> analyzerPreBuffer {};
    std::array<float, kAnalyzerFifoSize> analyzerPostBuffer {};
    std::atomic<uint32_t> analyzerLastReadMs { 0 };
    std::atomic<int> soloBandIndex { -1 };
    std::atomic<float> bandDynGainDb[dorvieq::kNumBands] {};
    std::atomic<float> bandDynLevelDb[dorvieq::kNumBands] {};

private:
    void processCore(juce::AudioBuffer<float>& buffer);
    // A band, the amount, the tilt or the Pultec section is on its way to new settings.
    bool signalPathMoving() const noexcept;
    // A band has active dynamics or an offset or correction left.
    bool dynamicsNeedDecisions() const noexcept;
    void resetAllFilterState();
    // prepareToPlay's signal-path steps: ramps, buffers and stage state
    // (after the oversamplers exist, since the Pultec stage uses its own).
    void prepareSignalPath();
    // Plug-in latency for a phase mode and saturation quality, at a rate
    // factor and with the saturation oversamplers' latencies.
    static int latencyFor(int mode, int satQualityIndex, int factor, const std::array<int, 3>& sat) noexcept;
    int latencyFor(int mode, int satQualityIndex) const noexcept
    {
        return latencyFor(mode, satQualityIndex, rateFactor, satLatency);
    }
    int latencyForCurrentSettings(int factor, const std::array<int, 3>& sat) const noexcept;
    // Builds and publishes the phase engine of a mode from one settings
    // snapshot; called with engineMutex held.
    // `checkParameters`: a build also goes stale when the parameters move
    // away from the settings (the background thread's builds); the audio
    // thread's own builds follow its snapshot only.
    bool rebuildPhaseEngineLocked(int mode, const dorvieq::EqSettings& settings, bool checkParameters = true);
    // Offline renders: builds in line what the sub-block's settings need,
    // before the sub-block that first plays them.
    void buildInLine();
    // Offline renders: the host reads the latency after each block, and the
    // message thread's report may come seconds of audio later.
    void reportLatencyInLine();
    int currentPhaseMode() const noexcept;
    // The timer's and the async updater's work (timerCallback, handleAsyncUpdate).
    void reportLatency();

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

    // What was loaded last (Presets.cpp); message thread or a host's state thread.
    void rememberPreset(PresetKind kind, const juce::String& name);
    mutable std::mutex presetMutex;
    PresetKind loadedKind = PresetKind::none;
    juce::String loadedName;
    uint32_t changesAtLoad = 0;
    std::atomic<int> currentProgram { 0 };

    dorvieq::CachedParams cached;
    // Written by prepareToPlay under engineMutex.
    double sampleRate = 44100.0;
    int rateFactor = 1;
    int maxBlockSize = 512;
    std::array<int, 3> satLatency { 0, 0, 0 };
    // The same two as prepareToPlay last set them, for the message thread's
    // latency report: it must not wait behind engineMutex for a kernel build.
    std::atomic<int> publishedRateFactor { 1 };
    std::array<std::atomic<int>, 3> publishedSatLatency {};
    dorvieq::StageSpec stageSetup;
    std::atomic<int> reportedLatency { 0 };

    std::unique_ptr<juce::dsp::Oversampling<float>> kasaneOversampler4, kasaneOversampler8;

    dorvieq::SignalPath path;
    dorvieq::engines::PhaseDispatch phase; // steps 6, 8 and 17; the kernel builder fills its engines' banks
    bool lastEngineReady = true;
    bool modeChangeSettling = false; // a phase-mode change waits for the dry signal's new latency
    std::mutex messageCallbackMutex; // held by the message-thread callbacks; the destructor waits on it
    bool closing = false;
    uint32_t usedBandMask = 0xffffffu;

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
    std::atomic<uint32_t> outputGuardEngagements { 0 };
    uint64_t samplePos = 0;
    dorvieq::ParamSnapshot incoming; // this sub-block's parameters, read by processBlock
    uint64_t incomingHash = 0;       // eqHash of incoming's settings
    std::atomic<bool> offline { false };
    uint64_t inlineBuilds = 0;

    // Counts parameter changes, so that a block in which none moved skips the
    // snapshot's read of all 527 values (with nothing switched on, that read
    // was a third of a block's cost). The tree's listeners are called after
    // it stores the new value, so a count seen on the audio thread always has
    // its value there too; the listener itself only increments an atomic, on
    // whatever thread set the parameter.
    struct ParameterWatch : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<uint32_t> changes { 1 };
        void parameterChanged(const juce::String&, float) override { changes.fetch_add(1, std::memory_order_release); }
    };
    ParameterWatch parameterWatch;
    uint32_t incomingChanges = 0;   // the count incoming was read at
    bool incomingComparable = true; // incoming holds no NaN (so it equals a copy of itself)
    bool snapshotIsIncoming = true; // the path's snapshot is a plain copy of incoming

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DorviEQAudioProcessor)
};
