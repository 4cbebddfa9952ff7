// What the client lays over the picture each frame: the item hot bar's icons, players' name tags
// and the reflection-probe overlay, in the client's own process with real dynamics in a
// headless physics world. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "audio/AudioSystem.h"
#include "audio/VoiceChat.h"

#include "client/LoopClient.h"
#include "graphics/Model.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "render/Camera.h"
#include "render/ItemIconRenderer.h"
#include "render/ReflectionProbes.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tools/AppearanceEditor.h"
#include "tools/ItemHotbar.h"
#include "ui/DebugMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using simulation::DynamicType;

// Gives a view into the string, not a copy, so the text has to outlive the span. In clientType the
// packet is a call argument, which lives until loadFromPacket has returned.
std::span<unsigned char const> bytesOf(std::string const& text) {
    return {reinterpret_cast<unsigned char const*>(text.data()), text.size()};
}

// A started client with the registries of a joined world, a physics world and one cube type.
class Overlays : public ::testing::Test {
protected:
    // The cube type is made only once the client has started, because loading it uses the client's
    // texture manager, and netTypes is filled before buildRegistries runs. A failed assertion here
    // skips the test body but not TearDown.
    void SetUp() override {
        game = std::make_unique<test::InProcessClient>();
        ASSERT_TRUE(game->started()) << log.dump();
        data().physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        cube = clientType(false, "", "");
        world().netTypes = {cube};
        world().buildRegistries();
    }
    // Runs even when SetUp or the test body failed, hence the check that there is a client to
    // leave with.
    void TearDown() override {
        if (game)
            world().leave();
    }
    // Makes a type the way a joined client gets one: a server-side type is filled in, written to a
    // packet and read back into a second DynamicType, so the tests work on what survives the
    // packet. The script name is the same for each type; the hot bar test relies on it as the name
    // shown when uiName is empty.
    std::shared_ptr<DynamicType> clientType(bool item, std::string const& uiName, std::string const& icon) {
        DynamicType server;
        server.serverSideLoad(DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        server.isItem = item;
        server.scriptName = "GunItem";
        server.uiName = uiName;
        server.iconPath = icon;
        auto type = std::make_shared<DynamicType>();
        std::string popup;
        type->loadFromPacket(bytesOf(server.createTypePacket()), data().textureManager, popup);
        return type;
    }
    ClientProgramData& data() { return game->programData(); }
    Simulation& world() { return game->world(); }
    LoopClient& client() { return game->client(); }
    // Returned as floats so that width() / height() gives a true aspect ratio; whole numbers would
    // cut 640 / 360 down to 1.
    float width() { return float(data().renderContext->width); }
    float height() { return float(data().renderContext->height); }

    // Members are destroyed in reverse order, so the log capture is declared before the client and
    // still stands while the client shuts down.
    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
    std::shared_ptr<DynamicType> cube;
};

using NameTags = Overlays;

// Moves the camera away from one tagged player and checks the tag's colour, place and distance,
// then its talking mark, then the states in which no tag is given.
TEST_F(NameTags, DistanceFadeColourAndWhoGetsOne) {
    auto player =
        world().dynamics->createWithID(5, data().physicsWorld, cube, btVector3(0, 0, 0), btQuaternion(0, 0, 0, 1));
    // Two channels lie outside 0 to 1 on purpose: 1.5 must come out as 255 and -1 as 0, while 0.5
    // gives 127.5, cut down to 127.
    player->setNameTag("Ann", glm::vec3(1.5f, -1.0f, 0.5f));
    graphics::Model const& model = *cube->model;
    // The expected anchor, worked out separately from the client: half the scaled collision height
    // plus 5.5 units above the mesh centre.
    glm::vec3 tagPoint =
        player->getMeshCenter(-1) + glm::vec3(0, model.collisionHalfExtents.y * model.scale.y + 5.5f, 0);
    render::Camera& camera = *world().camera;
    // Puts the eye level with the tag point and straight back along z, so the tag must land in the
    // middle of the screen at exactly the given distance. The position and the matrices are set
    // separately, since both have to describe the same eye.
    auto lookFrom = [&](float distance) {
        glm::vec3 eye = tagPoint + glm::vec3(0, 0, distance);
        camera.setPosition(eye);
        camera.view = glm::lookAt(eye, tagPoint, glm::vec3(0, 1, 0));
        camera.projection = glm::perspective(glm::radians(90.0f), width() / height(), 0.5f, 1000.0f);
    };
    struct Case {
        float distance;
        bool listed;
        uint32_t alpha;
    };
    // Full strength at 100, half at 203 and nothing left at 256. The limit is inclusive: at
    // exactly 256 the tag is still listed, though wholly transparent, and at 256.1 it is dropped.
    for (Case c : {Case{100, true, 255}, Case{203, true, 127}, Case{256, true, 0}, Case{256.1f, false, 0}}) {
        lookFrom(c.distance);
        client().updateNameTags();
        auto const& tags = data().userInterface->nameTags;
        ASSERT_EQ(tags.size(), c.listed ? 1u : 0u) << c.distance;
        if (!c.listed)
            continue;
        EXPECT_EQ(tags[0].text, "Ann");
        // Red sits in the lowest byte and alpha in the highest. At distance 203 that is 255, 0,
        // 127 and 127.
        EXPECT_EQ(tags[0].colour, 255u | 0u << 8 | 127u << 16 | c.alpha << 24) << c.distance;
        EXPECT_NEAR(tags[0].x, width() / 2, 0.5f);
        EXPECT_NEAR(tags[0].y, height() / 2, 0.5f);
        EXPECT_NEAR(tags[0].distance, c.distance, 0.01f);
        EXPECT_FALSE(tags[0].talking);
    }

    // Back in range: the last case left the camera too far off for any tag.
    lookFrom(50);
    // A talker heard on the player's body, with a frame waiting on its voice source.
    audio::VoiceChat& voice = *data().voiceChat;
    unsigned char const frame = 0xF8;
    ASSERT_TRUE(voice.receive(9, 0, 1, audio::SoundLocation::on(player), &frame, 1));
    // The voice is opened by hand and hung on the talker that receive has just made; at() throws
    // if there is no talker 9.
    voice.talkers.at(9).voice = data().audio->openVoice(audio::SoundLocation::on(player));
    ASSERT_GE(voice.talkers.at(9).voice, 0);
    client().updateNameTags();
    ASSERT_EQ(data().userInterface->nameTags.size(), 1u);
    EXPECT_TRUE(data().userInterface->nameTags[0].talking);

    // None for the own body, in the menu demo or while the appearance editor is open.
    player->controlledHere = true;
    client().updateNameTags();
    EXPECT_TRUE(data().userInterface->nameTags.empty());
    // Each state is undone before the next is set, so every empty list has one cause. The tag's
    // return at the end shows that the player was there all along.
    player->controlledHere = false;
    data().inMenuDemo = true;
    client().updateNameTags();
    EXPECT_TRUE(data().userInterface->nameTags.empty());
    data().inMenuDemo = false;
    data().appearanceEditor->open();
    client().updateNameTags();
    EXPECT_TRUE(data().userInterface->nameTags.empty());
    data().appearanceEditor->close();
    client().updateNameTags();
    EXPECT_EQ(data().userInterface->nameTags.size(), 1u);
    player.reset();
}

// Hidden only when a wall covers both the body's centre and the tag point above it.
TEST_F(NameTags, AWallHidesOnlyAPlayerItCoversWhole) {
    // The player stands 20 units ahead of the eye and the wall halfway between. The line to the
    // body's centre crosses the wall at about y = 0, within its height. The tag point is more than
    // 5.5 above that centre, so the line to it crosses at more than 2.75, over the wall's top at
    // 1.
    auto player =
        world().dynamics->createWithID(5, data().physicsWorld, cube, btVector3(0, 0, -20), btQuaternion(0, 0, 0, 1));
    player->setNameTag("Bo", glm::vec3(1.0f));
    auto own =
        world().dynamics->createWithID(6, data().physicsWorld, cube, btVector3(0, 0, 0), btQuaternion(0, 0, 0, 1));
    world().controlledObjects = {own}; // rays pass through the own body at the eye
    render::Camera& camera = *world().camera;
    glm::vec3 eye{0, 0, 0};
    camera.setPosition(eye);
    camera.view = glm::lookAt(eye, glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
    camera.projection = glm::perspective(glm::radians(90.0f), width() / height(), 0.5f, 1000.0f);

    auto wallShape = std::make_unique<btBoxShape>(btVector3(10, 1, 0.5f)); // up to y = 1
    // Mass 0 makes the body static, and without a motion state it takes its place from
    // m_startWorldTransform. Bullet keeps only a pointer to the shape, so wallShape is declared
    // first and outlives the body.
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, wallShape.get());
    info.m_startWorldTransform.setOrigin(btVector3(0, 0, -10));
    btRigidBody wall(info);
    data().physicsWorld->addFixedBody(&wall);
    client().updateNameTags();
    EXPECT_EQ(data().userInterface->nameTags.size(), 1u); // the tag point rises above the wall

    wall.getCollisionShape()->setLocalScaling(btVector3(1, 20, 1)); // now up to y = 20
    // Scaling changes the shape alone; the bounds the physics world holds for a body that does not
    // move have to be brought up to date before rays can meet the taller wall.
    data().physicsWorld->refreshFixedBody(&wall);
    client().updateNameTags();
    EXPECT_TRUE(data().userInterface->nameTags.empty());
    // The body lives on this function's stack, so it must leave the physics world before the
    // function ends. The checks since it was added are EXPECTs, so a failed one still gets here.
    data().physicsWorld->removeFixedBody(&wall);
    world().controlledObjects.clear();
    player.reset();
    own.reset();
}

using HotbarIcons = Overlays;

// Follows the icons through their stages: flat images while there is no renderer, flat again while
// the renderer has drawn nothing, then the drawn icons once the bar has been open.
TEST_F(HotbarIcons, SlotsNamesFlatIconsAndTheTurningIcon) {
    QVL_REQUIRE_TESTDATA();
    fs::create_directories("Add-ons/Item_Test");
    // copy_file fails if the target exists, so the working directory must not hold these files
    // from an earlier run.
    fs::copy_file(test::testdataDir() / "media/rgba_64x64.png", "Add-ons/Item_Test/gun.png");
    auto named = clientType(true, "Pump Gun", "Add-ons/Item_Test/gun.png");
    auto unnamed = clientType(true, "", "../icons/gun.png");
    world().netTypes = {cube, named, unnamed};
    auto first = world().dynamics->createDerivedWithID<simulation::Item>(20, data().physicsWorld, named,
                                                                         btVector3(0, 0, 0), btQuaternion(0, 0, 0, 1));
    auto second = world().dynamics->createDerivedWithID<simulation::Item>(21, data().physicsWorld, unnamed,
                                                                          btVector3(3, 0, 0), btQuaternion(0, 0, 0, 1));
    auto plain =
        world().dynamics->createWithID(22, data().physicsWorld, cube, btVector3(6, 0, 0), btQuaternion(0, 0, 0, 1));
    // Two items, a dynamic that is not an item, -1 and an id that no object has: the last three
    // must all show as empty slots.
    world().inventory = {20, 21, 22, -1, 99};
    tools::ItemHotbar& hotbar = *data().itemHotbar;

    client().updateItemHotbar(); // without 3D icons: the flat images
    EXPECT_EQ(hotbar.names, (std::array<std::string, 5>{"Pump Gun", "GunItem", "", "", ""}));
    EXPECT_EQ(hotbar.filledSlots, (std::array<bool, 5>{true, true, false, false, false}));
    ASSERT_NE(hotbar.icons[0], nullptr);
    EXPECT_EQ(hotbar.icons[1], nullptr); // out of the game folder
    EXPECT_EQ(hotbar.renderedIcons[0], false);
    // A path out of the game folder is refused although its file exists, and cached as none.
    EXPECT_EQ(client().findItemIcon("Assets/../Add-ons/Item_Test/gun.png"), nullptr);
    ASSERT_EQ(game->members().itemIconCache.count("Assets/../Add-ons/Item_Test/gun.png"), 1u);

    // A path that failed once is not looked at again, even when its file appears later.
    EXPECT_EQ(client().findItemIcon("Add-ons/Item_Test/later.png"), nullptr);
    fs::copy_file("Add-ons/Item_Test/gun.png", "Add-ons/Item_Test/later.png");
    EXPECT_EQ(client().findItemIcon("Add-ons/Item_Test/later.png"), nullptr);

    data().itemIconRenderer = std::make_shared<render::ItemIconRenderer>(data().textureManager);
    render::ItemIconRenderer& renderer = *data().itemIconRenderer;
    client().updateItemHotbar(); // nothing drawn yet: the flat icon for this frame
    // Comparing pointers works because findItemIcon hands back the cached texture for a path it
    // has already loaded.
    EXPECT_EQ(hotbar.icons[0], client().findItemIcon("Add-ons/Item_Test/gun.png"));
    EXPECT_FALSE(hotbar.renderedIcons[0]);

    double ms = 1500;
    // The clock reads ms by reference, so assigning to ms moves the time.
    game->members().itemIconTicks = [&] { return ms; };
    client().renderItemIcons(); // the hot bar is closed: nothing drawn
    EXPECT_EQ(renderer.getIcon(0), nullptr);
    hotbar.isOpen = true;
    hotbar.selected = 1;
    // 1500 of 6000 ms is a quarter turn, and 7500 is one whole turn more, so the angle must wrap
    // to the same value. Only the selected slot turns; slot 0 keeps its resting angle of 0.6.
    for (double at : {1500.0, 7500.0}) {
        ms = at;
        client().renderItemIcons();
        ASSERT_GE(renderer.slots.size(), 2u);
        EXPECT_NEAR(renderer.slots[1].angle, glm::half_pi<float>(), 1e-4f) << at; // a quarter turn of six seconds
        EXPECT_NEAR(renderer.slots[0].angle, 0.6f, 1e-6f);
        EXPECT_EQ(renderer.slots[0].model, named->model.get());
        EXPECT_EQ(renderer.slots[2].model, nullptr); // not an item
    }
    // The drawn icons reach the hot bar only through this call, so it has to come after
    // renderItemIcons.
    client().updateItemHotbar();
    ASSERT_NE(renderer.getIcon(0), nullptr);
    EXPECT_EQ(hotbar.icons[0], renderer.getIcon(0));
    EXPECT_TRUE(hotbar.renderedIcons[0]);
    first.reset();
    second.reset();
    plain.reset();
}

using ProbeOverlay = Overlays;

TEST_F(ProbeOverlay, LabelsAsATableOfSlotStates) {
    data().reflectionProbes = std::make_unique<render::ReflectionProbes>(data().shaderManager);
    render::ReflectionProbes& probes = *data().reflectionProbes;
    probes.resolution = 128;
    auto& cameraBlock = data().shaderManager->cameraUniforms;
    // Far enough back that the whole box, from -1 to 1, lies in front of the eye and loses no
    // edge.
    cameraBlock.view = glm::lookAt(glm::vec3(0, 0, 100), glm::vec3(0), glm::vec3(0, 1, 0));
    cameraBlock.projection = glm::perspective(glm::radians(90.0f), width() / height(), 0.5f, 1000.0f);
    data().debugMenu->showReflectionProbes = true;
    render::ReflectionProbes::Slot& slot = probes.slots[0];
    slot.target.clusterMin = glm::vec3(-1);
    slot.target.clusterMax = glm::vec3(1);

    struct Case {
        bool busy, follows;
        float weight;
        int step;
        char const* label;
    };
    // Steps count from zero and labels from one: step 2 is face 3 of 6, step 8 is the third blur
    // after six faces, and step 12 is the crossfade. The weight is rounded, not cut, so 0.996
    // reads 100%.
    std::vector<Case> cases{
        {true, true, 0.42f, 2, "Probe 1 (following camera): 42%, capturing face 3/6"},
        {true, false, 0.5f, 8, "Probe 1: 50%, blurring 3/6"},
        {true, false, 1.0f, 12, "Probe 1: 100%, crossfading"},
        {true, false, 0.0f, -1, "Probe 1: 0%, waiting"},
        {false, false, 0.996f, -1, "Probe 1: 100%, letting go"},
    };
    for (auto const& c : cases) {
        slot.hasTarget = c.busy;
        slot.target.followsCamera = c.follows;
        // A slot without a target needs a finished probe to have anything to show, which is the
        // "letting go" case.
        slot.probes[0].ready = !c.busy;
        slot.probes[0].followsCamera = c.follows;
        slot.weight = c.weight;
        slot.step = c.step;
        // Emptied by hand, as updateNameTags is not called here, so that the single label counted
        // below belongs to this case.
        data().userInterface->nameTags.clear();
        client().showReflectionProbes();
        ASSERT_EQ(data().userInterface->nameTags.size(), 1u) << c.label;
        auto const& label = data().userInterface->nameTags[0];
        EXPECT_EQ(label.text, c.label);
        EXPECT_EQ(label.colour, 60u | 220u << 8 | 255u << 16 | 255u << 24);
        EXPECT_FALSE(label.talking);
        // Twelve edges for each of two boxes and three axes. The same 27 in every case also shows
        // that lines do not pile up from call to call.
        EXPECT_EQ(data().userInterface->overlayLines.size(), 12u + 12u + 3u) << c.label;
    }

    // Off by the switch or by the probes' quality: the line list is still emptied every frame.
    data().userInterface->overlayLines.resize(4);
    data().debugMenu->showReflectionProbes = false;
    client().showReflectionProbes();
    EXPECT_TRUE(data().userInterface->overlayLines.empty());
    data().debugMenu->showReflectionProbes = true;
    // The switch is on again, so a resolution of 0 is now the only reason to draw nothing.
    probes.resolution = 0;
    data().userInterface->overlayLines.resize(4);
    client().showReflectionProbes();
    EXPECT_TRUE(data().userInterface->overlayLines.empty());
}

// A box reaching behind the eye is drawn up to the near limit instead of wrapping round.
TEST_F(ProbeOverlay, ABoxPartlyBehindTheCameraIsCutAtTheNearLimit) {
    data().reflectionProbes = std::make_unique<render::ReflectionProbes>(data().shaderManager);
    render::ReflectionProbes& probes = *data().reflectionProbes;
    probes.resolution = 128;
    auto& cameraBlock = data().shaderManager->cameraUniforms;
    cameraBlock.view = glm::lookAt(glm::vec3(0), glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
    // The near plane is 0.01, closer than the 0.05 at which edges are expected to be cut, so the
    // check tells the overlay's own limit from the projection's.
    cameraBlock.projection = glm::perspective(glm::radians(90.0f), width() / height(), 0.01f, 1000.0f);
    data().debugMenu->showReflectionProbes = true;
    render::ReflectionProbes::Slot& slot = probes.slots[1];
    slot.probes[0].ready = true;
    // Well in front of the eye, so all three axes at the probe's position survive whatever happens
    // to the boxes.
    slot.probes[0].position = glm::vec3(0, 0, -30);
    slot.probes[0].clusterMin = glm::vec3(-2, -2, -10); // its back half is behind the eye
    slot.probes[0].clusterMax = glm::vec3(2, 2, 10);
    slot.probes[0].boxMin = glm::vec3(-3, -3, 1); // wholly behind the eye
    slot.probes[0].boxMax = glm::vec3(3, 3, 5);
    client().showReflectionProbes();
    auto const& lines = data().userInterface->overlayLines;
    // The box behind gives nothing, the cut box its front four and four cut edges, the axes three.
    ASSERT_EQ(lines.size(), 8u + 3u);
    glm::mat4 clipOf = cameraBlock.projection * cameraBlock.view;
    // Projects a point to pixels counted from the top left, hence the flipped y. Nothing is
    // clamped: at the cut y / w is 2 / 0.05 = 40, many screen heights outside the picture.
    auto screen = [&](glm::vec3 const& point) {
        glm::vec4 clip = clipOf * glm::vec4(point, 1.0f);
        return glm::vec2((clip.x / clip.w * 0.5f + 0.5f) * width(),
                         (1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * height());
    };
    // Counts line ends that fall on one of the four points where the box's long edges reach the
    // limit. Only the end is compared, so the edges must run from the far side towards the eye.
    int cut = 0;
    for (auto const& line : lines) {
        EXPECT_EQ(line.colour >> 24, 255u);
        for (float x : {-2.0f, 2.0f})
            for (float y : {-2.0f, 2.0f}) {
                glm::vec2 near = screen({x, y, -0.05f}); // where w is 0.05 on this edge
                if (std::fabs(line.endX - near.x) < 0.5f && std::fabs(line.endY - near.y) < 0.5f)
                    cut++;
            }
    }
    EXPECT_EQ(cut, 4);
}

} // namespace
} // namespace qvl::client
