// The element lists that draw special meshes indexed: every element names the first vertex of
// its own mesh that is bit for bit the same (all attributes, or the position alone), so the
// triangles stay the same and only repeated corners are shaded once.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/SpecialBrickType.h"
#include "render/InstancedBrickRenderer.h"

namespace qvl::render {
namespace {

using Mesh = InstancedBrickRenderer::UploadedMesh;

// A vertex with the given position and normal; the other attributes zero.
std::vector<float> vertex(float x, float y, float z, float normalY) {
    std::vector<float> v(bricks::floatsPerBrickVertex, 0.0f);
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[4] = normalY;
    return v;
}

TEST(SpecialMeshIndices, EachVertexNamesTheFirstEqualOneOfItsOwnMesh) {
    std::vector<std::vector<float>> const list = {
        vertex(0, 0, 0, 1),     // 0
        vertex(1, 0, 0, 1),     // 1
        vertex(0, 0, 0, 1),     // 2: the same as 0
        vertex(1, 0, 0, -1),    // 3: 1's position, another normal
        vertex(-0.0f, 0, 0, 1), // 4: -0 is not +0 bit for bit
        vertex(1, 2, 0, 1),     // 5: 1's x only
        vertex(1, 0, 3, 1),     // 6: 1's x and y only
        vertex(0, 0, 0, 1),     // 7: the same as 0, but in the next mesh
        vertex(0, 0, 0, 1),     // 8: the same as 7
    };
    std::vector<float> vertices;
    for (auto const& v : list)
        vertices.insert(vertices.end(), v.begin(), v.end());
    Mesh first, second;
    first.start = 0;
    first.vertexCount = 7;
    second.start = 7;
    second.vertexCount = 2;
    std::vector<uint32_t> indices = InstancedBrickRenderer::specialMeshIndices(vertices, {first, second});
    ASSERT_EQ(indices.size(), 2 * list.size());
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 9),
              (std::vector<uint32_t>{0, 1, 0, 3, 4, 5, 6, 7, 7}));
    EXPECT_EQ(std::vector<uint32_t>(indices.begin() + 9, indices.end()),
              (std::vector<uint32_t>{0, 1, 0, 1, 4, 5, 6, 7, 7}));
}

} // namespace
} // namespace qvl::render
