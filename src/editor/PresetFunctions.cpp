/*
 * Loading goes straight to the processor, while saving, renaming and deleting change the preset
 * store first. The processor hears of such a change only after the store reports success, so its
 * notes never run ahead of a failed operation. Failures travel back to the page as values: false
 * from a load, or an object holding the store's error.
 */
#include "editor/PresetFunctions.h"

#include "core/FactoryPresets.h"
#include "core/PresetStore.h"

namespace dorvieq::editor
{
namespace
{
using Kind = DorviEQAudioProcessor::PresetKind;

// These words must match the ones presetLoad compares with, because the page receives them as the
// current kind and may send them back.
const char* kindName(Kind k)
{
    switch (k)
    {
        case Kind::defaults:
            return "default";
        case Kind::factory:
            return "factory";
        case Kind::user:
            return "user";
        case Kind::none:
            break;
    }
    return "";
}

juce::var result(const presets::StoreResult& r)
{
    // DynamicObject is reference counted and the var takes a reference, so the bare new needs no
    // delete.
    auto* o = new juce::DynamicObject();
    o->setProperty("ok", r.ok);
    o->setProperty("name", r.name);
    o->setProperty("error", r.error);
    return juce::var(o);
}
} // namespace

juce::var presetList(const DorviEQAudioProcessor& processor, const juce::File& folder)
{
    juce::Array<juce::var> factory, user;
    for (int i = 0; i < presets::numFactoryPresets(); ++i)
        factory.add(juce::String::fromUTF8(presets::factoryPreset(i).name));
    // Unreadable presets stay in the list with a reason, so the page can show them instead of
    // silently dropping them.
    for (const auto& p : presets::listUserPresets(folder))
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("name", p.name);
        o->setProperty("readable", p.readable());
        o->setProperty("reason", p.readable() ? juce::String() : juce::String(presets::describe(p.readability)));
        user.add(juce::var(o));
    }
    const auto status = processor.presetStatus();
    auto* current = new juce::DynamicObject();
    current->setProperty("kind", kindName(status.kind));
    current->setProperty("name", status.name);
    current->setProperty("modified", status.modified);

    auto* o = new juce::DynamicObject();
    o->setProperty("factory", factory);
    o->setProperty("user", user);
    o->setProperty("current", juce::var(current));
    o->setProperty("folder", folder.getFullPathName());
    return juce::var(o);
}

bool presetLoad(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& kind,
                const juce::String& name)
{
    if (kind == "default")
        return processor.loadDefaultPreset();
    if (kind == "factory")
    {
        const int index = DorviEQAudioProcessor::findFactoryPreset(name);
        // A negative index means the name was not found; the check keeps it from reaching
        // loadFactoryPreset.
        return index >= 0 && processor.loadFactoryPreset(index);
    }
    if (kind == "user")
        return processor.loadUserPreset(folder, name);
    return false;
}

juce::var presetSave(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& name,
                     bool overwrite)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto r = presets::saveUserPreset(folder, name, state, overwrite);
    // The processor is given the name the store reports, not the one the page asked for.
    if (r.ok)
        processor.notePresetSaved(r.name);
    return result(r);
}

juce::var presetRename(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& from,
                       const juce::String& to)
{
    const auto r = presets::renameUserPreset(folder, from, to);
    if (r.ok)
        processor.notePresetRenamed(from, r.name);
    return result(r);
}

juce::var presetDelete(DorviEQAudioProcessor& processor, const juce::File& folder, const juce::String& name)
{
    const auto r = presets::deleteUserPreset(folder, name);
    // A deletion is passed on as a rename to an empty name.
    if (r.ok)
        processor.notePresetRenamed(name, {});
    return result(r);
}
} // namespace dorvieq::editor
