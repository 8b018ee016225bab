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
        v.store(-60.0f, std::memory_order_relaxed);
    cached.lookUp(apvts);
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            apvts.addParameterListener(ranged->getParameterID(), &parameterWatch);
    path.analyzerTap.connect(analyzerFifo, analyzerPostBuffer.data(), analyzerPreBuffer.data());
    path.dynamics.connect(&path.bands.runtime(0), bandDynGainDb, bandDynLevelDb);
    startTimer(100);
    startThread();
}

DorviEQAudioProcessor::~DorviEQAudioProcessor()
{
    {
        // A host may destroy the processor off the message thread while a
        // timer or async callback runs there (one can wait on engineMutex for
        // a whole kernel build): wait for it, and let none start afterwards.
        const std::lock_guard<std::mutex> lock(messageCallbackMutex);
        closing = true;
    }
    stopTimer();
    stopThread(1000);
    cancelPendingUpdate();
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            apvts.removeParameterListener(ranged->getParameterID(), &parameterWatch);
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
    return sampleRate > 0.0 ? (getReportedLatency() + rateFactor * 65536.0) / sampleRate : 0.0;
}

int DorviEQAudioProcessor::currentPhaseMode() const noexcept
{
    return dorvieq::truncClampParam(readParam(cached.phaseMode), 0, 3);
}

int DorviEQAudioProcessor::latencyFor(int mode, int q, int factor, const std::array<int, 3>& sat) noexcept
{
    static constexpr int kEngineLatencyAtBaseRate[] = { 0, 320, 16896, 37120 };
    mode = juce::jlimit(0, 3, mode);
    int engine = kEngineLatencyAtBaseRate[mode] * factor;
    if (mode >= 2)
        engine -= 1; // the FIR modes align to one sample before the block edge
    return engine + (q >= 1 ? sat[(size_t) juce::jmin(q, 2)] : 0);
}

int DorviEQAudioProcessor::latencyForCurrentSettings() const noexcept
{
    return latencyForCurrentSettings(rateFactor, satLatency);
}

int DorviEQAudioProcessor::latencyForCurrentSettings(int factor, const std::array<int, 3>& sat) const noexcept
{
    const float rawQuality = readParam(cached.satQuality);
    const int q = (rawQuality == rawQuality) ? (int) rawQuality : 0;
    return latencyFor(currentPhaseMode(), q, factor, sat);
}

uint64_t DorviEQAudioProcessor::eqHash(const dorvieq::EqSettings& e) noexcept
{
    uint64_t h = 0x14650fb0739d0383ull;
    auto mix = [&h](double x) { h = h * 1099511628211ull + (uint64_t) (int64_t) std::lround(x * 64.0); };
    for (const auto& b : e.bands)
    {
        mix(b.on ? 1.0 : 0.0);
        if (!b.on)
            continue;
        mix((double) b.type);
        mix((double) b.chan);
        mix(b.freqHz);
        mix(b.gainDb);
        mix(b.q);
        mix((double) b.slope);
    }
    const auto& p = e.pultec;
    for (double v :
         { e.tiltDb, e.amountPercent, p.on ? 1.0 : 0.0, (double) p.lowFreq, p.lowBoost, p.lowAtten, (double) p.highFreq,
           p.highBoost, p.highQ, (double) p.attenSel, p.highAtten, (double) e.phaseMode, e.sampleRate / 1000.0 })
        mix(v);
    return h;
}

void DorviEQAudioProcessor::prepareToPlay(double sr, int samplesPerBlock)
{
    engineGeneration.fetch_add(1);
    const std::lock_guard<std::mutex> lock(engineMutex);

    sampleRate = sr;
    rateFactor = rateFactorFor(sr);
    // processBlock cuts a host block into sub-blocks of at most this, so what
    // the stages size by the block follows the sub-block, not the host's
    // promise: an instance prepared for a million samples stays the size of
    // one prepared for 4096. A nonsensical promise (zero, negative) is 1.
    maxBlockSize = juce::jlimit(1, kMaxSubBlock, samplesPerBlock);

    kasaneOversampler4 = dorvieq::KasaneStage::makeOversampler(kSatOversamplerStages4x);
    kasaneOversampler8 = dorvieq::KasaneStage::makeOversampler(kSatOversamplerStages8x);
    kasaneOversampler4->initProcessing((size_t) maxBlockSize);
    kasaneOversampler8->initProcessing((size_t) maxBlockSize);
    satLatency = { 0, (int) std::ceil(kasaneOversampler4->getLatencyInSamples()),
                   (int) std::ceil(kasaneOversampler8->getLatencyInSamples()) };
    publishedRateFactor.store(rateFactor, std::memory_order_relaxed);
    for (size_t i = 0; i < satLatency.size(); ++i)
        publishedSatLatency[i].store(satLatency[i], std::memory_order_relaxed);

    prepareSignalPath();
    resetAllFilterState();
    kernelPublished.store(false);
    spectralPublished.store(false);
    lastBuiltHash.store(0);
    lastBuiltRate.store(0.0);
    analyzerFifo.reset();

    const int mode = currentPhaseMode();
    lastPhaseMode = mode;
    lastEngineReady = mode == 0;
    const int latency = latencyForCurrentSettings();
    setLatencySamples(latency);
    reportedLatency.store(latency, std::memory_order_relaxed);

    incomingHash = eqHash(eqSettingsFrom(incoming, sr));
    phase.noteSettings(incomingHash, 0);
    const auto settings = currentEqSettings(sr);
    if (mode != 0 && rebuildPhaseEngineLocked(mode, settings))
    {
        lastBuiltHash.store(eqHash(settings));
        lastBuiltRate.store(sr);
    }
    announceParameterValuesToHost();
}

void DorviEQAudioProcessor::reset() { resetAllFilterState(); }

void DorviEQAudioProcessor::setNonRealtime(bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime(isNonRealtime);
    offline.store(isNonRealtime);
}

void DorviEQAudioProcessor::buildInLine()
{
    const int mode = incoming.phaseMode;
    // A mode change waits for its fade out; the path switches, then builds.
    if (mode == 0 || mode != lastPhaseMode)
        return;
    if (kernelPublished.load() && (mode != 3 || spectralPublished.load()) && lastBuiltHash.load() == incomingHash
        && lastBuiltRate.load() == sampleRate)
        return;
    // Offline the audio thread may wait: for a background build that began
    // before the render did, and for its own.
    const std::lock_guard<std::mutex> lock(engineMutex);
    if (rebuildPhaseEngineLocked(mode, eqSettingsFrom(incoming, sampleRate), false))
    {
        lastBuiltHash.store(incomingHash);
        lastBuiltRate.store(sampleRate);
        ++inlineBuilds;
    }
    // Otherwise the previous bank is still to be taken over: built again at
    // the first sub-block after it was.
}

void DorviEQAudioProcessor::reportLatencyInLine()
{
    const int latency = latencyForCurrentSettings();
    if (latency != getLatencySamples())
        setLatencySamples(latency);
    reportedLatency.store(latency, std::memory_order_relaxed);
}

bool DorviEQAudioProcessor::dynamicsNeedDecisions() const noexcept
{
    for (int i = 0; i < dorvieq::kNumBands; ++i)
    {
        const auto& p = cached.band[i];
        const auto& rt = path.bands.runtime(i);
        const bool dynamicSetting =
            readParam(p.on) > 0.5f && readParam(p.dynOn) > 0.5f && std::abs(readParam(p.dynRange)) > 0.05f
            && dorvieq::isGainBearing(dorvieq::choiceValue(dorvieq::kBandTypeChoices, readParam(p.type)));
        // NaN != 0 is true, so a poisoned gain keeps the short sub-blocks.
        if (dynamicSetting || rt.dynGain != 0.0 || rt.prevDynGain != 0.0 || rt.numCorrections != 0)
            return true;
    }
    return false;
}

int DorviEQAudioProcessor::subBlockLength() const noexcept
{
    return dynamicsNeedDecisions() ? juce::jmin(dorvieq::decisionInterval(rateFactor), maxBlockSize) : maxBlockSize;
}

bool DorviEQAudioProcessor::signalPathMoving() const noexcept
{
    return path.amountRamp.isRunning() || path.bands.isMoving() || path.tilt.isMoving() || path.pultec.isMoving()
           || path.kasane.isMoving() || path.solo.isMoving();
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
        // The background thread is not notified (notify() locks a mutex): it
        // finds nothing published at its next wake, within 25 ms, and builds.
    }

    const bool renderingOffline = offline.load(std::memory_order_relaxed);
    const int total = buffer.getNumSamples();
    if (total <= 0)
    {
        processCore(buffer);
        return;
    }
    // Sub-blocks: while a design moves they end on the design grid, while
    // dynamics run on the decision grid (both counted from prepare, so the
    // result does not depend on the host's blocks); otherwise as long as the
    // prepared maximum allows.
    const int designGrid = dorvieq::designInterval(rateFactor), decisionGrid = dorvieq::decisionInterval(rateFactor);
    bool dynamicsChecked = false, dynamics = false;
    for (int start = 0; start < total;)
    {
        const uint32_t changes = parameterWatch.changes.load(std::memory_order_acquire);
        const bool fresh = changes != incomingChanges;
        if (fresh)
        {
            incomingChanges = changes;
            dorvieq::readSnapshot(cached, incoming);
            incomingComparable = incoming == incoming; // no NaN in it
            incomingHash = eqHash(eqSettingsFrom(incoming, sampleRate));
        }
        // When these settings began to play decides when their kernels are due.
        phase.noteSettings(incomingHash, samplePos);
        if (renderingOffline)
        {
            buildInLine();
            if (start == 0)
                reportLatencyInLine();
        }
        // Unchanged parameters, and the last sub-block ran exactly them: no
        // need to compare the two snapshots field by field.
        const bool settled = !fresh && snapshotIsIncoming && incomingComparable;
        const bool moving = (!settled && !(incoming == path.snapshot)) || signalPathMoving();
        int grid = 0;
        if (moving)
            grid = designGrid;
        else
        {
            if (!dynamicsChecked)
            {
                dynamics = dynamicsNeedDecisions();
                dynamicsChecked = true;
            }
            grid = dynamics ? decisionGrid : 0;
        }
        int len = juce::jmin(total - start, maxBlockSize);
        if (grid > 0)
            len = juce::jmin(len, grid - (int) (samplePos % (uint64_t) grid));
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        processCore(view);
        samplePos += (uint64_t) len;
        start += len;
        if (moving)
            dynamicsChecked = false; // a change may have started or stopped dynamics
    }
}

bool DorviEQAudioProcessor::rebuildPhaseEngineLocked(int mode, const dorvieq::EqSettings& settings,
                                                     bool checkParameters)
{
    // The invalidation counter and the settings' hash now; the build publishes
    // only if both still hold when it is done.
    const int generation = engineGeneration.load();
    const uint64_t hash = eqHash(settings);
    const auto stillCurrent = [this, generation, hash, checkParameters, rate = settings.sampleRate]
    {
        return engineGeneration.load() == generation && !threadShouldExit()
               && (!checkParameters || eqHash(currentEqSettings(rate)) == hash);
    };
    try
    {
        return dorvieq::engines::rebuildPhaseEngine(phase.engines, settings, mode, rateFactor, stillCurrent,
                                                    { kernelPublished, spectralPublished, hash });
    }
    catch (const std::bad_alloc&)
    {
        return false; // retried on the background thread's next pass
    }
}

void DorviEQAudioProcessor::timerCallback()
{
    const std::lock_guard<std::mutex> lock(messageCallbackMutex);
    if (!closing)
        reportLatency();
}

void DorviEQAudioProcessor::reportLatency()
{
    announceAgainOnceRunning();
    // A host may run prepareToPlay on another thread, so the rate factor and
    // saturation latencies are read from their published copies: taking
    // engineMutex here would stall the message thread for a whole kernel build.
    const std::array<int, 3> sat { publishedSatLatency[0].load(std::memory_order_relaxed),
                                   publishedSatLatency[1].load(std::memory_order_relaxed),
                                   publishedSatLatency[2].load(std::memory_order_relaxed) };
    const int latency = latencyForCurrentSettings(publishedRateFactor.load(std::memory_order_relaxed), sat);
    if (latency != getLatencySamples())
        setLatencySamples(latency);
    reportedLatency.store(latency, std::memory_order_relaxed);
}

void DorviEQAudioProcessor::handleAsyncUpdate() { timerCallback(); }

void DorviEQAudioProcessor::run()
{
    while (!threadShouldExit())
    {
        // A restore wakes this thread at once (applyStateXml). The audio
        // thread resets the engines at its next block, which would throw away
        // a build made before it: wait for that block, but not for a host
        // that is not playing.
        for (int i = 0; i < 25 && resetRequested.load() && !threadShouldExit(); ++i)
            wait(1);
        const float raw = readParam(cached.phaseMode);
        const int rawMode = (raw == raw) ? (int) raw : 0;
        const int mode = juce::jlimit(0, 3, rawMode);

        double rate;
        int factor;
        std::array<int, 3> sat;
        {
            const std::lock_guard<std::mutex> lock(engineMutex);
            rate = sampleRate;
            factor = rateFactor;
            sat = satLatency;
        }
        if (latencyForCurrentSettings(factor, sat) != reportedLatency.load(std::memory_order_relaxed))
            triggerAsyncUpdate();

        if (rawMode > 0 && !offline.load())
        {
            // One snapshot for the whole build: its hash and its kernel agree
            // even while a control moves.
            const auto settings = currentEqSettings(rate);
            const uint64_t hash = eqHash(settings);
            const bool checkUnchanged = mode != 3 || spectralPublished.load();
            const bool unchanged = checkUnchanged && hash == lastBuiltHash.load() && kernelPublished.load()
                                   && std::abs(lastBuiltRate.load() - rate) <= 0.001;
            if (!unchanged)
            {
                bool ok;
                {
                    const std::lock_guard<std::mutex> lock(engineMutex);
                    // prepareToPlay may have changed the rate meanwhile: build
                    // only for the rate the settings were taken at.
                    // Offline the audio thread builds (the render's timing
                    // must not depend on this thread's).
                    ok = !offline.load() && sampleRate == rate && rebuildPhaseEngineLocked(mode, settings);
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

dorvieq::EqSettings DorviEQAudioProcessor::currentEqSettings(double rate) const noexcept
{
    dorvieq::ParamSnapshot s;
    dorvieq::readSnapshot(cached, s);
    return eqSettingsFrom(s, rate);
}

dorvieq::EqSettings DorviEQAudioProcessor::eqSettingsFrom(const dorvieq::ParamSnapshot& s, double rate) noexcept
{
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
    e.pultec = { s.pultec,      s.plLowFreq, s.plLowBoost, s.plLowAtten,  s.plHighFreq,
                 s.plHighBoost, s.plHighQ,   s.plAttenSel, s.plHighAtten, s.pultecUnity };
    e.sampleRate = rate;
    return e;
}
