// Which face kinds of a special shape count as flat: a kind may be left out for an eye on its far
// side only when every one of its triangles faces straight up (tops) or straight down (bottoms)
// from within the brick's box.
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/SpecialBrickType.h"
#include "render/InstancedBrickRenderer.h"

namespace qvl::render {
namespace {

using Triangle = std::vector<float>; // x, y, z of three corners

// A 1 x 1 x 3 shape (box from y -0.6 to 0.6) whose kinds are the given triangles.
bricks::SpecialBrickType shape(std::vector<Triangle> const& tops, std::vector<Triangle> const& bottoms) {
    bricks::SpecialBrickType type;
    type.height = 3;
    auto add = [&](std::vector<Triangle> const& triangles, unsigned kind) {
        type.faceFirstVertex[kind] = static_cast<uint32_t>(type.meshVertices.size() / bricks::floatsPerBrickVertex);
        for (Triangle const& t : triangles)
            for (size_t v = 0; v < 3; v++) {
                std::vector<float> vertex(bricks::floatsPerBrickVertex, 0.0f);
                vertex[0] = t[v * 3];
                vertex[1] = t[v * 3 + 1];
                vertex[2] = t[v * 3 + 2];
                type.meshVertices.insert(type.meshVertices.end(), vertex.begin(), vertex.end());
            }
        type.faceVertexCount[kind] = static_cast<uint32_t>(triangles.size() * 3);
    };
    add(tops, bricks::faceTop);
    add(bottoms, bricks::faceBottom);
    return type;
}

TEST(SpecialFlatKinds, OnlyStraightFacesWithinTheBoxAreFlat) {
    // Counter-clockwise seen from above faces up; the same corners the other way round face down.
    Triangle const up = {-0.5f, 0.6f, 0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 0.6f, -0.5f};
    Triangle const down = {-0.5f, -0.6f, 0.5f, 0.5f, -0.6f, -0.5f, 0.5f, -0.6f, 0.5f};
    Triangle const tilted = {-0.5f, 0.6f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f, -0.5f};
    Triangle const aboveTheBox = {-0.5f, 0.8f, 0.5f, 0.5f, 0.8f, 0.5f, 0.5f, 0.8f, -0.5f};
    Triangle const upAtTheBottom = {-0.5f, -0.6f, 0.5f, 0.5f, -0.6f, 0.5f, 0.5f, -0.6f, -0.5f};
    int const top = InstancedBrickRenderer::topFace, bottom = InstancedBrickRenderer::bottomFace;
    struct Case {
        char const* name;
        std::vector<Triangle> tops, bottoms;
        int flat;
    } const cases[] = {
        {"both flat", {up, up}, {down}, top | bottom},          {"a tilted top", {up, tilted}, {down}, bottom},
        {"a top above the box", {aboveTheBox}, {down}, bottom}, {"a top facing down", {down}, {down}, bottom},
        {"a bottom facing up", {up}, {upAtTheBottom}, top},     {"no bottom at all", {up}, {}, top},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstancedBrickRenderer::flatKinds(shape(c.tops, c.bottoms)), c.flat);
    }
}

TEST(SpecialFlatKinds, WholeMeshRangeLeavesOutTheFirstTopsAndTheLastBottoms) {
    InstancedBrickRenderer::UploadedMesh mesh;
    mesh.start = 100;
    mesh.vertexCount = 60;
    mesh.kindCount[bricks::faceTop] = 12;
    mesh.kindCount[bricks::faceBottom] = 9;
    mesh.flatKinds = InstancedBrickRenderer::topFace | InstancedBrickRenderer::bottomFace;
    int const all = InstancedBrickRenderer::allFaces, top = InstancedBrickRenderer::topFace,
              bottom = InstancedBrickRenderer::bottomFace;
    using Range = std::pair<int32_t, int32_t>;
    EXPECT_EQ(InstancedBrickRenderer::specialRange(mesh, all), Range(100, 60));
    EXPECT_EQ(InstancedBrickRenderer::specialRange(mesh, all & ~bottom), Range(100, 51));
    EXPECT_EQ(InstancedBrickRenderer::specialRange(mesh, all & ~top), Range(112, 48));
    EXPECT_EQ(InstancedBrickRenderer::specialRange(mesh, 0), Range(112, 39));
    mesh.flatKinds = top; // a bottom that is not flat is always drawn
    EXPECT_EQ(InstancedBrickRenderer::specialRange(mesh, 0), Range(112, 48));
}

} // namespace
} // namespace qvl::render
