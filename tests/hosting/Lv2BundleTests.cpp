// The built LV2 bundle's description as an LV2 host reads it, through the same library (lilv) that the
// framework's LV2 hosting reads it with.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <lilv/lilv.h>

#include <memory>

namespace
{
struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct WorldDeleter
{
    void operator() (LilvWorld* world) const { lilv_world_free (world); }
};
} // namespace

// A host's plug-in browser shows the maker's name, e-mail and homepage. An empty address in the
// Turtle file resolves to the file itself, which hosts then showed as both.
TEST (BuiltLv2Bundle, MakerHasItsNameAndNoAddressThatIsTheBundlesOwnFile)
{
    std::unique_ptr<LilvWorld, WorldDeleter> world (lilv_world_new());
    ASSERT_NE (world, nullptr);
    const auto bundlePath = juce::File (TESSARY_LV2_PATH).getFullPathName() + "/";
    const Node bundle (lilv_new_file_uri (world.get(), nullptr, bundlePath.toRawUTF8()));
    lilv_world_load_bundle (world.get(), bundle.get());

    const Node uri (lilv_new_uri (world.get(), TESSARY_LV2_URI));
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());
    ASSERT_NE (plugin, nullptr) << "the built bundle " << bundlePath << " does not describe " << TESSARY_LV2_URI;

    const Node name (lilv_plugin_get_author_name (plugin));
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name.get()), "Norvane");

    const struct
    {
        const char* what;
        LilvNode* (*read) (const LilvPlugin*);
    } addresses[] { { "e-mail", lilv_plugin_get_author_email }, { "homepage", lilv_plugin_get_author_homepage } };

    for (const auto& address : addresses)
    {
        SCOPED_TRACE (address.what);
        const Node node (address.read (plugin));
        if (node == nullptr)
            continue;
        // Any address that resolves into the bundle is one the Turtle file left empty or relative.
        const juce::String text (lilv_node_as_string (node.get()));
        EXPECT_FALSE (text.startsWith ("file:")) << "the maker's " << address.what << " is " << text;
    }
}
