#include "core/State.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/PluginProcessor.h"
#include "core/StateReader.h"

namespace dorvieq::state
{
namespace
{
bool isNonFiniteText(const juce::String& text)
{
    auto t = text.trim().toLowerCase();
    if (t.startsWithChar('-') || t.startsWithChar('+'))
        t = t.substring(1);
    return t.startsWith("nan") || t.startsWith("inf");
}

using Children = std::vector<std::unique_ptr<juce::XmlElement>>;
using ChildMap = std::unordered_map<std::string, juce::XmlElement*>;

juce::XmlElement* findChild(const ChildMap& byId, const juce::String& id)
{
    const auto it = byId.find(id.toStdString());
    return it == byId.end() ? nullptr : it->second;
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

// A plain decimal number as a save writes one: an optional minus, digits
// with at most one point, an optional exponent with digits.
bool isPlainNumber(const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == '-')
        ++p;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit(*p))
        ++p, ++digits;
    if (*p == '.')
        for (++p; juce::CharacterFunctions::isDigit(*p); ++p)
            ++digits;
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        if (!juce::CharacterFunctions::isDigit(*p))
            return false;
        while (juce::CharacterFunctions::isDigit(*p))
            ++p;
    }
    return *p == 0;
}

// Sets "value" to v unless the text already there is a plain number that
// reads as v where the framework reads it (as a float). Texts that need no
// change stay as they are, so saving a state just loaded gives back the same
// bytes; anything else ("0x10", "--1", "1e", an empty text) is written anew
// as the value that is installed.
void setValue(juce::XmlElement& e, double v)
{
    if (e.hasAttribute("value"))
    {
        const auto text = e.getStringAttribute("value");
        if (isPlainNumber(text) && (float) juce::var(text) == (float) v)
            return;
    }
    e.setAttribute("value", v);
}

void remapChoices(const Children& children)
{
    const auto types = makeChoiceRemap(legacyBandTypeNames(), choiceNames(kBandTypeChoices), true);
    const auto slopes = makeChoiceRemap(legacySlopeNames(), choiceNames(kSlopeChoices), false);
    const auto chans = makeChoiceRemap(legacyChannelNames(), choiceNames(kChannelChoices), false);
    for (const auto& c : children)
    {
        const auto id = c->getStringAttribute("id");
        if (!(id.startsWith("b") || id.startsWith("kb")))
            continue;
        const std::vector<int>* table = id.endsWith("_type")    ? &types
                                        : id.endsWith("_slope") ? &slopes
                                        : id.endsWith("_chan")  ? &chans
                                                                : nullptr;
        if (table == nullptr)
            continue;
        const double v = valueOf(*c, 0.0);
        if (!std::isfinite(v))
            continue;
        // Clamped before the conversion, so 1e300 is the last entry, not an overflow.
        const double last = (double) table->size() - 1;
        const int i = (int) std::round(juce::jlimit(0.0, last, v));
        c->setAttribute("value", (*table)[(size_t) i]);
    }
}

void copySaturationBands(const ChildMap& byId)
{
    struct Copy
    {
        const char* suffix;
        float lo, hi;
    };
    static constexpr Copy kCopies[] = { { "on", 0, 1 },    { "type", 0, 20 }, { "freq", 20, 20000 }, { "gain", 0, 12 },
                                        { "q", 0.1f, 10 }, { "slope", 0, 9 }, { "color", 0, 5 },     { "chan", 0, 4 } };
    for (int n = 1; n <= kNumBands; ++n)
        for (const auto& cp : kCopies)
        {
            auto* src = findChild(byId, params::bandId(n, cp.suffix));
            auto* dst = findChild(byId, params::kasaneId(n, cp.suffix));
            if (src == nullptr || dst == nullptr)
                continue;
            const float v = (float) src->getDoubleAttribute("value", 0.0);
            dst->setAttribute("value", v < cp.lo ? cp.lo : std::min(v, cp.hi));
        }
}

// The children a state can install: "PARAM" elements with only "id" and
// "value", one per ID (the last one, as the framework would install it).
// Other tags are dropped: the framework installs any child carrying a
// parameter's "id", whatever its tag, so they would bypass the sanitising;
// other attributes are dropped because the framework's containers are
// quadratic in the attributes of one element.
Children cleanChildren(const juce::XmlElement& xml)
{
    Children children;
    std::unordered_map<std::string, size_t> lastById;
    for (auto* c : xml.getChildIterator())
    {
        if (c->getTagName() != "PARAM")
            continue;
        auto e = std::make_unique<juce::XmlElement>("PARAM");
        for (const char* attribute : { "id", "value" })
            if (c->hasAttribute(attribute))
                e->setAttribute(attribute, c->getStringAttribute(attribute));
        const auto id = c->getStringAttribute("id");
        if (id.isNotEmpty())
        {
            const auto [it, inserted] = lastById.try_emplace(id.toStdString(), children.size());
            if (!inserted)
            {
                children[it->second].reset();
                it->second = children.size();
            }
        }
        children.push_back(std::move(e));
    }
    children.erase(std::remove(children.begin(), children.end(), nullptr), children.end());
    return children;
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

std::unique_ptr<juce::XmlElement> migrate(const juce::XmlElement& xml,
                                          const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    if (!xml.getTagName().equalsIgnoreCase("PARAMETERS"))
        return {};
    // A lower-case root is taken, but the installed tree (and so every later
    // saved block) carries the framework's tag.
    auto copy = std::make_unique<juce::XmlElement>("PARAMETERS");
    const bool hasVersion = xml.hasAttribute("version");
    if (hasVersion)
        copy->setAttribute("version", xml.getStringAttribute("version"));
    const int version = hasVersion ? xml.getStringAttribute("version").getIntValue() : 0;
    const bool firstLayout = !hasVersion;

    auto children = cleanChildren(xml);
    if (firstLayout || version == 2)
        remapChoices(children);

    // Only the parameters this version has are kept: an ID it does not know
    // (a newer version's parameter, a foreign plug-in's entry) is dropped, so
    // a damaged or foreign block cannot make every later save grow.
    std::unordered_map<std::string, bool> known;
    for (auto* base : parameters)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(base))
            known.emplace(p->getParameterID().toStdString(), true);
    bool anyKnown = false, anyUnknown = false;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](const std::unique_ptr<juce::XmlElement>& c)
                                  {
                                      const auto id = c->getStringAttribute("id").toStdString();
                                      const bool ours = known.count(id) > 0;
                                      anyKnown = anyKnown || ours;
                                      anyUnknown = anyUnknown || !ours;
                                      // The old saturation switch decides a migration below, then goes.
                                      return !ours && id != "engine";
                                  }),
                   children.end());
    // Entries, none of them ours: another plug-in's state under the same root
    // tag. Refused, so it cannot reset the user's settings.
    if (anyUnknown && !anyKnown)
        return {};

    bool anyId = false, hasKb = false, hasUnity = false, engineSaturation = false;
    ChildMap byId;
    for (const auto& c : children)
    {
        const auto id = c->getStringAttribute("id");
        anyId = anyId || id.isNotEmpty();
        hasKb = hasKb || id.startsWith("kb");
        hasUnity = hasUnity || id == "pultecUnity";
        if (id == "engine")
            engineSaturation = c->hasAttribute("value") && valueOf(*c, 0.0) > 0.5;
        if (id.isNotEmpty())
            byId[id.toStdString()] = c.get();
    }

    for (auto* base : parameters)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (p == nullptr)
            continue;
        const auto id = p->getParameterID();
        const double d = p->convertFrom0to1(p->getDefaultValue());
        auto* c = findChild(byId, id);
        if (c == nullptr)
        {
            children.push_back(std::make_unique<juce::XmlElement>("PARAM"));
            c = children.back().get();
            c->setAttribute("id", id);
            c->setAttribute("value", d);
            byId[id.toStdString()] = c;
            continue;
        }
        const double v = valueOf(*c, d);
        if (!std::isfinite(v))
        {
            c->setAttribute("value", d);
            continue;
        }
        // Clamped here in double precision: the framework narrows to float,
        // and 1e300 would become infinite instead of the end of the range.
        const auto& range = p->getNormalisableRange();
        double w = juce::jlimit((double) range.start, (double) range.end, v);
        if (dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr)
            w = std::round(w);
        else if (firstLayout && id.startsWith("b") && id.endsWith("_dynThr") && v <= -59.4999)
            w = 0.6;
        setValue(*c, w);
    }

    if (anyId && !hasUnity)
        if (auto* unity = findChild(byId, "pultecUnity"))
            unity->setAttribute("value", 0.0);

    if (!hasKb && engineSaturation)
        copySaturationBands(byId);

    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (known.count((*it)->getStringAttribute("id").toStdString()) > 0)
            copy->prependChildElement(it->release());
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
        if (applyStateXml(*xml))
            // A host's state is no preset of ours, whatever it holds.
            rememberPreset(PresetKind::none, {});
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
    // The kernels of the restored settings are built at once, not at the
    // background thread's next 25 ms wake (a restore never comes from the
    // audio thread, which must not take the thread's lock).
    notify();
    return true;
}
