// What a client started in this process draws: a sky slot without a sky (the plain colour) shows
// the environment's sky colour, the menu demo's scene has the default skies above its horizon, the
// ground at midnight is lit by the moon, a player's figure and mirroring bricks are seen at night
// as brightly as the scene around them, the scene fills the window whatever size was recorded,
// frames given the same time draw the same picture, and the debug physics view draws the client
// world's bodies.
// Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "render/Camera.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "support/GlTestContext.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/DebugMenu.h"

namespace qvl::client {
namespace {

int const width = 320, height = 240;

bool black(test::Rgb pixel) { return pixel[0] < 10 && pixel[1] < 10 && pixel[2] < 10; }

// The picture of the client's window, also kept under test-output/pictures/ as NAME.png.
test::Screenshot keptPicture(std::string const& name) {
    test::Screenshot shot = test::windowPicture(width, height);
    std::filesystem::path const kept =
        std::filesystem::path(QVL_BUILD_DIR) / "test-output" / "pictures" / (name + ".png");
    std::filesystem::create_directories(kept.parent_path());
    shot.writePng(kept);
    return shot;
}

class FramePictures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(game.started()) << log.dump(); }
    // A world with no server: no sky paths, so both sky slots are the plain colour.
    void look(double timeOfDay, glm::vec3 direction, glm::vec3 position = {0.0f, 3.0f, 0.0f}) {
        Simulation& world = game.world();
        world.buildRegistries();
        world.timeOfDay = timeOfDay;
        world.timeScale = 0.0f;
        world.camera->setPosition(position);
        world.camera->setDirection(glm::normalize(direction));
        game.arguments().connectionStage = ConnectionStage::inGame;
        game.runFrames(6, 16.0f);
    }
    test::LogCapture log;
    test::InProcessClient game{test::ClientProfile::low,
                               {{"graphics/startresolutionx", width}, {"graphics/startresolutiony", height}}};
};

// At noon the plain sky is the day's sky colour, blue and far from black, over the whole top third.
TEST_F(FramePictures, APlainColourSkyAtNoonIsItsColourNotBlack) {
    look(500.0, {0.0f, 0.3f, 1.0f});
    test::Screenshot shot = keptPicture("sky_plain_noon");
    EXPECT_EQ(shot.share(0, 0, width, height / 3, black), 0.0);
    EXPECT_GT(shot.share(0, 0, width, height / 3, [](test::Rgb p) { return p[2] > 120 && p[2] > p[0]; }), 0.9)
        << "sky_plain_noon.png";
}

// The mean of the three channels over the middle half of the picture's rows, and how far the
// pixels spread about it (their standard deviation).
struct Brightness {
    double mean = 0, spread = 0;
};

Brightness brightness(test::Screenshot const& shot) {
    double sum = 0, squares = 0;
    for (int y = height / 4; y < 3 * height / 4; y++)
        for (int x = 0; x < width; x++) {
            test::Rgb p = shot.at(x, y);
            double value = (p[0] + p[1] + p[2]) / 3.0;
            sum += value;
            squares += value * value;
        }
    double const count = double(width) * (height / 2);
    Brightness out;
    out.mean = sum / count;
    out.spread = std::sqrt(std::max(0.0, squares / count - out.mean * out.mean));
    return out;
}

double meanBrightness(test::Screenshot const& shot) { return brightness(shot).mean; }

// At midnight the moon, opposite the sun, lights the ground seen from above with the night
// phase's light colour: a night twenty times as bright shows the moon's part above the ambient
// light clearly, without the moon's colour the same picture is far darker. Each picture is taken
// a few frames after the change, before the eyes adapt to it, so all are seen at about one
// exposure (kept as ground_noon.png, ground_midnight.png and the two brightened nights).
TEST_F(FramePictures, TheMoonLightsTheGroundAtMidnight) {
    glm::vec3 const down{0.2f, -1.0f, 0.3f};
    look(500.0, down);
    double const noon = meanBrightness(keptPicture("ground_noon"));
    look(0.0, down);
    double const shipped = meanBrightness(keptPicture("ground_midnight"));
    EXPECT_LT(shipped, noon);
    Simulation::DayPhase& night = game.world().dayPhases[0];
    for (int c = 0; c < 3; c++) {
        night.sun[c] *= 20.0f;
        night.ambient[c] *= 20.0f;
    }
    look(0.0, down);
    double const moonlit = meanBrightness(keptPicture("ground_midnight_bright"));
    night.sun = {0.0f, 0.0f, 0.0f};
    look(0.0, down);
    double const moonless = meanBrightness(keptPicture("ground_midnight_moonless"));
    EXPECT_GT(moonlit, moonless * 1.4) << "moonless " << moonless;
    std::cout << "ground brightness: noon " << noon << ", shipped midnight " << shipped << ", bright midnight "
              << moonlit << ", without the moon " << moonless << "\n";
}

// The eyes adapt to the dark: at midnight the ground and its texture are seen, and a pale brick
// standing on it stands out, while the night stays darker than the dusk and the dusk than the
// day. The day keeps its look: the noon ground is as bright as it has always been drawn. Kept as
// adapted_noon.png, adapted_midnight.png, adapted_dusk.png and brick_midnight.png.
TEST_F(FramePictures, AtMidnightTheGroundAndABrickOnItAreSeen) {
    glm::vec3 const down{0.2f, -1.0f, 0.3f};
    look(500.0, down);
    ASSERT_TRUE(game.runFramesUntilAdapted());
    Brightness const noon = brightness(keptPicture("adapted_noon"));
    EXPECT_NEAR(noon.mean, 54.2, 1.5);
    look(0.0, down);
    ASSERT_TRUE(game.runFramesUntilAdapted());
    test::Screenshot const ground = keptPicture("adapted_midnight");
    Brightness const midnight = brightness(ground);
    EXPECT_GE(midnight.mean, 12.0);
    EXPECT_GE(midnight.spread, 1.5) << "the ground's texture";
    look(760.0, down);
    ASSERT_TRUE(game.runFramesUntilAdapted());
    Brightness const dusk = brightness(keptPicture("adapted_dusk"));
    EXPECT_GT(dusk.mean, midnight.mean) << "the night is darker than the dusk";
    EXPECT_LT(dusk.mean, noon.mean * 0.8);
    std::cout << "ground brightness: noon " << noon.mean << ", dusk " << dusk.mean << ", midnight " << midnight.mean
              << " spread " << midnight.spread << "\n";
    look(0.0, down);
    ASSERT_TRUE(game.runFramesUntilAdapted());

    ClientProgramData& data = game.programData();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    Simulation& world = game.world();
    world.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, &data.brickTypes, nullptr);
    world.bricks->setRenderer(data.brickRenderer.get());
    bricks::Brick brick;
    brick.id = 1;
    brick.x = 0;
    brick.z = 1;
    brick.width = brick.length = 2;
    brick.height = 3;
    brick.color = {200, 200, 200, 255};
    ASSERT_NE(world.bricks->addFromServer(brick), nullptr);
    game.runFrames(4, 16.0f);
    test::Screenshot const withBrick = keptPicture("brick_midnight");
    int standingOut = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            test::Rgb a = withBrick.at(x, y), b = ground.at(x, y);
            standingOut += (a[0] + a[1] + a[2]) - (b[0] + b[1] + b[2]) >= 3 * 24;
        }
    EXPECT_GT(standingOut, width * height / 50) << "pixels of the brick 24 levels brighter than the ground";
}

// A recorded size that is not the window's (two thirds of its height, as a stored size of another
// window gave): the next frames draw at the window's own size again, so the picture is the one
// drawn before, not a squashed scene under a band of whatever the viewport left out.
TEST_F(FramePictures, TheSceneFillsTheWindowWhateverSizeWasRecorded) {
    look(500.0, {0.0f, 0.3f, 1.0f});
    test::Screenshot const whole = keptPicture("scene_whole_window");
    game.programData().renderContext->setSize(width, height * 2 / 3);
    game.runFrames(2, 16.0f);
    test::Screenshot const shot = keptPicture("scene_fills_window");
    EXPECT_EQ(game.programData().renderContext->height, height);
    double difference = 0;
    for (size_t i = 0; i < shot.rgb.size() && i < whole.rgb.size(); i++)
        difference += std::abs(int(shot.rgb[i]) - int(whole.rgb[i]));
    EXPECT_LT(difference / double(shot.rgb.size()), 2.0) << "compare scene_whole_window.png and scene_fills_window.png";
}

// Frames given the same milliseconds draw the same picture however long they took: the
// frame-rate counter (on by default, shown once half a second of frames is summed), the
// interface's fades and the scene's animations count the time the frames were given, not the
// wall clock's. Two frames of 16 ms with more than half a second of waiting between them, as a
// loaded machine makes it: the second picture is the first (kept as same_time_first.png and
// same_time_second.png), and the counter is in both.
TEST_F(FramePictures, FramesGivenTheSameTimeDrawTheSamePictureHoweverLongTheyTook) {
    look(500.0, {0.0f, 0.3f, 1.0f});
    ASSERT_TRUE(game.runFramesUntilAdapted());
    // Half a second in one frame: the counter shows its rate, and the next 500 ms of frames are
    // summed from here.
    game.runFrames(1, 500.0f);
    game.runFrames(1, 16.0f);
    test::Screenshot const first = keptPicture("same_time_first");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    game.runFrames(1, 16.0f);
    test::Screenshot const second = keptPicture("same_time_second");
    auto white = [](test::Rgb p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; };
    EXPECT_GT(first.share(0, 0, 120, 30, white), 0.0) << "the frame-rate counter's text in same_time_first.png";
    int changed = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            changed += first.at(x, y) != second.at(x, y);
    EXPECT_EQ(changed, 0) << "pixels that differ between same_time_first.png and same_time_second.png";
}

// Where a box of the world lies in the picture: the rectangle around its corners' projections
// through the camera of the last frame, a few pixels wider.
struct ScreenBox {
    int left = width, top = height, right = 0, bottom = 0;
};
ScreenBox onScreen(graphics::ShaderManager const& shaders, glm::vec3 centre, glm::vec3 half) {
    glm::mat4 const toClip = shaders.cameraUniforms.projection * shaders.cameraUniforms.view;
    ScreenBox box;
    for (int corner = 0; corner < 8; corner++) {
        glm::vec3 const sign((corner & 1) ? 1.0f : -1.0f, (corner & 2) ? 1.0f : -1.0f, (corner & 4) ? 1.0f : -1.0f);
        glm::vec4 clip = toClip * glm::vec4(centre + sign * half, 1.0f);
        int x = static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * width);
        int y = static_cast<int>((0.5f - clip.y / clip.w * 0.5f) * height);
        box.left = std::min(box.left, x - 3);
        box.right = std::max(box.right, x + 3);
        box.top = std::min(box.top, y - 3);
        box.bottom = std::max(box.bottom, y + 3);
    }
    return box;
}

// A player's figure standing on the ground at midnight, once the eyes have adapted: its pixels
// are lit and stand out from the ground behind it and from the sky (kept as figure_midnight.png
// beside figure_midnight_ground.png, the same view without it).
TEST_F(FramePictures, AtMidnightAPlayersFigureOnTheGroundIsSeen) {
    ClientProgramData& data = game.programData();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    simulation::SimObject::world = data.physicsWorld;
    glm::vec3 const direction{0.0f, -0.25f, 1.0f}, eye{0.0f, 2.5f, 0.0f};
    look(0.0, direction, eye);
    ASSERT_TRUE(game.runFramesUntilAdapted());
    test::Screenshot const empty = keptPicture("figure_midnight_ground");

    simulation::DynamicType server;
    server.serverSideLoad("Assets/vazovevuv/vazovevuv.txt", 0, glm::vec3(0.02f));
    auto type = std::make_shared<simulation::DynamicType>();
    std::string const packet = server.createTypePacket();
    std::string popup;
    type->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, data.textureManager,
                         popup);
    ASSERT_TRUE(popup.empty()) << popup;
    game.world().netTypes.push_back(type); // drawn with the types the server sent
    ASSERT_NE(game.world().dynamics->createWithID(1, type, simulation::toBullet(glm::vec3(0.0f, 0.0f, 7.0f)),
                                                  btQuaternion(0, 0, 0, 1)),
              nullptr);
    game.runFrames(4, 16.0f);
    test::Screenshot const withFigure = keptPicture("figure_midnight");
    int standingOut = 0, left = width, right = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            test::Rgb a = withFigure.at(x, y), b = empty.at(x, y);
            // Lit, not a dark outline against the sky:
            // unexposed, the figure is as black as the ground.
            if (std::abs((a[0] + a[1] + a[2]) - (b[0] + b[1] + b[2])) >= 3 * 20 && a[0] + a[1] + a[2] >= 3 * 30) {
                standingOut++;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    EXPECT_GT(standingOut, width * height / 100) << "lit pixels of the figure 20 levels from what is behind it";
    std::cout << "figure pixels standing out: " << standingOut << " from x " << left << " to " << right << "\n";
    game.world().leave();
    game.world().netTypes.clear();
    data.physicsWorld.reset();
    simulation::SimObject::world.reset();
}

// Bricks that mirror the scene through the reflection probes (the high profile has them on):
// the mirror shows the scene as bright as it is seen, so at midnight a Chrome or Foil brick is
// no brighter than at noon, and it keeps about its brightness beside a plain brick. Kept as
// mirrors_noon.png and mirrors_midnight.png.
class MirrorPictures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(game.started()) << log.dump(); }
    void TearDown() override {
        game.world().bricks.reset();
        game.programData().physicsWorld.reset();
    }
    test::LogCapture log;
    test::InProcessClient game{test::ClientProfile::high,
                               {{"graphics/startresolutionx", width}, {"graphics/startresolutiony", height}}};
};

TEST_F(MirrorPictures, AtMidnightMirroringBricksAreExposedLikeTheRest) {
    ClientProgramData& data = game.programData();
    Simulation& world = game.world();
    world.buildRegistries();
    world.timeScale = 0.0f;
    game.arguments().connectionStage = ConnectionStage::inGame;
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, &data.brickTypes, nullptr);
    world.bricks->setRenderer(data.brickRenderer.get());
    struct Mirror {
        char const* name;
        unsigned char material;
        int x;
    };
    Mirror const bricks[] = {
        {"plain", bricks::materialNone, -6}, {"chrome", bricks::materialChrome, -1}, {"foil", bricks::materialFoil, 4}};
    for (Mirror const& mirror : bricks) {
        bricks::Brick brick;
        brick.id = uint32_t(&mirror - bricks) + 1;
        brick.x = mirror.x;
        brick.z = 8;
        brick.width = brick.length = 2;
        brick.height = 9;
        brick.color = {160, 160, 160, 255};
        brick.material = mirror.material;
        ASSERT_NE(world.bricks->addFromServer(brick), nullptr);
    }
    world.camera->setPosition({0.0f, 2.0f, 0.0f});
    world.camera->setDirection(glm::normalize(glm::vec3(0.0f, -0.05f, 1.0f)));
    graphics::ShaderManager const& shaders = *data.shaderManager;
    // The mean of a brick's face in the picture: the middle of its screen box.
    auto faces = [&](char const* name) {
        std::array<double, 3> means{};
        test::Screenshot const shot = keptPicture(name);
        for (Mirror const& mirror : bricks) {
            ScreenBox const box =
                onScreen(shaders, glm::vec3(mirror.x + 1.0f, 1.8f, 8.0f), glm::vec3(0.5f, 0.6f, 0.0f));
            double sum = 0;
            int count = 0;
            for (int y = std::max(box.top + 3, 0); y < std::min(box.bottom - 3, height); y++)
                for (int x = std::max(box.left + 3, 0); x < std::min(box.right - 3, width); x++) {
                    test::Rgb p = shot.at(x, y);
                    sum += (p[0] + p[1] + p[2]) / 3.0;
                    count++;
                }
            means[size_t(&mirror - bricks)] = count ? sum / count : -1.0;
        }
        std::cout << name << ": plain " << means[0] << ", chrome " << means[1] << ", foil " << means[2] << "\n";
        return means;
    };
    world.timeOfDay = 500.0;
    game.runFrames(6, 16.0f);
    ASSERT_TRUE(game.runFramesUntilAdapted());
    game.runFrames(20, 16.0f); // every probe face taken at this light
    std::array<double, 3> const noon = faces("mirrors_noon");
    world.timeOfDay = 0.0;
    game.runFrames(6, 16.0f);
    ASSERT_TRUE(game.runFramesUntilAdapted());
    game.runFrames(20, 16.0f);
    std::array<double, 3> const midnight = faces("mirrors_midnight");
    ASSERT_GT(noon[0], 0.0);
    ASSERT_GT(midnight[0], 0.0);
    for (size_t i = 1; i < 3; i++) {
        SCOPED_TRACE(bricks[i].name);
        EXPECT_LE(midnight[i], noon[i]) << "a mirror is not brighter at night than by day";
        double const beside = (midnight[i] / midnight[0]) / (noon[i] / noon[0]);
        EXPECT_GT(beside, 0.4) << "beside the plain brick";
        EXPECT_LT(beside, 1.5) << "beside the plain brick";
    }
}

// F3's physics view draws the client world's collision shapes over the scene: a fixed box (as a
// brick's) in yellow and a moving one in green, each where its body is; with the view off the
// same frame shows neither colour there, and the sky above them is the same either way.
TEST_F(FramePictures, ThePhysicsViewDrawsTheBodiesWhereTheyAre) {
    auto physics = std::make_shared<simulation::PhysicsWorld>();
    game.programData().physicsWorld = physics;
    simulation::SimObject::world = physics;
    glm::vec3 const half(1.0f, 1.0f, 1.0f), fixedAt(-3.0f, 3.0f, -10.0f), movingAt(3.0f, 3.0f, -10.0f);
    btBoxShape shape(btVector3(half.x, half.y, half.z));
    btRigidBody fixed(0.0f, nullptr, &shape);
    fixed.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(fixedAt.x, fixedAt.y, fixedAt.z)));
    physics->addFixedBody(&fixed);
    btRigidBody moving(1.0f, nullptr, &shape, btVector3(1, 1, 1));
    moving.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(movingAt.x, movingAt.y, movingAt.z)));
    physics->dynamicsWorld->addRigidBody(&moving);
    moving.setGravity(btVector3(0, 0, 0));
    moving.setActivationState(DISABLE_DEACTIVATION);

    look(500.0, {0.0f, 0.0f, -1.0f});
    test::Screenshot const off = keptPicture("physics_view_off");
    game.programData().debugMenu->physicsView = true;
    game.runFrames(2, 16.0f);
    test::Screenshot const on = keptPicture("physics_view_on");
    game.programData().debugMenu->physicsView = false;

    auto yellow = [](test::Rgb p) { return p[0] > 200 && p[1] > 170 && p[2] < 80; };
    auto green = [](test::Rgb p) { return p[1] > 200 && p[0] < 100 && p[2] < 100; };
    graphics::ShaderManager const& shaders = *game.programData().shaderManager;
    struct Case {
        char const* name;
        ScreenBox box;
        std::function<bool(test::Rgb)> colour;
    };
    for (Case const& body : {Case{"fixed", onScreen(shaders, fixedAt, half), yellow},
                             Case{"moving", onScreen(shaders, movingAt, half), green}}) {
        SCOPED_TRACE(body.name);
        ScreenBox const& box = body.box;
        if (box.left <= 0 || box.right >= width || box.top <= 0 || box.bottom >= height) {
            ADD_FAILURE() << "the box is not inside the picture";
            continue;
        }
        int const w = box.right - box.left, h = box.bottom - box.top;
        EXPECT_EQ(off.share(box.left, box.top, w, h, body.colour), 0.0) << "physics_view_off.png";
        // A box's outline is several lines across its rectangle: more than a sliver of it.
        EXPECT_GT(on.share(box.left, box.top, w, h, body.colour), 0.05) << "physics_view_on.png";
        // And nowhere beside it, where no body is.
        EXPECT_EQ(on.share(box.right + 2, box.top, 8, h, body.colour), 0.0);
    }
    // Below the status line that the view adds and above the bodies.
    int const skyTop = 30, skyBottom = onScreen(shaders, fixedAt, half).top - 2;
    EXPECT_LT(skyTop, skyBottom);
    int changed = 0;
    for (int y = skyTop; y < skyBottom; y++)
        for (int x = 0; x < width; x++)
            changed += on.at(x, y) != off.at(x, y) ? 1 : 0;
    EXPECT_EQ(changed, 0) << "the sky above the bodies changed";

    physics->dynamicsWorld->removeRigidBody(&moving);
    physics->removeFixedBody(&fixed);
    simulation::SimObject::world.reset();
}

// The physics ground is an endless plane, so the drawn flat ground reaches wherever the camera
// goes: far out along an axis and along a diagonal, the ground fills the lower half of the picture
// looking down, as it does at the origin.
TEST_F(FramePictures, TheFlatGroundIsUnderTheCameraFarFromTheOrigin) {
    auto ground = [](test::Rgb p) { return p[1] > p[2] + 20; };
    struct Spot {
        char const* name;
        glm::vec3 position, direction;
    };
    for (Spot const& spot : {Spot{"ground_origin", {0.0f, 3.0f, 0.0f}, {1.0f, -0.6f, 0.0f}},
                             Spot{"ground_5000_x", {5000.0f, 3.0f, 0.0f}, {1.0f, -0.6f, 0.0f}},
                             Spot{"ground_20000_minus_z", {0.0f, 3.0f, -20000.0f}, {0.0f, -0.6f, -1.0f}},
                             Spot{"ground_20000_diagonal", {20000.0f, 3.0f, 20000.0f}, {1.0f, -0.6f, 1.0f}}}) {
        look(500.0, spot.direction, spot.position);
        test::Screenshot shot = keptPicture(spot.name);
        EXPECT_GT(shot.share(0, height / 2, width, height / 2, ground), 0.9) << spot.name << ".png";
    }
}

// The menu demo's server gets the default skies: its top third is the day sky, not black.
TEST_F(FramePictures, TheMenuDemoHasASky) {
    test::writeFile(game.folder() / "menudemo.lua", test::readFile(test::sourceDir() / "game/menudemo.lua"));
    game.settings()->addBool("graphics/menudemo", true, true, "");
    ASSERT_TRUE(game.runFramesUntil([&] {
        return game.programData().inMenuDemo && game.arguments().connectionStage == ConnectionStage::inGame &&
               game.world().bricks && game.world().bricks->size() > 0;
    })) << log.dump();
    game.runFrames(10, 16.0f);
    test::Screenshot shot = keptPicture("sky_menu_demo");
    EXPECT_LT(shot.share(0, 0, width, height / 3, black), 0.05) << "sky_menu_demo.png";
}

} // namespace
} // namespace qvl::client
