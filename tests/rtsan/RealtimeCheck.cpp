// The real-time check: every processBlock call runs inside RealtimeSanitizer's
// real-time context, so any allocation, lock, wait, sleep, file or thread call
// the audio thread makes (in our code, the framework's or the C library's)
// stops the program with a stack trace.
//
// Compiled with g++ like the rest of the project and linked by clang++ with
// -fsanitize=realtime, whose runtime intercepts those calls; the context is
// entered and left by hand around processBlock, which is what the compiler's
// [[clang::nonblocking]] instrumentation would do.
//
// The table: every phase mode, dynamics, Pultec, saturation at each quality,
// solo, bypass, with changes between blocks (a state restore, a phase-mode
// change, moving gains, a reset) at host blocks 1 … 4096, mono and stereo.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/PluginProcessor.h"

extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();

namespace
{
using Params = std::vector<std::pair<const char*, float>>;

struct Scenario
{
    const char* name;
    int channels;
    Params before;     // set before prepareToPlay
    Params during;     // set between blocks, a third of the way in
    bool restoreState; // a state restore two thirds of the way in
    int modeChangeTo;  // a phase-mode change half-way (-1: none)
    int soloBand;      // -1: none
};

void set(DorviEQAudioProcessor& p, const char* id, float real)
{
    for (auto* base : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*>(base))
            if (r->getParameterID() == id)
            {
                r->setValueNotifyingHost(r->convertTo0to1(real));
                return;
            }
    std::fprintf(stderr, "rtsan check: no parameter %s\n", id);
    std::abort();
}

juce::MemoryBlock savedState(const Params& params)
{
    DorviEQAudioProcessor other;
    for (const auto& [id, v] : params)
        set(other, id, v);
    juce::MemoryBlock block;
    other.getStateInformation(block);
    return block;
}

void run(const Scenario& s, int hostBlock, const juce::MemoryBlock& state)
{
    DorviEQAudioProcessor p;
    for (const auto& [id, v] : s.before)
        set(p, id, v);
    const auto layoutSet = s.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(layoutSet);
    layout.outputBuses.add(layoutSet);
    p.setBusesLayout(layout);
    p.setRateAndBufferSizeDetails(48000, hostBlock);
    p.prepareToPlay(48000, hostBlock);

    // Half a second of audio, and at least a dozen blocks.
    const int blocks = std::max(12, 24000 / hostBlock);
    juce::AudioBuffer<float> buffer(s.channels, hostBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // The message thread's work, outside the real-time context.
        if (b == blocks / 3)
            for (const auto& [id, v] : s.during)
                set(p, id, v);
        if (b == blocks / 2 && s.modeChangeTo >= 0)
            set(p, "phaseMode", (float) s.modeChangeTo);
        if (b == 2 * blocks / 3 && s.restoreState)
            p.setStateInformation(state.getData(), (int) state.getSize());
        if (b % 8 == 0)
            p.timerCallback();
        p.soloBandIndex = s.soloBand;
        p.analyzerLastReadMs = juce::Time::getMillisecondCounter();
        for (int c = 0; c < s.channels; ++c)
            for (int i = 0; i < hostBlock; ++i)
                buffer.setSample(c, i, 0.25f * std::sin(0.031f * (float) (b * hostBlock + i) * (float) (c + 1)));

        __rtsan_realtime_enter();
        p.processBlock(buffer, midi);
        __rtsan_realtime_exit();
    }
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const Params dynamics = { { "b1_on", 1 }, { "b1_dynRange", -6 }, { "b1_dynThr", -40 },
                              { "b2_on", 1 }, { "b2_type", 1 },      { "b2_dynRange", 5 } };
    const Params everything = { { "b1_on", 1 },       { "b1_gain", 6 },  { "b2_on", 1 },     { "b2_type", 2 },
                                { "b2_slope", 8 },    { "b3_on", 1 },    { "b3_type", 4 },   { "b3_chan", 3 },
                                { "b4_on", 1 },       { "b4_type", 12 }, { "pultec", 1 },    { "plLowBoost", 5 },
                                { "plHighBoost", 3 }, { "tilt", 2 },     { "airLevel", 40 }, { "autoGain", 1 },
                                { "satMix", 60 },     { "kb1_on", 1 },   { "kb1_gain", 6 },  { "output", -3 } };
    const std::vector<Scenario> scenarios = {
        { "defaults", 2, {}, {}, false, -1, -1 },
        { "mono, state restore", 1, { { "b1_on", 1 } }, {}, true, -1, -1 },
        { "dynamics, state restore", 2, dynamics, { { "b1_gain", 4 } }, true, -1, -1 },
        { "everything, Zero Latency to Linear Phase",
          2,
          everything,
          { { "b1_gain", -6 }, { "bypass", 1 } },
          false,
          2,
          -1 },
        { "Natural Phase with dynamics",
          2,
          [&]
          {
              auto p = dynamics;
              p.push_back({ "phaseMode", 1 });
              return p;
          }(),
          { { "b2_gain", 3 } },
          true,
          -1,
          -1 },
        { "Quiren mode to Zero Latency", 2, { { "phaseMode", 3 }, { "b1_on", 1 }, { "b1_type", 2 } }, {}, true, 0, -1 },
        { "bands switched off while sounding", 2, everything, { { "b1_on", 0 }, { "b2_on", 0 }, { "b3_on", 0 } }, false, -1, -1 },
        { "saturation Good, solo",
          2,
          { { "satQuality", 1 }, { "satMix", 80 }, { "kb2_on", 1 }, { "b3_on", 1 } },
          { { "satQuality", 2 } },
          false,
          -1,
          2 },
        { "Pultec vintage, bypass",
          2,
          { { "pultec", 1 }, { "pultecUnity", 0 }, { "plLowBoost", 8 } },
          { { "bypass", 1 } },
          true,
          2,
          -1 },
    };
    const int hostBlocks[] = { 1, 7, 32, 64, 333, 512, 2048, 4096 };
    const auto state = savedState(everything);
    int runs = 0;
    for (const auto& s : scenarios)
        for (const int block : hostBlocks)
        {
            std::printf("rtsan check: %s, host block %d\n", s.name, block);
            std::fflush(stdout);
            run(s, block, state);
            ++runs;
        }
    std::printf("rtsan check: %d runs, no blocking call on the audio thread\n", runs);
    return 0;
}
