// The whole frame of the client against a picture kept in tests/data/pictures/: a few bricks of
// known colours on the flat ground, a fixed camera, a fixed time of day and the low profile, in a
// 320 x 180 window. A change of the look shows up as a mean difference above 3 in a channel.
// With QVL_REDRAW_STORED_PICTURE=1 the test writes the picture over the kept one instead
// (tools/pictures/redraw_stored_picture.sh), for a look changed on purpose. Run under xvfb-run
// with LIBGL_ALWAYS_SOFTWARE=1.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "client/LoopClient.h"
#include "graphics/RenderContext.h"
#include "render/Camera.h"
#include "render/InstancedBrickRenderer.h"
#include "simulation/PhysicsWorld.h"
#include "support/GlTestContext.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"
#include "ui/ChatWindow.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

fs::path const storedPicture = fs::path(QVL_TEST_DATA_DIR) / "pictures" / "frame_low_320x180.png";

struct PlacedBrick {
    int x, y, z, width, height, length;
    glm::u8vec4 colour;
};

// Red, green, blue, yellow and white bricks on the ground and on each other, seen from above one
// corner in mid-morning light: every face direction the sun and the shadows shade differently.
PlacedBrick const scene[] = {
    {0, 0, 0, 4, 3, 4, {220, 30, 30, 255}},     {5, 0, 0, 2, 3, 6, {40, 180, 60, 255}},
    {0, 0, 5, 4, 9, 2, {40, 70, 200, 255}},     {1, 3, 1, 2, 1, 2, {230, 210, 40, 255}},
    {-4, 0, -3, 8, 3, 1, {235, 235, 235, 255}},
};

TEST(StoredPicture, TheLowProfileFrameMatchesTheKeptPicture) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low,
                               {{"graphics/startresolutionx", 320}, {"graphics/startresolutiony", 180}});
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    ASSERT_EQ(data.renderContext->width, 320);
    ASSERT_EQ(data.renderContext->height, 180);

    Simulation& world = game.world();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, &data.brickTypes, nullptr);
    world.bricks->setRenderer(data.brickRenderer.get());
    uint32_t id = 1;
    for (PlacedBrick const& placed : scene) {
        bricks::Brick brick;
        brick.id = id++;
        brick.x = placed.x;
        brick.y = placed.y;
        brick.z = placed.z;
        brick.width = static_cast<uint8_t>(placed.width);
        brick.height = static_cast<uint8_t>(placed.height);
        brick.length = static_cast<uint8_t>(placed.length);
        brick.color = placed.colour;
        ASSERT_NE(world.bricks->addFromServer(brick), nullptr);
    }
    world.timeOfDay = 400.0; // 0.4 of the day
    world.timeScale = 0.0f;
    world.camera->setPosition(glm::vec3(-4.0f, 6.0f, -4.0f));
    world.camera->setDirection(glm::normalize(glm::vec3(7.0f, -5.0f, 7.0f)));
    // As in a game, so that the main menu stays out of the picture and the (empty) chat is in
    // it: the look of the frame is what is kept.
    game.arguments().connectionStage = ConnectionStage::inGame;
    data.chatWindow->open();

    game.runFrames(8, 16.0f);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    test::Screenshot shot = test::windowPicture(320, 180);

    if (char const* redraw = std::getenv("QVL_REDRAW_STORED_PICTURE"); redraw && std::string(redraw) == "1") {
        fs::create_directories(storedPicture.parent_path());
        ASSERT_TRUE(shot.writePng(storedPicture)) << storedPicture;
        GTEST_SKIP() << "wrote " << storedPicture;
    }
    std::string problem;
    auto difference = shot.meanDifference(storedPicture, problem);
    fs::path const actual = fs::path(QVL_BUILD_DIR) / "test-output" / "pictures" / "frame_low_320x180.png";
    auto keepActual = [&] {
        fs::create_directories(actual.parent_path());
        shot.writePng(actual);
        return "the picture drawn is " + actual.string() + "; if the look changed on purpose, run " +
               "tools/pictures/redraw_stored_picture.sh";
    };
    ASSERT_TRUE(difference) << problem << "; " << keepActual();
    for (int channel = 0; channel < 3; channel++)
        EXPECT_LE((*difference)[channel], 3.0) << "channel " << channel << "; " << keepActual();
}

} // namespace
} // namespace qvl::client
