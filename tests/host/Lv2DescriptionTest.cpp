// What an LV2 host learns from the bundle's description alone, read with lilv
// (lv2info in this Debian release does not print patch parameters).
#include <gtest/gtest.h>

#if DORVIEQ_HAVE_LILV
#include <juce_audio_processors/juce_audio_processors.h>
#include <lilv/lilv.h>

#include "core/PluginProcessor.h"

#include <map>
#include <set>
#include <vector>
#include <string>

// Checks the built LV2 bundle as data: lilv parses its description and the tests compare the
// result with fixed expectations or with a processor built in the test. Each test makes its own
// world, loads just this one bundle into it, finds the plug-in by URI and then queries its
// writable properties or presets, so no state passes between tests. Asking for the plug-in's name
// comes before those queries because lilv reads a plug-in's data files lazily. unitOfText turns
// the processor's value texts into unit URIs for the third test. The tests exist only where
// DORVIEQ_HAVE_LILV is set.
TEST(Lv2Description, NameAndAll527ParametersWithLabelsAndRanges)
{
    LilvWorld* world = lilv_world_new();
    // The trailing slash is needed: lilv identifies a bundle by its directory URI. The path is
    // appended as it stands, so it has to be absolute.
    const std::string bundle = std::string("file://") + DORVIEQ_LV2_BUNDLE + "/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);

    LilvNode* uri = lilv_new_uri(world, DORVIEQ_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    // Besides giving the name to check, this call makes lilv load the plug-in's data files, so it
    // must stay ahead of the property queries below. The caller owns the returned node.
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Quiren EQ");
    lilv_node_free(name);

    LilvNode* writable = lilv_new_uri(world, "http://lv2plug.in/ns/ext/patch#writable");
    LilvNode* label = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* minimum = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#minimum");
    LilvNode* maximum = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#maximum");
    // The null object is a wildcard: the result is every property the plug-in declares as
    // patch:writable. The collection belongs to the caller, the nodes inside it to the collection.
    LilvNodes* params = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
    ASSERT_NE(params, nullptr);
    // One fewer than the 528 that HostedPluginTest sees in LV2, because JUCE's hosting adds the
    // `enabled` port as a parameter and a port is not a writable property.
    EXPECT_EQ(lilv_nodes_size(params), 527u);

    // A set drops duplicates, so its size reaches 527 only if no two parameters share a label.
    std::set<std::string> labels;
    int withRange = 0;
    LILV_FOREACH(nodes, it, params)
    {
        const LilvNode* p = lilv_nodes_get(params, it);
        LilvNode* l = lilv_world_get(world, p, label, nullptr);
        ASSERT_NE(l, nullptr) << lilv_node_as_uri(p);
        labels.insert(lilv_node_as_string(l));
        lilv_node_free(l);
        LilvNode* lo = lilv_world_get(world, p, minimum, nullptr);
        LilvNode* hi = lilv_world_get(world, p, maximum, nullptr);
        // The strict comparison leaves out a range of zero width as well as a missing or reversed
        // one, and the count below then falls short of 527.
        if (lo != nullptr && hi != nullptr && lilv_node_as_float(lo) < lilv_node_as_float(hi))
            ++withRange;
        lilv_node_free(lo);
        lilv_node_free(hi);
    }
    EXPECT_EQ(labels.size(), 527u) << "every parameter has its own label";
    EXPECT_TRUE(labels.count("B1 Freq") && labels.count("Pultec Unity Gain") && labels.count("KB24 Channel"));
    EXPECT_EQ(withRange, 527) << "every parameter carries its range";

    lilv_nodes_free(params);
    // Nodes are tied to the world that made them, so they are released before the world itself.
    for (auto* n : { writable, label, minimum, maximum, uri, bundleUri })
        lilv_node_free(n);
    lilv_world_free(world);
}

// Every value a host sends or receives is in the parameter's own units, so a
// scale point must sit at its choice's real value: choice i of a list is i,
// a toggle is 0 or 1. The generated description once wrote them at i/(n-1).
TEST(Lv2Description, ScalePointsAreInTheParametersOwnUnits)
{
    LilvWorld* world = lilv_world_new();
    const std::string bundle = std::string("file://") + DORVIEQ_LV2_BUNDLE + "/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);
    LilvNode* uri = lilv_new_uri(world, DORVIEQ_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr) << "our plug-in " << DORVIEQ_LV2_URI << " is not in " << bundle;
    lilv_node_free(lilv_plugin_get_name(plugin)); // loads the plug-in's own description files

    auto node = [&](const char* u) { return lilv_new_uri(world, u); };
    LilvNode* writable = node("http://lv2plug.in/ns/ext/patch#writable");
    LilvNode* scalePoint = node("http://lv2plug.in/ns/lv2core#scalePoint");
    LilvNode* portProperty = node("http://lv2plug.in/ns/lv2core#portProperty");
    LilvNode* value = node("http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
    LilvNode* label = node("http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* maximum = node("http://lv2plug.in/ns/lv2core#maximum");

    // One spot check: the property's URI suffix, how many choices it must have, and some labels
    // with the value each must sit at. An empty map, as for b24_slope, checks the count alone.
    struct Expected
    {
        std::string id;
        int count;
        std::map<std::string, float> labelled;
    };
    const std::string base = std::string(DORVIEQ_LV2_URI) + ":";
    const std::vector<Expected> cases = {
        { "phaseMode", 4, { { "Zero Latency", 0.0f }, { "Linear Phase", 2.0f }, { "Quiren (Cut/Boost LP)", 3.0f } } },
        { "b1_type", 21, { { "Bell", 0.0f }, { "Band Pass", 6.0f }, { "Brit Bell", 20.0f } } },
        { "b24_slope", 10, {} },
        { "bypass", 2, { { "Bypassed", 1.0f } } },
    };
    // Holds pointers into `cases`, which is const and outlives the map, so they stay valid through
    // the loop.
    std::map<std::string, const Expected*> byUri;
    for (const auto& c : cases)
        byUri[base + c.id] = &c;

    int withPoints = 0;
    LilvNodes* params = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
    LILV_FOREACH(nodes, it, params)
    {
        const LilvNode* p = lilv_nodes_get(params, it);
        const std::string id = lilv_node_as_uri(p);
        EXPECT_FALSE(lilv_world_ask(world, p, portProperty, nullptr)) << id << ": port properties are for ports";
        LilvNodes* points = lilv_world_find_nodes(world, p, scalePoint, nullptr);
        // No scale points means a plain numeric parameter, which this test has nothing further to
        // ask of.
        if (points == nullptr || lilv_nodes_size(points) == 0)
        {
            lilv_nodes_free(points);
            continue;
        }
        ++withPoints;
        LilvNode* hi = lilv_world_get(world, p, maximum, nullptr);
        const int n = (int) lilv_nodes_size(points);
        // Ties the range to the list length: the 21 band types must give a maximum of 20.
        EXPECT_FLOAT_EQ(lilv_node_as_float(hi), (float) (n - 1)) << id;
        // Collected as a set and compared with 0 to n-1, so order does not matter but a duplicate
        // or a gap does. Four points at 0, 1, 1, 3 give {0, 1, 3} against {0, 1, 2, 3} and fail.
        // Small whole numbers are exact in float, so plain equality works.
        std::set<float> values;
        std::map<std::string, float> labelled;
        LILV_FOREACH(nodes, j, points)
        {
            const LilvNode* sp = lilv_nodes_get(points, j);
            LilvNode* v = lilv_world_get(world, sp, value, nullptr);
            LilvNode* l = lilv_world_get(world, sp, label, nullptr);
            ASSERT_NE(v, nullptr) << id;
            values.insert(lilv_node_as_float(v));
            if (l != nullptr)
                labelled[lilv_node_as_string(l)] = lilv_node_as_float(v);
            lilv_node_free(v);
            lilv_node_free(l);
        }
        std::set<float> whole;
        for (int i = 0; i < n; ++i)
            whole.insert((float) i);
        EXPECT_EQ(values, whole) << id << ": points at 0 … n-1";
        // Only the properties listed in `cases` get the count and label checks; the others are
        // held to the general rule above.
        if (auto e = byUri.find(id); e != byUri.end())
        {
            EXPECT_EQ(n, e->second->count) << id;
            // A label that is absent counts as -1, which equals none of the expected values, so a
            // renamed choice fails here. The count() test also keeps operator[] from inserting an
            // entry for it.
            for (const auto& [text, v] : e->second->labelled)
                EXPECT_EQ(labelled.count(text) ? labelled[text] : -1.0f, v) << id << " " << text;
        }
        lilv_node_free(hi);
        lilv_nodes_free(points);
    }
    // The bound is 144, so at least 145 parameters must have points. It guards against the loop
    // passing because it found nothing to check.
    EXPECT_GT(withPoints, 24 * 6) << "choices and toggles carry scale points";
    lilv_nodes_free(params);
    for (auto* n : { writable, scalePoint, portProperty, value, label, maximum, uri, bundleUri })
        lilv_node_free(n);
    lilv_world_free(world);
}
namespace
{
// The unit a value text of the processor's own shows ("1.00 kHz", "-12.0 dB",
// "12.4 ms", "50 %"), in the LV2 units vocabulary; empty when it shows none.
std::string unitOfText(const juce::String& text)
{
    const auto t = text.trim();
    // Both spellings map to hertz, since kHz is only how the text is shortened: the property
    // itself holds hertz, so a text of "1.00 kHz" belongs to the value 1000.
    if (t.endsWith("kHz") || t.endsWith("Hz"))
        return "http://lv2plug.in/ns/extensions/units#hz";
    if (t.endsWith("dB"))
        return "http://lv2plug.in/ns/extensions/units#db";
    if (t.endsWith("ms"))
        return "http://lv2plug.in/ns/extensions/units#ms";
    if (t.endsWith("%"))
        return "http://lv2plug.in/ns/extensions/units#pc";
    return {};
}
} // namespace

// What a generic host control shows for each parameter: its unit, a switch
// for a toggle, a list of the choice's names for a choice. The description is
// held to the processor's own parameters and value texts.
TEST(Lv2Description, UnitsAndValueTypesAgreeWithTheProcessorsOwnTexts)
{
    DorviEQAudioProcessor processor;
    // What the processor says of one parameter. The defaults describe a plain number without a
    // unit; `names` is filled only for a choice.
    struct Truth
    {
        std::string unit;
        bool toggle = false, choice = false;
        std::set<std::string> names;
    };
    std::map<std::string, Truth> byName;
    for (auto* p : processor.getParameters())
    {
        Truth t;
        t.toggle = dynamic_cast<juce::AudioParameterBool*>(p) != nullptr;
        if (auto* c = dynamic_cast<juce::AudioParameterChoice*>(p))
        {
            t.choice = true;
            for (const auto& n : c->choices)
                t.names.insert(n.toStdString());
        }
        // Samples five normalised positions, since the text at one position may carry no unit.
        // Empty results are skipped and the last unit found wins. Toggles and choices are left
        // out, so a choice name that happens to end like a unit does not give them one.
        if (!t.toggle && !t.choice)
            for (float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
                if (auto u = unitOfText(p->getText(v, 64)); !u.empty())
                    t.unit = u;
        // The display name is the key that joins the two sides: it must equal the property's label
        // in the description exactly.
        byName[p->getName(128).toStdString()] = t;
    }

    LilvWorld* world = lilv_world_new();
    const std::string bundle = std::string("file://") + DORVIEQ_LV2_BUNDLE + "/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);
    LilvNode* uri = lilv_new_uri(world, DORVIEQ_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    lilv_node_free(lilv_plugin_get_name(plugin));
    auto node = [&](const char* u) { return lilv_new_uri(world, u); };
    LilvNode* writable = node("http://lv2plug.in/ns/ext/patch#writable");
    LilvNode* label = node("http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* range = node("http://www.w3.org/2000/01/rdf-schema#range");
    LilvNode* unit = node("http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* scalePoint = node("http://lv2plug.in/ns/lv2core#scalePoint");

    int checked = 0, withUnit = 0, toggles = 0, choices = 0;
    LilvNodes* params = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
    LILV_FOREACH(nodes, it, params)
    {
        const LilvNode* p = lilv_nodes_get(params, it);
        const std::string id = lilv_node_as_uri(p);
        LilvNode* l = lilv_world_get(world, p, label, nullptr);
        // A property without a label is looked up as an empty name and lands in the failure
        // branch. The iterator points into the map, so the label node can be freed straight after.
        const auto truth = byName.find(l != nullptr ? lilv_node_as_string(l) : "");
        lilv_node_free(l);
        if (truth == byName.end())
        {
            // A non-fatal failure, so one run reports every mismatched name. The skipped property
            // is not counted, which makes the total of 527 below fail too.
            ADD_FAILURE() << id << ": no parameter of that name in the processor";
            continue;
        }
        const Truth& t = truth->second;
        ++checked;
        LilvNode* r = lilv_world_get(world, p, range, nullptr);
        // The URI is copied into a string before its node is freed.
        const std::string rangeUri = r != nullptr ? lilv_node_as_uri(r) : "";
        lilv_node_free(r);
        const std::string atom = "http://lv2plug.in/ns/ext/atom#";
        // A choice is Int because its value is the index in the list: phaseMode runs from 0 to 3.
        EXPECT_EQ(rangeUri, atom + (t.toggle ? "Bool" : t.choice ? "Int" : "Float")) << id;
        LilvNode* u = lilv_world_get(world, p, unit, nullptr);
        // A missing unit is compared as an empty string, so this fails both when the description
        // lacks a unit the processor shows and when it has one the processor does not show.
        EXPECT_EQ(u != nullptr ? std::string(lilv_node_as_uri(u)) : std::string(), t.unit) << id;
        withUnit += u != nullptr;
        lilv_node_free(u);
        toggles += t.toggle;
        choices += t.choice;
        if (t.choice)
        {
            // A point without a label adds nothing, so the sets differ and the check fails, as
            // they do when a choice has no points at all.
            std::set<std::string> names;
            LilvNodes* points = lilv_world_find_nodes(world, p, scalePoint, nullptr);
            LILV_FOREACH(nodes, j, points)
            {
                LilvNode* pl = lilv_world_get(world, lilv_nodes_get(points, j), label, nullptr);
                if (pl != nullptr)
                    names.insert(lilv_node_as_string(pl));
                lilv_node_free(pl);
            }
            lilv_nodes_free(points);
            EXPECT_EQ(names, t.names) << id << ": one scale point per choice, by its name";
        }
    }
    EXPECT_EQ(checked, 527);
    // The processor's own counts: 24 bands' and 24 KASANE bands' frequency,
    // gain and dynamics; output, tilt, amount, air and dry/wet.
    EXPECT_EQ(withUnit, 197);
    // These two are lower bounds, unlike the exact totals above, which have to be updated when
    // parameters are added or removed.
    EXPECT_GT(toggles, 24 * 2);
    EXPECT_GT(choices, 24 * 3);
    lilv_nodes_free(params);
    for (auto* n : { writable, label, range, unit, scalePoint, uri, bundleUri })
        lilv_node_free(n);
    lilv_world_free(world);
}

// Hosts list presets by name and show the maintainer's address: a preset
// without a name ("Preset: ", applying it changed nothing) and an empty
// address (shown as the description file's own path) are gone.
TEST(Lv2Description, PresetsHaveNamesAndNoAddressPointsAtTheBundle)
{
    LilvWorld* world = lilv_world_new();
    const std::string bundle = std::string("file://") + DORVIEQ_LV2_BUNDLE + "/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);
    LilvNode* uri = lilv_new_uri(world, DORVIEQ_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    lilv_node_free(lilv_plugin_get_name(plugin));
    LilvNode* presetClass = lilv_new_uri(world, "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNode* label = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* mbox = lilv_new_uri(world, "http://xmlns.com/foaf/0.1/mbox");

    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH(nodes, it, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        // A preset's own data is not loaded along with the plug-in, so it is loaded here before
        // the label is asked for.
        lilv_world_load_resource(world, preset);
        LilvNode* l = lilv_world_get(world, preset, label, nullptr);
        // Fails on a missing label, an empty one and one made of spaces, since find_first_not_of
        // then returns npos; "Telephone" gives 0 and passes.
        EXPECT_TRUE(l != nullptr && std::string(lilv_node_as_string(l)).find_first_not_of(' ') != std::string::npos)
            << lilv_node_as_uri(preset) << ": a preset without a name";
        lilv_node_free(l);
    }
    lilv_nodes_free(presets);

    // The null subject matches anything, so this collects every address in the loaded data,
    // whoever it is attached to.
    LilvNodes* addresses = lilv_world_find_nodes(world, nullptr, mbox, nullptr);
    LILV_FOREACH(nodes, it, addresses)
    {
        const std::string a = lilv_node_as_string(lilv_nodes_get(addresses, it));
        // rfind with position 0 tests only the start of the string: it returns 0 for a mailto
        // address and npos for a file URI, which is what an empty address resolves to.
        EXPECT_EQ(a.rfind("mailto:", 0), 0u) << "foaf:mbox " << a;
    }
    lilv_nodes_free(addresses);
    for (auto* n : { presetClass, label, mbox, uri, bundleUri })
        lilv_node_free(n);
    lilv_world_free(world);
}
#endif
