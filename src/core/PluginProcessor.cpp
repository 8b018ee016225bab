#include "core/PluginProcessor.h"

#include <cmath>

using dorvieq::readParam;

namespace
{
constexpr int kSatOversamplerStages4x = 2; // 2^2 = 4x
constexpr int kSatOversamplerStages8x = 3; // 2^3 = 8x

int rateFactorFor(double sr) noexcept { return sr <= 50000.0 ? 1 : (sr <= 100000.0 ? 2 : 4); }
} // namespace

DorviEQAudioProcessor::DorviEQAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread("DorviEQ FIR"),
      apvts(*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (auto& v : bandDynLevelDb)
        v = -60.0f;
    // The phase engines are constructed with the processor and sized for rate
    // factor 1 here once they exist.
    cached.lookUp(apvts);
    path.analyzerTap.prepare(analyzerFifo, analyzerPostBuffer.data(), analyzerPreBuffer.data());
    startTimer(100);
    startThread();
}

DorviEQAudioProcessor::~DorviEQAudioProcessor()
{
    stopTimer();
    stopThread(1000);
    cancelPendingUpdate();
}

bool DorviEQAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

double DorviEQAudioProcessor::getTailLengthSeconds() const
{
    return sampleRate > 0.0 ? (reportedLatency + rateFactor * 65536.0) / sampleRate : 0.0;
}

int DorviEQAudioProcessor::currentPhaseMode() const noexcept { return dorvieq::truncClampParam(readParam(cached.phaseMode), 0, 3); }

int DorviEQAudioProcessor::latencyFor(int mode, int q) const noexcept
{
    static constexpr int kEngineLatencyAtBaseRate[] = { 0, 320, 16896, 37120 };
    mode = juce::jlimit(0, 3, mode);
    int engine = kEngineLatencyAtBaseRate[mode] * rateFactor;
    if (mode >= 2)
        engine -= 1; // the FIR modes align to one sample before the block edge
    return engine + (q >= 1 ? satLatency[(size_t) juce::jmin(q, 2)] : 0);
}

int DorviEQAudioProcessor::latencyForCurrentSettings() const noexcept
{
    const float rawQuality = readParam(cached.satQuality);
    const int q = (rawQuality == rawQuality) ? (int) rawQuality : 0;
    return latencyFor(currentPhaseMode(), q);
}

uint64_t DorviEQAudioProcessor::currentEqHash() const noexcept
{
    uint64_t h = 0x14650fb0739d0383ull;
    auto mix = [&h](float x) { h = h * 1099511628211ull + (uint64_t) (int64_t) std::lround(x * 64.0f); };
    for (const auto& b : cached.band)
    {
        const bool on = readParam(b.on) > 0.5f;
        mix(on ? 1.0f : 0.0f);
        if (!on)
            continue;
        mix((float) dorvieq::choiceValue(dorvieq::kBandTypeChoices, readParam(b.type)));
        mix((float) dorvieq::choiceValue(dorvieq::kChannelChoices, readParam(b.chan)));
        mix(readParam(b.freq));
        mix(readParam(b.gain));
        mix(readParam(b.q));
        mix((float) dorvieq::choiceValue(dorvieq::kSlopeChoices, readParam(b.slope)));
    }
    for (auto* p : { cached.tilt, cached.amount, cached.pultec, cached.plLowFreq, cached.plLowBoost, cached.plLowAtten,
                     cached.plHighFreq, cached.plHighBoost, cached.plHighQ, cached.plAttenSel, cached.plHighAtten,
                     cached.phaseMode })
        mix(readParam(p));
    mix((float) (sampleRate / 1000.0));
    return h;
}

void DorviEQAudioProcessor::prepareToPlay(double sr, int samplesPerBlock)
{
    engineGeneration.fetch_add(1);
    const std::lock_guard<std::mutex> lock(engineMutex);

    sampleRate = sr;
    rateFactor = rateFactorFor(sr);
    maxBlockSize = juce::jmax(samplesPerBlock, 1);

    // Pultec stage: one half-band equiripple stage, tighter upwards than downwards.
    pultecOversampler = std::make_unique<juce::dsp::Oversampling<double>>(2);
    pultecOversampler->addOversamplingStage(juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple, 0.05, -90.0,
                                            0.06, -75.0);
    pultecOversampler->initProcessing((size_t) maxBlockSize);
    pultecOversampler->reset();

    using OS = juce::dsp::Oversampling<float>;
    kasaneOversampler4 = std::make_unique<OS>(2, kSatOversamplerStages4x, OS::filterHalfBandFIREquiripple, true);
    kasaneOversampler8 = std::make_unique<OS>(2, kSatOversamplerStages8x, OS::filterHalfBandFIREquiripple, true);
    kasaneOversampler4->initProcessing((size_t) maxBlockSize);
    kasaneOversampler8->initProcessing((size_t) maxBlockSize);
    satLatency = { 0, (int) std::ceil(kasaneOversampler4->getLatencyInSamples()),
                   (int) std::ceil(kasaneOversampler8->getLatencyInSamples()) };

    prepareSignalPath();
    resetAllFilterState();
    kernelPublished.store(false);
    spectralPublished.store(false);
    lastBuiltHash.store(0);
    lastBuiltRate.store(0.0);
    analyzerFifo.reset();

    const int mode = currentPhaseMode();
    lastPhaseMode = mode;
    const int latency = latencyForCurrentSettings();
    setLatencySamples(latency);
    reportedLatency = latency;

    if (mode != 0 && rebuildPhaseEngineLocked(mode))
    {
        lastBuiltHash.store(currentEqHash());
        lastBuiltRate.store(sr);
    }
    announceParameterValuesToHost();
}

void DorviEQAudioProcessor::reset() { resetAllFilterState(); }

int DorviEQAudioProcessor::subBlockLength() const noexcept
{
    for (int i = 0; i < dorvieq::kNumBands; ++i)
    {
        const auto& p = cached.band[i];
        const auto& rt = path.bands.runtime(i);
        const bool dynamicSetting = readParam(p.on) > 0.5f && readParam(p.dynOn) > 0.5f
                                    && std::abs(readParam(p.dynRange)) > 0.05f
                                    && dorvieq::isGainBearing(dorvieq::choiceValue(dorvieq::kBandTypeChoices, readParam(p.type)));
        // NaN != 0 is true, so a poisoned gain keeps the short sub-blocks.
        if (dynamicSetting || rt.dynGain != 0.0 || rt.prevDynGain != 0.0 || rt.numCorrections != 0)
            return juce::jmin(64 * rateFactor, maxBlockSize);
    }
    return maxBlockSize;
}

void DorviEQAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    hostBlocks.fetch_add(1, std::memory_order_relaxed);

    if (resetRequested.exchange(false))
    {
        resetAllFilterState();
        path.dry.restart();
        kernelPublished.store(false);
        spectralPublished.store(false);
        lastBuiltHash.store(0);
        lastBuiltRate.store(0.0);
        engineGeneration.fetch_add(1);
        notify();
    }

    const int n = subBlockLength();
    const int total = buffer.getNumSamples();
    if (total <= n || n <= 0)
    {
        processCore(buffer);
        return;
    }
    for (int start = 0; start < total; start += n)
    {
        const int len = juce::jmin(n, total - start);
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        processCore(view);
    }
}

bool DorviEQAudioProcessor::rebuildPhaseEngineLocked(int mode)
{
    // No phase engine exists yet: nothing is ever published, so modes 1..3
    // output the latency-aligned dry signal.
    juce::ignoreUnused(mode);
    return false;
}

void DorviEQAudioProcessor::timerCallback()
{
    announceAgainOnceRunning();
    const int latency = latencyForCurrentSettings();
    if (latency != getLatencySamples())
        setLatencySamples(latency);
    reportedLatency = latency;
}

void DorviEQAudioProcessor::handleAsyncUpdate() { timerCallback(); }

void DorviEQAudioProcessor::run()
{
    while (!threadShouldExit())
    {
        const float raw = readParam(cached.phaseMode);
        const int rawMode = (raw == raw) ? (int) raw : 0;
        const int mode = juce::jlimit(0, 3, rawMode);

        if (latencyForCurrentSettings() != reportedLatency)
            triggerAsyncUpdate();

        if (rawMode > 0)
        {
            const uint64_t hash = currentEqHash();
            const double rate = sampleRate;
            const bool checkUnchanged = mode != 3 || spectralPublished.load();
            const bool unchanged = checkUnchanged && hash == lastBuiltHash.load() && kernelPublished.load()
                                   && std::abs(lastBuiltRate.load() - rate) <= 0.001;
            if (!unchanged)
            {
                bool ok;
                {
                    const std::lock_guard<std::mutex> lock(engineMutex);
                    ok = rebuildPhaseEngineLocked(mode);
                }
                if (ok)
                {
                    lastBuiltHash.store(hash);
                    lastBuiltRate.store(rate);
                }
            }
        }
        wait(25);
    }
}

DorviEQAudioProcessor::ScopedSuspend::ScopedSuspend(juce::AudioProcessor& p) : processor(p)
{
    if (!processor.isSuspended())
    {
        processor.suspendProcessing(true);
        didSuspend = true;
    }
}

DorviEQAudioProcessor::ScopedSuspend::~ScopedSuspend()
{
    if (didSuspend)
        processor.suspendProcessing(false);
}

// The plug-in wrappers' factory entry point.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new DorviEQAudioProcessor(); }

dorvieq::EqSettings DorviEQAudioProcessor::currentEqSettings() const noexcept
{
    dorvieq::ParamSnapshot s;
    s.read(cached);
    dorvieq::EqSettings e;
    for (int i = 0; i < dorvieq::kNumBands; ++i)
    {
        const auto& b = s.band[i];
        auto& o = e.bands[(size_t) i];
        o.on = b.on;
        o.type = b.type;
        o.freqHz = b.freq;
        o.gainDb = b.gain;
        o.q = b.q;
        o.slope = b.slope;
        o.chan = b.chan;
        o.dynOn = b.dynOn;
        o.dynThresholdDb = b.dynThr;
        o.dynAttackMs = b.dynAtk;
        o.dynReleaseMs = b.dynRel;
        o.dynRangeDb = b.dynRange;
    }
    e.phaseMode = s.phaseMode;
    e.amountPercent = s.amount;
    e.tiltDb = s.tilt;
    e.airLevel = s.airLevel;
    e.airTone = s.airTone;
    e.pultec = { s.pultec, s.plLowFreq, s.plLowBoost, s.plLowAtten, s.plHighFreq, s.plHighBoost,
                 s.plHighQ, s.plAttenSel, s.plHighAtten, s.pultecUnity };
    e.sampleRate = sampleRate;
    return e;
}
