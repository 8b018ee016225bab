// The user's preset folder: names can never leave it, files that are not
// whole states of ours are listed as unreadable and never loaded, and save,
// rename and delete keep the folder consistent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/PluginProcessor.h"
#include "core/PresetStore.h"
#include "support/ProcessorFixture.h"

using namespace dorvieq::presets;
using testsupport::getReal;
using testsupport::setReal;

namespace
{
// Frames XML text like a stored state: a fixed four-byte number, four bytes of text length, the
// text and a closing zero byte. Tests can thus write roots and versions that a processor of ours
// would not produce.
juce::MemoryBlock blockOf(const juce::String& xmlText)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out(b, false);
    out.writeInt(0x21324356);
    out.writeInt(0);
    out.write(xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte(0);
    // Flushing trims the block to the bytes really written. Before that it may be larger, and the
    // length computed from its size would be wrong.
    out.flush();
    // Fills in the length left as zero above: the whole size less 8 header bytes and the closing
    // zero. A 25-byte text makes a 34-byte block, and 34 - 9 = 25.
    static_cast<juce::uint32*>(b.getData())[1] = (juce::uint32) b.getSize() - 9;
    return b;
}

juce::MemoryBlock stateOf(DorviEQAudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

// Every file below a folder, recursively.
juce::StringArray allFiles(const juce::File& root)
{
    juce::StringArray out;
    for (const auto& e : juce::RangedDirectoryIterator(root, true, "*", juce::File::findFiles))
        out.add(e.getFile().getRelativePathFrom(root));
    out.sort(false);
    return out;
}

// Gives each test its own directory tree. The preset folder is only named here, not created, so a
// save has to make the missing directories, and a test that writes files directly must create the
// folder first.
class PresetStore : public ::testing::Test
{
protected:
    juce::TemporaryFile holder;
    juce::File root, folder;
    void SetUp() override
    {
        root = holder.getFile();
        ASSERT_TRUE(root.createDirectory());
        // The folder sits two levels down, so an escape upwards lands in root.
        folder = root.getChildFile("data/QuirenEQ/Presets");
    }
    void TearDown() override { root.deleteRecursively(); }
};
} // namespace

TEST_F(PresetStore, SanitisedNamesStayOneFileInsideTheFolder)
{
    struct Case
    {
        const char* typed;
        const char* stored; // nullptr: refused
    };
    // In these pairs separators and characters such as : * ? become dashes, leading dots and
    // tildes go, and runs of white space shrink to one space. "../../escape" can be read as
    // "..-..-escape" and then "-..-escape". A name with nothing left is refused. The "nul" literal
    // is split because the c of "char" is a hex digit and would join the \x01 escape.
    const Case cases[] = {
        { "My Vocal", "My Vocal" },
        { "  spaced   out  ", "spaced out" },
        { "../../escape", "-..-escape" },
        { "/etc/passwd", "-etc-passwd" },
        { "a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j" },
        { "..", nullptr },
        { ".", nullptr },
        { "...hidden", "hidden" },
        { "~/home", "-home" },
        { "~root", "root" },
        { "", nullptr },
        { "   ", nullptr },
        { "tab\tand\nnewline", "tab and newline" },
        { "nul\x01" "char", "nul-char" },
        { "Grüße ✓ 音", "Grüße ✓ 音" },
    };
    juce::MemoryBlock state = blockOf("<PARAMETERS version=\"3\"/>");
    for (const auto& c : cases)
    {
        // The table holds UTF-8, while a juce::String built straight from a char pointer expects
        // plain ASCII, so the non-ASCII case needs this conversion.
        const auto typed = juce::String::fromUTF8(c.typed);
        const auto stored = c.stored == nullptr ? juce::String() : juce::String::fromUTF8(c.stored);
        EXPECT_EQ(sanitiseName(typed), stored) << c.typed;
        const auto r = saveUserPreset(folder, typed, state, true);
        EXPECT_EQ(r.ok, c.stored != nullptr) << c.typed << ": " << r.error;
        if (r.ok)
            EXPECT_TRUE(folder.getChildFile(stored + kPresetExtension).existsAsFile()) << c.typed;
    }
    // A very long name is cut, never refused, and still one file.
    const auto longName = juce::String::repeatedString("x", 500);
    EXPECT_EQ(sanitiseName(longName).length(), kMaxNameLength);
    EXPECT_TRUE(saveUserPreset(folder, longName, state, true).ok);
    // Nothing was written anywhere but directly inside the folder.
    for (const auto& f : allFiles(root))
        EXPECT_TRUE(f.startsWith("data/QuirenEQ/Presets") && f.fromFirstOccurrenceOf("Presets/", false, false)
                                                                  .containsChar('/')
                        == false)
            << f;
    EXPECT_FALSE(root.getChildFile("escape.state").exists());
    // From data/QuirenEQ/Presets the raw text ../../escape leads to data/escape, so this is where
    // a save under the unsanitised name would land.
    EXPECT_FALSE(root.getChildFile("data/escape.state").exists());
}

TEST_F(PresetStore, SaveListLoadRenameDeleteRoundTrip)
{
    DorviEQAudioProcessor proc;
    setReal(proc, "b4_gain", 7.5f);
    setReal(proc, "phaseMode", 2);
    auto r = saveUserPreset(folder, "Bright Mix", stateOf(proc), false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.name, "Bright Mix");
    // Saving again under the same name asks first.
    r = saveUserPreset(folder, "Bright Mix", stateOf(proc), false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "exists");
    EXPECT_TRUE(saveUserPreset(folder, "Bright Mix", stateOf(proc), true).ok);

    auto list = listUserPresets(folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Bright Mix");
    EXPECT_TRUE(list[0].readable());

    DorviEQAudioProcessor other;
    ASSERT_TRUE(other.loadUserPreset(folder, "Bright Mix"));
    // The blocks match byte for byte although only one processor was loaded from a preset, so the
    // preset's name and kind must stay out of the saved state.
    EXPECT_EQ(stateOf(other), stateOf(proc));
    EXPECT_EQ(other.presetStatus().kind, DorviEQAudioProcessor::PresetKind::user);
    EXPECT_EQ(other.presetStatus().name, "Bright Mix");

    // A new name is cleaned like a saved one: the slash becomes a dash and the leading dots go.
    // Callers must carry on with the returned name, not the one they passed.
    r = renameUserPreset(folder, "Bright Mix", "../Brighter");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.name, "-Brighter");
    ASSERT_TRUE(saveUserPreset(folder, "Second", stateOf(proc), false).ok);
    EXPECT_EQ(renameUserPreset(folder, "Second", "-Brighter").error, "exists");
    EXPECT_EQ(renameUserPreset(folder, "Bright Mix", "x").error, "no such preset");
    // Requests name entries of the listing only: a path is no entry.
    EXPECT_EQ(deleteUserPreset(folder, "../QuirenEQ/Presets/Second").error, "no such preset");
    EXPECT_EQ(deleteUserPreset(folder, folder.getChildFile("Second.state").getFullPathName()).error,
              "no such preset");
    // This path does resolve to the existing Second.state, so the refusal shows that the name is
    // matched against the listing, not joined to the folder.
    EXPECT_FALSE(other.loadUserPreset(folder, "../Presets/Second"));
    EXPECT_TRUE(deleteUserPreset(folder, "Second").ok);
    list = listUserPresets(folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "-Brighter");
    EXPECT_FALSE(folder.getChildFile("Second.state").exists());
}

TEST_F(PresetStore, DamagedForeignAndNewerFilesAreListedUnreadableAndNeverLoaded)
{
    DorviEQAudioProcessor source;
    setReal(source, "b2_gain", 3);
    const auto good = stateOf(source);
    // The header survives, but the text length it states is now greater than what follows it.
    juce::MemoryBlock truncated(good.getData(), good.getSize() / 2);
    juce::MemoryBlock flipped(good);
    static_cast<char*>(flipped.getData())[good.getSize() / 3] = '<'; // inside the XML: no longer well-formed
    struct Case
    {
        const char* file;
        juce::MemoryBlock bytes;
        Readability expected;
    };
    // Damaged covers our framing with a broken body and an empty file; foreign covers another
    // layout or root element; newer covers a version above 3 or one that is no plain number, like
    // 3.5beta.
    const Case cases[] = {
        { "Truncated.state", truncated, Readability::damaged },
        { "Flipped.state", flipped, Readability::damaged },
        { "Empty.state", {}, Readability::damaged },
        { "Other Product.fxp", juce::MemoryBlock("CcnK\0\0\0\0FPCh", 12), Readability::foreign },
        { "Notes.txt", juce::MemoryBlock("just some text\n", 15), Readability::foreign },
        { "Wrong Root.state", blockOf("<SETTINGS version=\"3\"><PARAM id=\"b2_gain\" value=\"9\"/></SETTINGS>"),
          Readability::foreign },
        { "From The Future.state",
          blockOf("<PARAMETERS version=\"4\"><PARAM id=\"b2_gain\" value=\"9\"/></PARAMETERS>"), Readability::newer },
        { "Odd Version.state",
          blockOf("<PARAMETERS version=\"3.5beta\"><PARAM id=\"b2_gain\" value=\"9\"/></PARAMETERS>"),
          Readability::newer },
    };
    ASSERT_TRUE(folder.createDirectory());
    for (const auto& c : cases)
    {
        const auto f = folder.getChildFile(c.file);
        // (replaceWithData deletes a file it is asked to make empty.)
        ASSERT_TRUE(c.bytes.isEmpty() ? f.create().wasOk() : f.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
    }
    ASSERT_TRUE(saveUserPreset(folder, "Good", good, false).ok);

    const auto list = listUserPresets(folder);
    ASSERT_EQ(list.size(), std::size(cases) + 1);
    for (const auto& c : cases)
    {
        // Only our own extension is dropped in the listing: Truncated.state appears as Truncated,
        // while Notes.txt has no .state to cut and keeps its whole name.
        const auto name = juce::String(c.file).upToLastOccurrenceOf(".state", false, false);
        const auto it = std::find_if(list.begin(), list.end(), [&](const UserPreset& p) { return p.name == name; });
        // Must be an ASSERT, as the next check dereferences the iterator.
        ASSERT_NE(it, list.end()) << c.file << " not listed";
        EXPECT_EQ(it->readability, c.expected) << c.file;

        DorviEQAudioProcessor proc;
        setReal(proc, "output", -4);
        // Gives the processor a named status and non-default values, so a refused load that still
        // cleared either of them would be noticed.
        proc.loadFactoryPreset(0);
        const auto before = stateOf(proc);
        EXPECT_FALSE(proc.loadUserPreset(folder, name)) << c.file;
        EXPECT_EQ(stateOf(proc), before) << c.file << " changed parameters";
        EXPECT_EQ(proc.presetStatus().name, "Vocal Presence") << c.file;
    }
    DorviEQAudioProcessor proc;
    EXPECT_TRUE(proc.loadUserPreset(folder, "Good"));
    EXPECT_FLOAT_EQ(getReal(proc, "b2_gain"), 3.0f);
}

TEST(PresetFolder, FollowsXdgDataHomeWhenItIsAnAbsolutePath)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const juce::String keep = saved != nullptr ? juce::String::fromUTF8(saved) : juce::String();
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Each change must show in the very next call, so userPresetFolder cannot keep an earlier
    // answer.
    setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(userPresetFolder().getFullPathName(), "/tmp/xdg-test/QuirenEQ/Presets");
    setenv("XDG_DATA_HOME", "relative/path", 1); // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(userPresetFolder(), home.getChildFile(".local/share/QuirenEQ/Presets"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(userPresetFolder(), home.getChildFile(".local/share/QuirenEQ/Presets"));
    // The environment belongs to the whole process, so later tests need the old value back. If
    // there was none, the unsetenv above has already restored that. The checks use EXPECT, so this
    // point is reached even when one fails.
    if (saved != nullptr)
        setenv("XDG_DATA_HOME", keep.toRawUTF8(), 1);
}
