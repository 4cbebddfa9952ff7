// The server constructor on outside sample models: no display and no OpenGL context, as on a
// dedicated server. Run with `env -u DISPLAY`.
#include <cstdlib>

#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "ModelTestSupport.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Node.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;

void expectNearModel(glm::vec3 const& actual, glm::vec3 const& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

std::vector<std::string> nodeNames(Model const& model) {
    std::vector<std::string> names;
    for (Node const* node : model.nodes)
        names.push_back(node->name);
    return names;
}

struct SampleCase {
    char const* folder;
    char const* file;
    size_t meshes;
    std::vector<std::string> nodes; // by id
    glm::vec3 center;
    glm::vec3 halfExtents;
};

// Expected values worked out from the files themselves (accessor min/max and node matrices).
TEST(ModelServer, SampleModelsGiveMeshesNodesAndCollisionBox) {
    QVL_REQUIRE_TESTDATA();
    SampleCase const cases[] = {
        // Unit box under a z-up to y-up root matrix.
        {"gltf/Box", "Box.gltf", 1, {"nodes[0]", "nodes[1]"}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {"gltf/Box-binary", "Box.glb", 1, {"nodes[0]", "nodes[1]"}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {"gltf/BoxTextured-binary", "BoxTextured.glb", 1, {"nodes[0]", "nodes[1]"}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}},
        // Cylinder of radius 1 and half-length 4.575 along z, turned by Armature and Z_UP so
        // that (x, y, z) lands at (y, z, x): its length stands along y. Children stay in file
        // order: Armature lists Bone before Cylinder.
        {"gltf/RiggedSimple",
         "RiggedSimple.gltf",
         1,
         {"Z_UP", "Armature", "Bone", "Bone.001", "Cylinder"},
         {0, 0, 0},
         {1, 4.575077f, 1}},
        // A 0.02 cube scaled by 100 and turned by a quarter.
        {"gltf/AnimatedMorphCube", "AnimatedMorphCube.gltf", 1, {"AnimatedMorphCube"}, {0, 0, 0}, {1, 1, 1}},
        // Four usemtl groups of a unit cube at the origin corner.
        {"obj/cube_usemtl", "cube_usemtl.obj", 4, {"cube_usemtl.obj", "cube"}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
    };
    for (SampleCase const& c : cases) {
        SCOPED_TRACE(c.file);
        test::GameFolder game;
        test::copyModelFolder(c.folder, game / "Assets/m");
        test::writeFile(game / "Assets/m/model.txt", std::string("file\t") + c.file + "\n");
        LogCapture log;
        Model model("Assets/m/model.txt", true, glm::vec3(1.0f));
        ASSERT_TRUE(model.loaded) << log.dump();
        EXPECT_EQ(model.meshes.size(), c.meshes);
        EXPECT_EQ(nodeNames(model), c.nodes);
        for (size_t i = 0; i < model.nodes.size(); i++)
            EXPECT_EQ(model.nodes[i]->id, int64_t(i));
        expectNearModel(model.collisionCenter, c.center);
        expectNearModel(model.collisionHalfExtents, c.halfExtents);
        expectNearModel(model.eyeOffset, {0, c.halfExtents.y * 1.85f, 0});
        // The server keeps no OpenGL object and no material.
        EXPECT_TRUE(model.materials.empty());
        for (auto const& mesh : model.meshes) {
            EXPECT_FALSE(mesh->buffersCreated);
            EXPECT_EQ(mesh->vao, 0u);
        }
    }
}

TEST(ModelServer, ColladaAndTheIndexDefectLoadWithoutTouchingIndices) {
    QVL_REQUIRE_TESTDATA();
    test::GameFolder game;
    test::copyModelFolder("dae", game / "Assets/dae");
    test::copyModelFolder("gltf/IndexOutOfRange", game / "Assets/bad");
    test::writeFile(game / "Assets/dae/model.txt", "file\tbox_nested_animation.dae\n");
    test::writeFile(game / "Assets/bad/model.txt", "file\tIndexOutOfRange.gltf\n");
    Model collada("Assets/dae/model.txt", true, glm::vec3(1.0f));
    ASSERT_TRUE(collada.loaded);
    EXPECT_EQ(collada.meshes.size(), 1u);
    EXPECT_NE(std::find(nodeNames(collada).begin(), nodeNames(collada).end(), "Armature"), nodeNames(collada).end());
    Model defect("Assets/bad/model.txt", true, glm::vec3(1.0f));
    EXPECT_TRUE(defect.loaded);
    expectNearModel(defect.collisionHalfExtents, {0.5f, 0.5f, 0.5f});
}

TEST(ModelServer, DtsSequencesBecomeNumberedAnimations) {
    QVL_REQUIRE_TESTDATA();
    test::GameFolder game;
    test::copyDtsFolder("Gamemode_Rising_Lava/res/shapes", game / "Add-ons/Item_Broom/shapes");
    LogCapture log;
    // Named directly, with the extension in capitals: no descriptor file is read.
    std::filesystem::rename(game / "Add-ons/Item_Broom/shapes/pushbroom.dts",
                            game / "Add-ons/Item_Broom/shapes/pushbroom.DTS");
    Model model("Add-ons/Item_Broom/shapes/pushbroom.DTS", true, glm::vec3(1.0f));
    ASSERT_TRUE(model.loaded) << log.dump();
    EXPECT_TRUE(model.isDts);
    EXPECT_EQ(model.shapeAxis, glm::vec4(0, 0, -1, 0));
    ASSERT_EQ(model.animations.size(), 2u);
    EXPECT_EQ(model.animations[0].name, "fire");
    EXPECT_EQ(model.animations[0].id, 0);
    EXPECT_EQ(model.animations[1].name, "ready");
    EXPECT_EQ(model.animations[1].id, 1);
    EXPECT_EQ(model.getAnimationID("READY"), 1);
    EXPECT_EQ(model.getAnimationID("walk"), -1);
    EXPECT_EQ(model.animations[0].affectedNodes.size(), model.nodes.size());

    // The shape's collision detail level gives the collision box: it is the hidden mesh.
    int collision = model.getMeshIdx("Collision");
    ASSERT_NE(collision, -1);
    EXPECT_TRUE(model.meshes[size_t(collision)]->hidden);
    Mesh const* box = model.meshes[size_t(collision)].get();
    // Its bounds here are placed by the nodes; the box itself is the placed own bounds.
    EXPECT_NEAR(model.collisionHalfExtents.y, (box->boundsMax.y - box->boundsMin.y) * 0.5f, 1e-3f);

    // Slices added later (scripts, type packets) take the next ids.
    Animation extra;
    extra.name = "spin";
    model.addAnimation(extra, -1);
    EXPECT_EQ(model.animations.back().id, 2);
    Animation fixed;
    model.addAnimation(fixed, 7);
    EXPECT_EQ(model.animations.back().id, 7);
}

TEST(ModelServer, FallbackCubeLoads) {
    test::ScopedCurrentPath cwd(test::sourceDir() / "game");
    LogCapture log;
    Model cube("Assets/cube/cube.txt", true, glm::vec3(1.0f));
    ASSERT_TRUE(cube.loaded) << log.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    ASSERT_EQ(cube.meshes.size(), 2u);
    int collision = cube.getMeshIdxIgnoringCase("collision");
    ASSERT_NE(collision, -1);
    EXPECT_TRUE(cube.meshes[size_t(collision)]->hidden);
    EXPECT_FALSE(cube.meshes[size_t(cube.getMeshIdx("Cube"))]->hidden);
    expectNearModel(cube.collisionCenter, {0, 0, 0});
    expectNearModel(cube.collisionHalfExtents, {0.5f, 0.5f, 0.5f});
    expectNearModel(cube.drawnHalfExtents, {0.5f, 0.5f, 0.5f});
    expectNearModel(cube.eyeOffset, {0, 0.925f, 0});
}

TEST(ModelServer, FailedImportLeavesDefaults) {
    test::GameFolder game;
    test::writeFile(game / "Assets/m/model.txt", "file\tbroken.gltf\n");
    test::writeFile(game / "Assets/m/broken.gltf", "{ this is not json");
    LogCapture log;
    Model model("Assets/m/model.txt", true, glm::vec3(1.0f));
    EXPECT_FALSE(model.loaded);
    EXPECT_TRUE(model.meshes.empty());
    EXPECT_EQ(model.rootNode, nullptr);
    EXPECT_EQ(model.collisionHalfExtents, glm::vec3(1.0f));
    EXPECT_EQ(model.eyeOffset, glm::vec3(0, 1, 0));
    ASSERT_GE(log.errors().size(), 2u);
    EXPECT_EQ(log.errors()[0], "Problem loaded model file Assets/m/broken.gltf");
}

// Paths from descriptors and model files never lead out of the game folder.
TEST(ModelServer, PathsOutsideTheGameFolderAreRefused) {
    QVL_REQUIRE_TESTDATA();
    test::GameFolder game;
    test::copyModelFolder("gltf/Box", game / "Assets/m");
    std::string const box = test::readFile(game / "Assets/m/Box.gltf");

    // A glTF whose buffer lies one folder up (the file exists, so only the guard stops it).
    std::string escaping = box;
    size_t uri = escaping.find("\"Box0.bin\"");
    ASSERT_NE(uri, std::string::npos);
    escaping.replace(uri, 10, "\"../Box0.bin\"");
    test::writeFile(game / "Assets/m/escape.gltf", escaping);
    std::filesystem::copy_file(game / "Assets/m/Box0.bin", game / "Assets/Box0.bin");

    // An OBJ whose material library lies one folder up.
    test::writeFile(game / "Assets/evil.mtl", "newmtl evil\nKd 1 0 0\n");
    test::writeFile(game / "Assets/m/escape.obj",
                    "mtllib ../evil.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl evil\nf 1 2 3\n");

    struct Case {
        char const* descriptor;
        char const* error;
    } const cases[] = {
        {"file\t../../etc/passwd\n",
         "Model descriptor Assets/m/model.txt names a path outside the game folder: ../../etc/passwd"},
        {"file\t/etc/passwd\n",
         "Model descriptor Assets/m/model.txt names a path outside the game folder: /etc/passwd"},
        {"file\tBox.gltf\nmaterial\tRed\t../../secret.txt\n", nullptr},
        {"file\tescape.gltf\n",
         "Refused to open Assets/m/../Box0.bin for model Assets/m/escape.gltf: it is not inside the model's folder"},
        {"file\tescape.obj\n",
         "Refused to open Assets/m/../evil.mtl for model Assets/m/escape.obj: it is not inside the model's folder"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.descriptor);
        test::writeFile(game / "Assets/m/model.txt", c.descriptor);
        LogCapture log;
        Model model("Assets/m/model.txt", true, glm::vec3(1.0f));
        if (c.error == nullptr) {
            // Material lines are the client's; the server never reads them.
            EXPECT_TRUE(model.loaded);
            continue;
        }
        EXPECT_FALSE(model.loaded);
        EXPECT_TRUE(model.meshes.empty());
        EXPECT_TRUE(log.has(c.error)) << log.dump();
    }

    LogCapture log;
    Model outside("../model.txt", true, glm::vec3(1.0f));
    EXPECT_FALSE(outside.loaded);
    EXPECT_TRUE(log.has("Refused model path outside the game folder: ../model.txt")) << log.dump();
}

TEST(ModelServer, HideAndFixedColorMarkEveryMeshOfTheName) {
    test::GameFolder game;
    // Two objects whose names differ only in case ("Part", "part"), and one "Other".
    test::writeFile(game / "Assets/m/two.obj", "o Part\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                                               "o part\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n"
                                               "o Other\nv 0 0 2\nv 1 0 2\nv 0 1 2\nf 7 8 9\n");
    test::writeFile(game / "Assets/m/model.txt", "file\ttwo.obj\nhide\tPART\nfixedcolor\tother\n");
    LogCapture log;
    Model model("Assets/m/model.txt", true, glm::vec3(1.0f));
    ASSERT_TRUE(model.loaded) << log.dump();
    ASSERT_EQ(model.meshes.size(), 3u);
    EXPECT_TRUE(model.meshes[0]->hidden);
    EXPECT_TRUE(model.meshes[1]->hidden);
    EXPECT_FALSE(model.meshes[2]->hidden);
    EXPECT_TRUE(model.meshes[2]->fixedColor);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// Instances exist on the server too; they pose without any OpenGL call.
TEST(ModelServer, InstancesPoseWithoutAContext) {
    test::ScopedCurrentPath cwd(test::sourceDir() / "game");
    Model cube("Assets/cube/cube.txt", true, glm::vec3(2.0f));
    ASSERT_TRUE(cube.loaded);
    {
        ModelInstance first(&cube), second(&cube);
        EXPECT_EQ(second.slot, 1u);
        second.setColor(0, glm::vec4(1, 0, 0, 1));
        second.update(16.0f, false);
        EXPECT_EQ(second.meshMatrices[0], glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
        EXPECT_FALSE(second.nodesDirty);
        second.setHighlight(glm::vec4(1, 1, 1, 1), 1.0f);
        EXPECT_TRUE(ModelInstance::highlightedInstances.empty()) << "server copies are never outlined";
    }
    EXPECT_TRUE(cube.instances.empty());
}

} // namespace
} // namespace qvl::graphics
