// processCore: the 23 stages of one sub-block, in order. Nothing here
// computes audio; it reads the parameter snapshot, makes the sub-block's
// decisions, calls the stages and hands the buffers from one to the next.
// Also the signal path's share of prepareToPlay and resetAllFilterState.

#include "core/PluginProcessor.h"
#include "signal/BlockKernels.h"

#include <algorithm>

using dorvieq::readParam;

void DorviEQAudioProcessor::prepareSignalPath()
{
    incomingChanges = parameterWatch.changes.load(std::memory_order_acquire);
    dorvieq::readSnapshot(cached, path.snapshot);
    stageSetup.sampleRate = sampleRate;
    stageSetup.rateFactor = rateFactor;
    stageSetup.maxBlockSize = maxBlockSize;
    stageSetup.numChannels = 2;
    // The longest engine latency with the slower saturation oversampler.
    stageSetup.maxLatency = juce::jmax(latencyFor(3, 1), latencyFor(3, 2));

    for (auto& w : path.work)
        w.assign((size_t) maxBlockSize, 0.0);
    path.workPointers[0] = path.work[0].data();
    path.workPointers[1] = path.work[1].data();

    path.amountRamp.setLength(0.030, sampleRate);
    path.amountRamp.snap(path.snapshot.amount);
    incoming = path.snapshot;
    incomingComparable = incoming == incoming;
    snapshotIsIncoming = true;
    samplePos = 0;
    path.dry.prepare(stageSetup);
    path.autoGain.prepare(stageSetup);
    path.bands.prepare(stageSetup);
    path.tilt.prepare(stageSetup);
    path.pultec.prepare(stageSetup);
    path.dynamics.prepare(stageSetup);
    path.air.prepare(stageSetup);
    path.output.prepare(stageSetup);
    path.kasane.prepare(stageSetup, kasaneOversampler4.get(), kasaneOversampler8.get());
    path.solo.prepare(stageSetup);
    path.bypass.prepare(stageSetup);
    phase.prepare(stageSetup);
    path.analyzerTap.prepare(stageSetup);
    soloBandIndex.store(-1, std::memory_order_relaxed);
}

void DorviEQAudioProcessor::resetAllFilterState()
{
    path.bands.reset();
    path.dynamics.reset();
    path.tilt.reset();
    path.pultec.reset(); // with its oversampler
    path.air.reset();
    path.solo.reset();
    path.kasane.reset(); // with its oversamplers and dry ring
    path.dry.reset();
    phase.reset(true); // the dry path is silent too: the engines may play at once
}

void DorviEQAudioProcessor::processCore(juce::AudioBuffer<float>& buffer)
{
    ++processCoreCalls;
    auto& s = path.snapshot;

    // 1. Output channels without an input carry silence.
    for (int ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
    // 2.
    const int n = juce::jmin(buffer.getNumSamples(), maxBlockSize);
    if (n <= 0 || buffer.getNumChannels() < 1 || (int) path.work[0].size() < n)
        return; // never prepared: nothing to process with

    const int c = juce::jmin(buffer.getNumChannels(), 2);
    float* host[2] = { buffer.getWritePointer(0), buffer.getWritePointer(c > 1 ? 1 : 0) };
    dorvieq::SubBlock block;
    block.work = path.workPointers;
    block.host = host;
    block.numChannels = c;
    block.numSamples = n;
    block.samplePos = samplePos;
    block.designInterval = dorvieq::designInterval(rateFactor);
    block.decisionInterval = dorvieq::decisionInterval(rateFactor);

    // 3. Solo is honoured only while an editor keeps reading.
    block.nowMs = juce::Time::getMillisecondCounter();
    block.analyzerLastReadMs = analyzerLastReadMs.load(std::memory_order_relaxed);
    const bool editorReads = (uint32_t) (block.nowMs - block.analyzerLastReadMs) <= 1000u;
    block.soloRequest = editorReads ? soloBandIndex.load(std::memory_order_relaxed) : -1;

    // 4. One read of every parameter for the whole sub-block (processBlock
    // read them to choose the sub-block).
    s = incoming;
    snapshotIsIncoming = true;
    // A new phase mode waits until the old one has faded to the dry signal
    // (the bypass crossfade, 25 ms); until then the path runs the old mode,
    // so the output never jumps from one mode's sound to the other's dry path.
    const bool modeChange = s.phaseMode != lastPhaseMode;
    if (modeChange && (path.bypass.isRunning() || path.bypass.mix() > 0.0f))
    {
        s.phaseMode = lastPhaseMode;
        s.bypass = true;
        snapshotIsIncoming = false;
    }
    const int mode = s.phaseMode;
    block.saturationActive = path.kasane.isActive(s.kasane);
    block.saturationRuns = path.kasane.needsRun(s.kasane, block.saturationActive);

    // 5. Latency-aligned dry signal.
    block.latency = latencyFor(mode, s.satQuality);
    path.dry.process(block, s);

    // 6. Phase-mode change (once faded out): the path restarts from clean
    // state in the new mode, and plays the dry path until its engine is ready.
    if (mode != lastPhaseMode)
    {
        for (int b = 0; b < dorvieq::kNumBands; ++b)
            path.bands.runtime(b).prevDynGain = 0.0;
        path.bands.reset();
        path.dynamics.reset();
        path.tilt.reset();
        path.pultec.invalidate();
        phase.reset();
        kernelPublished.store(false);
        spectralPublished.store(false);
        lastPhaseMode = mode;
        modeChangeSettling = true;
        engineGeneration.fetch_add(1);
    }

    // 7. Input conversion (auto gain measures the input first).
    path.autoGain.measureInput(block, s);
    for (int ch = 0; ch < c; ++ch)
        dorvieq::widenToDouble(host[ch], block.work[ch], n);

    // 8. Natural Phase band mask: the bands of the kernel in use.
    if (mode == 1)
        block.bandMask = phase.bandMask(s, kernelPublished.load());
    usedBandMask = block.bandMask;

    // 9. Amount.
    // It steps on the design grid like the band designs it scales; idle means
    // it did not move in this step, so the step that ends a ramp is designed.
    if (block.designStep())
    {
        path.amountRamp.setTarget(s.amount);
        block.amountIdle = !path.amountRamp.isRunning();
        path.amountRamp.skip(block.designInterval);
    }
    block.amountFactor = juce::jlimit(0.0f, 2.0f, path.amountRamp.current / 100.0f);

    // 10.-12. Designs.
    path.bands.updateCoefficients(block, s);
    path.tilt.design(block, s);
    path.pultec.design(block, s);

    // 13. Dynamic correction cascades (Linear Phase, Quiren); the phase-engine
    // dispatch of step 17 runs them.
    if (mode >= 2)
        path.dynamics.designCorrections(block, s);

    // 14. Detectors; their offsets reach the coefficients in the next sub-block.
    path.dynamics.process(block, s);

    // 15. Band cascade.
    path.bands.process(block, s);

    // 16. Zero Latency: tilt and Pultec filtering (the kernels carry them otherwise).
    if (mode == 0)
    {
        path.tilt.process(block, s);
        path.pultec.filter(block, s);
    }
    else
    {
        path.tilt.finishTravel(n);
        path.pultec.finishTravel(n);
    }

    // 17. Phase modes 1..3: phase-engine dispatch with the engine dry mix.
    bool engineReady = true;
    if (mode != 0)
    {
        dorvieq::engines::PhaseDispatch::State state;
        state.kernelPublished = kernelPublished.load();
        state.spectralPublished = spectralPublished.load();
        state.fullyBypassed = s.bypass && !path.bypass.isRunning() && path.bypass.mix() <= 0.0f;
        state.tiltEngaged = path.tilt.isEngaged();
        engineReady = phase.process(block, s, state, path.dynamics);
    }
    lastEngineReady = engineReady;

    // 18. Pultec gain and saturation, air, auto-gain measurement.
    path.pultec.gainAndSaturation(block, s);
    path.air.process(block, s);
    path.autoGain.measureOutput(block, s);

    // 19. Output write; KASANE saturation sits between auto gain and output gain.
    block.autoGain = path.autoGain.gain();
    block.autoGainCurve = path.autoGain.curve();
    const bool gainAfter = path.output.write(block, s);
    if (block.saturationRuns)
        path.kasane.process(block, s);
    if (gainAfter)
        path.output.applyGain(block, s);

    // 20. Band solo.
    path.solo.process(block, s);

    // 21. Bypass crossfade, or the aligned dry signal while the phase mode's
    // engine is not ready.
    // After a phase-mode change the new mode fades in only once the dry
    // signal has reached the new latency: fading in against a dry signal
    // still between two delays mixed two delayed copies a second time (Zero
    // Latency is ready at once; the other engines are ready only later).
    if (modeChangeSettling && !path.dry.isCrossfading() && path.dry.currentLatency() == block.latency)
        modeChangeSettling = false;
    block.engineReady = engineReady && !modeChangeSettling;
    path.bypass.process(block, s);

    // 22. Output guard: a non-finite block is silenced, an absurd level
    // limited; either way the filters have run away and start again clean.
    float* all[8] {};
    const int total = juce::jmin(buffer.getNumChannels(), 8);
    for (int ch = 0; ch < total; ++ch)
        all[ch] = buffer.getWritePointer(ch);
    if (dorvieq::BypassStage::guard(all, c, total, n) != dorvieq::BypassStage::Guarded::no)
    {
        outputGuardEngagements.fetch_add(1, std::memory_order_relaxed);
        resetAllFilterState();
    }

    // 23. Analyzer tap.
    path.analyzerTap.process(block, s);
}
