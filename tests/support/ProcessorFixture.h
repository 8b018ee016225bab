/*
 * Reaches a processor's parameters by ID in real units, through a lookup that throws on an unknown
 * ID, and readies the processor for a given rate, block size and mono or stereo layout.
 */
#pragma once
// Helpers for driving the processor as a host does.

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/PluginProcessor.h"

namespace testsupport
{
inline juce::RangedAudioParameter& param(juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* base : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*>(base))
            if (r->getParameterID() == id)
                return *r;
    throw std::runtime_error(("no parameter " + id).toStdString());
}

// Sets a parameter from its real-unit value.
inline void setReal(juce::AudioProcessor& p, const juce::String& id, float v)
{
    auto& r = param(p, id);
    r.setValueNotifyingHost(r.convertTo0to1(v));
}

inline float getReal(juce::AudioProcessor& p, const juce::String& id)
{
    auto& r = param(p, id);
    return r.convertFrom0to1(r.getValue());
}

inline void prepare(DorviEQAudioProcessor& p, double rate, int block, int channels = 2)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    // The bus layout and the rate go in before prepareToPlay, so that the processor prepares for
    // the channel count the test asked for; a count other than 1 gives stereo.
    p.setBusesLayout(layout);
    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);
}
} // namespace testsupport
