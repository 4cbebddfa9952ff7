// Steps of the client's frame that draw what the tools, the held item and brick vehicles hand
// it: the click-action player's held item and lights, vehicles' brick groups, the building tools'
// see-through bricks, their help lines and indicators, and the appearance editor's preview.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/SpecialBrickType.h"
#include "client/LoopClient.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "render/Camera.h"
#include "render/InstancedBrickRenderer.h"
#include "render/ParticleSystem.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "tools/AppearanceEditor.h"
#include "tools/ClickActionPlayer.h"
#include "tools/ItemHotbar.h"
#include "ui/UserInterface.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {
namespace {

using Pixel = std::array<int, 3>;

bool reddish(Pixel const& p) { return p[0] >= p[1] + 60 && p[0] >= p[2] + 60; }

// A client at the main menu with the six registries and a camera at (0, 5, 0) looking down -z,
// lit by a high sun.
class FrameSteps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(game.started()) << log.dump();
        data().physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        world().buildRegistries();
        world().camera = std::make_shared<render::Camera>(640.0f / 360.0f, 90.0f, 0.5f, 1000.0f);
        world().camera->setPosition(glm::vec3(0.0f, 5.0f, 0.0f));
        world().camera->setDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        world().timeOfDay = 0.5f;
    }
    void TearDown() override {
        world().leave();
        data().physicsWorld.reset();
    }

    ClientProgramData& data() { return game.programData(); }
    Simulation& world() { return game.world(); }
    LoopClient& loop() { return game.client(); }

    // Clears the screen to black, runs `pass` on it and reads the middle pixel back.
    template <typename Pass>
    Pixel centreAfter(Pass&& pass) {
        data().renderContext->select();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        pass();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return pixelAt(320, 180);
    }
    Pixel pixelAt(int x, int y) {
        unsigned char pixel[4] = {};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return {pixel[0], pixel[1], pixel[2]};
    }

    test::LogCapture log;
    test::InProcessClient game;
};

// A red 4 x 4 x 4 brick in the grid of a vehicle or a tool, its corner at the origin.
bricks::Brick redBlock() {
    bricks::Brick brick;
    brick.width = 4;
    brick.length = 4;
    brick.height = 10;
    brick.color = glm::u8vec4(255, 0, 0, 255);
    return brick;
}

// Step 7: the held item's drawn pose reaches the click-action player only while the item is
// there and drawn (the last pose stays in use after); its lights lead the frame's light list.
TEST_F(FrameSteps, ClickActionsGetTheHeldItemsDrawnPoseAndLeadTheLights) {
    tools::ClickActionPlayer& player = *data().clickActionPlayer;
    auto type = std::make_shared<simulation::DynamicType>();
    auto item = world().dynamics->createDerivedWithID<simulation::Item>(70, data().physicsWorld, type,
                                                                        btVector3(0, 0, 0), btQuaternion(0, 0, 0, 1));
    item->removeFromWorld(); // held: the frame does not move it from its snapshots
    world().inventory = {-1, 70, -1, -1, -1};
    tools::ItemHotbar& hotbar = *data().itemHotbar;
    glm::quat const turned = glm::angleAxis(0.7f, glm::vec3(0.0f, 1.0f, 0.0f));

    struct Case {
        char const* what;
        bool open;
        int slot;
        bool drawn;
        bool hasItem;
    } const cases[] = {
        {"hot bar put away", false, 1, true, false},
        {"empty slot", true, 0, true, false},
        {"item not drawn yet", true, 1, false, false},
        {"item in hand and drawn", true, 1, true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        hotbar.isOpen = c.open;
        hotbar.selected = c.slot;
        item->smoothedValid = c.drawn;
        item->smoothedPosition = glm::vec3(3.0f, 4.0f, 5.0f);
        item->smoothedRotation = turned;
        game.runFrames(1, 16.0f);
        EXPECT_EQ(player.hasTransform, c.hasItem);
        EXPECT_EQ(player.position, c.hasItem ? glm::vec3(3.0f, 4.0f, 5.0f) : glm::vec3(0.0f));
        EXPECT_EQ(player.rotation, c.hasItem ? turned : glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    }
    // A light step that runs for a long while on the frame clock.
    ASSERT_NE(data().particleSystem, nullptr);
    tools::ClickActionPlayer::RunningEffect flash;
    flash.isLight = true;
    flash.endMs = game.members().frameClockMs + 600000.0;
    flash.brightness = 8;
    flash.lightId = 0xfffffff0u;
    player.effects = {flash};
    world().lights->createWithID(80, glm::vec3(0.0f), glm::vec3(1.0f), 1.0f, 0.0f, 0.0f);
    game.runFrames(1, 16.0f);
    std::vector<uint32_t> ids;
    for (render::PointLightSource const& light : game.members().frameLights)
        ids.push_back(light.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xfffffff0u, 80}));
    ASSERT_FALSE(game.members().frameLights.empty());
    EXPECT_EQ(game.members().frameLights[0].position, glm::vec3(3.0f, 4.0f, 5.0f));
}

// Step 8: every vehicle with a brick group adds it with its brick transform, and the scene
// draws the group there; a vehicle without one, or one that is gone, adds nothing.
TEST_F(FrameSteps, VehicleBrickGroupsAreDrawnWhereTheirVehicleIs) {
    render::InstancedBrickRenderer& bricks = *data().brickRenderer;
    int32_t group = bricks.addBrickGroup({redBlock()});
    auto built = world().vehicles->createWithID(40);
    built->brickGroup = group;
    built->brickOffset = glm::vec3(-2.0f, -2.0f, 0.0f);
    built->drawnPosition = glm::vec3(0.0f, 5.0f, -12.0f);
    built->hasDrawnTransform = true;
    built->interpolator.addSnapshot(built->drawnPosition, built->drawnRotation, 1, 0); // the frame keeps it there
    auto unbuilt = world().vehicles->createWithID(41);
    unbuilt->drawnPosition = glm::vec3(0.0f, 5.0f, -6.0f);
    unbuilt->hasDrawnTransform = true;

    game.runFrames(1, 16.0f);
    auto const& draws = game.members().groupDraws;
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].group, group);
    EXPECT_EQ(draws[0].transform, built->getBrickTransform());
    EXPECT_EQ(draws[0].transform * glm::vec4(0, 0, 0, 1), glm::vec4(-2.0f, 3.0f, -12.0f, 1.0f));
    // Lit from behind the camera, so the face toward it is bright.
    auto litScene = [&] {
        graphics::ShaderManager& shaders = *data().shaderManager;
        shaders.environmentUniforms.sunDirection = glm::normalize(glm::vec3(0.0f, 0.5f, 1.0f));
        shaders.environmentUniforms.lightDirection = shaders.environmentUniforms.sunDirection;
        shaders.environmentUniforms.lightColor = glm::vec3(1.0f);
        shaders.environmentUniforms.ambientColor = glm::vec3(0.5f);
        shaders.updateEnvironmentUBO();
        loop().renderScene(false);
    };
    Pixel seen = centreAfter(litScene);
    EXPECT_TRUE(reddish(seen)) << seen[0] << " " << seen[1] << " " << seen[2];

    // Driven away behind the camera: the frame follows the drawn pose.
    built->drawnPosition = glm::vec3(0.0f, 5.0f, 12.0f);
    built->interpolator.reset();
    built->interpolator.addSnapshot(built->drawnPosition, built->drawnRotation, 1, 0);
    game.runFrames(1, 16.0f);
    seen = centreAfter(litScene);
    EXPECT_FALSE(reddish(seen));

    world().vehicles->destroy(built);
    game.runFrames(1, 16.0f);
    EXPECT_TRUE(game.members().groupDraws.empty());
    bricks.removeBrickGroup(group);
}

// The tools' see-through bricks show in the screen's transparent pass and never in a water
// image: the placed selection box and its pointed-at face, the ghost brick, and the vehicle
// ghost's bricks while it shows them.
TEST_F(FrameSteps, ToolBricksShowOnlyInTheScreensTransparentPass) {
    game.runFrames(1, 16.0f);
    tools::GhostBrick& ghost = data().ghostBrick;
    tools::SelectionBox& box = data().selectionBox;
    vehicles::VehicleGhost& vehicleGhost = data().vehicleGhost;
    auto reset = [&] {
        ghost.shown = false;
        box.state = 0;
        box.hoveredFace = -1;
        vehicleGhost.active = false;
        vehicleGhost.placed = false;
    };
    bricks::Brick block = redBlock();
    block.x = -2;
    block.y = 7; // plates: 2.8 to 6.8 units up
    block.z = -12;

    struct Case {
        char const* what;
        std::function<void()> setUp;
        bool shows;
    } const cases[] = {
        {"nothing out", [] {}, false},
        {"ghost brick",
         [&] {
             ghost.shown = true;
             ghost.brick = block;
         },
         true},
        {"selection box waiting for its first click", [&] { box.state = 1; }, false},
        {"selection box placed",
         [&] {
             box.state = 2;
             box.lower[0] = -2, box.lower[1] = 7, box.lower[2] = -12;
             box.upper[0] = 2, box.upper[1] = 17, box.upper[2] = -8;
         },
         true},
        {"vehicle ghost not placed yet",
         [&] {
             vehicleGhost.active = true;
             vehicleGhost.bricks = {redBlock()};
             vehicleGhost.placement = glm::ivec3(-2, 7, -12);
         },
         false},
        {"vehicle ghost showing its bricks",
         [&] {
             vehicleGhost.active = true;
             vehicleGhost.placed = true;
             vehicleGhost.bricks = {redBlock()};
             vehicleGhost.placement = glm::ivec3(-2, 7, -12);
         },
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.setUp();
        Pixel screen = centreAfter([&] { loop().renderTransparent(false); });
        EXPECT_EQ(screen != (Pixel{0, 0, 0}), c.shows) << screen[0] << " " << screen[1] << " " << screen[2];
        EXPECT_EQ(centreAfter([&] { loop().renderTransparent(true); }), (Pixel{0, 0, 0}));
    }
    reset();
}

// The selection box's bricks: the box itself within 1..255 per side, and a face one cell thin
// on the box's side, only for a placed box with a face meant.
TEST(SelectionBoxBricks, BoxAndFace) {
    tools::SelectionBox box;
    box.state = 2;
    box.lower[0] = 3, box.lower[1] = -2, box.lower[2] = 10;
    box.upper[0] = 7, box.upper[1] = 4, box.upper[2] = 400;
    bricks::Brick whole = box.getBoxBrick();
    EXPECT_EQ(glm::ivec3(whole.x, whole.y, whole.z), glm::ivec3(3, -2, 10));
    EXPECT_EQ(glm::ivec3(whole.width, whole.height, whole.length), glm::ivec3(4, 6, 255));
    EXPECT_EQ(whole.color, glm::u8vec4(90, 170, 255, 255));

    struct Case {
        int face;
        glm::ivec3 corner, size;
    } const cases[] = {
        {0, {3, -2, 10}, {1, 6, 255}}, {1, {6, -2, 10}, {1, 6, 255}}, {2, {3, -2, 10}, {4, 1, 255}},
        {3, {3, 3, 10}, {4, 1, 255}},  {4, {3, -2, 10}, {4, 6, 1}},   {5, {3, -2, 399}, {4, 6, 1}},
    };
    for (Case const& c : cases) {
        box.hoveredFace = c.face;
        bricks::Brick face;
        ASSERT_TRUE(box.getFaceBrick(face)) << c.face;
        EXPECT_EQ((glm::ivec3(face.x, face.y, face.z)), c.corner) << c.face;
        EXPECT_EQ((glm::ivec3(face.width, face.height, face.length)), c.size) << c.face;
        EXPECT_EQ(face.color, glm::u8vec4(255, 230, 60, 255));
    }
    bricks::Brick untouched;
    box.hoveredFace = -1;
    EXPECT_FALSE(box.getFaceBrick(untouched));
    box.hoveredFace = 1;
    EXPECT_TRUE(box.getFaceBrick(untouched));
    box.state = 1;
    EXPECT_FALSE(box.getFaceBrick(untouched));
    // An empty or inside-out box still shows as one cell.
    box.upper[0] = 3, box.upper[1] = -5, box.upper[2] = 10;
    bricks::Brick degenerate = box.getBoxBrick();
    EXPECT_EQ(glm::ivec3(degenerate.width, degenerate.height, degenerate.length), glm::ivec3(1, 1, 1));
}

// The frame's help lines and indicators come from the tools themselves.
TEST_F(FrameSteps, ToolHintsAndIndicatorsFollowTheTools) {
    tools::GhostBrick& ghost = data().ghostBrick;
    ui::UserInterface& ui = *data().userInterface;
    auto hints = [&] {
        game.runFrames(1, 16.0f);
        return game.members().toolHintLines;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(hints(), Lines{});
    EXPECT_EQ(ui.superShiftState, -1);
    EXPECT_EQ(ui.resizeState, -1);

    ghost.shown = true;
    ghost.brick = bricks::Brick();
    ghost.brick.width = 2, ghost.brick.height = 3, ghost.brick.length = 4;
    ghost.resizeMode = true;
    EXPECT_EQ(hints(), Lines{"Ghost brick 2x3x4: IJKL move, . , up/down, U rotate, Left Shift resize, Left Alt super "
                             "shift, Enter plant, / put away, Ctrl+Z undo"});
    EXPECT_EQ(ui.superShiftState, 0);
    EXPECT_EQ(ui.resizeState, 1);
    ghost.superShift = true;
    ghost.brick.material = bricks::materialChrome;
    Lines lines = hints();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Ghost brick 2x3x4 Chrome: ", 0), 0u) << lines[0];
    EXPECT_EQ(ui.superShiftState, 1);
    if (!data().brickTypes.specials.empty()) {
        ghost.brick.type = 1;
        ghost.brick.material = 0;
        lines = hints();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Ghost brick " + data().brickTypes.specials[0]->name +
                                ": IJKL move, . , up/down, U rotate, Left Alt super shift, Enter plant, / put away, "
                                "Ctrl+Z undo");
    }
    ghost.shown = false;

    tools::SelectionBox& box = data().selectionBox;
    box.state = 1;
    EXPECT_EQ(hints(), Lines{"Selecting bricks for a vehicle: click where the vehicle is, Escape cancels"});
    box.state = 2;
    box.lower[0] = -1, box.lower[1] = 0, box.lower[2] = 5;
    box.upper[0] = 3, box.upper[1] = 3, box.upper[2] = 11;
    EXPECT_EQ(hints(), Lines{"Vehicle selection 4x6 studs, 3 plates tall: drag its faces, Enter slices every brick "
                             "touching it into a vehicle, Escape cancels"});
    box.state = 0;

    vehicles::VehicleGhost& vehicleGhost = data().vehicleGhost;
    vehicleGhost.active = true;
    vehicleGhost.name = "Racer";
    vehicleGhost.asVehicle = false;
    EXPECT_EQ(hints(), Lines{"Placing Racer as bricks: aim with the crosshair, left click places it, Escape cancels"});
    vehicleGhost.active = false;
    EXPECT_EQ(hints(), Lines{});
    EXPECT_EQ(ui.superShiftState, -1);
}

// Step 42: while the editor is open the preview covers the world with its background and the
// player model, and the shared blocks the world's passes read are as they were.
TEST_F(FrameSteps, TheAppearancePreviewCoversTheWorldAndPutsTheBlocksBack) {
    ASSERT_NE(data().appearanceEditor, nullptr);
    tools::AppearanceEditor& editor = *data().appearanceEditor;
    game.runFrames(1, 16.0f);
    EXPECT_FALSE(editor.modelLoaded) << "not drawn while closed";
    editor.open();
    game.runFrames(1, 16.0f);
    EXPECT_TRUE(editor.modelLoaded);
    ASSERT_NE(editor.playerModel, nullptr) << log.dump();
    EXPECT_TRUE(data().userInterface->hideOverlays);

    graphics::ShaderManager& shaders = *data().shaderManager;
    graphics::EnvironmentUniforms const environment = shaders.environmentUniforms;
    graphics::CameraUniforms const camera = shaders.cameraUniforms;
    int32_t const lights = shaders.pointLightUniforms.lightCount;
    Pixel const background{41, 46, 56}; // (0.16, 0.18, 0.22)
    auto preview = [&] { editor.renderPreview(data().shaderManager, 640, 360, 16.0f); };
    editor.windowRight = 0.0f; // as if the editor window were not there
    Pixel middle = centreAfter(preview);
    EXPECT_NE(middle, background) << "the model stands in the middle";
    EXPECT_EQ(pixelAt(5, 5), background);
    EXPECT_EQ(std::memcmp(&shaders.environmentUniforms, &environment, sizeof environment), 0);
    EXPECT_EQ(std::memcmp(&shaders.cameraUniforms, &camera, sizeof camera), 0);
    EXPECT_EQ(shaders.pointLightUniforms.lightCount, lights);

    // Turned half round the model still fills the middle; the editor window's edge moves it right.
    editor.yaw = 3.14159f;
    EXPECT_NE(centreAfter(preview), background);
    editor.yaw = 0.0f;
    editor.windowRight = 320.0f;
    EXPECT_EQ(centreAfter(preview), background) << "a quarter screen to the right";
    EXPECT_NE(pixelAt(480, 180), background);

    // A model that is gone is only the background; it is not loaded again.
    editor.releaseGraphics();
    EXPECT_EQ(centreAfter(preview), background);
    EXPECT_EQ(editor.playerModel, nullptr);
    editor.close();
}

} // namespace
} // namespace qvl::client
