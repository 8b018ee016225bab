/*
 * Finds processor parameters by ID, turns typed text into normalised values, and describes kinds
 * and ranges for listing. Text is checked here first, by parameter kind, and UsageError is thrown
 * for anything that does not fit; for floats the parameter's own text function then does the
 * conversion. The expected unit is learned from the parameter's displayed text, so no table of
 * units has to be kept. Applying an assignment is lookup, conversion and host notification, in
 * that order.
 */
#include "ParamText.h"

#include <cmath>

#include "core/Parameters.h"

namespace quiren
{
namespace
{
// The unit a float parameter shows after its number ("Hz", "dB", "%", "ms",
// or none), read from its own text at a position that shows a number.
juce::String unitOf(juce::RangedAudioParameter& param)
{
    // Several positions are tried because some may show a word instead of a number. For "500 Hz"
    // the scan uses the digits, and the trimmed rest, "Hz", is the unit.
    for (const float pos : { 0.5f, 0.25f, 0.0f, 1.0f })
    {
        const auto text = param.getText(pos, 64).trim();
        double v = 0;
        const size_t used = dorvieq::params::scanDecimal(text.toRawUTF8(), v);
        if (used > 0)
            return juce::String::fromUTF8(text.toRawUTF8() + used).trim();
    }
    return {};
}

juce::String rangeText(juce::RangedAudioParameter& param)
{
    const auto& r = param.getNormalisableRange();
    const auto unit = unitOf(param);
    return juce::String(r.start) + " to " + juce::String(r.end) + (unit.isEmpty() ? "" : " " + unit);
}
} // namespace

namespace
{
// Gives an empty string for a parameter that carries no ID.
juce::String paramId(juce::AudioProcessorParameter* p)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p))
        return withId->getParameterID();
    return {};
}
} // namespace

// IDs must match exactly, including case. The reference points at the processor's own parameter,
// so it must not outlive the processor.
juce::RangedAudioParameter& findParameter(juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* param : p.getParameters())
        if (paramId(param) == id)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param))
                return *ranged;
    throw UsageError(("unknown parameter ID \"" + id + "\" (quiren-eq params lists them)").toStdString());
}

float normalisedValueForText(juce::RangedAudioParameter& param, const juce::String& text)
{
    // Only builds the exception; the callers throw it.
    const auto bad = [&](const juce::String& why)
    { return UsageError(("cannot set " + param.getParameterID() + " to \"" + text + "\": " + why).toStdString()); };
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&param))
    {
        const auto& names = choice->choices;
        // Names are tried before indices, so a choice whose name is itself a number is picked by
        // name.
        for (int i = 0; i < names.size(); ++i)
            if (names[i].equalsIgnoreCase(text.trim()))
                return choice->convertTo0to1((float) i);
        const auto t = text.trim();
        double index = -1;
        // Digits only, so "-1" and "1.5" are not taken as indices. With 4 choices, "3" is accepted
        // and "4" falls through to the error.
        if (t.isNotEmpty() && t.containsOnly("0123456789")
            && dorvieq::params::scanDecimal(t.toRawUTF8(), index) == (size_t) t.getNumBytesAsUTF8()
            && index < names.size())
            return choice->convertTo0to1((float) index);
        throw bad("expected one of: " + names.joinIntoString(", ") + " (or an index 0 to "
                  + juce::String(names.size() - 1) + ")");
    }
    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(&param))
    {
        const auto t = text.trim().toLowerCase();
        for (auto* on : { "1", "on", "true", "yes" })
            if (t == on)
                return 1.0f;
        for (auto* off : { "0", "off", "false", "no" })
            if (t == off)
                return 0.0f;
        // Besides the common words, the toggle's own displayed texts are accepted, compared
        // without case.
        if (t == static_cast<juce::AudioProcessorParameter*>(toggle)->getText(1.0f, 64).toLowerCase())
            return 1.0f;
        if (t == static_cast<juce::AudioProcessorParameter*>(toggle)->getText(0.0f, 64).toLowerCase())
            return 0.0f;
        throw bad("expected on or off");
    }
    // A float: a keyword the parameter shows ("Auto", "-INF dB"), or one
    // decimal number with nothing after it but the parameter's own unit,
    // within the parameter's range.
    const auto id = param.getParameterID();
    const auto t = text.trim();
    // Keywords must be handled before the number scan, which would refuse them as not a number.
    if (id.endsWith("_dynThr") && t.equalsIgnoreCase("auto"))
        return param.getValueForText(t);
    if (id == "output" && (t.equalsIgnoreCase("-inf") || t.equalsIgnoreCase("-inf dB")))
        return param.getValueForText(t);
    double v = 0;
    const auto* utf8 = t.toRawUTF8();
    const size_t used = dorvieq::params::scanDecimal(utf8, v);
    if (used == 0)
        throw bad("not a number");
    if (!std::isfinite(v))
        throw bad("out of range (" + rangeText(param) + ")");
    // Whatever follows the number must be empty or the parameter's own unit; a parameter in Hz
    // also takes "k" and "kHz".
    const auto unit = juce::String::fromUTF8(utf8 + used).trim();
    const auto own = unitOf(param);
    const bool hz = own == "Hz";
    if (unit.isNotEmpty() && !unit.equalsIgnoreCase(own)
        && !(hz && (unit.equalsIgnoreCase("k") || unit.equalsIgnoreCase("kHz"))))
        throw bad("unexpected \"" + unit + "\" after the number"
                  + (own.isEmpty() ? juce::String() : " (the unit is " + own + ")"));
    // Used for the range check only, so "2k" is compared as 2000. The value that is set comes from
    // the parameter's own reading of the full text below.
    const double real = hz && unit.startsWithIgnoreCase("k") ? v * 1000.0 : v;
    const auto& r = param.getNormalisableRange();
    // A little slack for values typed as shown, which are rounded.
    const double slack = 1e-6 * std::max(1.0, std::abs((double) r.end - r.start));
    if (!(real >= r.start - slack && real <= r.end + slack))
        throw bad("out of range (" + rangeText(param) + ")");
    const float norm = param.getValueForText(t);
    if (!std::isfinite(norm))
        throw bad("not a finite value");
    // The slack lets a value just outside the range through, so the result is clamped to 0..1.
    return juce::jlimit(0.0f, 1.0f, norm);
}

// The conversion throws before the set call is made, so refused text leaves the parameter as it
// was.
void applyAssignment(juce::AudioProcessor& p, const Assignment& a)
{
    auto& param = findParameter(p, a.id);
    param.setValueNotifyingHost(normalisedValueForText(param, a.text));
}

// Follows the same split as normalisedValueForText; whatever is neither choice nor toggle counts
// as a float.
juce::String describeKind(juce::RangedAudioParameter& param)
{
    if (dynamic_cast<juce::AudioParameterChoice*>(&param) != nullptr)
        return "choice";
    if (dynamic_cast<juce::AudioParameterBool*>(&param) != nullptr)
        return "toggle";
    return "float";
}

juce::String describeRange(juce::RangedAudioParameter& param)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&param))
        return choice->choices.joinIntoString("|");
    if (dynamic_cast<juce::AudioParameterBool*>(&param) != nullptr)
        return "off|on";
    // Shows the end points as the parameter displays them, then the raw range in brackets.
    const auto& r = param.getNormalisableRange();
    return param.getText(0.0f, 64) + " .. " + param.getText(1.0f, 64) + " [" + juce::String(r.start) + " .. "
           + juce::String(r.end) + "]";
}
} // namespace quiren
