#include "ParamText.h"

namespace quiren
{
namespace
{
bool startsWithNumber(const juce::String& text)
{
    auto t = text.trimStart();
    if (t.startsWithChar('+') || t.startsWithChar('-'))
        t = t.substring(1);
    if (t.startsWithChar('.'))
        t = t.substring(1);
    return t.isNotEmpty() && juce::CharacterFunctions::isDigit(t[0]);
}

juce::String paramId(juce::AudioProcessorParameter* p)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p))
        return withId->getParameterID();
    return {};
}
} // namespace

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
    const auto bad = [&](const juce::String& why) {
        return UsageError(("cannot set " + param.getParameterID() + " to \"" + text + "\": " + why).toStdString());
    };
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&param))
    {
        const auto& names = choice->choices;
        for (int i = 0; i < names.size(); ++i)
            if (names[i].equalsIgnoreCase(text.trim()))
                return choice->convertTo0to1((float) i);
        const auto t = text.trim();
        if (t.containsOnly("0123456789") && t.isNotEmpty())
        {
            const int index = t.getIntValue();
            if (index < names.size())
                return choice->convertTo0to1((float) index);
        }
        throw bad("expected one of: " + names.joinIntoString(", ") + " (or an index 0 to " + juce::String(names.size() - 1)
                  + ")");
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
        if (t == static_cast<juce::AudioProcessorParameter*>(toggle)->getText(1.0f, 64).toLowerCase())
            return 1.0f;
        if (t == static_cast<juce::AudioProcessorParameter*>(toggle)->getText(0.0f, 64).toLowerCase())
            return 0.0f;
        throw bad("expected on or off");
    }
    const auto id = param.getParameterID();
    const bool keyword = (id.endsWith("_dynThr") && text.trim().equalsIgnoreCase("auto"))
                         || (id == "output" && text.containsIgnoreCase("inf"));
    if (!keyword && !startsWithNumber(text))
        throw bad("not a number");
    const float v = param.getValueForText(text);
    if (!std::isfinite(v))
        throw bad("not a finite value");
    return juce::jlimit(0.0f, 1.0f, v);
}

void applyAssignment(juce::AudioProcessor& p, const Assignment& a)
{
    auto& param = findParameter(p, a.id);
    param.setValueNotifyingHost(normalisedValueForText(param, a.text));
}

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
    const auto& r = param.getNormalisableRange();
    return param.getText(0.0f, 64) + " .. " + param.getText(1.0f, 64) + " [" + juce::String(r.start) + " .. "
           + juce::String(r.end) + "]";
}
} // namespace quiren
