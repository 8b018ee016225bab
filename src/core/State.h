#pragma once
// Saved state: the framework's binary XML wrapping, the guard against hostile
// blocks, and the migration of older layouts into the current one.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "core/StateReader.h"

namespace dorvieq::state
{
constexpr const char* kStateVersion = "3";

const juce::StringArray& legacyBandTypeNames();
const juce::StringArray& legacySlopeNames();
const juce::StringArray& legacyChannelNames();

// For each old name, the index of the equal name in newNames (0 if absent);
// with renameTilt the old "Tilt" is looked up as "Tilt Shelf".
std::vector<int> makeChoiceRemap(const juce::StringArray& oldNames, const juce::StringArray& newNames, bool renameTilt);

// parseStateBlock (StateReader.h) reads a saved block's XML.

// Brings a copy of xml into the current layout of the given parameters (choice
// remapping, threshold migration, completion with defaults, unity and
// saturation-band rules). Null when the root tag is not "PARAMETERS" in any
// case, or when the block has entries and none names a parameter of ours (a
// foreign state). The copy has the tag "PARAMETERS", only "PARAM" children
// with only "id" and "value", one child per parameter of this version (IDs it
// does not know are dropped), and every value finite and within its range;
// value texts that are plain numbers needing no change are kept as written.
std::unique_ptr<juce::XmlElement> migrate(const juce::XmlElement& xml,
                                          const juce::Array<juce::AudioProcessorParameter*>& parameters);
} // namespace dorvieq::state
