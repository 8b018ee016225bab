/*
 * Pins down how a plug-in state is saved, loaded, migrated and refused. Most inputs are built as
 * XML text, wrapped into the framework's binary block by small helpers and passed to
 * setStateInformation, while the migration table hands its XML straight to applyStateXml. Results
 * are read back as real parameter values, as a snapshot of all parameters or as the bytes of a new
 * save. Each case works on a processor of its own, often with one gain moved off its default
 * first, so that a refused block, a reset to defaults and a real load can be told apart.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "core/State.h"
#include "support/ProcessorFixture.h"

using testsupport::getReal;
using testsupport::setReal;

namespace
{
// Wraps a text the way the framework does: four magic bytes, a four-byte length, the text and a
// closing zero. The integer 0x21324356 written low byte first gives the characters VC2!. The
// length counts the text only, so it is the block size minus 8 header bytes and 1 terminator:
// "<a/>" makes a block of 13 bytes with length 4.
juce::MemoryBlock blockFromText(const juce::String& xmlText)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out(b, false);
    out.writeInt(0x21324356);
    // A placeholder. The length is filled in at the end, once the size of the whole block is
    // known.
    out.writeInt(0);
    out.write(xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte(0);
    // The stream lets its memory block grow ahead of what is written; flush trims it to the bytes
    // really there. Without it getSize below would be too large, and so would the length.
    out.flush();
    auto* len = static_cast<juce::uint32*>(b.getData()) + 1;
    *len = (juce::uint32) b.getSize() - 9;
    return b;
}

// A state holding just the given children, optionally with a version.
juce::String stateXml(const juce::String& children, const char* version = nullptr)
{
    // Leaving the version out is not the same as giving one: a null pointer writes no attribute at
    // all, which selects the oldest layout on loading.
    juce::String root = "<PARAMETERS";
    if (version != nullptr)
        root << " version=\"" << version << "\"";
    return root + ">" + children + "</PARAMETERS>";
}

// Puts the value in as it stands, without escaping, so a test can pass texts such as "nan" or
// "1e300" that a save would not contain.
juce::String paramXml(const char* id, const juce::String& value)
{
    return juce::String("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

// Every parameter's value in real units (toggles as 0/1, floats snapped to their step).
std::vector<float> snapshot(juce::AudioProcessor& p)
{
    // Values come in the order of getParameters, so the same index means the same parameter in two
    // snapshots and whole snapshots can be compared with ==.
    std::vector<float> v;
    for (auto* param : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*>(param);
        if (auto* t = dynamic_cast<juce::AudioParameterBool*>(param))
            v.push_back(t->get() ? 1.0f : 0.0f);
        else
            v.push_back(r->convertFrom0to1(r->getValue()));
    }
    return v;
}
} // namespace

// Takes the block apart by hand rather than through the framework's reader, so a change in the
// layout shows even if reader and writer changed together.
TEST(State, SavedBlockHasTheFrameworkFormat)
{
    DorviEQAudioProcessor p;
    setReal(p, "b3_gain", -4.5f);
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(juce::String::fromUTF8((const char*) bytes, 4), "VC2!");
    // The same arithmetic as in blockFromText: 8 bytes of header and one closing zero are not part
    // of the length.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8((const char*) bytes + 8, (int) block.getSize() - 9);
    // The header has to be on the same line as the root, with one blank between them. Hosts
    // compare saved bytes, so even a different line break would count as a change.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS"));
    EXPECT_FALSE(text.containsChar('\n'));
    auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("version"), "3");
    // One child for each parameter. Only b3_gain was moved, so this also shows that parameters at
    // their defaults are written out.
    EXPECT_EQ(xml->getNumChildElements(), 527);
    EXPECT_EQ(xml->getChildElement(0)->getTagName(), "PARAM");
}

TEST(State, RoundTripRestoresEveryParameterExactly)
{
    DorviEQAudioProcessor a;
    // A fixed seed, so a failure comes back with the same values on the next run.
    juce::Random r(7);
    for (auto* param : a.getParameters())
        param->setValueNotifyingHost(r.nextFloat());
    // Set after the random values so that it is not overwritten. Under a state without a version,
    // -60 is turned into 0.6, as the ThresholdToAuto case shows; a version 3 state must bring it
    // back as -60.
    setReal(a, "b5_dynThr", -60.0f); // must not be migrated under version 3
    juce::MemoryBlock block;
    a.getStateInformation(block);

    DorviEQAudioProcessor b;
    b.setStateInformation(block.getData(), (int) block.getSize());
    const auto va = snapshot(a), vb = snapshot(b);
    // Exact, except for the single-precision logarithmic mappings, whose
    // value -> position -> value trip costs a few float ulps.
    for (size_t i = 0; i < va.size(); ++i)
        EXPECT_NEAR(va[i], vb[i], 2e-6f * std::abs(va[i])) << a.getParameters()[(int) i]->getName(64);
    EXPECT_NEAR(getReal(b, "b5_dynThr"), -60.0f, 1e-4f);
    // A load asks the audio side for a reset; it is enough here that the request is pending, no
    // block has to be processed.
    EXPECT_TRUE(b.isResetRequested());
}

// One row of the migration table: a small state goes in, and one parameter is read back. The
// parameter looked at need not occur in the children, which is how the rules for missing entries
// are tested.
struct MigrationCase
{
    const char* name;
    const char* version; // nullptr: attribute absent
    juce::String children;
    const char* id;
    float expected;
};

// Carries nothing of its own; each row is run on a processor created in the test body, so no row
// sees what another one loaded.
class Migration : public ::testing::TestWithParam<MigrationCase>
{
};

TEST_P(Migration, LoadsAsTheCurrentLayout)
{
    const auto& c = GetParam();
    DorviEQAudioProcessor p;
    auto xml = juce::parseXML(stateXml(c.children, c.version));
    ASSERT_NE(xml, nullptr);
    // Also covers the copying of equaliser bands into saturation bands. It takes place when the
    // last engine entry is 1 and no kb entry is present; values are then held to the target's
    // range, so a b3_gain of -4 arrives as 0, 25000 Hz as 20000 and a Q of 0.05 as 0.1. With
    // kb1_gain in the state, kb3_gain stays at 0.
    ASSERT_TRUE(p.applyStateXml(*xml));
    // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-4 for an expected
    // 0.6, but 2 for an expected 20000.
    EXPECT_NEAR(getReal(p, c.id), c.expected, 1e-4f * std::max(1.0f, std::abs(c.expected)));
}

// With version "2" or none, choice values are positions in the old lists and are remapped: type 3
// becomes 2, type 20 becomes 6, and 99 is first held to the old maximum 20 and so ends at 6 as
// well. Version "3", and one that cannot be parsed, takes them as they are. The threshold rule is
// narrower: -60 turns into 0.6 without a version, but stays under "2". A state that has entries
// but no pultecUnity loads it as 0, while an entirely empty one gives the default 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    ::testing::Values(
        MigrationCase { "LegacyTypeLowCut", nullptr, paramXml("b1_type", "3"), "b1_type", 2 },
        MigrationCase { "LegacySlope12", nullptr, paramXml("b1_slope", "0"), "b1_slope", 1 },
        MigrationCase { "LegacyChanSide", nullptr, paramXml("b1_chan", "2"), "b1_chan", 4 },
        MigrationCase { "LegacyTiltRenamed", nullptr, paramXml("b1_type", "6"), "b1_type", 7 },
        MigrationCase { "LegacyBandPass", "2", paramXml("b1_type", "20"), "b1_type", 6 },
        MigrationCase { "LegacyKasaneType", "2", paramXml("kb4_type", "19"), "kb4_type", 8 },
        MigrationCase { "LegacyOutOfRangeClamped", nullptr, paramXml("b1_type", "99"), "b1_type", 6 },
        MigrationCase { "CurrentTypeAsIs", "3", paramXml("b1_type", "3"), "b1_type", 3 },
        MigrationCase { "CurrentSlopeAsIs", "3", paramXml("b1_slope", "0"), "b1_slope", 0 },
        MigrationCase { "CurrentChanAsIs", "3", paramXml("b1_chan", "2"), "b1_chan", 2 },
        MigrationCase { "UnparsableVersionIsCurrent", "x", paramXml("b1_type", "3"), "b1_type", 3 },
        MigrationCase { "ThresholdToAuto", nullptr, paramXml("b5_dynThr", "-60"), "b5_dynThr", 0.6f },
        MigrationCase { "ThresholdKept", nullptr, paramXml("b5_dynThr", "-59"), "b5_dynThr", -59 },
        MigrationCase { "ThresholdKeptV2", "2", paramXml("b5_dynThr", "-60"), "b5_dynThr", -60 },
        MigrationCase { "UnityOffWhenMissing", "3", paramXml("b1_gain", "2"), "pultecUnity", 0 },
        MigrationCase { "UnityDefaultOnEmpty", "3", "", "pultecUnity", 1 },
        MigrationCase { "UnityKeptWhenPresent", "3", paramXml("pultecUnity", "1"), "pultecUnity", 1 },
        MigrationCase { "NanTakesDefault", "3", paramXml("b2_freq", "nan"), "b2_freq", 32 },
        MigrationCase { "InfTakesDefault", "3", paramXml("b2_gain", "inf") + paramXml("pultecUnity", "1"), "b2_gain",
                        0 },
        MigrationCase { "MinusInfTakesDefault", "3", paramXml("output", "-inf"), "output", 0 },
        MigrationCase { "MissingValueTakesDefault", "3", "<PARAM id=\"b9_freq\"/>", "b9_freq", 160 },
        MigrationCase { "TextValueReadsLeadingNumber", "3", paramXml("b1_gain", "4.5dB"), "b1_gain", 4.5f },
        MigrationCase { "ChoiceRoundsHalfUp", "3", paramXml("b1_type", "2.5"), "b1_type", 3 },
        MigrationCase { "ChoiceNegativeClamps", "3", paramXml("b1_type", "-0.5"), "b1_type", 0 },
        MigrationCase { "FloatOutOfRangeClamps", "3", paramXml("b1_gain", "99"), "b1_gain", 30 },
        MigrationCase { "SatBandsCopiedGain", "3", paramXml("engine", "1") + paramXml("b3_gain", "-4"), "kb3_gain", 0 },
        MigrationCase { "SatBandsCopiedFreq", "3", paramXml("engine", "1") + paramXml("b3_freq", "25000"), "kb3_freq",
                        20000 },
        MigrationCase { "SatBandsCopiedQ", "3", paramXml("engine", "1") + paramXml("b3_q", "0.05"), "kb3_q", 0.1f },
        MigrationCase { "SatBandsCopiedType", "3", paramXml("engine", "1") + paramXml("b3_type", "5"), "kb3_type", 5 },
        MigrationCase { "SatBandsNotCopiedForEq", "3", paramXml("engine", "0") + paramXml("b3_gain", "6"), "kb3_gain",
                        0 },
        MigrationCase { "SatBandsNotCopiedWithKb", "3",
                        paramXml("engine", "1") + paramXml("b3_gain", "6") + paramXml("kb1_gain", "2"), "kb3_gain", 0 },
        MigrationCase { "LastEngineChildDecides", "3",
                        paramXml("engine", "0") + paramXml("engine", "1") + paramXml("b3_gain", "6"), "kb3_gain", 6 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(State, ApplyStateXmlAcceptsAnyCaseRootAndRefusesOtherTags)
{
    DorviEQAudioProcessor p;
    setReal(p, "b1_gain", 5.0f);
    auto lower = juce::parseXML("<parameters version=\"3\">" + paramXml("b1_gain", "-3") + "</parameters>");
    EXPECT_TRUE(p.applyStateXml(*lower));
    EXPECT_NEAR(getReal(p, "b1_gain"), -3.0f, 1e-4f);

    // Taken after the first load, so the refused STATE element must leave the -3 standing, neither
    // taking the 7 nor falling back to a default.
    const auto before = snapshot(p);
    auto other = juce::parseXML("<STATE>" + paramXml("b1_gain", "7") + "</STATE>");
    EXPECT_FALSE(p.applyStateXml(*other));
    EXPECT_EQ(snapshot(p), before);
}

TEST(State, EmptyElementResetsEveryParameterToItsDefault)
{
    DorviEQAudioProcessor p;
    // Scatters all parameters first, so that one which the empty element failed to touch would
    // almost surely stand out against the fresh processor.
    juce::Random r(3);
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost(r.nextFloat());
    ASSERT_TRUE(p.applyStateXml(juce::XmlElement("PARAMETERS")));
    // The defaults are taken from an untouched processor instead of a list, so new parameters are
    // covered without a change here. The tolerance scales with the expected value, so a default of
    // 0 has to be met exactly.
    DorviEQAudioProcessor fresh;
    const auto got = snapshot(p), expected = snapshot(fresh);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 2e-6f * std::abs(expected[i])) << p.getParameters()[(int) i]->getName(64);
}

// In each table the index is the old position and the entry the new one, found by name. In the
// type table entry 3 is 2 and entry 20 is 6, the same pairs the migration rows load. The last
// argument switches on the rename that leads the old entry 6 to position 7; without it, that name
// is not found. The channel table has three entries because the old list had only three.
TEST(State, MakeChoiceRemapTables)
{
    using namespace dorvieq;
    EXPECT_EQ(state::makeChoiceRemap(state::legacyBandTypeNames(), choiceNames(kBandTypeChoices), true),
              (std::vector<int> { 0, 1, 3, 2, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 8, 6 }));
    EXPECT_EQ(state::makeChoiceRemap(state::legacySlopeNames(), choiceNames(kSlopeChoices), false),
              (std::vector<int> { 1, 3, 6, 0, 2, 4, 5, 7, 8, 9 }));
    EXPECT_EQ(state::makeChoiceRemap(state::legacyChannelNames(), choiceNames(kChannelChoices), false),
              (std::vector<int> { 2, 3, 4 }));
    // Without the rename, the old "Tilt" finds nothing and maps to 0.
    EXPECT_EQ(state::makeChoiceRemap(state::legacyBandTypeNames(), choiceNames(kBandTypeChoices), false)[6], 0);
}

namespace
{
// Sets bytes down as given, without working out a length, so header and text can contradict each
// other. The tail goes by its size and not by its terminator, so it may contain zero bytes.
juce::MemoryBlock rawBlock(std::initializer_list<unsigned char> head, const std::string& tail = {})
{
    juce::MemoryBlock b(head.begin(), head.size());
    b.append(tail.data(), tail.size());
    return b;
}

// Takes the block by value, so the caller's valid block stays as it was. Only bytes 4 to 7 change;
// a block too short to have them is returned untouched.
juce::MemoryBlock withLength(juce::MemoryBlock b, juce::uint32 length)
{
    if (b.getSize() >= 8)
    {
        // The field is stored low byte first on every platform, and memcpy avoids assuming that
        // the address is aligned for an integer.
        const auto le = juce::ByteOrder::swapIfBigEndian(length);
        std::memcpy(static_cast<char*>(b.getData()) + 4, &le, 4);
    }
    return b;
}

// Gives well-formed XML with the right root, so that only the depth is unusual. At a depth of
// 200000 the text has 200000 * 7 + 25 = 1400025 characters.
std::string nested(int depth)
{
    std::string s = "<PARAMETERS>";
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s + "</PARAMETERS>";
}
} // namespace

// Each block goes to a processor whose b1_gain is 6. Either nothing changes, or every parameter
// ends up finite and within 0 to 1; for most cases the stricter outcome, no change at all, is
// required further down.
TEST(State, HostileBlocksLeaveParametersUnchangedOrValid)
{
    // Lists pultecUnity as well, because a state that has entries but lacks this one would switch
    // it to 0. The cases below differ from this block in the one thing they are named for.
    const auto valid = blockFromText(stateXml(paramXml("b1_gain", "-3") + paramXml("pultecUnity", "1"), "3"));
    struct Hostile
    {
        const char* name;
        juce::MemoryBlock block;
    };
    std::vector<Hostile> cases;
    cases.push_back({ "empty", {} });
    cases.push_back({ "tooShort", rawBlock({ 'V', 'C', '2', '!', 1, 0, 0, 0 }) });
    cases.push_back({ "wrongMagic", rawBlock({ 'V', 'C', '3', '!', 5, 0, 0, 0 }, "<a/>x") });
    cases.push_back({ "zeroLength", withLength(valid, 0) });
    // The top bit makes this a negative number when the field is read as signed, while the next
    // case is the largest positive one.
    cases.push_back({ "negativeLength", withLength(valid, 0x80000000u) });
    cases.push_back({ "hugeLength", withLength(valid, 0x7fffffffu) });
    {
        // Half of the bytes under the original length, so the header promises more than the block
        // holds.
        auto truncated = valid;
        truncated.setSize(valid.getSize() / 2);
        cases.push_back({ "truncatedXml", truncated });
    }
    cases.push_back({ "invalidUtf8", blockFromText(juce::String::fromUTF8("<PARAMETERS>")) });
    {
        // The bytes FF and FE occur nowhere in UTF-8. The block is put together from raw bytes
        // because blockFromText goes through juce::String, which is meant to hold valid text.
        std::string bad = "<PARAMETERS><PARAM id=\"b1_gain\" value=\"\xff\xfe\"/></PARAMETERS>";
        juce::MemoryBlock b = rawBlock({ 'V', 'C', '2', '!', 0, 0, 0, 0 }, bad + std::string(1, '\0'));
        // The length is set correctly, so that the bytes of the text are the only thing wrong with
        // the block.
        cases.push_back({ "invalidUtf8Bytes", withLength(b, (juce::uint32) b.getSize() - 9) });
        // C0 AF is a two-byte spelling of the slash, which UTF-8 forbids because one byte is
        // enough. A decoder that accepts it would read a self-closing tag here.
        std::string overlong = "<PARAMETERS \xc0\xaf/>";
        juce::MemoryBlock o = rawBlock({ 'V', 'C', '2', '!', 0, 0, 0, 0 }, overlong + std::string(1, '\0'));
        cases.push_back({ "overlongUtf8", withLength(o, (juce::uint32) o.getSize() - 9) });
    }
    cases.push_back({ "notXml", blockFromText("this is not xml at all") });
    cases.push_back({ "wrongRoot", blockFromText("<STATE><PARAM id=\"b1_gain\" value=\"9\"/></STATE>") });
    cases.push_back(
        { "nonFinite", blockFromText(stateXml(paramXml("b1_gain", "nan") + paramXml("b1_freq", "-inf"), "3")) });
    // About 1.4 million characters, which is less than the block of some 3 million that a later
    // test loads with success, so it is not the size limit that stops this one. A parser that
    // calls itself for each level could run out of stack here.
    cases.push_back({ "deepNesting", blockFromText(nested(200000)) });
    cases.push_back({ "moderatelyDeep", blockFromText(nested(100)) });
    // An empty PARAMETERS element that is applied resets every parameter, so b1_gain would drop
    // from 6 to 0 if the root behind the DOCTYPE were taken.
    cases.push_back({ "doctype", blockFromText("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><PARAMETERS/>") });
    cases.push_back({ "unclosedQuote", blockFromText("<PARAMETERS a=\"") });
    {
        // The magic is written over the start of the noise, so the block gets past the first check
        // and the random length and text are what has to be coped with.
        juce::MemoryBlock noise(4096);
        juce::Random r(11);
        r.fillBitsRandomly(noise.getData(), noise.getSize());
        std::memcpy(noise.getData(), "VC2!", 4);
        cases.push_back({ "randomBytes", noise });
    }

    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DorviEQAudioProcessor p;
        // Off its default of 0 on purpose: a reset to defaults would otherwise look the same as a
        // block that was ignored.
        setReal(p, "b1_gain", 6.0f);
        const auto before = snapshot(p);
        p.setStateInformation(c.block.getData(), (int) c.block.getSize());
        const auto after = snapshot(p);
        // The positions are checked, not the real values, because a position within 0 to 1 is what
        // every parameter must keep whatever its range is.
        if (after != before)
        {
            // A block that was accepted must have produced a fully valid state.
            for (auto* param : p.getParameters())
                EXPECT_TRUE(std::isfinite(param->getValue()) && param->getValue() >= 0 && param->getValue() <= 1);
        }
        // This block is well formed and is accepted; each value that is not finite gives the
        // parameter's default, here 0 for the gain and 25 for the frequency.
        if (std::string(c.name) == "nonFinite")
        {
            EXPECT_NEAR(getReal(p, "b1_gain"), 0.0f, 1e-6f);
            EXPECT_NEAR(getReal(p, "b1_freq"), 25.0f, 1e-3f);
        }
        else if (std::string(c.name) != "hugeLength" && std::string(c.name) != "truncatedXml")
            EXPECT_EQ(after, before) << "block should have been ignored";
    }
}

// The counterpart to the hugeLength case above, which leaves the outcome open: here the gain must
// really arrive, so the oversized length neither refuses the block nor reads past its end.
TEST(State, LengthFieldLargerThanBlockReadsOnlyTheBytesPresent)
{
    auto block =
        withLength(blockFromText(stateXml(paramXml("b1_gain", "-3") + paramXml("pultecUnity", "1"), "3")), 0x7fffffffu);
    DorviEQAudioProcessor p;
    p.setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_NEAR(getReal(p, "b1_gain"), -3.0f, 1e-4f);
}

namespace
{
// The bytes of a save are the yardstick for the tests below: two processors count as equal when
// these are identical.
juce::MemoryBlock saved(juce::AudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

// Looks at both places a value lives in: the parameter's own position and the raw value the state
// tree keeps for the audio code. A NaN could reach one without showing in the other.
bool allFinite(DorviEQAudioProcessor& p)
{
    for (auto* base : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (!std::isfinite(r->getValue()) || !std::isfinite(p.apvts.getRawParameterValue(r->getParameterID())->load()))
            return false;
    }
    return true;
}
} // namespace

// Several children for one parameter: the one installed (the last) is the
// one sanitised, and children of other tags, which the framework would
// install by their "id" too, are dropped.
TEST(State, DuplicateAndForeignChildrenInstallOnlySanitisedValues)
{
    struct C
    {
        const char* name;
        juce::String children;
        const char* id;
        float expected;
    };
    // The last copy decides even when it is the bad one: 3 followed by nan gives the default 0,
    // not 3. Tags are matched by case, so a lower-case param is foreign like FOO, and b1_gain then
    // counts as missing and loads as 0.
    const C cases[] = {
        { "nanAfterValid", paramXml("b1_gain", "3") + paramXml("b1_gain", "nan"), "b1_gain", 0 },
        { "validAfterNan", paramXml("b1_gain", "nan") + paramXml("b1_gain", "5"), "b1_gain", 5 },
        { "infAfterValid", paramXml("b1_freq", "100") + paramXml("b1_freq", "inf"), "b1_freq", 25 },
        { "threeCopies", paramXml("output", "-6") + paramXml("output", "nan") + paramXml("output", "-3"), "output",
          -3 },
        { "outOfRangeLast", paramXml("b1_q", "2") + paramXml("b1_q", "1e300"), "b1_q", 40 },
        { "choiceOverflowLast", paramXml("b1_type", "2") + paramXml("b1_type", "-1e300"), "b1_type", 0 },
        { "foreignTag", paramXml("b1_gain", "3") + "<FOO id=\"b1_gain\" value=\"nan\"/>", "b1_gain", 3 },
        { "foreignTagOnly", "<FOO id=\"b1_gain\" value=\"7\"/>", "b1_gain", 0 },
        { "lowerCaseParamTag", "<param id=\"b1_gain\" value=\"7\"/>", "b1_gain", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DorviEQAudioProcessor p;
        // A start value that differs from every expected one, so a block that was ignored
        // altogether cannot pass for a load.
        setReal(p, "b1_gain", 6.0f);
        // The added pultecUnity entry gives each block at least one known parameter. Without it,
        // the rows with nothing but foreign tags would be refused whole and leave b1_gain at 6.
        const auto block = blockFromText(stateXml(c.children + paramXml("pultecUnity", "1"), "3"));
        p.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_NEAR(getReal(p, c.id), c.expected, 1e-4f * std::max(1.0f, c.expected));
        EXPECT_TRUE(allFinite(p));
        // One child per parameter in what is installed and saved again.
        auto xml = juce::parseXML(p.apvts.copyState().toXmlString());
        ASSERT_NE(xml, nullptr);
        // The same count as in a plain save: duplicates are merged, foreign tags are gone and
        // missing parameters have been filled in.
        EXPECT_EQ(xml->getNumChildElements(), 527);
    }
}

// Blocks that are not well-formed XML are refused whole, even where the
// framework's parser would have made something of them; the same documents
// written correctly load.
TEST(State, NonWellFormedBlocksAreRefusedWhole)
{
    // Part of most broken texts below, so a lenient parser that recovered the readable entries
    // would move b1_gain from 6 to -3 and be caught.
    const juce::String good = paramXml("b1_gain", "-3") + paramXml("b2_gain", "4") + paramXml("pultecUnity", "1");
    struct C
    {
        const char* name;
        juce::String text;
        bool wellFormed;
    };
    // The first seven rows are legal spellings that must load, among them an id written with the
    // character reference &#49;, which is the digit 1. Each further row breaks one rule of XML;
    // the two truncated rows lose 1 and 5 characters at the end, the first of them only the final
    // bracket.
    const C cases[] = {
        { "plain", stateXml(good, "3"), true },
        { "declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + stateXml(good, "3"), true },
        { "commentsAndPi", "<!-- a --><?pi x?>" + stateXml("<!-- b -->" + good + "<?q?>", "3") + " <!-- c --> ", true },
        { "cdataAndText", stateXml("text <![CDATA[ <not a tag> ]]> &amp; &#65; &#x42;" + good, "3"), true },
        { "singleQuotes",
          "<PARAMETERS version='3'><PARAM id='b1_gain' value='-3'/><PARAM id='pultecUnity' value='1'/></PARAMETERS>",
          true },
        { "blanksInTags",
          "<PARAMETERS  version = \"3\" ><PARAM id=\"b1_gain\"\n value=\"-3\" /><PARAM id=\"pultecUnity\" "
          "value=\"1\"></PARAM ></PARAMETERS >",
          true },
        { "entityInValue", stateXml("<PARAM id=\"b&#49;_gain\" value=\"-3\"/>" + paramXml("pultecUnity", "1"), "3"),
          true },
        { "truncatedClosingTag", stateXml(good, "3").dropLastCharacters(1), false },
        { "truncatedMidTag", stateXml(good, "3").dropLastCharacters(5), false },
        { "unquotedAttribute", stateXml("<PARAM id=value=\"1.0\"/>" + good, "3"), false },
        { "bareValue", stateXml("<PARAM id=b1_gain value=\"1.0\"/>" + good, "3"), false },
        { "mismatchedEndTag", stateXml("<PARAM id=\"b1_gain\" value=\"-3\"></PARAMX>" + good, "3"), false },
        { "mismatchedRootEnd", "<PARAMETERS version=\"3\">" + good + "</PARAMETER>", false },
        { "duplicateAttribute", stateXml("<PARAM id=\"b1_gain\" value=\"-3\" value=\"4\"/>" + good, "3"), false },
        { "duplicateRootAttribute", "<PARAMETERS version=\"3\" version=\"2\">" + good + "</PARAMETERS>", false },
        { "noBlankBetweenAttributes", stateXml("<PARAM id=\"b1_gain\"value=\"-3\"/>" + good, "3"), false },
        { "unclosedChild", stateXml("<PARAM id=\"b1_gain\" value=\"-3\">" + good, "3"), false },
        { "twoRoots", stateXml(good, "3") + stateXml(good, "3"), false },
        { "textAfterRoot", stateXml(good, "3") + "x", false },
        { "textBeforeRoot", "x" + stateXml(good, "3"), false },
        { "undefinedEntity", stateXml("<PARAM id=\"b1_gain\" value=\"&foo;\"/>" + good, "3"), false },
        { "bareAmpersand", stateXml("a & b" + good, "3"), false },
        { "ltInAttribute", stateXml("<PARAM id=\"b<1\" value=\"1\"/>" + good, "3"), false },
        { "badCharReference", stateXml("<PARAM id=\"b1_gain\" value=\"&#0;\"/>" + good, "3"), false },
        { "doubleDashInComment", stateXml("<!-- a -- b -->" + good, "3"), false },
        { "unterminatedComment", stateXml("<!-- a " + good, "3"), false },
        { "unterminatedCdata", stateXml("<![CDATA[ " + good, "3"), false },
        { "cdataEndInText", stateXml("]]>" + good, "3"), false },
        { "controlCharacter", stateXml("\x01" + good, "3"), false },
        { "nameStartsWithDigit", stateXml("<1PARAM id=\"b1_gain\" value=\"1\"/>" + good, "3"), false },
        { "emptyTag", stateXml("<>" + good, "3"), false },
        { "endTagOnly", "</PARAMETERS>", false },
        { "onlyDeclaration", "<?xml version=\"1.0\"?>", false },
    };
    int refused = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DorviEQAudioProcessor p;
        setReal(p, "b1_gain", 6.0f);
        const auto before = snapshot(p);
        const auto block = blockFromText(c.text);
        // Asks the parser directly as well as through the processor, so a block refused for some
        // later reason is not mistaken for one the parser turned down.
        EXPECT_EQ(dorvieq::state::parseStateBlock(block.getData(), (int) block.getSize()) != nullptr, c.wellFormed);
        p.setStateInformation(block.getData(), (int) block.getSize());
        if (c.wellFormed)
            EXPECT_NEAR(getReal(p, "b1_gain"), -3.0f, 1e-4f);
        else
        {
            EXPECT_EQ(snapshot(p), before) << "a damaged block must change nothing";
            ++refused;
        }
    }
    // The number of rows marked false. It has to be raised with every broken text added, and it
    // keeps the table from passing with rows lost or flags flipped.
    EXPECT_EQ(refused, 26);
}

// A block with tens of thousands of attributes on one element: the unknown
// attributes are not installed, so saving costs what saving a plain state
// costs and writes the same bytes.
TEST(State, HugeAttributeCountsAreDroppedOnLoad)
{
    const juce::String values = paramXml("b1_gain", "-3") + paramXml("pultecUnity", "1");
    // The reference: the same two values loaded from a block without extra attributes. Its saved
    // bytes are what every overloaded block has to lead to.
    DorviEQAudioProcessor clean;
    const auto plain = blockFromText(stateXml(values, "3"));
    clean.setStateInformation(plain.getData(), (int) plain.getSize());
    const auto expected = saved(clean);

    const int counts[] = { 1000, 50000 };
    for (const int count : counts)
        for (const bool onRoot : { false, true })
        {
            SCOPED_TRACE(juce::String(count) + (onRoot ? " on the root" : " on a child"));
            std::string junkText; // juce::String appends measure the whole string each time
            for (int k = 0; k < count; ++k)
                junkText += " a" + std::to_string(k) + "=\"" + std::to_string(k) + "\"";
            // Converted in one go after the text is complete, for the reason given above.
            const auto junk = juce::String(junkText);
            // The extra attributes go on the root in one round and on a PARAM child in the other,
            // since the two are stripped in different places of the tree.
            const auto text =
                onRoot
                    ? "<PARAMETERS version=\"3\"" + junk + ">" + values + "</PARAMETERS>"
                    : stateXml("<PARAM id=\"b1_gain\" value=\"-3\"" + junk + "/>" + paramXml("pultecUnity", "1"), "3");
            DorviEQAudioProcessor p;
            const auto block = blockFromText(text);
            p.setStateInformation(block.getData(), (int) block.getSize());
            EXPECT_NEAR(getReal(p, "b1_gain"), -3.0f, 1e-4f);
            const auto state = p.apvts.copyState();
            // At most the version may remain on the root, and id and value on each child. The tree
            // is checked as well as the save, because surplus properties kept in memory would slow
            // every later copy.
            EXPECT_LE(state.getNumProperties(), 1);
            for (const auto& child : state)
                EXPECT_EQ(child.getNumProperties(), 2);
            EXPECT_EQ(saved(p), expected);
        }
}

// Choices and floats far outside their ranges load as the nearest end, in
// every layout; a lower-case root is taken and saved with the upper-case tag.
TEST(State, ExtremeValuesAndLowerCaseRoot)
{
    struct C
    {
        const char* name;
        const char* version;
        juce::String children;
        const char* id;
        float expected;
    };
    // 1e10 does not fit an int and 1e39 does not fit a float, so a value converted before it is
    // limited would go wrong here. In the old layouts the limit applies to the old list first:
    // type 1e300 becomes old 20 and is then remapped to 6. Limited only after the remap, it would
    // end at 20 instead.
    const C cases[] = {
        { "choice1e10", "3", paramXml("b1_type", "1e10"), "b1_type", 20 },
        { "choice1e300", "3", paramXml("b1_slope", "1e300"), "b1_slope", 9 },
        { "choiceMinus1e300", "3", paramXml("b1_chan", "-1e300"), "b1_chan", 0 },
        { "phaseMode1e300", "3", paramXml("phaseMode", "1e300"), "phaseMode", 3 },
        { "legacyChoice1e300", nullptr, paramXml("b1_type", "1e300"), "b1_type", 6 }, // old 20, "Band Pass"
        { "legacyChoice1e10", "2", paramXml("b1_chan", "1e10"), "b1_chan", 4 },       // old 2, "Side"
        { "float1e300", "3", paramXml("b1_gain", "1e300"), "b1_gain", 30 },
        { "floatMinus1e300", "3", paramXml("b1_freq", "-1e300"), "b1_freq", 10 },
        { "float1e39", "3", paramXml("output", "1e39"), "output", 36 },
        { "toggle1e300", "3", paramXml("bypass", "1e300"), "bypass", 1 },
        { "thresholdLegacyHuge", nullptr, paramXml("b1_dynThr", "-1e300"), "b1_dynThr", 0.6f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DorviEQAudioProcessor p;
        // pultecUnity is present throughout, so the rule for a missing entry changes nothing
        // besides the parameter under test.
        const auto block = blockFromText(stateXml(c.children + paramXml("pultecUnity", "1"), c.version));
        p.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_NEAR(getReal(p, c.id), c.expected, 1e-4f * std::max(1.0f, std::abs(c.expected)));
    }

    DorviEQAudioProcessor p;
    auto lower = juce::parseXML("<parameters version=\"3\">" + paramXml("b1_gain", "-3") + "</parameters>");
    ASSERT_TRUE(p.applyStateXml(*lower));
    const auto block = saved(p);
    // Skips the 8 header bytes and leaves out the closing zero, which together are the 9 taken off
    // the size.
    const auto text = juce::String::fromUTF8((const char*) block.getData() + 8, (int) block.getSize() - 9);
    EXPECT_TRUE(text.contains("<PARAMETERS version=\"3\">")) << text.substring(0, 80);
    EXPECT_FALSE(text.contains("<parameters"));
}

// Opening a project must not mark it modified: saving right after loading
// gives back the very bytes that were loaded, for our own blocks of many
// settings, and from the second save on for blocks the migration rewrote.
TEST(State, SaveAfterLoadIsByteIdentical)
{
    // Thirteen blocks: one from an untouched processor and one for each of the twelve seeds.
    std::vector<juce::MemoryBlock> blocks;
    {
        DorviEQAudioProcessor fresh;
        blocks.push_back(saved(fresh));
    }
    for (int seed = 1; seed <= 12; ++seed)
    {
        DorviEQAudioProcessor a;
        // About one parameter in three keeps its default, so defaults and moved values are mixed
        // in one block, as they are in a real project.
        juce::Random r(seed);
        for (auto* param : a.getParameters())
            if (r.nextInt(3) != 0)
                param->setValueNotifyingHost(r.nextFloat());
        blocks.push_back(saved(a));
    }
    int compared = 0;
    for (const auto& first : blocks)
    {
        DorviEQAudioProcessor b;
        // Loaded into a new processor, so nothing but the block itself can account for the bytes
        // of the second save.
        b.setStateInformation(first.getData(), (int) first.getSize());
        const auto second = saved(b);
        // Compared on its own first, because a difference in size is easier to read in a failure
        // than two blocks that are merely unequal.
        EXPECT_EQ(second.getSize(), first.getSize()) << "block " << compared;
        EXPECT_TRUE(second == first) << "block " << compared;
        ++compared;
    }
    EXPECT_EQ(compared, 13);

    // Migrated and hand-written blocks: the first save normalises, later saves are stable.
    const juce::String migrated[] = {
        stateXml(paramXml("b1_type", "3") + paramXml("b1_slope", "0") + paramXml("b5_dynThr", "-60")),
        stateXml(paramXml("b1_type", "2.5") + paramXml("b2_gain", "99") + paramXml("b3_freq", "nan"), "3"),
        stateXml(paramXml("engine", "1") + paramXml("b3_gain", "6"), "2"),
        juce::String("<parameters/>"),
    };
    for (const auto& text : migrated)
    {
        const auto original = blockFromText(text);
        // The first processor turns the old text into a current save, the second loads that save
        // and must write it again unchanged. If a migration rule still applied to its own result,
        // the two saves would differ.
        DorviEQAudioProcessor b, c;
        b.setStateInformation(original.getData(), (int) original.getSize());
        const auto once = saved(b);
        c.setStateInformation(once.getData(), (int) once.getSize());
        EXPECT_TRUE(saved(c) == once) << text;
    }
}

// What a save carries is what this version installs: unknown entries (a newer
// version's parameters, another plug-in's, or damage repeated a million times)
// are dropped, so saves stay the size of a clean state; a block of entries none
// of which is ours is refused; a block beyond any real state's size is refused.
TEST(State, SavesKeepOnlyKnownParametersAndForeignOrHugeBlocksAreRefused)
{
    // Measured rather than written down, so the limits below follow when parameters are added. The
    // bound of 64 KiB keeps the yardstick itself from growing unnoticed.
    DorviEQAudioProcessor clean;
    const auto cleanSize = saved(clean).getSize();
    ASSERT_LT(cleanSize, 64u * 1024u);

    // 100000 entries of about 31 characters each, some 3 million in all. They have the right tag
    // and shape; only their ids are unknown.
    std::string entries;
    for (int i = 0; i < 100000; ++i)
        entries += "<PARAM id=\"zz" + std::to_string(i) + "\" value=\"1\"/>";
    const juce::String unknown(entries);
    {
        DorviEQAudioProcessor p;
        const auto block = blockFromText(stateXml(paramXml("b2_gain", "4") + unknown, "3"));
        // A precondition of this part: above the size limit the block would be refused as a whole,
        // and the dropping of unknown entries would not be reached.
        ASSERT_LT(block.getSize(), (size_t) dorvieq::state::kMaxStateBytes);
        p.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_NEAR(getReal(p, "b2_gain"), 4.0f, 1e-4f) << "the known entry loads";
        const auto again = saved(p);
        EXPECT_EQ(again.getSize(), saved(p).getSize());
        // The slack of 16 bytes is for known values whose text is a little longer than that of
        // their defaults; a single unknown entry would already take more.
        EXPECT_LE(again.getSize(), cleanSize + 16) << "no unknown entry is carried";
        EXPECT_FALSE(again.toString().contains("zz1"));
    }

    // The second text contains ten copies of the entries, about 31 million characters, together
    // with a known parameter, so it is its size that counts and not a lack of known entries.
    const juce::String refused[] = {
        stateXml(unknown.substring(0, 2000), "3"), // foreign entries only
        stateXml(paramXml("b2_gain", "4")
                     + juce::String(entries + entries + entries + entries + entries + entries + entries + entries
                                    + entries + entries),
                 "3"), // over the size limit
    };
    for (const auto& text : refused)
    {
        DorviEQAudioProcessor p;
        // Neither text names b1_gain, so a block that was installed after all would set it from 5
        // back to its default.
        setReal(p, "b1_gain", 5.0f);
        const auto before = snapshot(p);
        const auto block = blockFromText(text);
        p.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_EQ(snapshot(p), before) << text.length() << " characters";
    }
}

// A value text that is not a plain number is installed as what it reads as and
// saved as that value, never echoed back as it came.
TEST(State, ValueTextsThatAreNotPlainNumbersAreSavedAsTheInstalledValue)
{
    // Each of these is something a lenient number reader can make sense of or turn into 0. Texts
    // such as "+3" and " 5" have a clear value but not the form in which a save writes it.
    const char* texts[] = { "0x10", "--1", "1e", "", " 5", "5abc", "+3", ".", "1e+" };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        DorviEQAudioProcessor p;
        const auto block = blockFromText(stateXml(paramXml("b1_gain", text) + paramXml("pultecUnity", "1"), "3"));
        p.setStateInformation(block.getData(), (int) block.getSize());
        const auto again = saved(p);
        // Read back with the framework's own function, which shows at the same time that the save
        // is a block any JUCE code can open.
        auto xml = juce::AudioProcessor::getXmlFromBinary(again.getData(), (int) again.getSize());
        ASSERT_NE(xml, nullptr);
        const auto* child = xml->getChildByAttribute("id", "b1_gain");
        ASSERT_NE(child, nullptr);
        const auto written = child->getStringAttribute("value");
        EXPECT_NE(written, juce::String(text));
        // No plus sign, blank, x or other letter than e may appear, so what is written is a plain
        // number whatever was read.
        EXPECT_TRUE(written.isNotEmpty() && written.containsOnly("-0123456789.e")) << written;
        // Exact equality: the text has to give back the very float that is installed, or the next
        // load would move the parameter slightly.
        EXPECT_EQ(written.getFloatValue(), getReal(p, "b1_gain")) << written;
    }
}
