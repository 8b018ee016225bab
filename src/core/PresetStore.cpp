#include "core/PresetStore.h"

#include "core/State.h"
#include "core/StateReader.h"

#include <algorithm>
#include <cstdlib>

namespace dorvieq::presets
{
namespace
{
// Characters that separate paths or mean something to a shell or another
// platform's file system; a preset name never needs them.
bool isHostile(juce::juce_wchar c) noexcept
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || juce::String("/\\:*?\"<>|").containsChar(c);
}

StoreResult failure(const juce::String& error, const juce::String& name = {}) { return { false, name, error }; }

// The file a sanitised name is stored in; invalid when the name could leave
// the folder (it cannot after sanitising: this is the last line of defence).
juce::File fileFor(const juce::File& folder, const juce::String& cleanName)
{
    if (cleanName.isEmpty())
        return {};
    const auto file = folder.getChildFile(cleanName + kPresetExtension);
    if (file.getParentDirectory() != folder || file.getFileName() != cleanName + kPresetExtension)
        return {};
    return file;
}

juce::String nameOf(const juce::File& file)
{
    const auto n = file.getFileName();
    return n.endsWithIgnoreCase(kPresetExtension) ? n.dropLastCharacters((int) strlen(kPresetExtension)) : n;
}
} // namespace

juce::File userPresetFolder()
{
    juce::File base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        base = juce::File(juce::String::fromUTF8(xdg));
    else
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return base.getChildFile("QuirenEQ").getChildFile("Presets");
}

juce::String sanitiseName(const juce::String& name)
{
    juce::String out;
    bool blank = false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        auto c = *p;
        if (juce::CharacterFunctions::isWhitespace(c))
        {
            blank = true;
            continue;
        }
        if (blank && out.isNotEmpty())
            out << ' ';
        blank = false;
        out << juce::String::charToString(isHostile(c) ? (juce::juce_wchar) '-' : c);
    }
    // No hidden files, nothing that reads as "." or "..", and no leading "~"
    // (the framework takes a child path starting with one as the home folder).
    while (out.startsWithChar('.') || out.startsWithChar(' ') || out.startsWithChar('~'))
        out = out.substring(1);
    out = out.substring(0, kMaxNameLength).trimEnd();
    // Dots only (after trimming a long name) would still be "." or "..".
    if (out.containsOnly("."))
        return {};
    return out;
}

const char* describe(Readability r) noexcept
{
    switch (r)
    {
        case Readability::readable:
            return "readable";
        case Readability::damaged:
            return "damaged";
        case Readability::foreign:
            return "not a Quiren EQ preset";
        case Readability::newer:
            return "from a newer version";
        case Readability::tooLarge:
            return "too large";
    }
    return "unreadable";
}

std::unique_ptr<juce::XmlElement> readPresetFile(const juce::File& file, Readability& why)
{
    why = Readability::damaged;
    if (!file.existsAsFile())
        return {};
    if (file.getSize() > kMaxPresetBytes)
    {
        why = Readability::tooLarge;
        return {};
    }
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block) || block.getSize() > (size_t) kMaxPresetBytes)
        return {};
    const auto* bytes = static_cast<const char*>(block.getData());
    if (block.getSize() < 4)
        return {}; // cut off before its first word: a write that never finished
    if (juce::ByteOrder::littleEndianInt(bytes) != 0x21324356)
    {
        why = Readability::foreign;
        return {};
    }
    auto xml = state::parseStateBlock(block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return {};
    if (!xml->getTagName().equalsIgnoreCase("PARAMETERS"))
    {
        why = Readability::foreign;
        return {};
    }
    // A later layout may mean something else by the same values: refused
    // rather than guessed. (A state without a version is the first layout.)
    if (xml->hasAttribute("version"))
    {
        const auto v = xml->getStringAttribute("version").trim();
        if (!v.containsOnly("0123456789") || v.isEmpty() || v.length() > 9
            || v.getIntValue() > juce::String(state::kStateVersion).getIntValue())
        {
            why = Readability::newer;
            return {};
        }
    }
    why = Readability::readable;
    return xml;
}

std::vector<UserPreset> listUserPresets(const juce::File& folder)
{
    std::vector<UserPreset> out;
    if (!folder.isDirectory())
        return out;
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto file = entry.getFile();
        if (file.getFileName().startsWithChar('.'))
            continue; // our temporary files, and anything else hidden
        UserPreset p;
        p.file = file;
        p.name = nameOf(file);
        readPresetFile(file, p.readability);
        out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(),
              [](const UserPreset& a, const UserPreset& b) { return a.name.compareNatural(b.name) < 0; });
    return out;
}

std::unique_ptr<UserPreset> findUserPreset(const juce::File& folder, const juce::String& name)
{
    for (auto& p : listUserPresets(folder))
        if (p.name == name)
            return std::make_unique<UserPreset>(std::move(p));
    return {};
}

StoreResult saveUserPreset(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& state,
                           bool overwrite)
{
    const auto clean = sanitiseName(name);
    const auto file = fileFor(folder, clean);
    if (file == juce::File())
        return failure("a preset needs a name");
    if (file.exists() && !overwrite)
        return failure("exists", clean);
    if (file.isDirectory())
        return failure("a folder has that name", clean);
    if (!folder.createDirectory())
        return failure("cannot create " + folder.getFullPathName(), clean);
    // Hidden, so a listing never shows a preset being written.
    const auto temp = folder.getNonexistentChildFile("." + clean.retainCharacters("abcdefghijklmnopqrstuvwxyz"
                                                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
                                                         + ".tmp",
                                                     "", false);
    bool written = false;
    {
        juce::FileOutputStream out(temp);
        written = out.openedOk() && out.write(state.getData(), state.getSize());
        if (written)
        {
            out.flush();
            written = out.getStatus().wasOk();
        }
    }
    if (!written || !temp.moveFileTo(file))
    {
        temp.deleteFile();
        return failure("cannot write " + file.getFullPathName(), clean);
    }
    return { true, clean, {} };
}

StoreResult renameUserPreset(const juce::File& folder, const juce::String& from, const juce::String& to)
{
    const auto entry = findUserPreset(folder, from);
    if (entry == nullptr)
        return failure("no such preset");
    const auto clean = sanitiseName(to);
    const auto file = fileFor(folder, clean);
    if (file == juce::File())
        return failure("a preset needs a name");
    if (clean == entry->name)
        return { true, clean, {} };
    // A change of case only is the same file on a case-insensitive disk.
    if (file.exists() && !clean.equalsIgnoreCase(entry->name))
        return failure("exists", clean);
    if (!entry->file.moveFileTo(file))
        return failure("cannot rename " + entry->file.getFullPathName(), clean);
    return { true, clean, {} };
}

StoreResult deleteUserPreset(const juce::File& folder, const juce::String& name)
{
    const auto entry = findUserPreset(folder, name);
    if (entry == nullptr)
        return failure("no such preset");
    if (!entry->file.deleteFile())
        return failure("cannot delete " + entry->file.getFullPathName(), name);
    return { true, name, {} };
}
} // namespace dorvieq::presets
