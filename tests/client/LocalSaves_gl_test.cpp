// Saving the bricks the client sees into "Saves/", with a picture the client draws itself. Needs
// a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "bricks/BrickHolder.h"
#include "client/LoopClient.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "graphics/ShaderManager.h"
#include "render/InstancedBrickRenderer.h"
#include "saves/BrickSaves.h"
#include "simulation/PhysicsWorld.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

// Drives a whole client in this process, puts bricks into its world by the route a server's bricks
// take, and checks what saving them leaves on disk, in the log and on the screen. The fixture
// starts the client; makeStore creates the brick store and addBrick fills it, so they must run in
// that order. The save then goes through the client's own code into the game's folder. The tests
// cover having nothing to save, a normal save amid frame state that must survive it, the picture
// by itself, and a write that fails halfway.
constexpr char const* savePath = "Saves/mine.qvl";

class LocalSaves : public ::testing::Test {
protected:
    void SetUp() override {
        game = std::make_unique<test::InProcessClient>();
        ASSERT_TRUE(game->started()) << log.dump();
        // The save is named after the player: the file read back further down must say name "Ann".
        game->client().join().playerName = "Ann";
        log.clear(); // what start-up logged is not the save's
    }
    // Runs even when SetUp stopped at its assertion, hence the check that the game exists and
    // started. The store was given a raw pointer to the client's brick renderer, so it is released
    // while the client still stands.
    void TearDown() override {
        if (game && game->started())
            game->world().bricks.reset();
    }
    ClientProgramData& data() { return game->programData(); }
    // The brick store of a game in progress, drawn by the client's brick renderer.
    void makeStore() {
        // The program data and the store share this one physics world, so both work on the same
        // bodies.
        data().physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        game->world().bricks = std::make_unique<bricks::BrickHolder>(data().physicsWorld, &data().brickTypes, nullptr);
        game->world().bricks->setRenderer(data().brickRenderer.get());
    }
    // The assertion inside returns from this helper only, so a refused brick fails the test but
    // doesn't stop its body. Sizes are narrowed to a byte: 0 to 255 come through unchanged.
    void addBrick(uint32_t id, int x, int y, int z, int width, int height, int length, glm::u8vec4 colour) {
        bricks::Brick brick;
        brick.id = id;
        brick.x = x;
        brick.y = y;
        brick.z = z;
        brick.width = uint8_t(width);
        brick.height = uint8_t(height);
        brick.length = uint8_t(length);
        brick.color = colour;
        // Anything but -1 will do: the saved bricks are later expected to have owner -1, which
        // shows that the save drops the owner instead of copying it.
        brick.owner = 7;
        ASSERT_NE(game->world().bricks->addFromServer(brick), nullptr);
        // These tests run no frames after adding bricks, so the renderer is brought up to date
        // here, before a picture is drawn from it.
        data().brickRenderer->rebuildDirty(1e9f);
    }
    void save() { game->client().saveBricksLocally(savePath); }
    // The client is given the relative path, and the file is looked for under the game's own
    // folder.
    fs::path saved() const { return game->folder() / savePath; }
    // The centre print's colour and how long it stays, or a failure when it is not shown.
    void expectCenterPrint(std::string const& text, double milliseconds, glm::vec3 colour) {
        // Read after the save, so the print is already a little old. For 3000 ms it must still
        // show at now + 2800 and be gone at now + 3050; a print made 120 ms ago ends at now + 2880
        // and passes.
        uint32_t now = data().userInterface->now();
        // The interface is asked about a moment still to come, so the test doesn't have to wait
        // for the print to run out.
        auto shownAt = [&](double when) {
            auto shown = data().userInterface->shownPrints(when);
            return std::find(shown.begin(), shown.end(), text) != shown.end();
        };
        EXPECT_TRUE(shownAt(now + milliseconds - 200)) << text;
        EXPECT_FALSE(shownAt(now + milliseconds + 50)) << text;
        glm::vec3 got(0.0f);
        ASSERT_TRUE(data().userInterface->centerPrintColor(text, got.r, got.g, got.b)) << text;
        EXPECT_EQ(got, colour) << text;
    }

    // Declared before the game, so it is built first and destroyed last and is there for the
    // client's whole life.
    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
};

TEST_F(LocalSaves, NothingToSaveWritesNoFile) {
    // The pass without a store has to come first, since the store made in the second pass stays.
    for (bool withStore : {false, true}) {
        SCOPED_TRACE(withStore ? "empty store" : "no store");
        if (withStore)
            makeStore();
        save();
        expectCenterPrint("There are no bricks to save.", 3000, {1.0f, 0.4f, 0.4f});
        EXPECT_FALSE(fs::exists(saved()));
        EXPECT_TRUE(game->client().renderSavePreview().empty());
    }
}

TEST_F(LocalSaves, ThreeBricksAreSavedWithAPictureAndTheFrameStateIsPutBack) {
    makeStore();
    addBrick(1, 0, 0, 0, 4, 3, 2, {255, 0, 0, 255});
    // The inspection below looks for this brick, whose position and size are written in x, y, z
    // and width, height, length order.
    addBrick(2, 10, 0, -6, 1, 1, 1, {0, 255, 0, 255});
    addBrick(3, -3, 3, 2, 2, 1, 8, {0, 0, 255, 128});

    // Frame state of recognisable values that the picture must leave as it found it.
    graphics::ShaderManager& shaders = *data().shaderManager;
    // The two blocks get different bytes, so swapping them would show as well. Read as floats the
    // patterns are about 0.0115 and 12.08, ordinary finite numbers.
    std::memset(static_cast<void*>(&shaders.environmentUniforms), 0x3c, sizeof shaders.environmentUniforms);
    std::memset(static_cast<void*>(&shaders.cameraUniforms), 0x41, sizeof shaders.cameraUniforms);
    shaders.pointLightUniforms.lightCount = 5;
    data().brickRenderer->drawDistance = 123.5f;
    data().drawDistance = 700.0f;
    glViewport(3, 4, 500, 300);
    auto const environment = shaders.environmentUniforms;
    auto const camera = shaders.cameraUniforms;

    save();

    EXPECT_EQ(std::memcmp(&environment, &shaders.environmentUniforms, sizeof environment), 0);
    EXPECT_EQ(std::memcmp(&camera, &shaders.cameraUniforms, sizeof camera), 0);
    EXPECT_EQ(shaders.pointLightUniforms.lightCount, 5);
    EXPECT_EQ(data().brickRenderer->drawDistance, 123.5f);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 4, 500, 300}));
    // No framebuffer has the name -1, so a query that wrote nothing can't pass for the window's
    // framebuffer, which is 0.
    GLint framebuffer = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);

    EXPECT_TRUE(log.has("Saved 3 bricks to Saves/mine.qvl from what we can see of them")) << log.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    expectCenterPrint("Saved 3 bricks to Saves/mine.qvl", 4000, {1.0f, 1.0f, 1.0f});

    // A separate program reads the file back. It runs in the game's folder so that the same
    // relative path leads to the save.
    auto inspected = test::runProcess(QVL_INSPECT, {"save", savePath, "--bricks"}, game->folder());
    EXPECT_EQ(inspected.exitStatus, 0) << inspected.output;
    for (char const* line : {"name \"Ann\"\n", "brick count 3\n", "bricks read 3\n", "picture jpeg 256x256\n",
                             "complete yes\n", "brick pos=10,0,-6 size=1x1x1"})
        EXPECT_NE(inspected.output.find(line), std::string::npos) << line << "\n" << inspected.output;
    // Nobody's bricks: the client does not know who built what.
    std::string bytes = test::readFile(saved());
    // Counted because the owner check sits in a callback: if no brick were read, it would pass
    // without having looked at one.
    int owners = 0;
    saves::readQvlBricks(
        bytes, &data().brickTypes, &data().printTypes,
        [&](bricks::Brick& brick) {
            EXPECT_EQ(brick.owner, -1);
            owners++;
        },
        nullptr);
    EXPECT_EQ(owners, 3);
}

TEST_F(LocalSaves, TheBrickFillsThePictureInTheDaysLight) {
    makeStore();
    addBrick(1, 0, 0, 0, 1, 1, 1, {220, 30, 30, 255});
    // Night on the server: the picture is drawn in the day's light all the same.
    game->world().timeOfDay = 0.0;

    std::string jpeg = game->client().renderSavePreview();
    ASSERT_FALSE(jpeg.empty()) << log.dump();
    ASSERT_GE(jpeg.size(), 2u);
    // A JPEG stream starts with the bytes FF D8.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    int width = 0, height = 0, channels = 0;
    // Asking for 3 channels makes the decoder return packed RGB whatever the file holds, which the
    // index below relies on.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<stbi_uc const*>(jpeg.data()), int(jpeg.size()), &width,
                                            &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    // Pixel (128, 128) starts at byte (128 * 256 + 128) * 3 = 98688. The test is on the lead of
    // red over the other two, not on brightness: a shaded 100, 15, 15 counts, a grey of any
    // brightness doesn't.
    auto red = [&](int x, int y) {
        stbi_uc const* p = pixels + (size_t(y) * 256 + size_t(x)) * 3;
        return p[0] > p[1] + 60 && p[0] > p[2] + 60;
    };
    EXPECT_TRUE(red(128, 128));
    // The limit below is 26214 of 65536 pixels. Half the square would be 32768, so the edges and
    // shading have some room.
    int redPixels = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            redPixels += red(x, y);
    // The picture's side is 1.08 times the larger side of the box's outline, and that outline (a
    // hexagon seen from this direction) covers about half of the square.
    EXPECT_GT(redPixels, 256 * 256 * 2 / 5);
    stbi_image_free(pixels);
    EXPECT_TRUE(log.contains("byte picture of 1 bricks for a save")) << log.dump();
}

TEST_F(LocalSaves, AFailedWriteKeepsTheOldSave) {
    makeStore();
    for (uint32_t i = 0; i < 3; i++)
        addBrick(i + 1, int(i) * 3, 0, 0, 2, 3, 2, {200, 200, 40, 255});
    // At 37 bytes this is well below the limit set next, and it is written before that limit
    // applies.
    std::string const old = "the previous save, kept byte for byte";
    test::writeFile(saved(), old);

    {
        // Every write that takes a file past 200 bytes fails, for root too.
        test::FileSizeLimit limit(200);
        // The limit ends with this block, so the checks and whatever they write are not bound by
        // it.
        save();
    }

    EXPECT_EQ(test::readFile(saved()), old);
    // The folder must hold nothing else: a half-written file left beside the old save would show
    // up here.
    EXPECT_EQ(test::folderEntries(game->folder() / "Saves"), std::vector<std::string>{"mine.qvl"});
    EXPECT_TRUE(log.has("Couldn't write Saves/mine.qvl")) << log.dump();
    EXPECT_FALSE(log.contains("from what we can see of them")) << log.dump();
    expectCenterPrint("Couldn't write Saves/mine.qvl", 4000, {1.0f, 0.4f, 0.4f});
}

} // namespace
} // namespace qvl::client
