// The plug-in's editor: the web page, shown by the project's web view.
#include "editor/PluginEditor.h"

juce::AudioProcessorEditor* DorviEQAudioProcessor::createEditor() { return new DorviEQAudioProcessorEditor(*this); }
