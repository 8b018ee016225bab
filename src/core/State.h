#pragma once
// Saved state: the framework's binary XML wrapping, the guard against hostile
// blocks, and the migration of older layouts into the current one.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace dorvieq::state
{
constexpr const char* kStateVersion = "3";

const juce::StringArray& legacyBandTypeNames();
const juce::StringArray& legacySlopeNames();
const juce::StringArray& legacyChannelNames();

// For each old name, the index of the equal name in newNames (0 if absent);
// with renameTilt the old "Tilt" is looked up as "Tilt Shelf".
std::vector<int> makeChoiceRemap(const juce::StringArray& oldNames, const juce::StringArray& newNames, bool renameTilt);

// Parses the XML of a saved block. Returns null for anything that is not a
// well-formed, reasonably shaped block: wrong magic, bad length, invalid
// UTF-8, document type declarations, nesting deep enough to exhaust the
// parser's stack, or text that does not parse.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int size);

// Brings a copy of xml into the current layout of the given parameters (choice
// remapping, threshold migration, completion with defaults, unity and
// saturation-band rules). Null when the root tag is not "PARAMETERS".
std::unique_ptr<juce::XmlElement> migrate(const juce::XmlElement& xml,
                                          const juce::Array<juce::AudioProcessorParameter*>& parameters);
} // namespace dorvieq::state
