// Use and flip clicks on a car in a server loop in process: the click ray's start is the
// client's word, so they act only where the player's own body is.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../vehicles/VehiclePartTypes.h"
#include "BotRequests.h"
#include "FileTransferSupport.h"
#include "server/ClickRequests.h"
#include "server/ClientData.h"
#include "server/VehicleOperations.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

class VehicleClicks : public FileTransfers {
protected:
    void SetUp() override {
        FileTransfers::SetUp();
        parts = std::make_unique<vehicles::test::VehiclePartTypes>(loop->data().brickTypes);
    }
    std::unique_ptr<vehicles::test::VehiclePartTypes> parts;
};

// Far from her body, Ann's click ray starting right above the car (where her client says its
// camera is) neither stands it up nor seats her; beside the car the same clicks do both.
TEST_F(VehicleClicks, SeatsAndFlipsActOnlyWhereThePlayersBodyIs) {
    std::string message;
    auto car = server::buildVehicle(&loop->data(), nullptr, parts->smallCar(), message, {});
    ASSERT_NE(car, nullptr) << message;
    btRigidBody* carBody = car->getBody();
    btVector3 const middle = carBody->getWorldTransform().getOrigin();
    auto body = player->controllers.front().target.lock();
    ASSERT_TRUE(body);
    auto upright = [&] { return (carBody->getWorldTransform().getBasis() * btVector3(0, 1, 0)).y() > 0.9f; };

    struct Case {
        char const* name;
        btVector3 bodyAt;
        uint8_t flags;
        bool acts;
    } const cases[] = {
        {"flip, 6000 studs away", {6000, 1, 6000}, 4, false},
        {"flip, beside the car", middle + btVector3(10, 0, 0), 4, true},
        {"use, 6000 studs away", {6000, 1, 6000}, 2, false},
        {"use, beside the car", middle + btVector3(10, 0, 0), 2, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        body->setPosition(c.bodyAt);
        // The car at its place, on its roof for a flip; its box goes to the broadphase now,
        // which the click ray searches.
        btQuaternion turn = c.flags == 4 ? btQuaternion(btVector3(0, 0, 1), SIMD_PI) : btQuaternion::getIdentity();
        carBody->setWorldTransform(btTransform(turn, middle));
        loop->data().world->dynamicsWorld->updateSingleAabb(carBody);
        // Straight down through the middle of the car's box, which its origin need not be.
        btVector3 low, high;
        carBody->getAabb(low, high);
        glm::vec3 above(0.5f * (low.x() + high.x()), high.y() + 3, 0.5f * (low.z() + high.z()));
        player->controllers.front().cameraPosition = above;
        handle({bot::clickRequest(above, {0, -1, 0}, 0, c.flags)}, clickDetails, 0);
        if (c.flags == 4)
            EXPECT_EQ(upright(), c.acts);
        else
            EXPECT_EQ(!player->vehicle.expired(), c.acts);
    }
}

} // namespace
} // namespace qvl::server::test
