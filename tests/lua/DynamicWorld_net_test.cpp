// The dynamic and static kinds in a running world: destroying a controlled dynamic, cursor
// snaps across ticks and a player's departure, bot inputs, and static objects that stop
// colliding or are hidden.
#include <chrono>

#include <gtest/gtest.h>

#include "DynamicScriptSupport.h"
#include "server/ClientData.h"
#include "simulation/StaticObject.h"

namespace qvl::lua::test {
namespace {

using namespace std::chrono_literals;
using bot::Bot;

// Runs short Lua snippets against a hosted server and checks the result from both sides: through
// values the scripts return and through the server's own data, which the tests read and write
// directly. Every test begins with the one dynamic type defined here, then creates objects by
// script and moves the world on with ticks. Several tests put controllers or controlled dynamics
// straight into a client's record, so the state a script call relies on must be set before that
// call or before the next tick.
char const* const dynamicWorldStartScript = R"(cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 1, 1))";

TEST_F(DynamicScripts, DestroyEmptiesEveryControlledListAndFreesTheBody) {
    startWith(dynamicWorldStartScript);
    Bot& ann = joinBot("Ann");
    Bot& bob = joinBot("Bob");
    auto& data = loop->data();
    ASSERT_EQ(data.clients.size(), 2u);
    int bodiesBefore = bodyCount();
    run("d = createDynamic(cube, 0, 10, 0)");
    uint32_t id = dynamicNamed("d")->getID();
    for (Bot* bot : {&ann, &bob}) // announced to the players
        ASSERT_TRUE(Bot::waitUntil([&] { return bot->world().simulation().dynamics->find(id) != nullptr; }));
    // Listed twice for one player and once for the other, as giveControl will list them.
    auto dynamic = dynamicNamed("d");
    data.clients[0]->controlledDynamics = {dynamic, dynamic};
    data.clients[1]->controlledDynamics = {dynamic};
    // Three list entries count as two controllers: players are counted, not entries, so Ann's
    // double entry adds nothing.
    EXPECT_EQ(results("d:getNumControllers(), d:getControllerIdx(1) == getClientIdx(1)"), "2,true");
    log.clear();
    run("d:setBotInput(1, 0, 0, true)");
    EXPECT_TRUE(log.has("That dynamic is controlled by a client, it can't be walked as a bot too")) << log.dump();
    EXPECT_TRUE(data.botControllers.empty());

    std::weak_ptr<simulation::Dynamic> watch = dynamic;
    // The local pointer has to go first, since it would keep the object alive after destroy and
    // the weak pointer could not expire.
    dynamic.reset();
    run("d:destroy()");
    EXPECT_TRUE(data.clients[0]->controlledDynamics.empty());
    EXPECT_TRUE(data.clients[1]->controlledDynamics.empty());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(bodyCount(), bodiesBefore);
    EXPECT_EQ(results("dynamicExists(d.id), getNumDynamics()"), "false,0");
}

TEST_F(DynamicScripts, ASnappedDynamicFollowsTheCursorAndFallsAgainWhenThePlayerLeaves) {
    startWith(dynamicWorldStartScript);
    Bot& ann = joinBot("Ann");
    auto& data = loop->data();
    ASSERT_EQ(data.clients.size(), 1u);
    // The tick erases a controller without a body, so the player walks with one.
    run("body = createDynamic(cube, 20, 10, 0)");
    simulation::PlayerController controller;
    controller.target = dynamicNamed("body");
    controller.cameraPosition = {5, 3, 0};
    controller.lookDirection = {1, 0, 0};
    // The list holds a copy, so later camera changes go through controllers[0] and not through the
    // local variable.
    data.clients[0]->controllers = {controller};

    run("d = createDynamic(cube, 0, 10, 0) d:setGravity(0, -20, 0) d:snapToCursor(getClientIdx(0), 0, 0, 4)");
    // Gravity reads as zero while snapped; the -20 set just before has to be kept somewhere, as
    // the end of this test expects it back.
    EXPECT_EQ(results("d:getGravity()"), "0.0000,0.0000,0.0000");
    tick();
    // Camera (5, 3, 0) plus 4 units along the look direction (1, 0, 0) gives (9, 3, 0).
    EXPECT_EQ(results("d:getPosition()"), "9.0000,3.0000,0.0000");
    data.clients[0]->controllers[0].cameraPosition = {5, 3, 6};
    tick();
    tick();
    EXPECT_EQ(results("d:isSnapped(), d:getSnapClient() == getClientIdx(0), d:getPosition()"),
              "true,true,9.0000,3.0000,6.0000");

    ann.quit();
    ASSERT_TRUE(tickUntil([&] { return data.clients.empty(); }));
    tick();
    EXPECT_EQ(results("d:isSnapped(), d:getSnapClient(), d:getGravity()"), "false,nil,0.0000,-20.0000,0.0000");
    // It hung at a height of 3, so dropping below 2.9 shows that the restored gravity really moves
    // the body.
    EXPECT_TRUE(tickUntil([&] { return dynamicNamed("d")->getPosition().y() < 2.9f; }));
}

TEST_F(DynamicScripts, ASnapEndsWhenThePlayerHasNoControllerAndUnsnapRestoresGravity) {
    startWith(dynamicWorldStartScript);
    joinBot("Ann");
    auto& data = loop->data();
    data.clients[0]->controllers = {simulation::PlayerController{}};
    // Snap and unsnap run in one script with no tick between them, so this controller without a
    // target is not erased before the snap uses it.
    run("d = createDynamic(cube, 0, 10, 0) d:snapToCursor(getClientIdx(0), 0, 0, 4) d:unsnap()");
    EXPECT_EQ(results("d:isSnapped(), d:getGravity()"), "false,0.0000,-70.0000,0.0000");
    run("d:snapToCursor(getClientIdx(0), 0, 0, 4)");
    // The client stays connected here and only its controller goes, which must end the snap just
    // as a departure does.
    data.clients[0]->controllers.clear();
    tick();
    EXPECT_EQ(results("d:isSnapped(), d:getGravity()"), "false,0.0000,-70.0000,0.0000");
}

TEST_F(DynamicScripts, BotInputsAreStoredInOneControllerPerDynamic) {
    startWith(dynamicWorldStartScript);
    auto& data = loop->data();
    run("d = createDynamic(cube, 0, 10, 0) d:setBotInput(0, 0, 0)");
    ASSERT_EQ(data.botControllers.size(), 1u);
    // This reference stays usable through the second setBotInput, which updates the same entry.
    // Once a controller is added for e and the one for d is removed, the list is read afresh
    // instead.
    simulation::PlayerController const& bot = data.botControllers[0];
    EXPECT_EQ(bot.target.lock(), dynamicNamed("d"));
    EXPECT_EQ(bot.lookDirection, glm::vec3(0.01f, 1.0f, 0.01f)); // a zero direction keeps the default
    EXPECT_EQ(bot.cameraPosition, glm::vec3(0, 10, 0));
    EXPECT_FALSE(bot.forward || bot.backward || bot.left || bot.right || bot.jumpPressed || bot.jet || bot.crawl);

    // The direction (0, 0, 2) is normalised to (0, 0, 1). The flags follow Lua truth: 1 and 'yes'
    // count as set, nil and false as not set, in the order forward, backward, left, right, jump,
    // jet, crawl.
    run("d:setBotInput(0, 0, 2, 1, nil, false, true, true, false, 'yes')");
    ASSERT_EQ(data.botControllers.size(), 1u);
    EXPECT_EQ(bot.lookDirection, glm::vec3(0, 0, 1));
    EXPECT_TRUE(bot.forward && bot.right && bot.jumpPressed && bot.jumpHeld && bot.crawl);
    EXPECT_FALSE(bot.backward || bot.left || bot.jet);

    run("e = createDynamic(cube, 5, 10, 0) e:setBotInput(1, 0, 0) d:clearBotInput()");
    ASSERT_EQ(data.botControllers.size(), 1u);
    EXPECT_EQ(data.botControllers[0].target.lock(), dynamicNamed("e"));
}

TEST_F(DynamicScripts, AStaticObjectThatStopsCollidingLetsADynamicFallThroughAndAHiddenOneDoesNot) {
    startWith(dynamicWorldStartScript);
    // Three floating slabs, each with a cube dropped onto it.
    run(R"(
solid = createStatic(cube, 0, 5, 0)
ghost = createStatic(cube, 10, 5, 0) ghost:setColliding(false)
hidden = createStatic(cube, 20, 5, 0) hidden:setHidden(true)
onSolid = createDynamic(cube, 0, 8, 0)
onGhost = createDynamic(cube, 10, 8, 0)
onHidden = createDynamic(cube, 20, 8, 0)
)");
    for (int step = 0; step < 120; step++)
        tick();
    // The slabs sit at height 5 and a cube comes to rest one unit higher, at 6; the one over the
    // ghost slab starts at 8 and must end below 1.
    EXPECT_NEAR(dynamicNamed("onSolid")->getPosition().y(), 6.0f, 0.1f);
    EXPECT_NEAR(dynamicNamed("onHidden")->getPosition().y(), 6.0f, 0.1f);
    EXPECT_LT(dynamicNamed("onGhost")->getPosition().y(), 1.0f);
    // Static ids count up from 0 in creation order, so 1 is the ghost slab and 2 the hidden one.
    auto ghost = loop->data().statics->find(1);
    ASSERT_TRUE(ghost);
    EXPECT_FALSE(ghost->colliding);
    EXPECT_TRUE(loop->data().statics->find(2)->hidden);
    EXPECT_TRUE(loop->data().statics->find(2)->colliding);
}

TEST_F(DynamicScripts, ProjectilesPassThroughTheirShooterAndEachOther) {
    startWith(dynamicWorldStartScript);
    // Weightless, so that only collisions could turn them: `a` starts inside its shooter, `b`
    // and `e` meet head on, and `c` flies at a static wall.
    run(R"(
shooter = createDynamic(cube, 0, 10, 0) shooter:setGravity(0, 0, 0)
a = addProjectile(cube, 0, 10, 0, 20, 0, 0, 'dart', shooter) a:setGravity(0, 0, 0)
b = addProjectile(cube, 100, 10, 0, 20, 0, 0) b:setGravity(0, 0, 0)
e = addProjectile(cube, 110, 10, 0, -20, 0, 0) e:setGravity(0, 0, 0)
createStatic(cube, -50, 10, 0)
c = addProjectile(cube, -47, 10, 0, -20, 0, 0) c:setGravity(0, 0, 0)
)");
    // The id is taken now because the projectile is expected to be gone after the ticks, when its
    // script name no longer leads to an object.
    uint32_t wallBound = dynamicNamed("c")->getID();
    for (int step = 0; step < 20; step++)
        tick();
    EXPECT_GT(dynamicNamed("a")->getPosition().x(), 8.0f);
    EXPECT_NEAR(dynamicNamed("shooter")->getPosition().x(), 0.0f, 0.01f);
    // b starts at 100 and e at 110, flying towards each other, so b beyond 108 and e below 102
    // means that they crossed without turning.
    EXPECT_GT(dynamicNamed("b")->getPosition().x(), 108.0f);
    EXPECT_LT(dynamicNamed("e")->getPosition().x(), 102.0f);
    // Anything else is met: the one at the wall hit it and was removed.
    EXPECT_EQ(loop->data().dynamics->find(wallBound), nullptr);
    EXPECT_EQ(dynamicNamed("a")->projectileTag, "dart");
    EXPECT_EQ(dynamicNamed("a")->shooter.lock(), dynamicNamed("shooter"));
    // Bullet never puts a body in this state to sleep, however slowly it moves.
    EXPECT_EQ(dynamicNamed("a")->getBody()->getActivationState(), DISABLE_DEACTIVATION);
}

} // namespace
} // namespace qvl::lua::test
