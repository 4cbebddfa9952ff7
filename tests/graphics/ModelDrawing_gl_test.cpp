// Drawing models on the client: one instance of many, attachments, a real DTS shape, and the
// OpenGL 3.3 path that a context without texture storage or base-instance draws takes.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "ModelTestGl.h"
#include "ModelTestSupport.h"
#include "graphics/GlFeatures.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;

// Makes the context look like an OpenGL 3.3 driver while it lives: GLEW's flags for 4.2 and
// later and for the two extensions read false, and the entry points of texture storage and
// base-instance draws are null, so that calling one crashes the test instead of passing.
class OpenGl33 {
public:
    OpenGl33() {
        for (size_t i = 0; i < flags.size(); i++) {
            saved[i] = *flags[i];
            *flags[i] = GL_FALSE;
        }
        std::swap(storage2D, __glewTexStorage2D);
        std::swap(storage3D, __glewTexStorage3D);
        std::swap(baseInstance, __glewDrawElementsInstancedBaseInstance);
    }
    ~OpenGl33() {
        for (size_t i = 0; i < flags.size(); i++)
            *flags[i] = saved[i];
        std::swap(storage2D, __glewTexStorage2D);
        std::swap(storage3D, __glewTexStorage3D);
        std::swap(baseInstance, __glewDrawElementsInstancedBaseInstance);
    }
    OpenGl33(OpenGl33 const&) = delete;
    OpenGl33& operator=(OpenGl33 const&) = delete;

private:
    std::array<GLboolean*, 7> flags{&__GLEW_VERSION_4_2,      &__GLEW_VERSION_4_3, &__GLEW_VERSION_4_4,
                                    &__GLEW_VERSION_4_5,      &__GLEW_VERSION_4_6, &__GLEW_ARB_texture_storage,
                                    &__GLEW_ARB_base_instance};
    std::array<GLboolean, 7> saved{};
    PFNGLTEXSTORAGE2DPROC storage2D = nullptr;
    PFNGLTEXSTORAGE3DPROC storage3D = nullptr;
    PFNGLDRAWELEMENTSINSTANCEDBASEINSTANCEPROC baseInstance = nullptr;
};

class ModelDrawingGl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.valid()); }

    std::unique_ptr<Model> model(std::string const& name, std::string const& obj, std::string const& extra = "") {
        test::writeFile(game / ("Assets/" + name + "/" + name + ".obj"), obj);
        test::writeFile(game / ("Assets/" + name + "/model.txt"), "file\t" + name + ".obj\n" + extra);
        LogCapture log;
        auto loaded = std::make_unique<Model>("Assets/" + name + "/model.txt", textures, glm::vec3(1.0f));
        EXPECT_TRUE(loaded->loaded) << log.dump();
        return loaded;
    }

    test::GlTestContext gl;
    test::GameFolder game;
    std::shared_ptr<TextureManager> textures = std::make_shared<TextureManager>();
};

// A unit square in x and y at the origin.
std::string const square = "o Square\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";

// Three copies side by side; drawing one slot covers that copy's place alone, with base-instance
// draws and with the 3.3 path that starts the instance attributes at the slot instead.
TEST_F(ModelDrawingGl, SingleInstanceDrawsOnlyThatSlot) {
    auto squares = model("square", square);
    std::vector<std::unique_ptr<ModelInstance>> copies;
    for (float x : {-6.0f, -1.0f, 4.0f}) {
        copies.push_back(std::make_unique<ModelInstance>(squares.get()));
        copies.back()->setModelTransform(
            glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(x, -1, 0)), glm::vec3(2.0f)));
    }
    squares->updateAll(16.0f, glm::vec3(0.0f), 0.0f);
    test::SkinProgram program;
    program.setViewProjection(glm::ortho(-8.0f, 8.0f, -8.0f, 8.0f, -10.0f, 10.0f));
    test::Offscreen target(64);
    // Pixel columns of each copy: 4 pixels a unit, from x = -8.
    auto coveredColumns = [&](unsigned slot) {
        target.clear();
        squares->renderSingleInstance(slot);
        std::vector<bool> mask = target.covered();
        int low = 64, high = -1;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                if (mask[size_t(y) * 64 + size_t(x)]) {
                    low = std::min(low, x);
                    high = std::max(high, x);
                }
        return std::make_pair(low, high);
    };
    for (bool fallback : {false, true}) {
        std::optional<OpenGl33> old;
        if (fallback) {
            old.emplace();
            ASSERT_FALSE(GlFeatures::baseInstance());
        } else {
            ASSERT_TRUE(GlFeatures::baseInstance());
        }
        EXPECT_EQ(coveredColumns(0), std::make_pair(8, 15)) << "fallback " << fallback;
        EXPECT_EQ(coveredColumns(1), std::make_pair(28, 35)) << "fallback " << fallback;
        EXPECT_EQ(coveredColumns(2), std::make_pair(48, 55)) << "fallback " << fallback;
        EXPECT_EQ(coveredColumns(3), std::make_pair(64, -1)) << "no such slot draws nothing";
        // The whole instanced draw still finds every copy at its own place afterwards.
        target.clear();
        squares->render(nullptr, false);
        std::vector<bool> all = target.covered();
        EXPECT_EQ(test::Offscreen::count(all), 3u * 8 * 8) << "fallback " << fallback;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// Without texture storage, textures get each level defined on its own and work the same.
TEST_F(ModelDrawingGl, TexturesWithoutTextureStorage) {
    OpenGl33 old;
    ASSERT_FALSE(GlFeatures::textureStorage());
    test::writeSolidPng(game / "Assets/grey.png", 8, 4, {90});
    Texture* packed = textures->createTexture(1u, "packed", true);
    textures->addComponent(packed, "Assets/grey.png", 2);
    textures->addComponent(packed, "Assets/grey.png", -1);
    ASSERT_TRUE(packed->valid);
    EXPECT_EQ(test::textureParameter(packed, GL_TEXTURE_IMMUTABLE_FORMAT), GL_FALSE);
    EXPECT_EQ(test::textureParameter(packed, GL_TEXTURE_MAX_LEVEL), 2) << "levels 8x4, 4x2, 2x1";
    std::vector<unsigned char> level2 = test::readTexture(packed, 2, GL_RG, 2);
    EXPECT_EQ(level2, (std::vector<unsigned char>{90, 90, 90, 90}));

    textures->allocateForDecals(16, 2);
    std::vector<unsigned char> red(16 * 16 * 4);
    for (size_t i = 0; i < red.size(); i += 4)
        red[i] = red[i + 3] = 255;
    ASSERT_TRUE(textures->setDecalPixels(red, 16, 16, 1, true));
    EXPECT_EQ(test::readLayer(textures->decals.get(), 3, 1),
              (std::vector<unsigned char>{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));

    Texture* shadow = textures->createBlankShadow32(8, 8, 2, "shadow");
    EXPECT_EQ(test::textureParameter(shadow, GL_TEXTURE_IMMUTABLE_FORMAT), GL_FALSE);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    shadow->addToFramebuffer(GL_DEPTH_ATTACHMENT);
    glDrawBuffer(GL_NONE);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// An attachment sits on the middle of the top of the carrier's named mesh, scaled, and is
// hidden with that mesh or when the carrier has no such mesh.
TEST_F(ModelDrawingGl, PlaceAttachmentOnTopOfTheNamedMesh) {
    auto carrier = model("carrier", "o Body\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                                    "o Hand\nv 2 0 0\nv 3 0 1\nv 2 1 1\nv 3 1 0\nf 4 5 6\nf 4 6 7\n");
    auto hat = model("hat", "o Hat\nv -0.5 0 -0.5\nv 0.5 0 0.5\nv 0 1 0\nf 1 2 3\n", "attach\tHAND\n");
    auto tail = model("tail", "o Tail\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "attach\ttail\n");
    ModelInstance holder(carrier.get()), worn(hat.get()), wagging(tail.get());
    holder.setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)));
    carrier->updateAll(16.0f, glm::vec3(0.0f), 0.0f);

    ASSERT_TRUE(holder.placeAttachment(&worn, 2.0f));
    // The top middle of Hand's box (2..3, 0..1, 0..1) is
    // (2.5, 1, 0.5); the hat's lowest point is 0.
    EXPECT_EQ(glm::vec3(worn.transform[3]), glm::vec3(12.5f, 1.0f, 0.5f));
    EXPECT_EQ(glm::vec3(worn.transform[0]), glm::vec3(2.0f, 0.0f, 0.0f)) << "scaled by 2";
    EXPECT_FALSE(worn.hidden);

    int hand = carrier->getMeshIdx("Hand");
    holder.setMeshHidden(hand, true);
    ASSERT_TRUE(holder.placeAttachment(&worn, 1.0f));
    EXPECT_TRUE(worn.hidden);
    EXPECT_FALSE(worn.hiddenViewOnly);

    EXPECT_FALSE(holder.placeAttachment(&wagging, 1.0f)) << "the carrier has no mesh called tail";
    EXPECT_TRUE(wagging.hidden);
    EXPECT_FALSE(holder.placeAttachment(nullptr, 1.0f));
}

// The shipped hats on the shipped player model, loaded at its 0.02 scale as players in the world
// are: each hat covers many pixels above the head, so it keeps its own size rather than taking
// the carrier's scale a second time.
TEST_F(ModelDrawingGl, AShippedHatCoversPixelsAboveTheScaledPlayersHead) {
    std::filesystem::create_directories(game / "Assets");
    std::filesystem::create_directory_symlink(test::sourceDir() / "game/Assets/vazovevuv", game / "Assets/vazovevuv");
    LogCapture log;
    Model player("Assets/vazovevuv/vazovevuv.txt", textures, glm::vec3(0.02f));
    ASSERT_TRUE(player.loaded) << log.dump();
    ModelInstance figure(&player);
    player.updateAll(16.0f, glm::vec3(0.0f), 0.0f);
    glm::vec3 low, high;
    ASSERT_TRUE(player.getDrawnBounds(low, high));
    float const tall = high.y - low.y, middle = 0.5f * (low.x + high.x);
    test::SkinProgram program;
    // The figure fills the lower half of the picture; the upper half is room for a hat.
    program.setViewProjection(glm::ortho(middle - tall, middle + tall, low.y, low.y + 2.0f * tall, -100.0f, 100.0f));
    test::Offscreen target(128);
    auto topRow = [](std::vector<bool> const& mask) {
        for (int y = 127; y >= 0; y--)
            for (int x = 0; x < 128; x++)
                if (mask[size_t(y) * 128 + size_t(x)])
                    return y;
        return -1;
    };
    target.clear();
    player.render(nullptr, false);
    std::vector<bool> const bare = target.covered();
    int const headTop = topRow(bare);
    ASSERT_GT(headTop, 32);
    ASSERT_LT(headTop, 70) << "the figure is framed in the lower half";
    for (char const* name : {"top_hat.txt", "cap.txt"}) {
        Model hat(std::string("Assets/vazovevuv/parts/") + name, textures, glm::vec3(1.0f));
        ASSERT_TRUE(hat.loaded) << name << log.dump();
        ModelInstance worn(&hat);
        ASSERT_TRUE(figure.placeAttachment(&worn, 1.0f)) << name;
        hat.updateAll(16.0f, glm::vec3(0.0f), 0.0f);
        target.clear();
        player.render(nullptr, false);
        hat.render(nullptr, false);
        std::vector<bool> const dressed = target.covered();
        size_t above = 0;
        for (int y = headTop + 1; y < 128; y++)
            for (int x = 0; x < 128; x++)
                above += dressed[size_t(y) * 128 + size_t(x)];
        EXPECT_GT(above, 20u) << name << " above row " << headTop;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A real shape made by another tool, drawn: pixels inside its projected bounds are covered.
TEST_F(ModelDrawingGl, RealDtsShapeDraws) {
    QVL_REQUIRE_TESTDATA();
    test::copyDtsFolder("Gamemode_Rising_Lava/res/shapes", game / "Add-ons/Lava");
    LogCapture log;
    Model shape("Add-ons/Lava/pushbroom.dts", textures, glm::vec3(1.0f));
    ASSERT_TRUE(shape.loaded) << log.dump();
    ModelInstance instance(&shape);
    shape.updateAll(16.0f, glm::vec3(0.0f), 0.0f);
    glm::vec3 low, high;
    ASSERT_TRUE(shape.getDrawnBounds(low, high));
    // Look along -z at the box, with a margin of a quarter of its size around it.
    glm::vec3 size = high - low, margin = size * 0.25f;
    glm::mat4 view = glm::ortho(low.x - margin.x, high.x + margin.x, low.y - margin.y, high.y + margin.y,
                                -(high.z + size.z + 1.0f), -(low.z - size.z - 1.0f));
    test::SkinProgram program;
    program.setViewProjection(view);
    test::Offscreen target(96);
    target.clear();
    shape.render(nullptr, false);
    std::vector<bool> covered = target.covered();
    // The bounds take the middle two thirds of the target in each direction.
    size_t inside = 0, outside = 0;
    for (int y = 0; y < 96; y++)
        for (int x = 0; x < 96; x++) {
            bool within = x >= 16 && x < 80 && y >= 16 && y < 80;
            (within ? inside : outside) += covered[size_t(y) * 96 + size_t(x)];
        }
    EXPECT_GT(inside, 20u) << "the broom covers pixels inside its bounds";
    EXPECT_LE(outside, 96u) << "and hardly any outside them (edges round either way)";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::graphics
