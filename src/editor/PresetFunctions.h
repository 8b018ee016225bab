#pragma once
// The page's preset functions: what the PRESET menu lists and the actions in
// it, as values the web layer hands to the page. The work is the processor's
// and the preset store's (src/core); this only turns page arguments into
// calls and results into plain objects.
//
//   presetList()                → { factory: [name…], user: [{ name, readable, reason }…],
//                                   current: { kind, name, modified }, folder }
//   presetLoad(kind, name)      → true when loaded; kind "default", "factory" or "user"
//   presetSave(name, overwrite) → { ok, name, error }   (error "exists" asks to confirm)
//   presetRename(from, to)      → { ok, name, error }
//   presetDelete(name)          → { ok, name, error }

#include "core/PluginProcessor.h"

namespace dorvieq::editor
{
juce::var presetList(const DorviEQAudioProcessor& processor, const juce::File& folder);
bool presetLoad(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& kind,
                const juce::String& name);
juce::var presetSave(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& name,
                     bool overwrite);
juce::var presetRename(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& from,
                       const juce::String& to);
juce::var presetDelete(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& name);
} // namespace dorvieq::editor
