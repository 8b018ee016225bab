// processCore: the 23 stages of one sub-block, in order. Nothing here
// computes audio; it reads the parameter snapshot, calls the stages and hands
// the buffers from one to the next. Also the signal path's share of
// prepareToPlay and resetAllFilterState.

#include "core/PluginProcessor.h"

#include <algorithm>

using dorvieq::readParam;

void DorviEQAudioProcessor::prepareSignalPath()
{
    auto& s = path.snapshot;
    s.read(cached);
    const double fs = sampleRate;
    for (auto& w : path.work)
        w.assign((size_t) maxBlockSize, 0.0);
    path.workPointers[0] = path.work[0].data();
    path.workPointers[1] = path.work[1].data();

    path.amountRamp.setLength(0.030, fs);
    path.amountRamp.snap(s.amount);
    path.bands.prepare(fs, s);
    path.dynamics.prepare(fs, bandDynGainDb, bandDynLevelDb);
    path.tilt.prepare(fs, s.tilt);
    path.pultec.prepare(fs, maxBlockSize, s, pultecOversampler.get());
    path.air.prepare(fs, s.airLevel);
    path.autoGain.prepare(fs);
    path.output.prepare(fs, s.output);
    path.solo.prepare(fs);
    path.bypass.prepare(fs, s.bypass);
    soloBandIndex = -1;

    // Room for the longest engine latency plus either saturation oversampler's.
    path.dry.prepare(fs, 37120 * rateFactor + juce::jmax(satLatency[1], satLatency[2]), maxBlockSize);
}

void DorviEQAudioProcessor::resetAllFilterState()
{
    path.bands.reset();
    path.dynamics.reset(&path.bands.runtime(0));
    path.tilt.reset();
    path.pultec.reset(); // with its oversampler
    path.air.reset();
    path.solo.reset();
    if (kasaneOversampler4 != nullptr)
        kasaneOversampler4->reset();
    if (kasaneOversampler8 != nullptr)
        kasaneOversampler8->reset();
    // KASANE's dry delay and the phase engines' running buffers are cleared
    // here once those stages exist.
    path.dry.reset();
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
    double* const* work = path.workPointers;

    // 3. Solo is honoured only while an editor keeps reading.
    const uint32_t now = juce::Time::getMillisecondCounter();
    const int soloRequest = (uint32_t) (now - analyzerLastReadMs) <= 1000u ? soloBandIndex : -1;

    // 4. One read of every parameter for the whole sub-block.
    s.read(cached);
    const int mode = s.phaseMode;
    // KASANE activity (saturation stage) is decided here once that stage exists.
    const bool kasaneActive = false;

    // 5. Latency-aligned dry signal.
    path.dry.process(latencyFor(mode, s.satQuality), host, c, n);
    const float* const* dry = path.dry.dryChannels();

    // 6. Phase-mode change: the path restarts from clean state in the new mode.
    if (mode != lastPhaseMode)
    {
        for (int b = 0; b < dorvieq::kNumBands; ++b)
            path.bands.runtime(b).prevDynGain = 0.0;
        path.bands.reset();
        path.dynamics.reset(&path.bands.runtime(0));
        path.tilt.reset();
        path.pultec.invalidate();
        // The phase engines are reset here once they exist.
        kernelPublished.store(false);
        spectralPublished.store(false);
        lastPhaseMode = mode;
        engineGeneration.fetch_add(1);
    }

    // 7. Input conversion (auto gain measures the input first).
    path.autoGain.measureInput(s.autoGain, host, c, n);
    for (int ch = 0; ch < c; ++ch)
        std::copy(host[ch], host[ch] + n, work[ch]);

    // 8. Natural Phase band mask: with the phase engines.

    // 9. Amount.
    path.amountRamp.setTarget(s.amount);
    path.amountRamp.skip(n);
    const float amountFactor = juce::jlimit(0.0f, 2.0f, path.amountRamp.current / 100.0f);

    // 10.-12. Designs.
    path.bands.updateCoefficients(s, amountFactor, !path.amountRamp.isRunning(), n);
    path.tilt.design(s.tilt, n);
    path.pultec.design(s, n);

    // 13. Dynamic correction cascades (Linear Phase, Quiren); the phase-engine
    // dispatch of step 17 runs them.
    if (mode >= 2)
        path.dynamics.designCorrections(s, &path.bands.runtime(0));

    // 14. Detectors; their offsets reach the coefficients in the next sub-block.
    path.dynamics.process(s, dry[0], dry[c > 1 ? 1 : 0], c, n, &path.bands.runtime(0));

    // 15. Band cascade.
    path.bands.process(work[0], work[1], c, n, mode, s);

    // 16. Zero Latency: tilt and Pultec filtering (the kernels carry them otherwise).
    if (mode == 0)
    {
        path.tilt.process(work, c, n);
        path.pultec.filter(work, c, n);
    }

    // 17. Phase modes 1..3: phase-engine dispatch with the engine dry mix.

    // 18. Pultec gain and saturation, air, auto-gain measurement.
    path.pultec.gainAndSaturation(s, work, c, n);
    path.air.process(s.airLevel, s.airTone, work, c, n);
    path.autoGain.measureOutput(s.autoGain, work, c, n);

    // 19. Output write; KASANE saturation sits between auto gain and output gain.
    if (path.output.write(s, kasaneActive, work, host, c, n, path.autoGain.gain()))
        path.output.applyGain(host, c, n);

    // 20. Band solo.
    path.solo.process(s, soloRequest, host, c, n);

    // 21. Bypass crossfade; without phase engines only Zero Latency has a
    // processed signal to offer, the other modes give the aligned dry signal.
    const bool engineReady = mode == 0;
    path.bypass.process(s.bypass, engineReady, host, dry, c, n);

    // 22. Non-finite guard.
    float* all[8] {};
    const int total = juce::jmin(buffer.getNumChannels(), 8);
    for (int ch = 0; ch < total; ++ch)
        all[ch] = buffer.getWritePointer(ch);
    if (dorvieq::BypassStage::guard(all, c, total, n))
        resetAllFilterState();

    // 23. Analyzer tap.
    path.analyzerTap.process(host, dry, c, n, now, analyzerLastReadMs);
}
