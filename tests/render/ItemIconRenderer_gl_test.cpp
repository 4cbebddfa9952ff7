// Item icons: which slots are drawn when, the shared state a drawing render leaves behind, and
// pictures of the cube and of real models (glTF, DTS, a skinned glTF posed at two times).
#include "render/ItemIconRenderer.h"

#include <cstring>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Node.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"
#include "render/ItemIconFraming.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using graphics::Model;
using test::RenderHarness;
using Request = ItemIconRenderer::Request;
using Pixels = std::vector<unsigned char>;
namespace fs = std::filesystem;

// Runs the icon renderer on a real GL context and judges it by its slots' draw counters, by
// uniform data read back from the GPU and by the pictures in the slot targets. The fixture loads
// the cube once per test; each test makes its own renderer and passes it a list of requests, one
// per slot, with the window size that the viewport returns to after drawing. Pictures can be read
// only after such a render, and the pixel checks look at alpha alone, so lighting and texture
// colours don't affect them.
constexpr int window[2] = {320, 240};

// Reads what the GPU buffer holds, not the program's own copy, so an upload that never happened
// shows up. T must match the buffer's layout and be no larger than it, because a failed read
// leaves the block uninitialised. Only the general uniform buffer binding is reset to 0; the
// indexed bindings the shaders read from are untouched.
template <typename T>
T readBlock(GLuint buffer) {
    T block;
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(T), &block);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return block;
}

// Compares padding bytes too. That works for two blocks read back from the same buffer, but a
// block filled in by hand could differ in its padding alone.
template <typename T>
bool sameBytes(T const& a, T const& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The picture of a slot, RGBA rows from the bottom, also written to test-output/render/.
Pixels iconPixels(ItemIconRenderer const& icons, int slot, std::string const& name) {
    Pixels pixels(ItemIconRenderer::iconSize * ItemIconRenderer::iconSize * 4);
    graphics::RenderTarget const* target = icons.slots[size_t(slot)].target.get();
    // A slot without a target gives an empty picture, which expectFramed reports at its first
    // check.
    if (!target)
        return {};
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Rows must follow each other without padding, since alphaAt computes its offsets that way.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, ItemIconRenderer::iconSize, ItemIconRenderer::iconSize, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fs::path out = fs::path(QVL_BUILD_DIR) / "test-output" / "render";
    fs::create_directories(out);
    // GL gives the bottom row first and PNG stores the top row first. The flip is a global setting
    // of the image writer, so it is switched off again after the write.
    stbi_flip_vertically_on_write(1);
    stbi_write_png((out / ("ItemIcon." + name + ".png")).c_str(), ItemIconRenderer::iconSize,
                   ItemIconRenderer::iconSize, 4, pixels.data(), ItemIconRenderer::iconSize * 4);
    stbi_flip_vertically_on_write(0);
    return pixels;
}

// Four bytes per pixel with alpha last: pixel (0, 0) reads byte 3 and (1, 0) byte 7. y counts
// upwards from the bottom row, and x and y must lie inside the picture, as nothing checks them.
int alphaAt(Pixels const& pixels, int x, int y) {
    return pixels[(size_t(y) * ItemIconRenderer::iconSize + size_t(x)) * 4 + 3];
}

// Opaque pixels near the middle, fully transparent corners.
void expectFramed(Pixels const& pixels, std::string const& name) {
    ASSERT_FALSE(pixels.empty()) << name;
    int const last = ItemIconRenderer::iconSize - 1;
    for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}})
        EXPECT_EQ(alphaAt(pixels, x, y), 0) << name << " corner " << x << "," << y;
    int opaque = 0;
    // The block holds 64 x 64 = 4096 pixels, so asking for more than 50 opaque ones is a low bar
    // that a thin model can pass too.
    for (int y = 32; y < 96; y++)
        for (int x = 32; x < 96; x++)
            opaque += alphaAt(pixels, x, y) == 255;
    EXPECT_GT(opaque, 50) << name;
}

// The harness is declared before the cube, so the cube is destroyed first, while the textures and
// the GL context it uses still exist.
class ItemIcons : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        // The link has to be there before the model is loaded, and making it throws if the name is
        // already taken.
        fs::create_directory_symlink(test::sourceDir() / "game/Assets/cube", harness.folder / "Assets/cube");
        test::LogCapture log;
        cube = std::make_unique<Model>("Assets/cube/cube.txt", harness.scene->textures, glm::vec3(1.0f));
        ASSERT_TRUE(cube->loaded) << log.dump();
    }
    std::shared_ptr<graphics::ShaderManager> shaders() const { return harness.scene->shaders; }
    RenderHarness harness;
    std::unique_ptr<Model> cube;
};

// The draw counters add up over the whole test, so each expected number is a running total: slot 0
// goes from 1 to 2 when it turns, slot 2 from 1 to 2 when its model returns. The steps share one
// renderer and one request list and can't be reordered.
TEST_F(ItemIcons, OnlyChangedSlotsAreDrawn) {
    ItemIconRenderer icons(harness.scene->textures);
    // A drawn slot, an empty one, and one at angle 0, which must still count as something to draw.
    std::vector<Request> requests = {{cube.get(), nullptr, 0.6f}, {}, {cube.get(), nullptr, 0.0f}};
    icons.render(shaders(), requests, window[0], window[1]);
    ASSERT_EQ(icons.slots.size(), 3u);
    EXPECT_EQ(icons.slots[0].draws, 1u);
    EXPECT_EQ(icons.slots[1].draws, 0u);
    EXPECT_EQ(icons.slots[2].draws, 1u);
    EXPECT_NE(icons.getIcon(0), nullptr);
    EXPECT_EQ(icons.getIcon(1), nullptr);
    // With three slots, -1 and 3 are just outside the range at either end and give null, like an
    // empty slot.
    EXPECT_EQ(icons.getIcon(-1), nullptr);
    EXPECT_EQ(icons.getIcon(3), nullptr);

    // Nothing changed: no drawing, and the framebuffer and viewport the caller set stay.
    GLuint framebuffer = 0;
    // A framebuffer other than 0 and an odd viewport make state that was left alone
    // distinguishable from state that was reset to the window's.
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(3, 4, 50, 60);
    icons.render(shaders(), requests, window[0], window[1]);
    GLint bound = -1, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(GLuint(bound), framebuffer);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[3], 60);
    // Each of the two slots has drawn once so far, so the sum stays 2 unless one of them is drawn
    // again.
    EXPECT_EQ(icons.slots[0].draws + icons.slots[2].draws, 2u);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);

    requests[0].angle = 1.2f;
    icons.render(shaders(), requests, window[0], window[1]);
    EXPECT_EQ(icons.slots[0].draws, 2u);
    EXPECT_EQ(icons.slots[2].draws, 1u) << "only the turned slot";

    // Without a model the slot gives no icon although its target remains. When the same model
    // returns at the same angle it must be drawn again, so the slot may not treat its earlier
    // picture as current.
    requests[2].model = nullptr;
    icons.render(shaders(), requests, window[0], window[1]);
    EXPECT_EQ(icons.getIcon(2), nullptr);
    EXPECT_TRUE(icons.slots[2].target) << "the target stays for the next model";
    requests[2].model = cube.get();
    icons.render(shaders(), requests, window[0], window[1]);
    EXPECT_EQ(icons.slots[2].draws, 2u);
    EXPECT_NE(icons.getIcon(2), nullptr);

    // A shorter list drops the slots beyond its end, so index 1 is now out of range.
    requests.resize(1);
    icons.render(shaders(), requests, window[0], window[1]);
    EXPECT_EQ(icons.slots.size(), 1u);
    EXPECT_EQ(icons.getIcon(1), nullptr);
}

// Fills the shared blocks with recognisable values, lets one icon be drawn and compares. The
// environment and camera blocks must come back byte for byte, and the light count must return to
// 7. The basic block is not restored: it keeps the matrices of the icon drawn last.
TEST_F(ItemIcons, DrawingLeavesTheSharedBlocksAsTheyWere) {
    auto& s = *shaders();
    s.environmentUniforms.fogStart = 12.5f;
    s.environmentUniforms.lightColor = glm::vec3(0.25f, 0.5f, 0.75f);
    s.environmentUniforms.rain = 0.3f;
    s.environmentUniforms.wetness = 0.4f;
    s.environmentUniforms.snow = 0.5f;
    s.environmentUniforms.cover = 0.6f;
    s.updateEnvironmentUBO();
    s.cameraUniforms.view = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    s.cameraUniforms.position = glm::vec3(-1, -2, -3);
    s.updateCameraUBO();
    s.pointLightUniforms.lightCount = 7;
    s.updatePointLightUBO();
    // Taken after the uploads and before the render, so these copies are exactly what the renderer
    // has to put back.
    auto environment = readBlock<graphics::EnvironmentUniforms>(s.environmentBuffer);
    auto camera = readBlock<graphics::CameraUniforms>(s.cameraBuffer);
    // Both settings are the opposite of what is expected after the render, so the checks at the
    // end can't pass just because nothing touched them.
    glEnable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);

    ItemIconRenderer icons(harness.scene->textures);
    float const angle = 0.6f;
    icons.render(shaders(), {{cube.get(), nullptr, angle}}, window[0], window[1]);
    ASSERT_EQ(icons.slots[0].draws, 1u);

    GLint bound = -1, viewport[4] = {}, function = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(viewport[2], window[0]);
    EXPECT_EQ(viewport[3], window[1]);
    EXPECT_TRUE(sameBytes(readBlock<graphics::EnvironmentUniforms>(s.environmentBuffer), environment));
    EXPECT_TRUE(sameBytes(readBlock<graphics::CameraUniforms>(s.cameraBuffer), camera));
    EXPECT_EQ(readBlock<graphics::PointLightUniforms>(s.pointLightBuffer).lightCount, 7);

    auto basic = readBlock<graphics::BasicUniforms>(s.basicBuffer);
    glm::vec3 low, high;
    ASSERT_TRUE(cube->getDrawnBounds(low, high));
    // Read from right to left: the centre of the bounds moves to the origin, the model turns by
    // the angle about y, then tilts by 0.35 radians, about 20 degrees, about x. The centre of the
    // bounds thus lands on the origin at any angle.
    glm::mat4 expected = glm::rotate(glm::mat4(1.0f), -0.35f, glm::vec3(1, 0, 0)) *
                         glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 1, 0)) *
                         glm::translate(glm::mat4(1.0f), -(low + high) * 0.5f);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            EXPECT_NEAR(basic.firstMatrix[c][r], expected[c][r], 1e-6f) << c << "," << r;
    EXPECT_EQ(basic.secondMatrix, glm::mat4(1.0f));
    EXPECT_EQ(basic.thirdMatrix, glm::mat4(1.0f));
    EXPECT_EQ(basic.drawSwitch1, 0);
    EXPECT_EQ(basic.drawSwitch2, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    glGetIntegerv(GL_DEPTH_FUNC, &function);
    EXPECT_EQ(function, GL_LESS);
}

// The model program takes every uniform its callers set (a uniform the shader leaves unused has
// no location, and setting it does nothing); the icons set theirs so that no shadow, picking
// colour or highlight reaches a picture.
TEST_F(ItemIcons, TheModelProgramTakesItsCallersUniformsAndIconsClearThem) {
    graphics::Program& model = *shaders()->model;
    ASSERT_TRUE(model.compiled);
    for (char const* name : {"lightSpaceMatricies", "shadowSoftness", "coloredShadows", "drawHiddenCasters",
                             "pickingID", "editorHighlight"})
        EXPECT_GE(model.getUniformLocation(name), 0) << "the model program uses " << name;
    // glUniform calls write to the program in use, so this has to come first. The values set next
    // are not zero, so a zero read later must have been written by the icon render.
    model.use();
    glUniform1i(model.getUniformLocation("pickingID"), 77);
    glUniform1i(model.getUniformLocation("coloredShadows"), 1);
    glUniform4f(model.getUniformLocation("editorHighlight"), 1, 0, 0, 1);

    ItemIconRenderer icons(harness.scene->textures);
    icons.render(shaders(), {{cube.get(), nullptr, 0.6f}}, window[0], window[1]);
    ASSERT_EQ(icons.slots[0].draws, 1u);
    // Starting from -1 keeps a query that wrote nothing from passing as 0.
    GLint picking = -1, colored = -1;
    glGetUniformiv(model.handle, model.getUniformLocation("pickingID"), &picking);
    glGetUniformiv(model.handle, model.getUniformLocation("coloredShadows"), &colored);
    EXPECT_EQ(picking, 0);
    EXPECT_EQ(colored, 0);
    float highlight[4] = {-1, -1, -1, -1}, matrices[3][16] = {};
    glGetUniformfv(model.handle, model.getUniformLocation("editorHighlight"), highlight);
    EXPECT_EQ(std::vector<float>(highlight, highlight + 4), std::vector<float>(4, 0.0f));
    for (int i = 0; i < 3; i++) {
        // The elements of a uniform array have consecutive locations, so adding i reaches matrix
        // i. Matrices are stored by columns, which makes entries 12 and 13 the x and y
        // translation.
        glGetUniformfv(model.handle, model.getUniformLocation("lightSpaceMatricies") + i, matrices[i]);
        EXPECT_EQ(matrices[i][12], 10000000.0f) << "cascade " << i << " moved far off";
        EXPECT_EQ(matrices[i][13], 10000000.0f) << "cascade " << i;
    }
}

TEST_F(ItemIcons, PicturesOfTheCubeAndOfRealModels) {
    ItemIconRenderer icons(harness.scene->textures);
    icons.render(shaders(), {{cube.get(), nullptr, 0.6f}}, window[0], window[1]);
    Pixels pixels = iconPixels(icons, 0, "cube");
    expectFramed(pixels, "cube");
    EXPECT_EQ(alphaAt(pixels, 64, 64), 255);

    // The cube's checks above need no shared data and have already run; the skip leaves out only
    // the real models.
    if (!fs::exists(test::testdataDir() / "models/gltf"))
        GTEST_SKIP() << "no shared test data at " << test::testdataDir();
    fs::path data = test::testdataDir();
    fs::create_directories("Assets/boxTextured");
    fs::copy_file(data / "models/gltf/BoxTextured-binary/BoxTextured.glb", "Assets/boxTextured/BoxTextured.glb");
    test::writeFile("Assets/boxTextured/model.txt", "file\tBoxTextured.glb\n");
    fs::create_directories("Add-ons/Lava");
    // The whole folder is copied, so any file the shape looks for beside itself is there too.
    for (auto const& entry : fs::directory_iterator(data / "dts/megadump/Gamemode_Rising_Lava/res/shapes"))
        fs::copy_file(entry.path(), fs::path("Add-ons/Lava") / entry.path().filename());
    test::LogCapture log;
    Model box("Assets/boxTextured/model.txt", harness.scene->textures, glm::vec3(1.0f));
    Model broom("Add-ons/Lava/pushbroom.dts", harness.scene->textures, glm::vec3(1.0f));
    ASSERT_TRUE(box.loaded && broom.loaded) << log.dump();
    // Slot 0 last showed the cube at this same angle, so the change of model alone has to cause
    // the new drawing.
    icons.render(shaders(), {{&box, nullptr, 0.6f}, {&broom, nullptr, 0.6f}}, window[0], window[1]);
    expectFramed(iconPixels(icons, 0, "BoxTextured"), "BoxTextured");
    expectFramed(iconPixels(icons, 1, "pushbroom"), "pushbroom");
}

TEST_F(ItemIcons, SkinnedModelPosedAtTwoTimesGivesTwoPictures) {
    fs::path rigged = test::testdataDir() / "models/gltf/RiggedSimple";
    if (!fs::exists(rigged))
        GTEST_SKIP() << "no shared test data at " << test::testdataDir();
    fs::create_directories("Assets/rigged");
    for (auto const& entry : fs::directory_iterator(rigged))
        fs::copy_file(entry.path(), fs::path("Assets/rigged") / entry.path().filename());
    test::writeFile("Assets/rigged/model.txt", "file\tRiggedSimple.gltf\n");
    test::LogCapture log;
    Model model("Assets/rigged/model.txt", harness.scene->textures, glm::vec3(1.0f));
    ASSERT_TRUE(model.loaded) << log.dump();
    // The limits start the wrong way round so that the first key replaces both. If no node has
    // keys they stay that way, and the check after the loop fails.
    float first = 1e30f, last = -1e30f;
    for (graphics::Node* node : model.nodes)
        if (node->hasKeys()) {
            first = std::min(first, node->rotationTimes.front());
            last = std::max(last, node->rotationTimes.back());
        }
    ASSERT_LT(first, last);
    graphics::Animation slice;
    slice.start = first;
    slice.end = last;
    model.addAnimation(slice, -1);
    int id = model.animations.back().id;
    // Two instances share one model but hold separate poses. Both are declared after the model and
    // so are destroyed before it.
    graphics::ModelInstance early(&model), late(&model);
    early.holdAnimation(id, 0.0f);
    late.holdAnimation(id, 0.5f);
    model.updateAll(16.0f, glm::vec3(0.0f), 0.0f);

    ItemIconRenderer icons(harness.scene->textures);
    // Model and angle are the same in both slots, so only the pose can make the pictures differ.
    icons.render(shaders(), {{&model, &early, 0.6f}, {&model, &late, 0.6f}}, window[0], window[1]);
    Pixels a = iconPixels(icons, 0, "RiggedSimple_early"), b = iconPixels(icons, 1, "RiggedSimple_late");
    expectFramed(a, "early");
    int differing = 0;
    // Starts at the first alpha byte and steps a whole pixel. A pixel counts when exactly one of
    // the pictures covers it: alpha 0 against 255 counts, 10 against 255 does not.
    for (size_t i = 3; i < a.size(); i += 4)
        differing += (a[i] == 0) != (b[i] == 0);
    EXPECT_GT(differing, 100) << "the bent pose covers other pixels";
}

} // namespace
} // namespace qvl::render
