// Bounds, collision box, lookups and attach lines on scenes made in code.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "ModelTestSupport.h"
#include "graphics/Model.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::boxMesh;
using test::LogCapture;
using test::makeScene;
using test::modelFromScene;
using test::sceneNode;
using test::withChildren;

// Compares by component with a small tolerance, because a quarter turn in float leaves tiny
// remainders where the exact result is 0. A failure is reported at the lines in here, so the
// caller has to be told from the test's name.
void expectNear(glm::vec3 const& actual, glm::vec3 const& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// The box from (-1, 0, -2) to (1, 4, 2) has sizes 2, 4 and 4, which halve to (1, 2, 2) around (0,
// 2, 0). A mesh named exactly "Collision" is hidden, so nothing drawn is left to measure and the
// drawn half extents hold (1, 1, 1).
TEST(ModelBounds, OnlyACollisionMeshGivesTheBoxButNoDrawnExtents) {
    auto scene = makeScene({boxMesh("Collision", {-1, 0, -2}, {1, 4, 2})}, sceneNode("root", {0}));
    auto model = modelFromScene(scene.get());
    EXPECT_TRUE(model->meshes[0]->hidden);
    EXPECT_EQ(model->drawnHalfExtents, glm::vec3(1.0f));
    expectNear(model->collisionHalfExtents, {1, 2, 2});
    expectNear(model->collisionCenter, {0, 2, 0});
    EXPECT_FLOAT_EQ(model->eyeOffset.y, float(2.0 * 1.85));
}

// The match on "collision" ignores case and finds the word inside a longer name, but only gives
// the box here and does not hide the mesh. The box follows "my_COLLISION_box" alone: its sizes 1,
// 2 and 1 halve to (0.5, 1, 0.5), while the larger Body leaves it unchanged.
TEST(ModelBounds, ANameContainingCollisionIsTheCollisionMeshAndStillDrawn) {
    auto scene =
        makeScene({boxMesh("Body", {-3, -3, -3}, {3, 3, 3}), boxMesh("my_COLLISION_box", {0, 0, 0}, {1, 2, 1})},
                  sceneNode("root", {0, 1}));
    auto model = modelFromScene(scene.get());
    EXPECT_FALSE(model->meshes[1]->hidden);
    expectNear(model->drawnHalfExtents, {3, 3, 3});
    expectNear(model->collisionHalfExtents, {0.5f, 1, 0.5f});
    expectNear(model->collisionCenter, {0.5f, 1, 0.5f});
}

TEST(ModelBounds, RotatedCollisionNodeTransformsOnlyTheTwoCorners) {
    // A quarter turn maps the box onto another axis-aligned box, so the two-corner box and the
    // bounds over all vertices agree here. At 45 degrees they would not: the turned corners would
    // span only 0 to 1.41 in z, while the vertices reach from -1.41 to 2.83.
    aiMatrix4x4 turn;
    aiMatrix4x4::RotationY(float(M_PI / 2), turn);
    auto scene = makeScene({boxMesh("Collision", {0, 0, 0}, {2, 1, 4})},
                           withChildren(sceneNode("root"), {sceneNode("turned", {0}, turn)}));
    auto model = modelFromScene(scene.get());
    // x and z sizes swap; the box spans the two turned corners (0,0,0) and (4,1,-2).
    expectNear(model->collisionHalfExtents, {2, 0.5f, 1});
    expectNear(model->collisionCenter, {2, 0.5f, -1});
    // The mesh's own bounds use every placed vertex.
    expectNear(model->meshes[0]->boundsMin, {0, 0, -2});
    expectNear(model->meshes[0]->boundsMax, {4, 1, 0});
}

// With no mesh named for collision and none drawn, the box falls back to the union of the hidden
// meshes. A and B together span (0, 0, 0) to (6, 2, 2), which gives (3, 1, 1) both as half extents
// and as centre.
TEST(ModelBounds, AllHiddenMeshesStillGiveABox) {
    auto scene =
        makeScene({boxMesh("A", {0, 0, 0}, {2, 2, 2}), boxMesh("B", {4, 0, 0}, {6, 2, 2})}, sceneNode("root", {0, 1}));
    LogCapture quiet;
    // The model is put together by hand so that both meshes can be marked hidden before any bounds
    // are worked out. Meshes and the node tree are in place first, then the mesh bounds are
    // calculated, then the collision box.
    auto model = std::make_unique<Model>("none.txt", true, glm::vec3(1.0f));
    for (unsigned i = 0; i < 2; i++) {
        model->meshes.push_back(std::make_unique<Mesh>(scene->mMeshes[i], model.get(), true));
        model->meshes.back()->index = i;
        model->meshes.back()->hidden = true;
    }
    model->rootNode = std::make_unique<Node>(scene->mRootNode, model.get());
    model->calculateMeshBounds(scene.get());
    model->calculateCollisionBox(scene.get());
    EXPECT_EQ(model->drawnHalfExtents, glm::vec3(1.0f));
    expectNear(model->collisionHalfExtents, {3, 1, 1});
    expectNear(model->collisionCenter, {3, 1, 1});
    glm::vec3 min, max;
    // False means there is no drawn mesh to measure, so min and max hold no result to use.
    EXPECT_FALSE(model->getDrawnBounds(min, max));
}

TEST(ModelBounds, ASharedMeshGetsTheUnionOfItsPlacementsAndAnUnusedOneStaysEmpty) {
    auto scene = makeScene({boxMesh("Wheel", {0, 0, 0}, {1, 1, 1}), boxMesh("Spare", {0, 0, 0}, {1, 1, 1})},
                           withChildren(sceneNode("root"), {sceneNode("left", {0}, test::translation(-5, 0, 0)),
                                                            sceneNode("right", {0}, test::translation(5, 0, 0))}));
    auto model = modelFromScene(scene.get(), false, glm::vec3(2, 2, -1));
    // The two placements cover x from -5 to -4 and from 5 to 6, so the union runs from -5 to 6.
    // These stored bounds leave out the model's scale of (2, 2, -1); getMeshBounds applies it.
    expectNear(model->meshes[0]->boundsMin, {-5, 0, 0});
    expectNear(model->meshes[0]->boundsMax, {6, 1, 1});
    // No node places Spare, so its bounds stay inverted, with min above max. That is the mark of
    // an empty box, and getMeshBounds answers false for it just as it does for an unknown name.
    EXPECT_GT(model->meshes[1]->boundsMin.x, model->meshes[1]->boundsMax.x);
    glm::vec3 min, max;
    ASSERT_TRUE(model->getMeshBounds("WHEEL", min, max));
    // Scaled, with the negative z scale swapping the corners back into order.
    expectNear(min, {-10, 0, -1});
    expectNear(max, {12, 2, 0});
    EXPECT_FALSE(model->getMeshBounds("spare", min, max));
    EXPECT_FALSE(model->getMeshBounds("missing", min, max));
}

TEST(ModelBounds, MeshAtPointPrefersNearestThenSmallest) {
    auto scene = makeScene({boxMesh("Outer", {-4, -4, -4}, {4, 4, 4}), boxMesh("Inner", {-1, -1, -1}, {1, 1, 1}),
                            boxMesh("Far", {10, 0, 0}, {12, 2, 2})},
                           sceneNode("root", {0, 1, 2}));
    auto model = modelFromScene(scene.get());
    // The origin lies inside both Outer and Inner, so both are at distance 0 and the smaller box
    // wins the tie.
    EXPECT_EQ(model->getMeshAtPoint({0, 0, 0}), 1);
    EXPECT_EQ(model->getMeshAtPoint({3, 3, 3}), 0);
    // A point outside all the boxes still gets an answer: it is 1 away from Far and 9 away from
    // Outer.
    EXPECT_EQ(model->getMeshAtPoint({13, 1, 1}), 2);
    EXPECT_EQ(model->getMeshAtPoint({6.5f, 0, 0}), 0) << "2.5 from Outer, 3.5 from Far";
    EXPECT_EQ(model->getMeshAtPoint({7.5f, 0, 0}), 2) << "3.5 from Outer, 2.5 from Far";
}

TEST(ModelBounds, FaceMeshIsSkippedByMeshAtPointButHeadIsNot) {
    auto scene = makeScene(
        {boxMesh("Head", {-1, -1, -1}, {1, 1, 1}), boxMesh("face", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f})},
        sceneNode("root", {0, 1}));
    auto model = modelFromScene(scene.get());
    // "face" is chosen over "Head" although Head has the lower index.
    EXPECT_EQ(model->getFaceMeshIdx(), 1);
    // Both boxes contain the origin and the face is the smaller, so it would win the tie if it
    // were not skipped.
    EXPECT_EQ(model->getMeshAtPoint({0, 0, 0}), 0);

    auto headOnly = makeScene({boxMesh("HEAD", {-1, -1, -1}, {1, 1, 1})}, sceneNode("root", {0}));
    auto other = modelFromScene(headOnly.get());
    EXPECT_EQ(other->getFaceMeshIdx(), 0);
    EXPECT_EQ(other->getMeshAtPoint({0, 0, 0}), 0) << "a face mesh named head is not skipped";
    EXPECT_EQ(other->getShirtMeshIdx(), -1);
}

TEST(ModelBounds, LookupsByName) {
    auto scene = makeScene({boxMesh("Torso", {0, 0, 0}, {1, 1, 1}), boxMesh("torso", {0, 0, 0}, {1, 1, 1})},
                           withChildren(sceneNode("Root"), {sceneNode("Hand_R", {}, test::translation(1, 2, 3))}));
    auto model = modelFromScene(scene.get(), false, glm::vec3(2.0f));
    // getMeshIdx compares case exactly and so passes over "Torso" at index 0. The lookup that
    // ignores case returns the first match, as the shirt lookup does here.
    EXPECT_EQ(model->getMeshIdx("torso"), 1);
    EXPECT_EQ(model->getMeshIdx("TORSO"), -1);
    EXPECT_EQ(model->getMeshIdxIgnoringCase("TORSO"), 0);
    EXPECT_EQ(model->getShirtMeshIdx(), 0);
    glm::vec3 position;
    ASSERT_TRUE(model->getNodePosition("hand_r", position));
    // The node's offset (1, 2, 3) comes back multiplied by the model's scale of 2.
    expectNear(position, {2, 4, 6});
    EXPECT_FALSE(model->getNodePosition("foot", position));
}

TEST(ModelBounds, AttachLines) {
    auto scene = makeScene({boxMesh("Hat", {0, 0, 0}, {1, 1, 1})}, sceneNode("root", {0}));
    auto model = modelFromScene(scene.get(), false, glm::vec3(3.0f));
    LogCapture log;
    // The return value says whether the key is an attach line, not whether its value was good. A
    // refused value still returns true, logs an error and leaves the old setting. The node name is
    // cut at the first space and put in lower case.
    EXPECT_TRUE(model->parseAttachLine("attach", "Head Extra"));
    EXPECT_EQ(model->attachNode, "head");
    EXPECT_TRUE(model->parseAttachLine("attachscale", "0"));
    EXPECT_EQ(model->scale, glm::vec3(3.0f));
    EXPECT_TRUE(model->parseAttachLine("attachscale", "2 ignored"));
    // The line replaces the scale of 3 on all three axes instead of multiplying it, and text after
    // the number is ignored without a message.
    EXPECT_EQ(model->scale, glm::vec3(2.0f));
    EXPECT_TRUE(model->parseAttachLine("attachoffset", "1 2 3 4"));
    EXPECT_EQ(model->attachOffset, glm::vec3(1, 2, 3));
    EXPECT_TRUE(model->parseAttachLine("attachoffset", "nan 2 3"));
    EXPECT_EQ(model->attachOffset, glm::vec3(1, 2, 3));
    EXPECT_TRUE(model->parseAttachLine("attachrotation", "0 90 0"));
    glm::quat expected = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // A quaternion and its negative describe the same rotation, so the sign of the dot product is
    // dropped before comparing with 1.
    EXPECT_NEAR(std::abs(glm::dot(model->attachRotation, expected)), 1.0f, 1e-6f);
    // The key has to match as a whole; starting with "attach" is not enough.
    EXPECT_FALSE(model->parseAttachLine("attachment", "x"));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"attachscale line needs one number above zero: 0",
                                                      "attachoffset line needs three numbers: nan 2 3"}));
}

TEST(ModelBounds, GetAttachTransformStandsTheLowestPointOnTheOffset) {
    auto scene = makeScene({boxMesh("Hat", {-1, 2, -1}, {1, 3, 1})}, sceneNode("root", {0}));
    auto model = modelFromScene(scene.get());
    model->attachOffset = glm::vec3(0, 0.5f, 0);
    glm::mat4 placed = model->getAttachTransform(2.0f);
    // Lowest y is 2; the offset (0, 0.5 - 2, 0) is scaled by 2, and the model by 2.
    glm::vec4 bottom = placed * glm::vec4(0, 2, 0, 1);
    // The offset's y becomes (0.5 - 2) * 2 = -3 and the lowest point scales to 2 * 2 = 4, so it
    // lands at 1. That is the wanted offset of 0.5 times the scale of 2.
    EXPECT_NEAR(bottom.y, 1.0f, 1e-5f);
}

} // namespace
} // namespace qvl::graphics
