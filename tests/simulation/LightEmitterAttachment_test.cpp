// Lights and emitters fixed to a live dynamic follow its body, and fall back to their own
// position once it is gone.
#include <gtest/gtest.h>

#include "DynamicTestSupport.h"
#include "simulation/BulletGlm.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"

namespace qvl::simulation {
namespace {

using LightEmitterAttachment = test::DynamicFixture;

// The body's position is read back from the dynamic and not assumed to be (10, 20, 30), so the
// distances below compare against what the simulation reports.
TEST_F(LightEmitterAttachment, PositionsFollowTheDynamicWhileItLives) {
    auto dynamic = makeServerDynamic(btVector3(10, 20, 30));
    dynamic->setPosition(btVector3(10, 20, 30));
    glm::vec3 body = toGlm(dynamic->getPosition());

    Light light(glm::vec3(0), glm::vec3(1), 1, 0, 0);
    light.attachToDynamic(dynamic, 2, glm::vec3(0, 1, 0));
    // The attachment id is signed because -1 stands for no dynamic, hence the cast of the body's
    // id.
    EXPECT_EQ(light.dynamicId, static_cast<int32_t>(dynamic->getID()));
    EXPECT_EQ(light.meshIndex, 2);
    EXPECT_NEAR(glm::distance(light.getPosition(), body + glm::vec3(0, 1, 0)), 0, 1e-4f);
    // Giving the light a holder ends the attachment made above: the dynamic id returns to -1 and
    // the offset of (0, 1, 0) no longer counts.
    light.setHolder(dynamic);
    EXPECT_EQ(light.dynamicId, -1);
    EXPECT_NEAR(glm::distance(light.getPosition(), body), 0, 1e-4f);

    Emitter emitter(0, glm::vec3(0));
    emitter.attachToDynamic(dynamic, 1, glm::vec3(0, 1, 0));
    EXPECT_EQ(emitter.attachKind, Emitter::attachDynamic);
    EXPECT_EQ(emitter.attachedId, static_cast<int32_t>(dynamic->getID()));
    EXPECT_NEAR(glm::distance(emitter.getPosition(), body + glm::vec3(0, 1, 0)), 0, 1e-4f);
    emitter.aimWith(dynamic, 25);
    EXPECT_EQ(emitter.aimDynamicId, static_cast<int32_t>(dynamic->getID()));
    EXPECT_EQ(emitter.aimRange, 25);

    serverDynamics->destroy(dynamic);
    dynamic.reset();
    // Both fall back to (0, 1, 0), the offset given when attaching, which serves as their own
    // position once there is no body to add it to.
    EXPECT_EQ(light.getPosition(), glm::vec3(0, 1, 0));
    EXPECT_EQ(emitter.getPosition(), glm::vec3(0, 1, 0));

    emitter.setPosition(glm::vec3(4));
    EXPECT_EQ(emitter.attachKind, Emitter::attachWorld);
    EXPECT_EQ(emitter.attachedId, 0);
    EXPECT_TRUE(emitter.attachedDynamic.expired());
}

} // namespace
} // namespace qvl::simulation
