// Players walking their bodies through the real server loop: what one bot sends moves the body
// in another bot's copy of the world.
#include <cmath>

#include <gtest/gtest.h>

#include "BotRequests.h"
#include "core/ProtocolIds.h"
#include "lua/DynamicScriptSupport.h"
#include "server/ClientData.h"

namespace qvl::lua::test {
namespace {

using bot::Bot;

// Every joining player gets a body of its own, walks with it and simulates it.
char const* const walkingScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 2, 1)
placed = 0
function onJoin(client)
  local d = createDynamic(box, placed * 10, 1, 0)
  placed = placed + 1
  client:setDefaultController(d)
  client:giveControl(d)
  return client
end
registerEventListener("ClientJoin", "onJoin")
)";

constexpr uint8_t forwardBit = 2;

bool finite(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(btVector3 const& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

class PlayerWalking : public DynamicScripts {
protected:
    // Joins two bots and waits until the second one sees the first one's body.
    void joinTwo() {
        startWith(walkingScript);
        ann = &joinBot("Ann");
        bob = &joinBot("Bob");
        ASSERT_TRUE(Bot::waitUntil([&] { return ann->controlledBody().has_value(); })) << ann->dump();
        annBody = *ann->controlledBody();
        ASSERT_TRUE(Bot::waitUntil([&] { return bobsCopy() != nullptr; }));
    }
    std::shared_ptr<simulation::Dynamic> bobsCopy() const {
        return bob->world().simulation().dynamics ? bob->world().simulation().dynamics->find(annBody) : nullptr;
    }
    simulation::PlayerController const& annsController() { return loop->data().clients.at(0)->controllers.at(0); }

    Bot* ann = nullptr;
    Bot* bob = nullptr;
    uint32_t annBody = 0;
};

TEST_F(PlayerWalking, ForwardInputsMoveTheBodyInTheOtherPlayersWorld) {
    joinTwo();
    Bot::pumpFor(std::chrono::milliseconds(300)); // settled on the ground
    btVector3 start = bobsCopy()->getPosition();
    ann->move(forwardBit, {0, 0, 1}, {0, 3, -5});
    ASSERT_TRUE(Bot::waitUntil([&] { return bobsCopy()->getPosition().z() > start.z() + 5; })) << bob->dump();
    EXPECT_NEAR(bobsCopy()->getPosition().x(), start.x(), 0.1f);
    EXPECT_TRUE(bobsCopy()->walking);
    ann->move(0, {0, 0, 1}, {0, 3, 0});
    ASSERT_TRUE(Bot::waitUntil([&] { return !bobsCopy()->walking; }));
}

// A look direction or camera position that is not a number is dropped with its whole request:
// the inputs stay, and nothing the server sends afterwards carries it.
TEST_F(PlayerWalking, ARequestWithANaNLookChangesNothing) {
    joinTwo();
    ann->move(0, {0, 0, 1}, {1, 2, 3});
    ASSERT_TRUE(Bot::waitUntil([&] { return annsController().cameraPosition == glm::vec3(1, 2, 3); }));
    ann->stopMoving();
    bob->skipToEnd();
    float const nan = std::nanf("");
    ann->sendRaw(bot::movementRequest(annBody, forwardBit, {0, nan, 1}, {1, 2, 3}), 4);
    ann->sendRaw(bot::movementRequest(annBody, forwardBit, {0, 0, 1}, {nan, 2, 3}), 4);
    ASSERT_TRUE(ann->waitForDelivery());
    Bot::pumpFor(std::chrono::milliseconds(300));
    auto const& server = *loop->data().dynamics->find(annBody);
    EXPECT_FALSE(annsController().forward);
    EXPECT_EQ(annsController().lookDirection, glm::vec3(0, 0, 1));
    EXPECT_EQ(annsController().cameraPosition, glm::vec3(1, 2, 3));
    EXPECT_FALSE(server.walking);
    EXPECT_TRUE(finite(server.aimDirection) && finite(server.getVelocity()) && finite(server.getPosition()));

    // What follows still moves the body, and the updates that show it are numbers throughout.
    ann->move(forwardBit, {1, 0, 0}, {1, 2, 3});
    btVector3 start = bobsCopy()->getPosition();
    ASSERT_TRUE(Bot::waitUntil([&] { return bobsCopy()->getPosition().x() > start.x() + 3; }));
    EXPECT_FALSE(bob->received(wireId(ServerPacketId::updateSimObjects)).empty());
    for (auto const& copy : bob->world().simulation().dynamics->objects) {
        EXPECT_TRUE(finite(copy->getPosition()) && finite(copy->getVelocity())) << copy->getID();
        EXPECT_TRUE(finite(copy->aimDirection) && finite(copy->smoothedAim)) << copy->getID();
    }
}

} // namespace
} // namespace qvl::lua::test
