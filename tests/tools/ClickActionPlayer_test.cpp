// The click action player with times given by the test: starts and their limits, repeats while
// the button is held, the steps' effects and the lights they give the frame.
#include "tools/ClickActionPlayer.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/DynamicTestSupport.h"
#include "simulation/Item.h"
#include "support/LogCapture.h"

namespace qvl::tools {
namespace {

constexpr unsigned item = 7;

ClickActionStep lightAt(uint16_t atMs, float brightness = 8, uint16_t durationMs = 50) {
    ClickActionStep step;
    step.atMs = atMs;
    step.kind = ClickActionStep::light;
    step.brightness = brightness;
    step.durationMs = durationMs;
    return step;
}

ClickAction actionOf(std::vector<ClickActionStep> steps, uint8_t limit, uint16_t repeatMs = 0, uint32_t serial = 1,
                     uint32_t itemId = item) {
    ClickAction action;
    action.itemId = itemId;
    action.serial = serial;
    action.repeatLimit = limit;
    action.repeatMs = repeatMs;
    action.steps = std::move(steps);
    return action;
}

// Whether a click started the action.
int clickAndCount(ClickActionPlayer& player, double nowMs, unsigned itemId = item) {
    int before = player.startsMade;
    player.onClick(itemId, nowMs, nullptr, nullptr);
    player.onRelease();
    return player.startsMade - before;
}

TEST(ClickActionPlayer, StartsAreLimitedPerActionSent) {
    struct Case {
        char const* what;
        uint8_t limit;
        int starts; // of five clicks far apart
    } const cases[] = {{"limit 0", 0, 1}, {"limit 2", 2, 3}};
    for (Case const& c : cases) {
        ClickActionPlayer player;
        player.setAction(actionOf({lightAt(0)}, c.limit));
        int starts = 0;
        for (int click = 0; click < 5; click++)
            starts += clickAndCount(player, 1000.0 * click);
        EXPECT_EQ(starts, c.starts) << c.what;
    }

    // Sent again for the same item after two starts: one start given back, the limit's worth more.
    ClickActionPlayer player;
    player.setAction(actionOf({lightAt(0)}, 2));
    EXPECT_EQ(clickAndCount(player, 0) + clickAndCount(player, 1000), 2);
    player.setAction(actionOf({lightAt(0)}, 2, 0, 2));
    EXPECT_EQ(player.startsMade, 1);
    int again = 0;
    for (int click = 0; click < 5; click++)
        again += clickAndCount(player, 2000.0 + 1000.0 * click);
    EXPECT_EQ(again, 2);
    // An action for another item counts from nothing.
    player.setAction(actionOf({lightAt(0)}, 2, 0, 3, item + 1));
    EXPECT_EQ(player.startsMade, 0);
    EXPECT_EQ(player.startsLeft, 3);
    EXPECT_EQ(clickAndCount(player, 9000), 0) << "a click with another item starts nothing";
    EXPECT_EQ(clickAndCount(player, 9000, item + 1), 1);

    // Too soon after the last start, and no action at all.
    player.setAction(actionOf({lightAt(0)}, 5, 500, 4, item));
    EXPECT_EQ(clickAndCount(player, 10000), 1);
    EXPECT_EQ(clickAndCount(player, 10300), 0) << "300 ms after a start with repeatMs 500";
    EXPECT_EQ(clickAndCount(player, 10500), 1);
    player.clear();
    EXPECT_EQ(clickAndCount(player, 20000), 0);
}

TEST(ClickActionPlayer, HoldingRepeatsWhileTheLastStepReachesTheRepeat) {
    // Times at which the step at 0 ms (a long light) ran, for a click at 0 held for `holdMs`.
    auto starts = [](std::vector<ClickActionStep> steps, uint8_t limit, double holdMs) {
        ClickActionPlayer player;
        player.setAction(actionOf(std::move(steps), limit, 500));
        std::vector<double> times;
        auto note = [&](uint32_t idBefore) {
            if (player.nextLightId != idBefore)
                times.push_back(player.effects.back().endMs - 10000);
        };
        uint32_t id = player.nextLightId;
        player.onClick(item, 0, nullptr, nullptr);
        note(id);
        for (double now = 0; now <= 3000; now += 50) {
            if (now >= holdMs && player.held)
                player.onRelease();
            id = player.nextLightId;
            player.update(now, nullptr, nullptr, nullptr, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), false);
            note(id);
        }
        return times;
    };
    ClickActionStep later;
    later.kind = ClickActionStep::animation; // nothing to animate: no effect of its own
    later.atMs = 500;
    ClickActionStep early = later;
    early.atMs = 100;
    std::vector<ClickActionStep> const twoSteps = {lightAt(0, 8, 10000), later};
    EXPECT_EQ(starts(twoSteps, 2, 5000), (std::vector<double>{0, 500, 1000})) << "repeats run out";
    EXPECT_EQ(starts(twoSteps, 10, 5000), (std::vector<double>{0, 500, 1000, 1500, 2000, 2500}));
    EXPECT_EQ(starts(twoSteps, 10, 700), (std::vector<double>{0, 500})) << "released at 700";
    EXPECT_EQ(starts({lightAt(0, 8, 10000), early}, 10, 5000), (std::vector<double>{0}))
        << "last step before the repeat";

    // A release lets the running steps finish.
    ClickActionPlayer player;
    player.setAction(actionOf({lightAt(0), lightAt(500, 9, 1000)}, 10, 500));
    player.onClick(item, 0, nullptr, nullptr);
    player.onRelease();
    player.update(600, nullptr, nullptr, nullptr, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), false);
    EXPECT_EQ(player.effects.size(), 1u) << "the step at 500 ran; the first light is over";
    EXPECT_FLOAT_EQ(player.effects[0].brightness, 9);
    EXPECT_TRUE(player.playbacks.empty());
}

TEST(ClickActionPlayer, LightsReachFollowTheItemAndTakeCountingDownIds) {
    ClickActionPlayer player;
    ClickActionStep bright = lightAt(0, 8, 1000);
    bright.offset = glm::vec3(1, 0, 0);
    player.setAction(actionOf({bright, lightAt(0, -6, 1000)}, 0));
    player.onClick(item, 0, nullptr, nullptr);
    std::vector<render::PointLightSource> lights;
    player.addLights(lights);
    EXPECT_TRUE(lights.empty()) << "no pose given yet";
    glm::quat const halfTurn = glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0));
    player.update(10, nullptr, nullptr, nullptr, glm::vec3(5, 6, 7), halfTurn, true);
    player.addLights(lights);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].id, 0xfffffffeu);
    EXPECT_EQ(lights[1].id, 0xfffffffdu);
    EXPECT_FLOAT_EQ(lights[0].range, 20.0f);
    EXPECT_FLOAT_EQ(lights[1].range, 6.0f);
    EXPECT_NEAR(lights[0].position.x, 4.0f, 1e-5f);
    EXPECT_NEAR(lights[0].position.z, 7.0f, 1e-5f);
    EXPECT_TRUE(lights[0].castsShadows);
    EXPECT_EQ(lights[0].coneCosine, -2.0f);
    // Gone at their end time.
    player.update(1000, nullptr, nullptr, nullptr, glm::vec3(5, 6, 7), halfTurn, true);
    EXPECT_TRUE(player.effects.empty());

    // After 1 the ids start again at 0xFFFFFFFE.
    player.nextLightId = 1;
    player.setAction(actionOf({lightAt(0), lightAt(0)}, 0, 0, 2, item + 1));
    player.onClick(item + 1, 2000, nullptr, nullptr);
    ASSERT_EQ(player.effects.size(), 2u);
    EXPECT_EQ(player.effects[0].lightId, 1u);
    EXPECT_EQ(player.effects[1].lightId, 0xfffffffeu);
}

class ClickActionItems : public simulation::test::DynamicFixture {};

// A step of kind 1 plays the sequence of the held item's own model by its index.
TEST_F(ClickActionItems, AnimationIndexStartsTheSequenceOfARealItemModel) {
    QVL_REQUIRE_TESTDATA();
    qvl::test::LogCapture quiet; // the model's textures are not beside it
    // The wrench model as an add-on's file, loaded the client's way from the server's packet.
    qvl::test::TempDir folder;
    std::filesystem::create_directories(folder.path() / "Add-ons" / "Wrench");
    std::filesystem::copy_file(qvl::test::testdataDir() / "dts/megadump/Weapon_Melee_Extended/PIPE_WRENCH.dts",
                               folder.path() / "Add-ons" / "Wrench" / "PIPE_WRENCH.dts");
    auto wrenchType = std::make_shared<simulation::DynamicType>();
    {
        qvl::test::ScopedCurrentPath inFolder(folder.path());
        simulation::DynamicType server;
        server.serverSideLoad("Add-ons/Wrench/PIPE_WRENCH.dts", 3, glm::vec3(1.0f));
        std::string popup;
        wrenchType->loadFromPacket(simulation::test::bytesOf(server.createTypePacket()), nullptr, popup);
    }
    ASSERT_TRUE(wrenchType->model && wrenchType->model->isDts);
    ASSERT_GE(wrenchType->model->animations.size(), 2u);
    auto held = clientDynamics->createDerivedWithID<simulation::Item>(7, world, wrenchType, btVector3(0, 0, 0),
                                                                      btQuaternion(0, 0, 0, 1));
    ASSERT_TRUE(held->modelInstance);
    ClickActionStep sequence;
    sequence.kind = ClickActionStep::animation;
    sequence.animationIndex = 1;
    ClickActionPlayer player;
    player.setAction(actionOf({sequence}, 1));
    player.onClick(item, 0, nullptr, held);
    EXPECT_TRUE(held->modelInstance->isPlaying(1)) << wrenchType->model->animations[1].name;
    EXPECT_FALSE(held->modelInstance->isPlaying(0));
    EXPECT_FALSE(held->kicking);
}

// Step kind 1 with index 255 is the item's kick; a step without a held item animates nothing.
TEST_F(ClickActionItems, AnimationIndex255IsTheKick) {
    auto held = clientDynamics->createDerivedWithID<simulation::Item>(7, world, clientType, btVector3(0, 0, 0),
                                                                      btQuaternion(0, 0, 0, 1));
    ClickActionStep kick;
    kick.kind = ClickActionStep::animation;
    kick.animationIndex = ClickActionStep::kickAnimation;
    ClickActionPlayer player;
    player.setAction(actionOf({kick}, 1));
    player.onClick(item, 0, nullptr, nullptr);
    EXPECT_FALSE(held->kicking) << "no item handed in";
    player.onClick(item, 1000, nullptr, held);
    EXPECT_TRUE(held->kicking);
}

} // namespace
} // namespace qvl::tools
