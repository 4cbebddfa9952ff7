// How an item icon frames its model's bounds.
#include "render/ItemIconFraming.h"

#include <gtest/gtest.h>

namespace qvl::render {
namespace {

TEST(ItemIconFraming, UnitCube) {
    ItemIconFraming f(glm::vec3(-0.5f), glm::vec3(0.5f));
    EXPECT_NEAR(f.r, 0.7071068f, 1e-6f);
    EXPECT_NEAR(f.h, 0.5f, 1e-6f);
    EXPECT_NEAR(f.a, 0.7121517f, 1e-6f);
    EXPECT_NEAR(f.b, 0.8356857f, 1e-6f);
    EXPECT_NEAR(f.d, 2.3744637f, 1e-6f);
    EXPECT_NEAR(f.R, 0.8356857f, 1e-6f);
    EXPECT_NEAR(f.nearPlane, 1.3716408f, 1e-6f);
    EXPECT_NEAR(f.farPlane, 4.0458351f, 1e-6f);
    // The projection has the 40 degree field of view: cot 20 degrees on the diagonal.
    EXPECT_NEAR(f.projection()[1][1], 2.7474775f, 1e-5f);
    EXPECT_NEAR((f.view() * glm::vec4(0, 0, 0, 1)).z, -f.d, 1e-6f);
}

TEST(ItemIconFraming, FlatExtentCountsAsAThousandth) {
    ItemIconFraming flat(glm::vec3(-1.0f, 2.0f, -0.5f), glm::vec3(1.0f, 2.0f, 0.5f));
    ItemIconFraming thin(glm::vec3(-1.0f, 2.0f, -0.5f), glm::vec3(1.0f, 2.001f, 0.5f));
    EXPECT_FLOAT_EQ(flat.h, 0.0005f);
    EXPECT_FLOAT_EQ(flat.d, thin.d);
    EXPECT_FLOAT_EQ(flat.nearPlane, thin.nearPlane);
    ItemIconFraming point(glm::vec3(3.0f), glm::vec3(3.0f));
    EXPECT_GT(point.d, 0.0f);
    EXPECT_LT(point.nearPlane, point.d);
    EXPECT_GT(point.farPlane, point.d);
}

} // namespace
} // namespace qvl::render
