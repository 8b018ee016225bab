// The plug-in's editor. Until the web editor is wired in, hosts get JUCE's
// generic parameter editor so every control stays reachable.
#include "core/PluginProcessor.h"

juce::AudioProcessorEditor* DorviEQAudioProcessor::createEditor() { return new juce::GenericAudioProcessorEditor(*this); }
