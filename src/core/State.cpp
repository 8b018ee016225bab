#include "core/State.h"

#include <cmath>
#include <cstring>

#include "core/PluginProcessor.h"

namespace dorvieq::state
{
namespace
{
constexpr juce::uint32 kMagic = 0x21324356; // "VC2!"
// Our own states nest two levels deep. JUCE's recursive parser overflows its
// stack on a few hundred kilobytes of nested tags, so anything deeper than
// this is refused before parsing.
constexpr int kMaxNesting = 64;

bool isValidUtf8(const unsigned char* s, size_t n) noexcept
{
    size_t i = 0;
    while (i < n)
    {
        const unsigned char c = s[i];
        size_t extra;
        juce::uint32 cp;
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xe0) == 0xc0) { extra = 1; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        static constexpr juce::uint32 kMinForLength[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < kMinForLength[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Depth of element nesting, scanning tags and skipping quoted attribute
// values, comments, CDATA and processing instructions. -1 for a document type
// declaration (entity definitions are never part of a state, and refusing
// them rules out entity expansion tricks) and for a tag left open.
int maxNestingDepth(const char* s, size_t n) noexcept
{
    int depth = 0, maxDepth = 0;
    size_t i = 0;
    auto startsWith = [&](size_t at, const char* lit) {
        for (size_t k = 0; lit[k] != 0; ++k)
            if (at + k >= n || s[at + k] != lit[k])
                return false;
        return true;
    };
    auto skipPast = [&](size_t from, const char* lit) {
        for (size_t k = from; k < n; ++k)
            if (startsWith(k, lit))
                return k + std::strlen(lit);
        return n;
    };
    while (i < n)
    {
        if (s[i] != '<') { ++i; continue; }
        if (startsWith(i, "<!--")) { i = skipPast(i + 4, "-->"); continue; }
        if (startsWith(i, "<![CDATA[")) { i = skipPast(i + 9, "]]>"); continue; }
        if (startsWith(i, "<!")) return -1;
        if (startsWith(i, "<?")) { i = skipPast(i + 2, "?>"); continue; }
        if (startsWith(i, "</")) { --depth; i = skipPast(i + 2, ">"); continue; }
        // An opening tag: find its end outside quotes.
        size_t k = i + 1;
        char quote = 0;
        for (; k < n; ++k)
        {
            if (quote != 0) { if (s[k] == quote) quote = 0; }
            else if (s[k] == '"' || s[k] == '\'') quote = s[k];
            else if (s[k] == '>') break;
        }
        if (k >= n)
            return -1; // a tag that never ends: truncated or damaged
        const bool selfClosing = s[k - 1] == '/';
        if (!selfClosing)
            maxDepth = std::max(maxDepth, ++depth);
        else
            maxDepth = std::max(maxDepth, depth + 1);
        i = k + 1;
    }
    return maxDepth;
}

bool isNonFiniteText(const juce::String& text)
{
    auto t = text.trim().toLowerCase();
    if (t.startsWithChar('-') || t.startsWithChar('+'))
        t = t.substring(1);
    return t.startsWith("nan") || t.startsWith("inf");
}

juce::XmlElement* findChild(juce::XmlElement& root, const juce::String& id)
{
    for (auto* c : root.getChildIterator())
        if (c->getStringAttribute("id") == id)
            return c;
    return nullptr;
}

double valueOf(const juce::XmlElement& e, double fallback)
{
    if (!e.hasAttribute("value"))
        return fallback;
    const auto text = e.getStringAttribute("value");
    if (isNonFiniteText(text))
        return std::numeric_limits<double>::quiet_NaN();
    return text.getDoubleValue();
}

void remapChoices(juce::XmlElement& root)
{
    const auto types = makeChoiceRemap(legacyBandTypeNames(), choiceNames(kBandTypeChoices), true);
    const auto slopes = makeChoiceRemap(legacySlopeNames(), choiceNames(kSlopeChoices), false);
    const auto chans = makeChoiceRemap(legacyChannelNames(), choiceNames(kChannelChoices), false);
    for (auto* c : root.getChildIterator())
    {
        const auto id = c->getStringAttribute("id");
        if (!(id.startsWith("b") || id.startsWith("kb")))
            continue;
        const std::vector<int>* table = id.endsWith("_type") ? &types
                                        : id.endsWith("_slope") ? &slopes
                                        : id.endsWith("_chan") ? &chans
                                                                : nullptr;
        if (table == nullptr)
            continue;
        const double v = valueOf(*c, 0.0);
        if (!std::isfinite(v))
            continue;
        const int i = juce::jlimit(0, (int) table->size() - 1, (int) std::round(v));
        c->setAttribute("value", (*table)[(size_t) i]);
    }
}

void copySaturationBands(juce::XmlElement& root)
{
    struct Copy { const char* suffix; float lo, hi; };
    static constexpr Copy kCopies[] = { { "on", 0, 1 },      { "type", 0, 20 }, { "freq", 20, 20000 }, { "gain", 0, 12 },
                                        { "q", 0.1f, 10 },   { "slope", 0, 9 }, { "color", 0, 5 },     { "chan", 0, 4 } };
    for (int n = 1; n <= kNumBands; ++n)
        for (const auto& cp : kCopies)
        {
            auto* src = findChild(root, params::bandId(n, cp.suffix));
            auto* dst = findChild(root, params::kasaneId(n, cp.suffix));
            if (src == nullptr || dst == nullptr)
                continue;
            const float v = (float) src->getDoubleAttribute("value", 0.0);
            dst->setAttribute("value", v < cp.lo ? cp.lo : std::min(v, cp.hi));
        }
}
} // namespace

const juce::StringArray& legacyBandTypeNames()
{
    static const juce::StringArray names { "Bell",       "Low Shelf",   "High Shelf",  "Low Cut",    "High Cut",
                                           "Notch",      "Tilt",        "Sword",       "Flat Top",   "Allpass",
                                           "Passive Lo", "Passive Hi+", "Passive Hi-", "Punch Bell", "Punch LS",
                                           "Punch HS",   "Brit HP",     "Brit LS",     "Brit Bell",  "Flat Tilt",
                                           "Band Pass" };
    return names;
}

const juce::StringArray& legacySlopeNames()
{
    static const juce::StringArray names { "12 dB/oct", "24 dB/oct", "48 dB/oct", "6 dB/oct",  "18 dB/oct",
                                           "30 dB/oct", "36 dB/oct", "72 dB/oct", "96 dB/oct", "Brickwall" };
    return names;
}

const juce::StringArray& legacyChannelNames()
{
    static const juce::StringArray names { "Stereo", "Mid", "Side" };
    return names;
}

std::vector<int> makeChoiceRemap(const juce::StringArray& oldNames, const juce::StringArray& newNames, bool renameTilt)
{
    std::vector<int> map;
    for (const auto& name : oldNames)
    {
        const auto lookup = (renameTilt && name == "Tilt") ? juce::String("Tilt Shelf") : name;
        map.push_back(juce::jmax(0, newNames.indexOf(lookup, false)));
    }
    return map;
}

std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int size)
{
    if (data == nullptr || size <= 8)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic)
        return {};
    const auto n = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (n <= 0)
        return {};
    auto len = (size_t) std::min<juce::int64>(n, (juce::int64) size - 8);
    const auto* text = reinterpret_cast<const char*>(bytes + 8);
    // The text ends at the first zero byte, as the framework's reader has it.
    for (size_t i = 0; i < len; ++i)
        if (text[i] == 0) { len = i; break; }
    if (!isValidUtf8(bytes + 8, len))
        return {};
    const int depth = maxNestingDepth(text, len);
    if (depth < 0 || depth > kMaxNesting)
        return {};
    juce::XmlDocument doc(juce::String::fromUTF8(text, (int) len));
    auto element = doc.getDocumentElement();
    // The parser recovers from some damage (an unterminated attribute, say);
    // a damaged block is not a state.
    if (doc.getLastParseError().isNotEmpty())
        return {};
    return element;
}

std::unique_ptr<juce::XmlElement> migrate(const juce::XmlElement& xml,
                                          const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    if (!xml.getTagName().equalsIgnoreCase("PARAMETERS"))
        return {};
    auto copy = std::make_unique<juce::XmlElement>(xml);

    const bool hasVersion = copy->hasAttribute("version");
    const int version = hasVersion ? copy->getStringAttribute("version").getIntValue() : 0;
    const bool firstLayout = !hasVersion;
    if (firstLayout || version == 2)
        remapChoices(*copy);

    bool anyId = false, hasKb = false, hasUnity = false, engineSaturation = false;
    for (auto* c : copy->getChildIterator())
    {
        const auto id = c->getStringAttribute("id");
        anyId = anyId || id.isNotEmpty();
        hasKb = hasKb || id.startsWith("kb");
        hasUnity = hasUnity || id == "pultecUnity";
        if (id == "engine")
            engineSaturation = c->hasAttribute("value") && valueOf(*c, 0.0) > 0.5;
    }

    for (auto* base : parameters)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (p == nullptr)
            continue;
        const auto id = p->getParameterID();
        const double d = p->convertFrom0to1(p->getDefaultValue());
        auto* c = findChild(*copy, id);
        if (c == nullptr)
        {
            auto* added = copy->createNewChildElement("PARAM");
            added->setAttribute("id", id);
            added->setAttribute("value", d);
            continue;
        }
        const double v = valueOf(*c, d);
        if (!std::isfinite(v))
        {
            c->setAttribute("value", d);
            continue;
        }
        if (dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr)
        {
            c->setAttribute("value", (int) std::round(v));
            continue;
        }
        if (firstLayout && id.startsWith("b") && id.endsWith("_dynThr") && v <= -59.4999)
            c->setAttribute("value", 0.6);
    }

    if (anyId && !hasUnity)
        if (auto* unity = findChild(*copy, "pultecUnity"))
            unity->setAttribute("value", 0);

    if (!hasKb && engineSaturation)
        copySaturationBands(*copy);
    return copy;
}
} // namespace dorvieq::state

void DorviEQAudioProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    auto tree = apvts.copyState();
    auto xml = tree.createXml();
    if (xml == nullptr)
        return;
    xml->setAttribute("version", dorvieq::state::kStateVersion);
    dest.reset();
    copyXmlToBinary(*xml, dest);
}

void DorviEQAudioProcessor::setStateInformation(const void* data, int size)
{
    if (auto xml = dorvieq::state::parseStateBlock(data, size))
        applyStateXml(*xml);
}

bool DorviEQAudioProcessor::applyStateXml(const juce::XmlElement& xml)
{
    auto migrated = dorvieq::state::migrate(xml, getParameters());
    if (migrated == nullptr)
        return false;
    auto tree = juce::ValueTree::fromXml(*migrated);
    if (!tree.isValid())
        return false;
    {
        const ScopedSuspend suspend(*this);
        apvts.replaceState(tree);
        resetRequested.store(true);
        if (juce::MessageManager::existsAndIsCurrentThread())
            timerCallback();
        else
            triggerAsyncUpdate();
    }
    announceParameterValuesToHost();
    return true;
}
