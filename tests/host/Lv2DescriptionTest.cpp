// What an LV2 host learns from the bundle's description alone, read with lilv
// (lv2info in this Debian release does not print patch parameters).
#include <gtest/gtest.h>

#if DORVIEQ_HAVE_LILV
#include <lilv/lilv.h>

#include <map>
#include <set>
#include <vector>
#include <string>

// Both tests load the one bundle into a fresh lilv world, look the plug-in up by its URI and walk
// the parameters it lists as patch:writable, without running any plug-in code of their own. This
// first test counts the parameters and checks that their labels differ and their ranges are not
// empty; the second checks the scale points of those that have them. In both, the plug-in's name
// is asked for before the parameters, since that makes lilv read the plug-in's own description
// files. Nodes obtained from the world are freed before the world itself.
TEST(Lv2Description, NameAndAll527ParametersWithLabelsAndRanges)
{
    LilvWorld* world = lilv_world_new();
    // The slash at the end matters: a bundle URI names a directory, and the relative file names in
    // its manifest are resolved against it.
    const std::string bundle = std::string("file://") + DORVIEQ_LV2_BUNDLE + "/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);

    LilvNode* uri = lilv_new_uri(world, DORVIEQ_LV2_URI);
    // The plug-in belongs to the world and is not freed here.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Quiren EQ");
    lilv_node_free(name);

    LilvNode* writable = lilv_new_uri(world, "http://lv2plug.in/ns/ext/patch#writable");
    LilvNode* label = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* minimum = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#minimum");
    LilvNode* maximum = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#maximum");
    // Finds each object of a patch:writable statement about the plug-in, that is, one URI node per
    // parameter.
    LilvNodes* params = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(lilv_nodes_size(params), 527u);

    // A set, so a label used twice is stored once and the size falls below 527.
    std::set<std::string> labels;
    int withRange = 0;
    LILV_FOREACH(nodes, it, params)
    {
        // This node is borrowed from params and must not be freed, unlike the nodes lilv_world_get
        // returns below.
        const LilvNode* p = lilv_nodes_get(params, it);
        LilvNode* l = lilv_world_get(world, p, label, nullptr);
        ASSERT_NE(l, nullptr) << lilv_node_as_uri(p);
        labels.insert(lilv_node_as_string(l));
        lilv_node_free(l);
        LilvNode* lo = lilv_world_get(world, p, minimum, nullptr);
        LilvNode* hi = lilv_world_get(world, p, maximum, nullptr);
        // Counts only parameters that have both limits with the lower one truly below the upper.
        // The frees below accept null, so a missing limit just leaves the count short.
        if (lo != nullptr && hi != nullptr && lilv_node_as_float(lo) < lilv_node_as_float(hi))
            ++withRange;
        lilv_node_free(lo);
        lilv_node_free(hi);
    }
    EXPECT_EQ(labels.size(), 527u) << "every parameter has its own label";
    EXPECT_TRUE(labels.count("B1 Freq") && labels.count("Pultec Unity Gain") && labels.count("KB24 Channel"));
    EXPECT_EQ(withRange, 527) << "every parameter carries its range";

    lilv_nodes_free(params);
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

    // One parameter to check closely: the end of its URI, its number of scale points and the
    // values some labels must have. An empty map, as for b24_slope, checks the number alone.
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
    // Keyed by the full parameter URI, the plug-in's URI plus ":" and the id. The pointers refer
    // into cases, which must not change or go away while the map is used.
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
        // Continuous parameters have no scale points and are passed over; the total at the end
        // guards against passing over too many.
        if (points == nullptr || lilv_nodes_size(points) == 0)
        {
            lilv_nodes_free(points);
            continue;
        }
        ++withPoints;
        LilvNode* hi = lilv_world_get(world, p, maximum, nullptr);
        const int n = (int) lilv_nodes_size(points);
        // With n choices numbered from 0 the maximum is n - 1: phaseMode has 4 points and a
        // maximum of 3.
        EXPECT_FLOAT_EQ(lilv_node_as_float(hi), (float) (n - 1)) << id;
        // Two points at the same value would merge here and make the set differ from the expected
        // one.
        std::set<float> values;
        std::map<std::string, float> labelled;
        LILV_FOREACH(nodes, j, points)
        {
            const LilvNode* sp = lilv_nodes_get(points, j);
            LilvNode* v = lilv_world_get(world, sp, value, nullptr);
            LilvNode* l = lilv_world_get(world, sp, label, nullptr);
            ASSERT_NE(v, nullptr) << id;
            values.insert(lilv_node_as_float(v));
            // A point without a label still has its value checked; it is just absent from the
            // label lookup.
            if (l != nullptr)
                labelled[lilv_node_as_string(l)] = lilv_node_as_float(v);
            lilv_node_free(v);
            lilv_node_free(l);
        }
        // For n = 4 this is {0, 1, 2, 3}, so points at 0, 1/3, 2/3 and 1 would fail. Exact
        // comparison works because small whole numbers are exact in a float.
        std::set<float> whole;
        for (int i = 0; i < n; ++i)
            whole.insert((float) i);
        EXPECT_EQ(values, whole) << id << ": points at 0 … n-1";
        if (auto e = byUri.find(id); e != byUri.end())
        {
            EXPECT_EQ(n, e->second->count) << id;
            // A missing label is read as -1, which no expected value equals, so it fails the same
            // way as a wrong value.
            for (const auto& [text, v] : e->second->labelled)
                EXPECT_EQ(labelled.count(text) ? labelled[text] : -1.0f, v) << id << " " << text;
        }
        lilv_node_free(hi);
        lilv_nodes_free(points);
    }
    // Needs more than 144 parameters with points, so the checks in the loop cannot pass merely
    // because few or none were found.
    EXPECT_GT(withPoints, 24 * 6) << "choices and toggles carry scale points";
    lilv_nodes_free(params);
    for (auto* n : { writable, scalePoint, portProperty, value, label, maximum, uri, bundleUri })
        lilv_node_free(n);
    lilv_world_free(world);
}
#endif
