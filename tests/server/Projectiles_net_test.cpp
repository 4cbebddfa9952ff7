// Projectiles on a server loop in process: the hit a fast one makes on a thin wall, what each
// kind of target reports, what they pass through, and listeners that create and remove objects
// while the hits of one tick are being raised.
#include <gtest/gtest.h>

#include "lua/SceneObjectSupport.h"
#include "simulation/Dynamic.h"

namespace qvl::lua::test {
namespace {

// Weightless pellets and targets; every hit is recorded whole, with whether its first value
// was the projectile the test named `p`.
char const* const startScript = R"(
cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 1, 1)
pellet = newDynamicType("pellet", "Assets/cube/cube.txt", 0.05, 0.05, 0.05)
wall = newDynamicType("wall", "Assets/cube/cube.txt", 0.1, 10, 10)
hits = {}
function onHit(...)
  local values = table.pack(...)
  values.isP = values[1] == p
  hits[#hits + 1] = values
end
registerEventListener('ProjectileHit', 'onHit')
function fire(x, y, z, vx, vy, vz, tag, shooter)
  local made = addProjectile(pellet, x, y, z, vx, vy, vz, tag, shooter)
  made:setGravity(0, 0, 0)
  return made
end
)";

class Projectiles : public SceneObjects {
protected:
    void SetUp() override {
        SceneObjects::SetUp();
        startWith(startScript);
    }
    void ticks(int count) {
        for (int step = 0; step < count; step++)
            tick();
    }
};

// At 200 units a second a pellet moves 3.3 units a substep: from x = 1.3 its substeps end at
// 4.6, 8.0 and 11.3, past a wall 0.1 thick at x = 10 that it never touches at a substep's end.
TEST_F(Projectiles, AFastOneStopsAtAThinWallAndIsGoneAfterItsOneEvent) {
    run("w = createStatic(wall, 10, 10, 0) p = fire(1.3, 10, 0, 200, 0, 0, 'dart')");
    uint32_t id = dynamicNamed("p")->getID();
    ticks(10);
    ASSERT_EQ(results("#hits"), "1") << log.dump();
    EXPECT_EQ(results("hits[1].n, hits[1].isP, hits[1][2] == w, hits[1][6]"), "9,true,true,dart");
    EXPECT_EQ(results("hits[1][7], hits[1][8], hits[1][9]"), "-1.0000,0.0000,0.0000");
    float x = std::stof(results("hits[1][3]"));
    EXPECT_GE(x, 9.94f);
    EXPECT_LE(x, 10.05f);
    EXPECT_NEAR(std::stof(results("hits[1][4]")), 10.0f, 0.1f);
    EXPECT_NEAR(std::stof(results("hits[1][5]")), 0.0f, 0.1f);
    EXPECT_EQ(loop->data().dynamics->find(id), nullptr);
    EXPECT_EQ(results("getNumDynamics(), dynamicExists(" + std::to_string(id) + ")"), "0,false");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// What the second value names: a dynamic, a static, a brick, nothing for the ground; an
// untagged projectile reports an empty tag.
TEST_F(Projectiles, EachHitNamesWhatWasHit) {
    auto* brick = brickAt("brick", 7, {10, 0, -2}, 1, 3, 4, 0);
    ASSERT_NE(brick, nullptr);
    struct Case {
        char const* setup;
        char const* check;
        char const* expected;
    };
    Case const cases[] = {
        {"target = createDynamic(cube, 10, 10, 0) target:setGravity(0, 0, 0) p = fire(5, 10, 0, 60, 0, 0)",
         "hits[1][2] == target, hits[1][6]", "true,"},
        {"target = createStatic(cube, 10, 10, 0) p = fire(5, 10, 0, 60, 0, 0, 'x')", "hits[1][2] == target", "true"},
        {"p = fire(5, 0.6, 0, 60, 0, 0)", "hits[1][2] == brick", "true"},
        {"p = fire(-20, 5, 0, 0, -60, 0)", "hits[1].n, hits[1][2] == nil, hits[1][8]", "9,true,1.0000"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.setup);
        run("hits = {} for i = getNumDynamics() - 1, 0, -1 do getDynamicIdx(i):destroy() end");
        run(c.setup);
        ticks(12);
        ASSERT_EQ(results("#hits"), "1") << log.dump();
        EXPECT_EQ(results("hits[1].isP"), "true");
        EXPECT_EQ(results(c.check), c.expected);
    }
}

TEST_F(Projectiles, OnePassesThroughItsShooterAndTwoThroughEachOther) {
    run("shooter = createDynamic(cube, 0, 10, 0) shooter:setGravity(0, 0, 0) w = createStatic(wall, 12, 10, 0) "
        "p = fire(0, 10, 0, 60, 0, 0, 'dart', shooter) "
        "a = fire(100, 10, 0, 60, 0, 0) b = fire(106, 10, 0, -60, 0, 0)");
    auto shot = dynamicNamed("p");
    ticks(16);
    ASSERT_EQ(results("#hits"), "1") << log.dump();
    EXPECT_EQ(results("hits[1].isP, hits[1][2] == w"), "true,true");
    EXPECT_GT(dynamicNamed("a")->getPosition().x(), 106.0f);
    EXPECT_LT(dynamicNamed("b")->getPosition().x(), 100.0f);

    // Once its shooter is gone a projectile no longer passes over the shooter's old body.
    run("q = fire(0, 30, 0, 1, 0, 0, '', shooter)");
    auto flying = dynamicNamed("q");
    ASSERT_EQ(flying->getBody()->getNumObjectsWithoutCollision(), 1);
    run("shooter:destroy()");
    tick();
    EXPECT_EQ(flying->shooterBody, nullptr);
    EXPECT_EQ(flying->getBody()->getNumObjectsWithoutCollision(), 0);
}

// The hits of one tick are raised one after another; a listener may remove the next projectile,
// the object it is about to hit, itself, and make new projectiles, and the rest of the tick goes
// on with what is left: no event for a removed projectile, no second removal.
TEST_F(Projectiles, ListenersMayMakeAndRemoveAnythingWhileHitsAreRaised) {
    run(R"(
function onHit(projectile, what)
  hits[#hits + 1] = {projectile == p, what == w1}
  if projectile == p then
    p:destroy()
    q:destroy()
    w2:destroy()
    for i = 1, 20 do fire(0, 40 + i, 0, 0, 0, 5) end
  end
end
w1 = createStatic(wall, 10, 10, 0) w2 = createStatic(wall, 10, 10, 30)
p = fire(5, 10, 0, 60, 0, 0) q = fire(5, 10, 30, 60, 0, 0)
)");
    ticks(12);
    ASSERT_EQ(results("#hits"), "1") << log.dump();
    EXPECT_EQ(results("hits[1][1], hits[1][2], getNumDynamics()"), "true,true,20");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

} // namespace
} // namespace qvl::lua::test
