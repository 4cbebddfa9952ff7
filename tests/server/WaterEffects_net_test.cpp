// Bodies crossing the water in a real server loop in process: the splash's bubbles and the
// in-water flags that the tick keeps.
#include <algorithm>

#include <gtest/gtest.h>

#include "lua/DynamicScriptSupport.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"

namespace qvl::lua::test {
namespace {

TEST_F(DynamicScripts, AFastFallIntoTheWaterSpawnsBubblesOnceASlowOneOnlyGetsWet) {
    startWith(R"(
addParticleType('bubble', {texture = 'Assets/ground/grassAlbedo.png'})
addEmitterType('playerBubbleEmitter', {particles = 'bubble'})
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
setWaterLevel(20)
setWind(0)
fast = createDynamic(box, 0, 30, 0)
slow = createDynamic(box, 10, 30, 0)
dry = createDynamic(box, 20, 30, 0)
for _, d in ipairs({fast, slow, dry}) do d:setGravity(0, 0, 0) end
)");
    // Each box starts with its bottom a tenth above the
    // water (dry a unit above), falling at its speed.
    struct Fall {
        char const* name;
        float height, speed;
    };
    for (Fall const& fall : {Fall{"fast", 0.1f, 10}, Fall{"slow", 0.1f, 5}, Fall{"dry", 1.0f, 0}}) {
        auto body = dynamicNamed(fall.name);
        ASSERT_TRUE(body);
        btVector3 low, high;
        body->getBody()->getAabb(low, high);
        body->setPosition(body->getPosition() + btVector3(0, 20 + fall.height - low.y(), 0));
        body->setVelocity(btVector3(0, -fall.speed, 0));
    }
    auto bubbles = [&] {
        auto const& emitters = loop->data().emitters->objects;
        return std::count_if(emitters.begin(), emitters.end(), [&](auto const& emitter) {
            return loop->data().emitterTypes.at(emitter->emitterType).name == "playerBubbleEmitter";
        });
    };
    for (int ticks = 0; ticks < 12; ticks++)
        tick();
    EXPECT_EQ(bubbles(), 1);
    EXPECT_TRUE(dynamicNamed("fast")->waterSoundInWater);
    EXPECT_TRUE(dynamicNamed("slow")->waterSoundInWater);
    EXPECT_FALSE(dynamicNamed("dry")->waterSoundInWater);
    auto const& emitters = loop->data().emitters->objects;
    ASSERT_FALSE(emitters.empty());
    EXPECT_NEAR(emitters.back()->getPosition().y, 20.0f, 1e-4f) << "at the surface";
    EXPECT_NEAR(emitters.back()->getPosition().x, 0.0f, 0.01f) << "above the fast box";

    // Without water nothing is in it.
    run("setWaterLevel()");
    tick();
    EXPECT_FALSE(dynamicNamed("fast")->waterSoundInWater);
}

} // namespace
} // namespace qvl::lua::test
