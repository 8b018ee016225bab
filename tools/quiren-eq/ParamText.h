#pragma once
// Setting parameters from text, through each parameter's own text-to-value
// function, with the validation a command line needs (the framework quietly
// maps unknown text to some value; we refuse it instead).

#include <juce_audio_processors/juce_audio_processors.h>

#include "Options.h"

namespace quiren
{
juce::RangedAudioParameter& findParameter(juce::AudioProcessor& p, const juce::String& id);
// Normalised value for text, or UsageError naming the problem.
float normalisedValueForText(juce::RangedAudioParameter& param, const juce::String& text);
void applyAssignment(juce::AudioProcessor& p, const Assignment& a);
juce::String describeKind(juce::RangedAudioParameter& param);
juce::String describeRange(juce::RangedAudioParameter& param);
} // namespace quiren
