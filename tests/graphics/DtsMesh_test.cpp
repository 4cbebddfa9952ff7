/*
 * Checks how index lists become triangles and what the reader keeps of a mesh. The triangle cases
 * call addTriangles directly on a bare DtsMesh. Most of the reading tests change one mesh of a
 * small valid shape, turn the whole shape into file bytes and read those back, so the mesh is
 * tested along with the file around it. Rejected input shows as a failed result with its error
 * messages.
 */
#include "graphics/DtsMesh.h"

#include <cstring>

#include <gtest/gtest.h>

#include "graphics/DtsReading.h"
#include "graphics/DtsShape.h"
#include "graphics/DtsTestShape.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::DtsTestMesh;
using test::DtsTestShape;

// Runs one primitive through addTriangles. The extra 3 sets bits outside the kind, which must not
// affect the choice between list, strip and fan. Each case also checks that maxTriangles is a true
// upper bound for what was added.
std::vector<uint32_t> triangles(std::vector<uint16_t> indices, uint32_t kind, int32_t start, int32_t count) {
    DtsMesh mesh;
    mesh.indices = std::move(indices);
    DtsPrimitive primitive{start, count, kind | 3u};
    std::vector<uint32_t> out;
    addTriangles(mesh, primitive, out);
    EXPECT_LE(out.size() / 3, maxTriangles(primitive));
    return out;
}

TEST(DtsMesh, PrimitivesBecomeTrianglesWoundTheOtherWay) {
    uint32_t const list = 0, strip = DtsPrimitive::strip, fan = DtsPrimitive::fan;
    struct Case {
        std::vector<uint16_t> indices;
        uint32_t kind;
        int32_t start, count;
        std::vector<uint32_t> expected;
    };
    // Each triangle has its last two corners swapped, so 0 1 2 becomes 0 2 1. Every second strip
    // triangle is already turned, so 1 2 3 comes out as 2 3 1. Strip triangles with a repeated
    // vertex are dropped, but the list case 8 0 0 keeps one. A list's leftover indices are
    // ignored: five give one triangle. In the last row the strip reads as 4 5 6 0 0, and its third
    // triangle, 6 0 0, is dropped.
    Case const cases[] = {
        {{0, 1, 2, 3, 4}, list, 0, 5, {0, 2, 1}},
        {{0, 1, 2, 3, 4, 5}, list, 0, 6, {0, 2, 1, 3, 5, 4}},
        {{9, 0, 1, 2}, list, 1, 3, {0, 2, 1}},
        {{0, 1, 2}, DtsPrimitive::kindMask, 0, 3, {0, 2, 1}}, // both kind bits: a list
        {{0, 1, 2, 3}, fan, 0, 4, {0, 2, 1, 0, 3, 2}},
        {{0, 1, 2, 3}, strip, 0, 4, {0, 2, 1, 2, 3, 1}},
        {{0, 1, 1, 2}, strip, 0, 4, {}},
        {{0, 1, 2, 2, 3}, strip, 0, 5, {0, 2, 1}},
        {{0, 1}, list, 0, 2, {}},
        {{0, 1, 2}, fan, 0, 0, {}},
        // Positions past the index list read as vertex 0.
        {{5, 6, 7, 8}, list, 3, 3, {8, 0, 0}},
        {{4, 5, 6}, strip, 0, 5, {4, 6, 5, 6, 0, 5}},
    };
    for (Case const& c : cases)
        EXPECT_EQ(triangles(c.indices, c.kind, c.start, c.count), c.expected)
            << "kind " << c.kind << " count " << c.count;
}

using ReadResult = test::DtsReadResult;

// Puts the mesh in place of the first one in the quad shape; everything else in the file stays
// valid, so a failure comes from the mesh.
ReadResult readShapeOf(DtsTestMesh const& mesh) {
    DtsTestShape shape = DtsTestShape::quad();
    shape.meshes[0] = mesh;
    return test::readDtsBytes(shape.bytes());
}

TEST(DtsMesh, NullMeshIsOneWord) {
    test::DtsAreas areas;
    areas.i32(DtsMesh::nullType);
    // A marker behind the mesh's type word. Reading it straight after readMesh proves that a null
    // mesh takes that one word and no guard.
    areas.i32(777);
    std::string file = DtsTestShape::assemble(areas, "");
    // The stream starts 16 bytes into the assembled file, where the two words written above lie.
    DtsStream stream(reinterpret_cast<unsigned char const*>(file.data()) + 16, 2, 2, 2);
    DtsMesh mesh;
    readMesh(stream, mesh);
    EXPECT_EQ(mesh.type, DtsMesh::nullType);
    EXPECT_EQ(stream.guards(), 0);
    EXPECT_EQ(stream.get32(), 777);
    EXPECT_FALSE(stream.failed());
}

TEST(DtsMesh, OnlyTheFirstFrameIsKept) {
    struct Case {
        int32_t frames, materialFrames, vertsPerFrame;
        size_t kept;
    };
    // Vertices are cut to vertsPerFrame when there is more than one frame or material frame, so 2,
    // 1, 5 keeps 5 of 10. A vertsPerFrame of 0 can't be a frame's size and keeps all 10, as does a
    // mesh with a single frame of each kind.
    Case const cases[] = {{2, 1, 5, 5}, {1, 2, 5, 5}, {2, 1, 10, 10}, {2, 1, 0, 10}, {1, 1, 5, 10}};
    for (Case const& c : cases) {
        DtsTestMesh mesh = DtsTestShape::quadMesh(0);
        mesh.vertices.resize(10);
        mesh.texCoords.resize(10);
        mesh.frames = c.frames;
        mesh.materialFrames = c.materialFrames;
        mesh.vertsPerFrame = c.vertsPerFrame;
        ReadResult result = readShapeOf(mesh);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.shape.meshes[0].vertices.size(), c.kept) << c.frames << " " << c.vertsPerFrame;
        EXPECT_EQ(result.shape.meshes[0].normals.size(), c.kept);
        // Texture coordinates aren't cut along with the vertices, so the two lists can differ in
        // length.
        EXPECT_EQ(result.shape.meshes[0].texCoords.size(), 10u);
    }
}

TEST(DtsMesh, MeshWithAParentHasNoVerticesOfItsOwn) {
    DtsTestMesh mesh = DtsTestShape::quadMesh(0);
    // Parent 0 is a real parent, so a check for one must not take 0 to mean none. Only the
    // positions are dropped; normals and texture coordinates stay.
    mesh.parent = 0;
    ReadResult result = readShapeOf(mesh);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.shape.meshes[0].vertices.empty());
    EXPECT_EQ(result.shape.meshes[0].normals.size(), 4u);
    EXPECT_EQ(result.shape.meshes[0].texCoords.size(), 4u);
}

TEST(DtsMesh, SkinnedMeshes) {
    DtsTestMesh mesh = DtsTestShape::quadMesh(0);
    mesh.type = DtsMesh::skinnedType;
    mesh.initialVertices = {{5, 5, 5}, {6, 6, 6}, {7, 7, 7}, {8, 8, 8}};
    std::array<float, 16> matrix{};
    // Each entry holds its own index, so finding 7 at place 7 of the second matrix shows that the
    // matrices are split at the right place and keep their order.
    for (int i = 0; i < 16; i++)
        matrix[i] = static_cast<float>(i);
    mesh.boneTransforms = {matrix, matrix, matrix};
    mesh.bones = {0, 0, 0};
    // The three weight lists run in parallel: vertex 0 follows bone 0 with 0.5, and vertex 1
    // follows bone 2 with 1.
    mesh.weightVertices = {0, 1};
    mesh.weightBones = {0, 2};
    mesh.weights = {0.5f, 1};
    ReadResult result = readShapeOf(mesh);
    ASSERT_TRUE(result.ok) << result.errors[0];
    DtsMesh const& read = result.shape.meshes[0];
    // The initial positions replace the vertices.
    ASSERT_EQ(read.vertices.size(), 4u);
    // 8 is the fourth initial position, which none but initialVertices supplies here.
    EXPECT_FLOAT_EQ(read.vertices[3].x, 8);
    EXPECT_EQ(read.bones.size(), 3u);
    EXPECT_FLOAT_EQ(read.boneTransforms[1][7], 7);
    EXPECT_EQ(read.weightBones, (std::vector<int32_t>{0, 2}));

    // Three bones with two transforms: drawn unskinned, the weights stay.
    mesh.boneTransforms.pop_back();
    result = readShapeOf(mesh);
    ASSERT_TRUE(result.ok);
    // Both lists are emptied together, so code that walks the bones can't run past the transforms.
    EXPECT_TRUE(result.shape.meshes[0].bones.empty());
    EXPECT_TRUE(result.shape.meshes[0].boneTransforms.empty());
    EXPECT_EQ(result.shape.meshes[0].weights.size(), 2u);
}

TEST(DtsMesh, RefusedMeshes) {
    struct Case {
        int32_t type;
        std::optional<int32_t> vertexCount;
        std::string message;
    };
    // 4194304 is the largest count the range check accepts, so one more is refused as nonsense.
    // The limit itself passes that check and fails only when the data runs out.
    Case const cases[] = {
        {DtsMesh::sortedType, std::nullopt, "x.dts: has a sorted mesh, which isn't supported"},
        {0, 4194305, "x.dts: a nonsense number of vertices (4194305)"},
        {0, -5, "x.dts: a nonsense number of vertices (-5)"},
        // Within the limit, but not in the file.
        {0, 4194304, "x.dts: ran off the end of the file"},
    };
    for (Case const& c : cases) {
        DtsTestMesh mesh = DtsTestShape::quadMesh(0);
        mesh.type = c.type;
        // The override puts a false count in the file while the quad's own vertex data stays as it
        // is; without a value the true count is written.
        mesh.vertexCountOverride = c.vertexCount;
        ReadResult result = readShapeOf(mesh);
        EXPECT_FALSE(result.ok);
        // Compares the whole list, so a second message after the first error would fail the test
        // too.
        EXPECT_EQ(result.errors, (std::vector<std::string>{c.message}));
    }
}

} // namespace
} // namespace qvl::graphics
