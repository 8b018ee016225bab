#pragma once
// The user's presets: one saved state block per file in
// $XDG_DATA_HOME/QuirenEQ/Presets (~/.local/share when that is unset or not
// an absolute path, as the XDG base directory rules say).
//
// A name the user types never becomes a path as it stands: sanitiseName keeps
// it to one plain file name inside the folder. Loading, renaming and deleting
// act only on entries the listing found, so no request can reach a file
// outside the folder. A file is readable only when the strict state reader
// takes all of it (a damaged block, another product's file or a state from a
// newer version is refused whole, never loaded half-way).

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace dorvieq::presets
{
constexpr const char* kPresetExtension = ".state";
constexpr int kMaxNameLength = 64;
// A state block is about 30 kB; anything far larger is not one of ours.
constexpr juce::int64 kMaxPresetBytes = 4 << 20;

juce::File userPresetFolder();

// The name as a file name: separators, control and shell-hostile characters
// replaced, blanks collapsed, leading dots and blanks removed, at most
// kMaxNameLength characters. Empty when nothing usable is left.
juce::String sanitiseName(const juce::String& name);

enum class Readability
{
    readable,
    damaged, // not a well-formed state block
    foreign, // well-formed, but not a parameter state
    newer,   // a parameter state from a later layout version
    tooLarge
};
const char* describe(Readability r) noexcept;

struct UserPreset
{
    juce::String name; // the file name without the extension
    juce::File file;
    Readability readability = Readability::damaged;
    bool readable() const noexcept { return readability == Readability::readable; }
};

// The state in a preset file, or null with the reason.
std::unique_ptr<juce::XmlElement> readPresetFile(const juce::File& file, Readability& why);

// Every regular, visible file in the folder, sorted by name (case-insensitive).
std::vector<UserPreset> listUserPresets(const juce::File& folder);
// The entry of that exact name, or null.
std::unique_ptr<UserPreset> findUserPreset(const juce::File& folder, const juce::String& name);

struct StoreResult
{
    bool ok = false;
    juce::String name;  // the name as stored (after sanitising)
    juce::String error; // a short reason when !ok
};

// Writes the block to the sanitised name's file (through a temporary file
// renamed into place, so a failed write never leaves half a preset).
// An existing preset of that name is replaced only with overwrite.
StoreResult saveUserPreset(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& state,
                           bool overwrite);
StoreResult renameUserPreset(const juce::File& folder, const juce::String& from, const juce::String& to);
StoreResult deleteUserPreset(const juce::File& folder, const juce::String& name);
} // namespace dorvieq::presets
