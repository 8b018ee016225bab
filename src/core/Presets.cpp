// Presets: DEFAULT, the factory presets (compiled in from data/presets) and
// the user's files, and the host's view of them as the framework's programs:
// program 0 is "Default", program i the factory preset i − 1. LV2 hosts get
// them as presets that store the program index (the wrapper then calls
// setCurrentProgram), VST3 hosts as the program list.
#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "core/PresetStore.h"
#include "core/StateReader.h"

int DorviEQAudioProcessor::findFactoryPreset(const juce::String& name)
{
    for (int i = 0; i < dorvieq::presets::numFactoryPresets(); ++i)
        if (name.equalsIgnoreCase(juce::String::fromUTF8(dorvieq::presets::factoryPreset(i).name)))
            return i;
    return -1;
}

int DorviEQAudioProcessor::getNumPrograms() { return 1 + dorvieq::presets::numFactoryPresets(); }

int DorviEQAudioProcessor::getCurrentProgram() { return currentProgram.load(); }

const juce::String DorviEQAudioProcessor::getProgramName(int index)
{
    if (index == 0)
        return "Default";
    if (index > 0 && index <= dorvieq::presets::numFactoryPresets())
        return juce::String::fromUTF8(dorvieq::presets::factoryPreset(index - 1).name);
    return {};
}

void DorviEQAudioProcessor::setCurrentProgram(int index)
{
    // The index comes from a host (an LV2 preset stores it as a plain
    // integer): anything outside the list changes nothing.
    if (index == 0)
        loadDefaultPreset();
    else if (index > 0 && index <= dorvieq::presets::numFactoryPresets())
        loadFactoryPreset(index - 1);
}

void DorviEQAudioProcessor::rememberPreset(PresetKind kind, const juce::String& name)
{
    // Taken after the state is installed: the installation's own parameter
    // changes are not a modification.
    const std::lock_guard<std::mutex> lock(presetMutex);
    loadedKind = kind;
    loadedName = name;
    changesAtLoad = parameterWatch.changes.load(std::memory_order_acquire);
}

bool DorviEQAudioProcessor::loadDefaultPreset()
{
    // No children: every parameter takes its default, and neither the unity
    // nor the saturation-band rule fires.
    const juce::XmlElement defaults("PARAMETERS");
    if (!applyStateXml(defaults))
        return false;
    currentProgram = 0;
    rememberPreset(PresetKind::defaults, "DEFAULT");
    return true;
}

bool DorviEQAudioProcessor::loadFactoryPreset(int index)
{
    if (index < 0 || index >= dorvieq::presets::numFactoryPresets())
        return false;
    const auto& preset = dorvieq::presets::factoryPreset(index);
    const auto xml = dorvieq::state::readStateXml(preset.text, preset.size);
    if (xml == nullptr || !applyStateXml(*xml))
        return false;
    currentProgram = index + 1;
    rememberPreset(PresetKind::factory, juce::String::fromUTF8(preset.name));
    return true;
}

bool DorviEQAudioProcessor::loadUserPreset(const juce::File& folder, const juce::String& name)
{
    const auto entry = dorvieq::presets::findUserPreset(folder, name);
    if (entry == nullptr)
        return false;
    dorvieq::presets::Readability why;
    const auto xml = dorvieq::presets::readPresetFile(entry->file, why);
    if (xml == nullptr || !applyStateXml(*xml))
        return false;
    rememberPreset(PresetKind::user, entry->name);
    return true;
}

void DorviEQAudioProcessor::notePresetSaved(const juce::String& name) { rememberPreset(PresetKind::user, name); }

void DorviEQAudioProcessor::notePresetRenamed(const juce::String& from, const juce::String& to)
{
    const std::lock_guard<std::mutex> lock(presetMutex);
    if (loadedKind != PresetKind::user || loadedName != from)
        return;
    if (to.isEmpty())
        loadedKind = PresetKind::none;
    loadedName = to;
}

DorviEQAudioProcessor::PresetStatus DorviEQAudioProcessor::presetStatus() const
{
    const std::lock_guard<std::mutex> lock(presetMutex);
    PresetStatus s;
    s.kind = loadedKind;
    s.name = loadedName;
    s.modified = loadedKind != PresetKind::none
                 && parameterWatch.changes.load(std::memory_order_acquire) != changesAtLoad;
    return s;
}
