// What an LV2 host learns from the bundle's description alone, read with lilv
// (lv2info in this Debian release does not print patch parameters).
#include <gtest/gtest.h>

#if DORVIEQ_HAVE_LILV
#include <lilv/lilv.h>

#include <set>
#include <string>

TEST(Lv2Description, NameAndAll527ParametersWithLabelsAndRanges)
{
    LilvWorld* world = lilv_world_new();
    const std::string bundle = std::string("file://") + DORVIEQ_LV2_BUNDLE + "/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);

    LilvNode* uri = lilv_new_uri(world, DORVIEQ_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Quiren EQ");
    lilv_node_free(name);

    LilvNode* writable = lilv_new_uri(world, "http://lv2plug.in/ns/ext/patch#writable");
    LilvNode* label = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* minimum = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#minimum");
    LilvNode* maximum = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#maximum");
    LilvNodes* params = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(lilv_nodes_size(params), 527u);

    std::set<std::string> labels;
    int withRange = 0;
    LILV_FOREACH (nodes, it, params)
    {
        const LilvNode* p = lilv_nodes_get(params, it);
        LilvNode* l = lilv_world_get(world, p, label, nullptr);
        ASSERT_NE(l, nullptr) << lilv_node_as_uri(p);
        labels.insert(lilv_node_as_string(l));
        lilv_node_free(l);
        LilvNode* lo = lilv_world_get(world, p, minimum, nullptr);
        LilvNode* hi = lilv_world_get(world, p, maximum, nullptr);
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
#endif
