// Models on the client: meshes with buffers, instance buffers, slots, playback and drawing.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "ModelTestGl.h"
#include "ModelTestSupport.h"
#include "graphics/Material.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Node.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;

// Runs client-side models against a real OpenGL context and compares meshes, materials, instance
// buffers and drawn pixels with known values. The fixture gives each test its own context,
// temporary game folder and texture manager, and its helper turns a sample folder plus a
// descriptor into a model. Instance state reaches the buffers through an update call, so tests
// update before they read a buffer or draw. Members are destroyed in reverse order, which keeps
// the context alive until the texture manager is gone. A derived fixture adds a rigged sample for
// the skinning and blending tests.
class ModelGl : public ::testing::Test {
protected:
    // A fatal failure during SetUp keeps GoogleTest from running the test body, so no body makes
    // OpenGL calls without a valid context.
    void SetUp() override { ASSERT_TRUE(gl.valid()); }

    // Writes the descriptor as a tab-separated "file" line followed by `extra`, so `extra` has to
    // hold whole lines. Every call uses the same Assets/m folder: a second sample loaded in one
    // test lands beside or over the first. The model comes back whether or not loading worked, so
    // callers check `loaded` themselves.
    std::unique_ptr<Model> load(std::string const& sample, std::string const& file, std::string const& extra = "") {
        test::copyModelFolder(sample, game / "Assets/m");
        test::writeFile(game / "Assets/m/model.txt", "file\t" + file + "\n" + extra);
        return std::make_unique<Model>("Assets/m/model.txt", textures, glm::vec3(1.0f));
    }

    // Declared first so that it is destroyed last. Textures, and models local to a test body,
    // release their OpenGL objects while the context still exists.
    test::GlTestContext gl;
    test::GameFolder game;
    std::shared_ptr<TextureManager> textures = std::make_shared<TextureManager>();
};

TEST_F(ModelGl, ClientMeshesGetBuffersAndTheDescriptorsPerMeshSettings) {
    QVL_REQUIRE_TESTDATA();
    // Two meshes named "Part" and "part", then "Face".
    test::writeFile(game / "Assets/p/parts.obj", "o Part\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                                                 "o part\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n"
                                                 "o Face\nv 0 0 2\nv 1 0 2\nv 0 1 2\nf 7 8 9\n"
                                                 "o Quad\nv 0 0 3\nv 1 0 3\nv 1 1 3\nv 0 1 3\nf 10 11 12 13\n");
    // Names are matched without regard to case: "part" and "PART" both reach the mesh called
    // "Part", and "face" reaches "Face". No mesh is called "nose" or "ears", so those two lines
    // must end as log messages and leave the load successful.
    test::writeFile(game / "Assets/p/model.txt", "file\tparts.obj\nhide\tpart\nfixedcolor\tPART\n"
                                                 "decalarea\tface 0 0.5 1 1\ndecalarea\tnose 0 0 1 1\nhide\tears\n");
    LogCapture log;
    Model model("Assets/p/model.txt", textures, glm::vec3(1.0f));
    ASSERT_TRUE(model.loaded) << log.dump();
    ASSERT_EQ(model.meshes.size(), 4u);
    // On the client a name acts on the first mesh that has it only.
    EXPECT_TRUE(model.meshes[0]->hidden);
    // This mesh is spelled exactly as the hide line has it, yet the earlier "Part" takes the
    // setting. Mesh order decides, not the closer spelling.
    EXPECT_FALSE(model.meshes[1]->hidden);
    EXPECT_TRUE(model.meshes[0]->fixedColor);
    EXPECT_FALSE(model.meshes[1]->fixedColor);
    // "Face" is the third object in the file and so has index 2. The four numbers of its decalarea
    // line arrive in the order they were written.
    EXPECT_EQ(model.meshes[2]->decalArea, glm::vec4(0, 0.5f, 1, 1));
    EXPECT_TRUE(log.has("decalarea line for nose but Assets/p/model.txt has no mesh by that name"));
    EXPECT_TRUE(log.has("hide line for ears but Assets/p/model.txt has no mesh by that name"));
    // Only the face "10 11 12 13" has four corners, so one message is expected. More would mean
    // that triangles were rejected too.
    EXPECT_EQ(
        log.count(
            "Mesh has non-triangle face, ignoring. Did you know you can specify aiProcess_Triangulate to fix this?"),
        1);
    // Holds for the mesh that lost its quad as well: it has no indices, but still gets its
    // buffers. Room for ten copies is there before the first instance exists, and 16-bit indices
    // do for meshes this small.
    for (auto const& mesh : model.meshes) {
        EXPECT_TRUE(mesh->buffersCreated);
        EXPECT_EQ(mesh->instanceCapacity, 10u);
        EXPECT_EQ(mesh->indexType, GLenum(GL_UNSIGNED_SHORT));
    }
    EXPECT_EQ(model.meshes[2]->indexCount, 3u);
    EXPECT_EQ(model.meshes[3]->indexCount, 0u) << "the quad was dropped";

    // A scene material with no texture gets no material; the box keeps drawing without one.
    LogCapture boxLog;
    // Uses its own log capture, so that the material message is looked for among the lines of this
    // load only.
    auto box = load("gltf/Box", "Box.gltf");
    ASSERT_TRUE(box->loaded);
    EXPECT_TRUE(boxLog.has("Neither albedo for normal map texture specified for material Red")) << boxLog.dump();
    EXPECT_TRUE(box->meshes[0]->ready);
    // A box has 6 sides of 2 triangles with 3 indices each: 6 * 2 * 3 = 36.
    EXPECT_EQ(box->meshes[0]->indexCount, 36u);
}

// The load itself must succeed: a second animation costs the model its keys, not its meshes or
// nodes.
TEST_F(ModelGl, ASceneWithTwoAnimationsLoadsWithoutKeys) {
    std::filesystem::create_directories(game / "Assets/two");
    std::filesystem::copy_file(test::ourDataDir() / "models/two_animations.gltf", game / "Assets/two/two.gltf");
    test::writeFile(game / "Assets/two/model.txt", "file\ttwo.gltf\n");
    LogCapture log;
    Model model("Assets/two/model.txt", textures, glm::vec3(1.0f));
    ASSERT_TRUE(model.loaded) << log.dump();
    std::vector<std::string> errors = log.errors();
    std::vector<std::string> const expected = {
        "More than one animation imported by Assimp for model Assets/two/model.txt",
        "For now animations should all be on the same track, but Qvl animations are then",
        "defined in script as being certain time slices of the original animation track."};
    // Looks for the three lines as one unbroken run in this order. Other errors may stand before
    // or after them without failing the test.
    EXPECT_TRUE(std::search(errors.begin(), errors.end(), expected.begin(), expected.end()) != errors.end())
        << log.dump();
    // No node may keep keys from either animation, since half-filled tracks would still be sampled
    // during playback.
    for (Node const* node : model.nodes)
        EXPECT_FALSE(node->hasKeys()) << node->name;
}

TEST_F(ModelGl, PlainColouredDtsMaterialsGetAFlatColourAndTheScuffedMaps) {
    QVL_REQUIRE_TESTDATA();
    std::filesystem::create_directories(game / "Assets/dts");
    // Without the recursive option this copies the files directly inside the folder and no
    // subfolders. The target folder has to exist by then, hence the call above.
    std::filesystem::copy(test::sourceDir() / "game/Assets/dts", game / "Assets/dts");
    test::copyDtsFolder("Gamemode_Rising_Lava/res/shapes", game / "Add-ons/Broom");
    test::copyDtsFolder("Gamemode_Disease/blood/shapes", game / "Add-ons/Spray");
    LogCapture log;
    Model broom("Add-ons/Broom/pushbroom.dts", textures, glm::vec3(1.0f));
    ASSERT_TRUE(broom.loaded) << log.dump();
    // Stays null if no material has the name, and the assertion after the loop then stops the test
    // before the pointer is used.
    Material const* black = nullptr;
    for (auto const& material : broom.materials)
        if (material->name == "Add-ons/Broom/black")
            black = material.get();
    ASSERT_NE(black, nullptr) << "DTS material names carry the shape's folder";
    glm::vec4 expected;
    // The expected colour is asked of the texture manager for the same image instead of being
    // written down here, so the test holds whatever the picture's colour is.
    ASSERT_TRUE(textures->flatColor("Add-ons/Broom/black.png", true, expected));
    EXPECT_EQ(black->albedo, expected);
    EXPECT_EQ(black->albedoLayer, -1) << "the one-colour image is dropped";
    // A layer of -1 stands for no texture. The flat-coloured material has to own these three maps
    // although its albedo layer is gone.
    EXPECT_NE(black->normalLayer, -1);
    EXPECT_NE(black->roughnessLayer, -1);
    EXPECT_NE(black->occlusionLayer, -1);
    EXPECT_TRUE(black->valid) << log.dump();

    Model spray("Add-ons/Spray/cleanspray.dts", textures, glm::vec3(1.0f));
    ASSERT_TRUE(spray.loaded) << log.dump();
    Material const* logo = nullptr;
    for (auto const& material : spray.materials)
        if (material->name == "Add-ons/Spray/logo")
            logo = material.get();
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->albedoLayer, 0) << "a many-coloured image is kept";
    // The extra maps go with flat colours only: a material that keeps its image gets neither a
    // normal nor a roughness layer.
    EXPECT_EQ(logo->normalLayer, -1);
    EXPECT_EQ(logo->roughnessLayer, -1);
    EXPECT_EQ(spray.animations.size(), 3u) << "Root, fire, fireCont";
    // Materials without any texture keep their place, so that meshes find theirs by index.
    ASSERT_EQ(spray.materials.size(), spray.materialNames.size());
    for (size_t i = 0; i < spray.materials.size(); i++)
        EXPECT_EQ(spray.materials[i]->name, "Add-ons/Spray/" + spray.materialNames[i]);
    // The entries of `blankMeshes` are indices into `meshes`, so each is followed to its mesh and
    // on to that mesh's material.
    for (uint32_t index : spray.blankMeshes)
        EXPECT_EQ(spray.meshes[index]->material->name, "Add-ons/Spray/blank");
}

TEST_F(ModelGl, FallbackCubeDrawsItsBoxAndHidesItsCollisionMesh) {
    // Makes the project's own game folder the working folder, so the relative path below finds the
    // shipped cube. No outside sample is needed, which lets this test run without the test data.
    test::ScopedCurrentPath cwd(test::sourceDir() / "game");
    LogCapture log;
    Model cube("Assets/cube/cube.txt", textures, glm::vec3(1.0f));
    ASSERT_TRUE(cube.loaded) << log.dump();
    ASSERT_EQ(cube.materials.size(), 1u);
    EXPECT_TRUE(cube.materials[0]->valid) << log.dump();
    // The lookup result is cast straight to an index, so the model has to contain a mesh by this
    // name.
    Mesh const* collision = cube.meshes[size_t(cube.getMeshIdx("Collision"))].get();
    EXPECT_TRUE(collision->hidden);
    // `ready` does not imply buffers: a collision mesh is ready and has none. Code that touches a
    // mesh's buffers has to go by `buffersCreated`.
    EXPECT_TRUE(collision->ready);
    EXPECT_FALSE(collision->buffersCreated) << "a collision mesh gets no OpenGL objects";
    EXPECT_EQ(cube.meshes[size_t(cube.getMeshIdx("Cube"))]->indexCount, 36u);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(ModelGl, InstanceBuffersGrowInStepsOfTen) {
    QVL_REQUIRE_TESTDATA();
    auto box = load("gltf/Box", "Box.gltf");
    ASSERT_TRUE(box->loaded);
    Mesh* mesh = box->meshes[0].get();
    // Declared after the model so that the copies are destroyed first. Each one was made with a
    // raw pointer to the model and is taken off the model's list when it goes.
    std::vector<std::unique_ptr<ModelInstance>> copies;
    // Brings the number of copies to exactly `count`, adding or destroying at the end, then
    // uploads them all. A draw distance of 0 turns culling off, so the positions don't matter
    // here.
    auto grow = [&](size_t count) {
        while (copies.size() < count) {
            copies.push_back(std::make_unique<ModelInstance>(box.get()));
            // The size is read after the push, so copy 0 sits at x = 1 and copy 10 at x = 11.
            // Different positions make a matrix written to the wrong slot show up.
            copies.back()->setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(float(copies.size()), 0, 0)));
        }
        copies.resize(count);
        box->updateAll(16.0f, glm::vec3(0.0f), 0.0f);
    };
    grow(9);
    EXPECT_EQ(mesh->instanceCapacity, 10u);
    // A matrix is 16 floats of 4 bytes, 64 bytes in all, and ten slots take 640.
    EXPECT_EQ(test::bufferSize(mesh->buffers[InstanceMatrix]), 640);
    grow(10);
    EXPECT_EQ(mesh->instanceCapacity, 10u) << "a full buffer is re-specified at the same size";
    EXPECT_EQ(test::bufferSize(mesh->buffers[InstanceMatrix]), 640);
    // The eleventh copy no longer fits in ten slots, so the capacity goes up by one step of ten.
    // All five instance buffers have to grow together, as one slot number indexes each of them: 16
    // bytes for a colour, 4 for flags or an amount, 64 for a matrix.
    grow(11);
    EXPECT_EQ(mesh->instanceCapacity, 20u);
    EXPECT_EQ(test::bufferSize(mesh->buffers[InstanceColor]), 20 * 16);
    EXPECT_EQ(test::bufferSize(mesh->buffers[InstanceFlags]), 20 * 4);
    EXPECT_EQ(test::bufferSize(mesh->buffers[InstanceMatrix]), 20 * 64);
    EXPECT_EQ(test::bufferSize(mesh->buffers[HighlightColor]), 20 * 16);
    EXPECT_EQ(test::bufferSize(mesh->buffers[HighlightAmount]), 20 * 4);
    // Slot 10 holds the eleventh copy; the nine padding slots hold identity matrices.
    EXPECT_EQ(test::readMatrix(mesh->buffers[InstanceMatrix], 10), copies[10]->transform * copies[10]->meshMatrices[0]);
    EXPECT_EQ(test::readMatrix(mesh->buffers[InstanceMatrix], 15), glm::mat4(1.0f));
    grow(3);
    EXPECT_EQ(mesh->instanceCapacity, 20u) << "buffers never shrink";
    EXPECT_EQ(test::bufferSize(mesh->buffers[InstanceMatrix]), 20 * 64);

    // Culling by distance (the draw distance grows by half the drawn diagonal) and hiding.
    copies[0]->setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(100.5f, 0, 0)));
    // The second argument makes the hiding view-only. Copy 1 is hidden outright and copy 2 for the
    // view only, and the two reach the buffers in different ways.
    copies[1]->setHidden(true, false);
    copies[2]->setHidden(true, true);
    box->updateAll(16.0f, glm::vec3(0.0f), 100.0f);
    EXPECT_EQ(test::readMatrix(mesh->buffers[InstanceMatrix], 0), copies[0]->transform * copies[0]->meshMatrices[0])
        << "100.5 is inside 100 + 0.5 * sqrt(3)";
    // A hidden or culled copy keeps its slot and gets an all-zero matrix, which collapses its
    // triangles to nothing. The slots after it need not move.
    EXPECT_EQ(test::readMatrix(mesh->buffers[InstanceMatrix], 1), glm::mat4(0.0f));
    EXPECT_NE(test::readMatrix(mesh->buffers[InstanceMatrix], 2), glm::mat4(0.0f)) << "view-only hiding keeps it";
    copies[0]->setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(101.0f, 0, 0)));
    box->updateAll(16.0f, glm::vec3(0.0f), 100.0f);
    EXPECT_EQ(test::readMatrix(mesh->buffers[InstanceMatrix], 0), glm::mat4(0.0f));
    box->updateAll(16.0f, glm::vec3(0.0f), 0.0f);
    EXPECT_NE(test::readMatrix(mesh->buffers[InstanceMatrix], 0), glm::mat4(0.0f)) << "distance 0 culls nothing";
    uint32_t flags = 0;
    glBindBuffer(GL_ARRAY_BUFFER, mesh->buffers[InstanceFlags]);
    // Flags take 4 bytes a slot, so slot 2 starts at byte 8. View-only hiding travels as bit 18
    // here, since the matrix alone would not tell the shader.
    glGetBufferSubData(GL_ARRAY_BUFFER, 2 * 4, 4, &flags);
    EXPECT_EQ(flags, 1u << 18);
}

TEST_F(ModelGl, DestroyingACopyMovesTheLaterOnesDownAndFreesItsSlot) {
    test::ScopedCurrentPath cwd(test::sourceDir() / "game");
    Model cube("Assets/cube/cube.txt", textures, glm::vec3(1.0f));
    ASSERT_TRUE(cube.loaded);
    // Held by pointer so that it can be destroyed in the middle of the test, while the two later
    // copies live on.
    auto first = std::make_unique<ModelInstance>(&cube);
    ModelInstance second(&cube), third(&cube);
    second.setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 2, 0)));
    third.setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 3, 0)));
    EXPECT_EQ(third.slot, 2u);
    first.reset();
    EXPECT_EQ(second.slot, 0u);
    EXPECT_EQ(third.slot, 1u);
    // The model and each mesh keep lists of their own, and the slot is the position in them. Every
    // list has to close the gap in the same order, that of the collision mesh included.
    for (auto const& mesh : cube.meshes)
        EXPECT_EQ(mesh->instances, (std::vector<ModelInstance*>{&second, &third}));
    ModelInstance fourth(&cube);
    EXPECT_EQ(fourth.slot, 2u) << "the freed slot at the end is used again";
    EXPECT_EQ(cube.instances, (std::vector<ModelInstance*>{&second, &third, &fourth}));

    // The buffers follow the new slots: a copy's own update writes where it now sits.
    Mesh* drawn = cube.meshes[size_t(cube.getMeshIdx("Cube"))].get();
    cube.updateAll(16.0f, glm::vec3(0.0f), 0.0f);
    // Column 3 of the matrix is the translation, so its y tells which copy was written to the
    // slot: 2 for the second, 3 for the third.
    EXPECT_EQ(test::readMatrix(drawn->buffers[InstanceMatrix], 0)[3].y, 2.0f);
    EXPECT_EQ(test::readMatrix(drawn->buffers[InstanceMatrix], 1)[3].y, 3.0f);
    third.setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 7, 0)));
    // Updates one copy without a pass over the whole model. Had it kept its old slot 2, slot 1
    // would still read 3 instead of 7.
    third.performMeshBufferUpdates();
    EXPECT_EQ(test::readMatrix(drawn->buffers[InstanceMatrix], 1)[3].y, 7.0f);
}

// RiggedSimple: Bone.001 carries the keys of the one animation.
class RiggedGl : public ModelGl {
protected:
    void SetUp() override {
        ModelGl::SetUp();
        QVL_REQUIRE_TESTDATA();
        LogCapture log;
        model = load("gltf/RiggedSimple", "RiggedSimple.gltf");
        ASSERT_TRUE(model->loaded) << log.dump();
        // Keeps the last node with keys. The name check below makes sure it is the expected bone.
        for (Node* node : model->nodes)
            if (node->hasKeys())
                bone = node;
        ASSERT_NE(bone, nullptr);
        ASSERT_EQ(bone->name, "Bone.001");
        ASSERT_GE(bone->rotationKeys.size(), 2u);
        // Front and back serve as the range of the track, which needs the times in ascending
        // order. The check for two keys above keeps the range from resting on a single one.
        first = bone->rotationTimes.front();
        last = bone->rotationTimes.back();
    }
    // Reads the id back from the last entry, relying on the model to append new slices. An id of
    // -1 lets the model choose one. With the default rate of 0 a slice stays at its start time
    // however often playback advances.
    int addSlice(float start, float end, int id, float rate = 0.0f) {
        Animation slice;
        slice.start = start;
        slice.end = end;
        slice.rate = rate;
        model->addAnimation(slice, id);
        return model->animations.back().id;
    }

    // As a member of the derived class it is destroyed before the base's texture manager and
    // context. `bone` points into its node tree and is not owned.
    std::unique_ptr<Model> model;
    Node* bone = nullptr;
    float first = 0, last = 0;
};

TEST_F(RiggedGl, SkinnedMeshFindsItsBones) {
    Mesh const* mesh = model->meshes[0].get();
    EXPECT_NE(mesh->skinTexture, 0u);
    EXPECT_EQ(mesh->boneNames, (std::vector<std::string>{"Bone", "Bone.001"}));
    ASSERT_EQ(mesh->boneNodes.size(), 2u);
    // `boneNodes` runs parallel to `boneNames`: entry 1 holds the index in `nodes` of the node
    // called "Bone.001".
    EXPECT_EQ(model->nodes[size_t(mesh->boneNodes[1])], bone);
}

TEST_F(RiggedGl, TwoLoopingSlicesBlend) {
    float middle = (first + last) * 0.5f;
    // Both slices have no length and a rate of 0, so each is one frozen pose and the blend depends
    // on the weights alone.
    int early = addSlice(first, first, 1);
    int late = addSlice(middle, middle, 2);
    // A bone that no slice affects takes its rest pose without its keys being sampled, and the
    // blend would not be tested.
    EXPECT_TRUE(model->animations[0].affectedNodes[size_t(bone->id)] ||
                model->animations[1].affectedNodes[size_t(bone->id)]);
    ModelInstance instance(model.get());
    // Started in the reverse of id order on purpose: playback sorts by id, so the later slice ends
    // up second all the same.
    instance.playAnimation(late, true);
    instance.playAnimation(early, true);
    instance.progressAnimations(16.0f);

    glm::vec3 earlyPosition, latePosition;
    glm::quat earlyRotation, lateRotation;
    ASSERT_TRUE(bone->sample(first, earlyPosition, earlyRotation));
    ASSERT_TRUE(bone->sample(middle, latePosition, lateRotation));
    auto pose = [](glm::vec3 const& position, glm::quat const& rotation) {
        return glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
    };
    // Compares with a tolerance, because the blended and the expected matrix go through different
    // roundings.
    auto expectPose = [](glm::mat4 const& actual, glm::mat4 const& expected) {
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++)
                EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << c << "," << r;
    };
    // Both at full weight: the higher id wins.
    expectPose(instance.calculateNodeTransform(bone), pose(latePosition, lateRotation));
    // The higher id at half weight: halfway between the two poses.
    instance.playing[1].weight = 0.5f;
    expectPose(instance.calculateNodeTransform(bone),
               pose((earlyPosition + latePosition) * 0.5f, glm::slerp(earlyRotation, lateRotation, 0.5f)));
    EXPECT_NE(earlyRotation, lateRotation) << "the sample really moves between the two times";
}

TEST_F(RiggedGl, SlicesAddedDuringPlaybackLeaveItIntact) {
    int looping = addSlice(first, last, -1, 0.05f);
    ModelInstance instance(model.get());
    instance.playAnimation(looping, true);
    // The instance points at the slice inside the model's list. Adding slices must therefore never
    // move the ones already there, or this pointer would dangle during playback.
    Animation const* playingSlice = instance.playing[0].animation;
    for (int i = 0; i < 100; i++) {
        addSlice(first, last, -1, 0.01f * float(i));
        // Chosen ids follow the count, so the newest slice has the id size - 1. Even rounds loop
        // it and odd rounds play it once, which makes entries join and leave the list meanwhile.
        instance.playAnimation(int(model->animations.size()) - 1, i % 2 == 0);
        model->updateAll(16.0f, glm::vec3(0.0f), 0.0f);
    }
    EXPECT_EQ(instance.playing.front().animation, playingSlice);
    EXPECT_EQ(playingSlice, &model->animations[0]);
    EXPECT_EQ(playingSlice->id, looping);
    EXPECT_TRUE(instance.isPlaying(looping));
}

TEST_F(RiggedGl, SkinnedDrawFollowsTheAnimation) {
    int slice = addSlice(first, last, -1);
    ModelInstance instance(model.get());
    test::SkinProgram program;
    program.setViewProjection(glm::ortho(-6.0f, 6.0f, -6.0f, 6.0f, -10.0f, 10.0f));
    test::Offscreen target(96);
    // The order matters: holding sets the time, the update poses the bones and uploads them, and
    // only then can the drawing show the new pose. Clearing first keeps the previous drawing out
    // of the returned mask.
    auto drawAt = [&](float fraction) {
        instance.holdAnimation(slice, fraction);
        model->updateAll(16.0f, glm::vec3(0.0f), 0.0f);
        target.clear();
        model->render(nullptr, false);
        return target.covered();
    };
    std::vector<bool> start = drawAt(0.0f);
    std::vector<bool> later = drawAt(0.5f);
    size_t startCount = test::Offscreen::count(start), laterCount = test::Offscreen::count(later);
    // Without these minimums an empty picture compared with a full one would pass as movement.
    EXPECT_GT(startCount, 200u);
    EXPECT_GT(laterCount, 200u);
    size_t changed = 0;
    for (size_t i = 0; i < start.size(); i++)
        changed += start[i] != later[i];
    EXPECT_GT(changed, 50u) << "the bent cylinder covers other pixels";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ModelGl, MeshOfSeventyThousandVerticesDrawsWithItsRealIndices) {
    // Every vertex sits far off to the side, except the last three, which span the middle of the
    // view; 16-bit indices would name vertices 4461 to 4463 instead.
    auto* big = new aiMesh();
    big->mName = aiString("Big");
    big->mNumVertices = 70000;
    big->mVertices = new aiVector3D[70000];
    // All at one point, so the triangle 0, 1, 2 has no area, and the point lies outside the view
    // as well. Only the triangle of the last three vertices can colour a pixel.
    for (unsigned i = 0; i < 70000; i++)
        big->mVertices[i] = aiVector3D(50.0f, 50.0f, 0.0f);
    big->mVertices[69997] = aiVector3D(-1, -1, 0);
    big->mVertices[69998] = aiVector3D(1, -1, 0);
    big->mVertices[69999] = aiVector3D(0, 1, 0);
    big->mNumFaces = 2;
    big->mFaces = new aiFace[2];
    for (unsigned f = 0; f < 2; f++) {
        big->mFaces[f].mNumIndices = 3;
        big->mFaces[f].mIndices = f == 0 ? new unsigned[3]{0, 1, 2} : new unsigned[3]{69997, 69998, 69999};
    }
    // The scene is here to own the mesh and free it at the end. The model below never loads it.
    auto scene = test::makeScene({big}, test::sceneNode("root", {0}));

    LogCapture quiet;
    Model model("no such model.txt", textures, glm::vec3(1.0f));
    // Adds the mesh by hand, past the loader. The last argument is false where the server-side
    // helper passes true, so this mesh gets OpenGL buffers.
    model.meshes.push_back(std::make_unique<Mesh>(big, &model, false));
    Mesh* mesh = model.meshes[0].get();
    EXPECT_TRUE(mesh->ready);
    // 16-bit indices end at 65535. Vertex 69997 would wrap to 69997 - 65536 = 4461, one of the
    // far-off vertices.
    EXPECT_EQ(mesh->indexType, GLenum(GL_UNSIGNED_INT));
    EXPECT_EQ(mesh->indexCount, 6u);
    {
        ModelInstance instance(&model);
        model.updateAll(0.0f, glm::vec3(0.0f), 0.0f);
        test::SkinProgram program;
        program.setViewProjection(glm::ortho(-2.0f, 2.0f, -2.0f, 2.0f, -1.0f, 1.0f));
        test::Offscreen target(64);
        target.clear();
        model.render(nullptr, false);
        // The view is 4 units across 64 pixels, 16 pixels a unit. Pixel (32, 28) lies at about x =
        // 0.03 and 0.22 from the middle in y, inside the triangle whichever way the rows are
        // counted.
        EXPECT_TRUE(target.at(32, 28)) << "the triangle of vertices 69997-69999 covers the middle";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

} // namespace
} // namespace qvl::graphics
