/*
 * Loads the built plug-in through lilv and runs it in the test's own process, standing in for
 * everything a host supplies. A World finds the plug-in, and a Host makes one instance of it,
 * keeps a reference to the World and must be destroyed before it. Parameter changes gather in an
 * open event sequence, which the next run closes, hands to the plug-in and starts afresh. Saving
 * and restoring go straight to the plug-in's state interface, whose callbacks return to the Host
 * through its handle. Audio ports are left to the caller, who connects them before the first run.
 */
#pragma once
// A small LV2 host on lilv, as the tests need one: our plug-in picked by URI
// from the build's own bundle, the features the wrapper requires, the
// options a host announces, an event input that carries patch:Set messages
// and direct access to the state interface (so a test can hand the plug-in
// any state string, damaged ones included).
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lv2test
{
// An ID is the URI's position in the vector plus one: the first URI mapped gets 1 and unmaps from
// uris[0]. Zero is never given out, because LV2 reserves it for "no URID".
class UridMap
{
public:
    LV2_URID map(const char* uri)
    {
        // For a known URI emplace keeps the old entry and the number offered here is dropped, so
        // an ID never changes once given.
        auto [it, fresh] = ids.emplace(uri, (LV2_URID) (uris.size() + 1));
        if (fresh)
            uris.push_back(uri);
        return it->second;
    }
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // Both features carry this object's address as their handle, so the map has to stay where it
    // was built while a plug-in uses it.
    LV2_URID_Map mapFeature { this, [](LV2_URID_Map_Handle h, const char* u) { return static_cast<UridMap*>(h)->map(u); } };
    LV2_URID_Unmap unmapFeature { this, [](LV2_URID_Unmap_Handle h, LV2_URID id)
                                  { return static_cast<const UridMap*>(h)->unmap(id); } };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// The world, loaded with our bundle only, and our plug-in in it.
struct World
{
    World()
    {
        world = lilv_world_new();
        // lilv expects a bundle URI to end in a slash.
        const std::string bundle = std::string("file://") + DORVIEQ_LV2_BUNDLE + "/";
        LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
        lilv_world_load_bundle(world, bundleUri);
        lilv_node_free(bundleUri);
        LilvNode* uri = lilv_new_uri(world, DORVIEQ_LV2_URI);
        // Null if the bundle did not load or holds no such URI, which is why the tests check it
        // first. The World owns the plug-in, so it is not freed separately.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    ~World() { lilv_world_free(world); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    uint32_t portIndex(const char* symbol) const
    {
        LilvNode* s = lilv_new_string(world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, s);
        lilv_node_free(s);
        return port != nullptr ? lilv_port_get_index(plugin, port) : UINT32_MAX;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

// How the host announces its maximum block length.
struct BlockOption
{
    // A default BlockOption announces 512 as an Int. None leaves the maximum out of the options,
    // though the bounded block feature is still offered.
    enum class Type { Int, Long, Float, None } type = Type::Int;
    int64_t value = 512;
};

class Host
{
public:
    static constexpr uint32_t kEventBytes = 256 * 1024;

    Host(World& w, double rate, BlockOption block) : world(w)
    {
        // The option points at one of these values, so they are members, not locals. Only the one
        // of the chosen type is used: 2^40 does not fit blockInt, but as a Long it is read from
        // blockLong.
        blockInt = (int32_t) block.value;
        blockLong = block.value;
        blockFloat = (float) block.value;
        const LV2_URID key = urids.map(LV2_BUF_SIZE__maxBlockLength);
        switch (block.type)
        {
            case BlockOption::Type::Int:
                options.push_back({ LV2_OPTIONS_INSTANCE, 0, key, sizeof blockInt, urids.map(LV2_ATOM__Int), &blockInt });
                break;
            case BlockOption::Type::Long:
                options.push_back({ LV2_OPTIONS_INSTANCE, 0, key, sizeof blockLong, urids.map(LV2_ATOM__Long), &blockLong });
                break;
            case BlockOption::Type::Float:
                options.push_back(
                    { LV2_OPTIONS_INSTANCE, 0, key, sizeof blockFloat, urids.map(LV2_ATOM__Float), &blockFloat });
                break;
            case BlockOption::Type::None: break;
        }
        // A zeroed entry ends the array. It has to go in before data() is taken below, since
        // push_back may move the storage.
        options.push_back({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        optionsF.data = options.data();
        featureList = { &mapF, &unmapF, &optionsF, &boundedF, nullptr };
        instance = lilv_plugin_instantiate(world.plugin, rate, featureList.data());
        // A refused instantiation leaves state null and no port connected; after it only ok() and
        // the destructor may be used.
        if (instance == nullptr)
            return;
        state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        // Elements of 64 bits give the buffers the 8-byte alignment atoms need; 262144 bytes make
        // 32768 elements.
        eventsIn.assign(kEventBytes / 8, 0);
        eventsOut.assign(kEventBytes / 8, 0);
        lv2_atom_forge_init(&forge, &urids.mapFeature);
        // Opens the first sequence, so set() works before any run. The forge has to be initialised
        // by then.
        clearEvents();
        connect(world.portIndex("in"), eventsIn.data());
        connect(world.portIndex("out"), eventsOut.data());
        connect(world.portIndex("latency"), &latency);
        connect(world.portIndex("freeWheeling"), &freeWheeling);
        connect(world.portIndex("enabled"), &enabled);
    }
    ~Host()
    {
        if (instance != nullptr)
        {
            // Keeps activate and deactivate paired when a test ends with the instance still
            // active.
            if (active)
                lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return instance != nullptr; }
    void connect(uint32_t port, void* data) { lilv_instance_connect_port(instance, port, data); }
    void activate()
    {
        lilv_instance_activate(instance);
        active = true;
    }
    void deactivate()
    {
        lilv_instance_deactivate(instance);
        active = false;
    }

    // A patch:Set of one of our parameters by its ID, sent with the next run.
    void set(const std::string& id, float value)
    {
        // Each event in a sequence starts with its time stamp; frame 0 puts the change at the
        // start of the next block.
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, urids.map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, urids.map((std::string(DORVIEQ_LV2_URI) + ":" + id).c_str()));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, value);
        // Without this pop, later events would be counted into this object's size.
        lv2_atom_forge_pop(&forge, &frame);
    }

    void run(uint32_t frames)
    {
        lv2_atom_forge_pop(&forge, &sequenceFrame);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(eventsOut.data());
        out->atom.type = 0;
        // On entry the size tells the plug-in how much room follows the header, 262144 - 8 =
        // 262136 bytes. The plug-in overwrites it with what it wrote, so it is set again before
        // every run.
        out->atom.size = kEventBytes - sizeof(LV2_Atom);
        lilv_instance_run(instance, frames);
        // Starts an empty sequence, so a change is delivered once and not again with each block.
        clearEvents();
    }

    // The state string the plug-in saves now.
    std::optional<std::string> save()
    {
        // Without the reset, a save that stores no state string would return the one from an
        // earlier call.
        saved.reset();
        const auto status = state->save(lilv_instance_get_handle(instance), &Host::store, this, LV2_STATE_IS_POD, nullptr);
        if (status != LV2_STATE_SUCCESS)
            return std::nullopt;
        return saved;
    }

    // Restores from exactly these bytes as the state string property (with
    // or without the terminating NUL a host stores).
    LV2_State_Status restore(const std::string& bytes, bool withNul = true)
    {
        // Kept in members because retrieve hands out a pointer into them. "AAAA" is offered as 5
        // bytes with its NUL and as 4 without.
        offered = bytes;
        offeredSize = bytes.size() + (withNul ? 1 : 0);
        return state->restore(lilv_instance_get_handle(instance), &Host::retrieve, this, 0, nullptr);
    }

    // The ports are connected to these fields, so a test that assigns enabled changes what the
    // plug-in reads in the next run.
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

private:
    void clearEvents()
    {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(eventsIn.data()), kEventBytes);
        // A unit of 0 means time stamps in frames. The frame is a member because run() has to pop
        // it later.
        lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
    }

    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
    {
        auto& self = *static_cast<Host*>(h);
        // Other properties are accepted and dropped. strnlen stops at the NUL or at size,
        // whichever comes first, so the saved text is the same whether or not the plug-in counts
        // the NUL.
        if (std::strcmp(self.urids.unmap(key), DORVIEQ_LV2_URI ":StateString") == 0)
            self.saved = std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Host*>(h);
        // Null tells the plug-in that the property is absent, so a restore sees nothing but the
        // state string.
        if (std::strcmp(self.urids.unmap(key), DORVIEQ_LV2_URI ":StateString") != 0)
            return nullptr;
        *size = self.offeredSize;
        *type = self.urids.map(LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD;
        return self.offered.c_str();
    }

    World& world;
    UridMap urids;
    int32_t blockInt = 0;
    int64_t blockLong = 0;
    float blockFloat = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapF { LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapF { LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature optionsF { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> featureList;
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    bool active = false;
    std::vector<uint64_t> eventsIn, eventsOut;
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
    std::optional<std::string> saved;
    std::string offered;
    size_t offeredSize = 0;
};
} // namespace lv2test
