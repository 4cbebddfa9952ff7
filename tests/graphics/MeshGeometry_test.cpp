// The CPU side of mesh building: smoothed normals, bone weights and triangle indices.
#include "graphics/MeshGeometry.h"

#include <limits>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

TEST(MeshGeometry, SmoothNormalsAverageVerticesAtTheSamePosition) {
    std::vector<glm::vec3> positions = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {-0.0f, 2, 0}, {0, 2, 0}};
    std::vector<glm::vec3> normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 3, 0}, {0, 3, 0}};
    std::vector<glm::vec3> smooth = smoothNormals(positions, normals);
    EXPECT_NEAR(smooth[0].x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(smooth[1].y, 0.70710678f, 1e-6f);
    EXPECT_EQ(smooth[2], glm::vec3(0.0f)) << "opposite normals cancel and stay unnormalised";
    EXPECT_EQ(smooth[3], glm::vec3(0.0f));
    EXPECT_EQ(smooth[4], glm::vec3(0, 1, 0)) << "-0 and +0 are the same position";
}

TEST(MeshGeometry, BoneWeightsKeepTheFourLargest) {
    aiMesh mesh;
    mesh.mNumVertices = 2;
    mesh.mNumBones = 7;
    mesh.mBones = new aiBone*[7];
    float const weights[7] = {0.1f, 0.5f, 0.2f, 0.4f, 0.3f, 0.2f, 0.9f};
    for (unsigned b = 0; b < 7; b++) {
        mesh.mBones[b] = new aiBone();
        mesh.mBones[b]->mNumWeights = b == 6 ? 2 : 1;
        mesh.mBones[b]->mWeights = new aiVertexWeight[2];
        mesh.mBones[b]->mWeights[0] = aiVertexWeight(0, weights[b]);
        mesh.mBones[b]->mWeights[1] = aiVertexWeight(5, 1.0f); // past the last vertex: dropped
    }
    BoneInfluences influences = packBoneWeights(&mesh);
    // Vertex 0 ends with bones 3, 1, 4, 6 (0.4, 0.5, 0.3,
    // 0.9); the second 0.2 does not replace the first.
    std::vector<uint8_t> ids(influences.ids.begin(), influences.ids.begin() + 4);
    std::vector<float> kept(influences.weights.begin(), influences.weights.begin() + 4);
    std::multiset<uint8_t> bones(ids.begin(), ids.end());
    EXPECT_EQ(bones, (std::multiset<uint8_t>{1, 3, 4, 6}));
    float sum = kept[0] + kept[1] + kept[2] + kept[3];
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    for (int p = 0; p < 4; p++) {
        if (ids[size_t(p)] == 6) {
            EXPECT_NEAR(kept[size_t(p)], 0.9f / 2.1f, 1e-6f);
        }
    }
    EXPECT_EQ(influences.weights[4] + influences.weights[5] + influences.weights[6] + influences.weights[7], 0.0f);
}

TEST(MeshGeometry, TrianglesDropOtherFacesAndIndicesPastTheEnd) {
    std::unique_ptr<aiMesh> mesh(test::boxMesh("Box", {0, 0, 0}, {1, 1, 1}));
    aiFace& quad = mesh->mFaces[0];
    delete[] quad.mIndices;
    quad.mNumIndices = 4;
    quad.mIndices = new unsigned[4]{0, 1, 2, 3};
    mesh->mFaces[1].mIndices[2] = 8;
    TriangleIndices triangles = collectTriangles(mesh.get());
    EXPECT_EQ(triangles.nonTriangles, 1u);
    EXPECT_EQ(triangles.outOfRange, 1u);
    EXPECT_EQ(triangles.indices.size(), 30u);
    EXPECT_FALSE(triangles.needs32Bit);
}

// A triangle with no normals in its file is lit by its own face normal; the file's normals are
// kept where they are usable, and a zero or NaN one is replaced by the face's. A vertex no
// triangle touches points up. None of them is ever zero or NaN.
TEST(MeshGeometry, MissingAndBrokenNormalsComeFromTheTriangles) {
    aiMesh mesh;
    mesh.mNumVertices = 4;
    mesh.mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {5, 5, 5}};
    mesh.mNumFaces = 1;
    mesh.mFaces = new aiFace[1];
    mesh.mFaces[0].mNumIndices = 3;
    mesh.mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
    std::vector<glm::vec3> positions = finitePositions(&mesh);
    EXPECT_EQ(usableNormals(&mesh, positions), (std::vector<glm::vec3>{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}));
    mesh.mVertices[2] = aiVector3D(0, 0, 1); // the face now looks down
    float const nan = std::numeric_limits<float>::quiet_NaN();
    mesh.mNormals = new aiVector3D[4]{{1, 0, 0}, {0, 0, 0}, {nan, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(usableNormals(&mesh, positions = finitePositions(&mesh)),
              (std::vector<glm::vec3>{{1, 0, 0}, {0, -1, 0}, {0, -1, 0}, {0, 1, 0}}));
}

TEST(MeshGeometry, LargeMeshesKeepTheirIndicesWhole) {
    aiMesh mesh;
    mesh.mNumVertices = 70000;
    mesh.mNumFaces = 1;
    mesh.mFaces = new aiFace[1];
    mesh.mFaces[0].mNumIndices = 3;
    mesh.mFaces[0].mIndices = new unsigned[3]{65535, 65536, 69999};
    TriangleIndices triangles = collectTriangles(&mesh);
    EXPECT_TRUE(triangles.needs32Bit);
    EXPECT_EQ(triangles.indices, (std::vector<uint32_t>{65535, 65536, 69999}));
    mesh.mNumVertices = 65536;
    mesh.mFaces[0].mIndices[1] = 0;
    mesh.mFaces[0].mIndices[2] = 1;
    EXPECT_FALSE(collectTriangles(&mesh).needs32Bit) << "65,536 vertices still fit in 16 bits";
}

TEST(MeshGeometry, OutOfRangeIndexSampleKeepsOnlyGoodTriangles) {
    QVL_REQUIRE_TESTDATA();
    Assimp::Importer importer;
    aiScene const* scene =
        importer.ReadFile((test::testdataDir() / "models/gltf/IndexOutOfRange/IndexOutOfRange.gltf").string(), 0);
    if (scene == nullptr)
        GTEST_SKIP() << "the importer refuses this file itself: " << importer.GetErrorString();
    ASSERT_EQ(scene->mNumMeshes, 1u);
    // Whether the importer drops the bad triangle itself or hands it on, the box keeps 11 of its
    // 12 triangles and none of them names a vertex past the end.
    TriangleIndices triangles = collectTriangles(scene->mMeshes[0]);
    EXPECT_EQ(triangles.indices.size(), 33u);
    for (uint32_t index : triangles.indices)
        EXPECT_LT(index, scene->mMeshes[0]->mNumVertices);
}

TEST(MeshGeometry, NonFinitePositionsBecomeZero) {
    aiMesh mesh;
    mesh.mNumVertices = 2;
    mesh.mVertices = new aiVector3D[2]{aiVector3D(1, 2, 3), aiVector3D(std::nanf(""), INFINITY, 4)};
    std::vector<glm::vec3> positions = finitePositions(&mesh);
    EXPECT_EQ(positions[0], glm::vec3(1, 2, 3));
    EXPECT_EQ(positions[1], glm::vec3(0, 0, 4));
}

} // namespace
} // namespace qvl::graphics
