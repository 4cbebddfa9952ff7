#include "content/ContentFiles.h"

#include <gtest/gtest.h>

namespace qvl::content {
namespace {

TEST(ContentFiles, ContentPathIsLexicallyNormal) {
    struct Case {
        char const* path;
        char const* expected;
    } const cases[] = {
        {"", ""},
        {"Assets/brick/a.png", "Assets/brick/a.png"},
        {"./Assets//brick/./a.png", "Assets/brick/a.png"},
        {"Assets/x/../y.png", "Assets/y.png"},
        {"Add-ons/Terrain_Hills/", "Add-ons/Terrain_Hills/"},
        {"no/such/file.dts", "no/such/file.dts"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(contentPath(c.path), c.expected) << c.path;
}

} // namespace
} // namespace qvl::content
