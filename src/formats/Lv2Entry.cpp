// The plug-in's LV2 entry point: a thin layer around the framework's wrapper.
//
// The build compiles the framework's LV2 wrapper with its lv2_descriptor
// renamed (CMakeLists.txt, the LV2 block); this file exports the real one and
// hands the host a descriptor whose functions check what the host passes
// before the wrapper sees it:
//   - instantiate: a sample rate that is not a positive number, no feature
//     list, or a maximum block length below one is refused; an absurd maximum
//     is clamped (the processor sizes its buffers by it).
//   - connect_port: a NULL audio input reads as silence and a NULL event
//     output writes into a scratch sequence (the wrapper dereferences both).
//   - the enabled port: the layer keeps the host's pointer and passes a
//     change of the port on to `bypass` (the wrapper, which would write it
//     into `bypass` before every block, sees an always-enabled port and no
//     bypass parameter), so the editor's own bypass and the host's automation
//     of `bypass` hold between the host's changes of the port.
//   - activate: the processor is asked to reset at its next block, so a host
//     that deactivates and activates again hears no audio from before.
//   - state restore: the state string is checked before the wrapper decodes
//     it (Lv2StateString.h); a program index outside the programs is refused.
// Everything else is the wrapper's own.
//
// Threads: instantiate, activate, deactivate, cleanup and the state calls
// belong to the host's instantiation class and are never concurrent with
// run; run allocates nothing.
#undef lv2_descriptor

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/PluginProcessor.h"
#include "formats/Lv2Ports.h"
#include "formats/Lv2StateString.h"

// The framework's descriptor under the name the build gives it.
// (lv2.h declares it inside extern "C", so the renamed one is C-linked too.)
extern "C" const LV2_Descriptor* dorvieq_framework_lv2_descriptor(uint32_t index);

// The wrapper creates its processor through createPluginFilter; the link
// redirects that one call here (-Wl,--wrap, LV2 target only) so the layer
// learns which processor belongs to the instance being made, without the
// wrapper's private members.
juce::AudioProcessor* createPluginFilter();
extern "C" juce::AudioProcessor* __real__Z18createPluginFilterv();

namespace dorvieq::formats
{
namespace
{
thread_local juce::AudioProcessor* justCreated = nullptr;

// Largest block a host may announce before the layer clamps it: beyond any
// real host's period, while the processor's block-sized buffers stay tens of
// megabytes (a host once announced 1,048,576 and got a 793 MB instance).
constexpr int64_t kMaxAnnouncedBlock = 32768;
// Scratch for a host that leaves the event output unconnected: room for a
// change message of every parameter (about 40 bytes each) with margin.
constexpr size_t kScratchEventBytes = 64 * 1024;

const LV2_Descriptor& framework() { return *dorvieq_framework_lv2_descriptor(0); }

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0)
            return *f;
    return nullptr;
}

// A numeric option's value, or false when its type is not numeric or its
// size does not match the type.
bool readNumeric(const LV2_Options_Option& o, const LV2_URID_Map& map, double& out)
{
    if (o.value == nullptr)
        return false;
    const auto is = [&](const char* uri) { return o.type == map.map(map.handle, uri); };
    if (is(LV2_ATOM__Int) && o.size == sizeof(int32_t))
        out = (double) *static_cast<const int32_t*>(o.value);
    else if (is(LV2_ATOM__Long) && o.size == sizeof(int64_t))
        out = (double) *static_cast<const int64_t*>(o.value);
    else if (is(LV2_ATOM__Float) && o.size == sizeof(float))
        out = (double) *static_cast<const float*>(o.value);
    else if (is(LV2_ATOM__Double) && o.size == sizeof(double))
        out = *static_cast<const double*>(o.value);
    else
        return false;
    return true;
}

struct Instance
{
    LV2_Handle inner = nullptr;
    DorviEQAudioProcessor* processor = nullptr;
    const LV2_State_Interface* innerState = nullptr;
    LV2_URID atomInt = 0, atomString = 0, programKey = 0, stateKey = 0;
    uint32_t maxBlock = 0;
    // What the host connected; a null entry means the inner wrapper reads the
    // layer's stand-in instead.
    const void* hostInput[2] = { nullptr, nullptr };
    float* hostOutput[2] = { nullptr, nullptr };
    void* hostEventsOut = nullptr;
    const float* hostEnabled = nullptr;
    float enabledStandIn = 1.0f; // what the wrapper reads: always enabled
    int lastEnabled = 1;         // the port's last value seen by run: enabled until it says otherwise
    std::vector<float> silence;
    std::vector<uint64_t> scratchEvents; // 8-byte aligned, as atoms must be
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    if (features == nullptr || !std::isfinite(rate) || rate <= 0.0)
        return nullptr;
    const auto* mapFeature = findFeature(features, LV2_URID__map);
    const auto* optionsFeature = findFeature(features, LV2_OPTIONS__options);
    if (mapFeature == nullptr || mapFeature->data == nullptr || optionsFeature == nullptr
        || optionsFeature->data == nullptr)
        return nullptr;
    const auto& map = *static_cast<const LV2_URID_Map*>(mapFeature->data);
    const LV2_URID maxBlockKey = map.map(map.handle, LV2_BUF_SIZE__maxBlockLength);

    // The options as the host gave them, the maximum block length checked
    // and, where absurd, replaced by the clamp.
    std::vector<LV2_Options_Option> options;
    int64_t maxBlock = 0;
    int32_t clamped = 0; // read by the wrapper during instantiate only
    for (auto o = static_cast<const LV2_Options_Option*>(optionsFeature->data); o->value != nullptr; ++o)
    {
        options.push_back(*o);
        if (o->key != maxBlockKey)
            continue;
        double v = 0.0;
        if (!readNumeric(*o, map, v) || !(v >= 1.0))
            return nullptr;
        maxBlock = (int64_t) std::min(v, (double) kMaxAnnouncedBlock);
        clamped = (int32_t) maxBlock;
        auto& copy = options.back();
        copy.size = sizeof(int32_t);
        copy.type = map.map(map.handle, LV2_ATOM__Int);
        copy.value = &clamped;
    }
    if (maxBlock == 0)
        return nullptr; // the wrapper needs it too
    options.push_back({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    LV2_Feature optionsCopy { LV2_OPTIONS__options, options.data() };
    std::vector<const LV2_Feature*> forwarded;
    for (auto f = features; *f != nullptr; ++f)
        forwarded.push_back(*f == optionsFeature ? &optionsCopy : *f);
    forwarded.push_back(nullptr);

    auto self = std::make_unique<Instance>();
    self->maxBlock = (uint32_t) maxBlock;
    self->silence.assign((size_t) maxBlock, 0.0f);
    self->scratchEvents.assign(kScratchEventBytes / sizeof(uint64_t), 0);
    self->atomInt = map.map(map.handle, LV2_ATOM__Int);
    self->atomString = map.map(map.handle, LV2_ATOM__String);
    self->programKey = map.map(map.handle, JucePlugin_LV2URI ":Program");
    self->stateKey = map.map(map.handle, JucePlugin_LV2URI ":StateString");

    justCreated = nullptr;
    self->inner = framework().instantiate(&framework(), rate, bundle, forwarded.data());
    self->processor = dynamic_cast<DorviEQAudioProcessor*>(justCreated);
    justCreated = nullptr;
    if (self->inner == nullptr)
        return nullptr;
    if (framework().extension_data != nullptr)
        self->innerState = static_cast<const LV2_State_Interface*>(framework().extension_data(LV2_STATE__interface));

    // Until the host connects them, the ports the wrapper would dereference
    // point at the stand-ins.
    for (auto port : lv2ports::kAudioIn)
        framework().connect_port(self->inner, port, self->silence.data());
    if (self->processor != nullptr)
    {
        self->processor->driveHostBypassFromFormat();
        framework().connect_port(self->inner, lv2ports::kEnabled, &self->enabledStandIn);
    }
    framework().connect_port(self->inner, lv2ports::kEventsOut, self->scratchEvents.data());
    return self.release();
}

void connectPort(LV2_Handle h, uint32_t port, void* data)
{
    auto& self = *static_cast<Instance*>(h);
    if (port >= lv2ports::kNumPorts)
        return; // not a port of ours: the wrapper only asserts
    for (int i = 0; i < 2; ++i)
        if (port == lv2ports::kAudioIn[i])
        {
            self.hostInput[i] = data;
            framework().connect_port(self.inner, port, data != nullptr ? data : self.silence.data());
            return;
        }
    for (int i = 0; i < 2; ++i)
        if (port == lv2ports::kAudioOut[i])
            self.hostOutput[i] = static_cast<float*>(data);
    if (port == lv2ports::kEnabled && self.processor != nullptr)
    {
        self.hostEnabled = static_cast<const float*>(data);
        return; // the wrapper keeps reading the stand-in
    }
    if (port == lv2ports::kEventsOut)
    {
        self.hostEventsOut = data;
        framework().connect_port(self.inner, port, data != nullptr ? data : self.scratchEvents.data());
        return;
    }
    framework().connect_port(self.inner, port, data);
}

void activate(LV2_Handle h)
{
    auto& self = *static_cast<Instance*>(h);
    if (self.processor != nullptr)
        self.processor->requestReset();
    if (framework().activate != nullptr)
        framework().activate(self.inner);
}

void run(LV2_Handle h, uint32_t frames)
{
    auto& self = *static_cast<Instance*>(h);
    if (self.hostEventsOut == nullptr)
    {
        // The wrapper writes its messages into the buffer's announced capacity.
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(self.scratchEvents.data());
        seq->atom.size = (uint32_t) (kScratchEventBytes - sizeof(LV2_Atom));
        seq->atom.type = 0;
    }
    const bool standIn = self.hostInput[0] == nullptr || self.hostInput[1] == nullptr;
    if (standIn && frames > self.maxBlock)
    {
        // Two broken promises at once (an unconnected input and a block over
        // the announced maximum): the stand-in is too short to read, so this
        // block is silence.
        for (auto* out : self.hostOutput)
            if (out != nullptr)
                std::fill(out, out + frames, 0.0f);
        return;
    }
    if (self.hostEnabled != nullptr && self.processor != nullptr)
    {
        // A change of the port only, as a host's automation of the
        // parameter would be (a restored `bypass` stays until the host's
        // port says otherwise).
        const int enabled = *self.hostEnabled > 0.5f ? 1 : 0;
        if (enabled != self.lastEnabled)
        {
            self.lastEnabled = enabled;
            self.processor->bypassParameter().setValueNotifyingHost(enabled ? 0.0f : 1.0f);
        }
    }
    framework().run(self.inner, frames);
}

void deactivate(LV2_Handle h)
{
    if (framework().deactivate != nullptr)
        framework().deactivate(static_cast<Instance*>(h)->inner);
}

void cleanup(LV2_Handle h)
{
    std::unique_ptr<Instance> self(static_cast<Instance*>(h));
    framework().cleanup(self->inner);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                      const LV2_Feature* const* features)
{
    auto& self = *static_cast<Instance*>(h);
    if (self.innerState == nullptr || store == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    return self.innerState->save(self.inner, store, handle, flags, features);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                         const LV2_Feature* const* features)
{
    auto& self = *static_cast<Instance*>(h);
    if (self.innerState == nullptr || retrieve == nullptr)
        return LV2_STATE_ERR_UNKNOWN;

    // The wrapper looks for a program index first, then for the state string;
    // the same order here, so the checks meet what it would decode.
    size_t size = 0;
    uint32_t type = 0, valueFlags = 0;
    const void* program = retrieve(handle, self.programKey, &size, &type, &valueFlags);
    if (program != nullptr && type == self.atomInt && size == sizeof(int32_t))
    {
        int32_t index = 0;
        std::memcpy(&index, program, sizeof index);
        const int count = self.processor != nullptr ? self.processor->getNumPrograms() : 1;
        if (index < 0 || index >= count)
            return LV2_STATE_ERR_UNKNOWN;
        return self.innerState->restore(self.inner, retrieve, handle, flags, features);
    }

    size = 0;
    type = 0;
    const void* text = retrieve(handle, self.stateKey, &size, &type, &valueFlags);
    if (text != nullptr && type == self.atomString && !checkLv2StateString(static_cast<const char*>(text), size).ok())
        return LV2_STATE_ERR_UNKNOWN; // damaged: the settings stay as they are
    // Missing or of another type: the wrapper answers that itself.
    return self.innerState->restore(self.inner, retrieve, handle, flags, features);
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0)
        return &state;
    return framework().extension_data != nullptr ? framework().extension_data(uri) : nullptr;
}
} // namespace
} // namespace dorvieq::formats

extern "C" juce::AudioProcessor* __wrap__Z18createPluginFilterv()
{
    auto* p = __real__Z18createPluginFilterv();
    dorvieq::formats::justCreated = p;
    return p;
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    using namespace dorvieq::formats;
    if (index != 0 || dorvieq_framework_lv2_descriptor(0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort,  activate, run,
                                             deactivate,      cleanup,     extensionData };
    return &descriptor;
}
