// Headless builds (tests, the command-line tool) link no GUI code of ours: the
// processor reports an editor but builds none outside the plug-in.
#include "core/PluginProcessor.h"

juce::AudioProcessorEditor* DorviEQAudioProcessor::createEditor() { return nullptr; }
