// The player control packets of a joined client (bodies taken over, the camera, movement,
// abilities, items and the inventory), as tables of hand-made packets.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "ClientPacketFixture.h"
#include "core/ProtocolIds.h"
#include "graphics/ModelInstance.h"
#include "simulation/PlayerController.h"
#include "support/LogCapture.h"
#include "support/Messages.h"

namespace qvl::client {
namespace {

// Builds packets byte by byte, hands them to the fixture's apply() and compares the simulation's
// state with what each packet should have done. The builders copy ids and floats as raw four-byte
// values in the machine's own byte order. apply() gives true for a packet that is finished with,
// even if it was malformed and ignored, and false for one that has to wait. The packets of a test
// act on the same simulation, so their order matters.
std::string withFloats(std::string bytes, std::vector<float> const& values) {
    for (float value : values)
        bytes.append(reinterpret_cast<char const*>(&value), 4);
    return bytes;
}

// `addOrRemove` is a plain int so that a test can also send a value that is neither 0 nor 1.
std::string takeOver(int addOrRemove, uint32_t id) {
    std::string bytes{char(wireId(ServerPacketId::takeOverPhysics)), char(addOrRemove)};
    bytes.append(reinterpret_cast<char const*>(&id), 4);
    return bytes;
}

// The camera's binding part: bits, the id and the follow distance.
std::string camera(int bits, uint32_t id, float distance) {
    // Two leading bytes, a four-byte id and a four-byte distance make ten bytes; vectors are added
    // behind them with withFloats().
    std::string bytes{char(10), char(bits)};
    bytes.append(reinterpret_cast<char const*>(&id), 4);
    return withFloats(bytes, {distance});
}

using PlayerControlPackets = test::ClientPacketFixture;

// The list holds a body once for each add, duplicates included, and a single remove takes out
// every entry for it.
TEST_F(PlayerControlPackets, TakeOverAddsTwiceAndOneRemoveTakesBoth) {
    btRigidBody* body = dynamic->getBody();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(apply(takeOver(1, existingId)));
    EXPECT_TRUE(apply(takeOver(1, existingId)));
    EXPECT_EQ(sim.controlledObjects, (std::vector<std::shared_ptr<simulation::Dynamic>>{dynamic, dynamic}));
    EXPECT_TRUE(dynamic->controlledHere);
    // In this state Bullet never puts the body to sleep, however still it lies, for as long as it
    // is controlled here.
    EXPECT_EQ(body->getActivationState(), DISABLE_DEACTIVATION);

    // An unknown value is logged and the packet is finished with, leaving the list and the flag as
    // they were.
    qvl::test::LogCapture log;
    EXPECT_TRUE(apply(takeOver(7, existingId)));
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Weird value for addOrRemove argument of TakeOverPhysics packet: 7"});
    EXPECT_EQ(sim.controlledObjects.size(), 2u);
    EXPECT_TRUE(dynamic->controlledHere);

    EXPECT_TRUE(apply(takeOver(0, existingId)));
    EXPECT_TRUE(sim.controlledObjects.empty());
    EXPECT_FALSE(dynamic->controlledHere);
    // Back in the ordinary active state, the body may fall asleep again once it rests.
    EXPECT_EQ(body->getActivationState(), ACTIVE_TAG);
    EXPECT_FALSE(apply(takeOver(1, 77))); // waits for its body
}

// The rows show the bits: 1 binds to a body, 2 carries a direction, 4 a position and 8 concerns
// the up vector. Vectors follow in the order position, direction, up.
TEST_F(PlayerControlPackets, CameraBitsAsATable) {
    render::Camera& cam = *sim.camera;
    // A second body to start from, so that binding to `dynamic` can be told from a target left
    // alone.
    auto other = sim.dynamics->createWithID(8, world, clientType, btVector3(4, 5, 0), btQuaternion(0, 0, 0, 1));
    struct Case {
        char const* name;
        std::string packet;
        bool bound;
        bool freeFly, mouseLook, objectUp;
        glm::vec3 position, direction, up;
    };
    // Marks a vector that the packet must leave untouched; no row sends this value.
    glm::vec3 const keep{-1.0f};
    // A position turns free flying off, a direction without a bind turns mouse look off, and bit 8
    // stops up from following the target. With a bind, bit 8 brings no vector, so row 9 is
    // complete at ten bytes. In row 6 the direction (0, 0, -1) comes out as (0.001, 0.001, -1):
    // its zero parts are replaced, while the up vector in row 8 keeps its zeros.
    std::vector<Case> cases{
        {"5: bind and position",
         withFloats(camera(5, existingId, 12), {1, 2, 3}),
         true,
         false,
         true,
         true,
         {1, 2, 3},
         keep,
         keep},
        {"6: position and direction",
         withFloats(qvl::test::message(ServerPacketId::cameraSettings, "\x06"), {4, 5, 6, 0, 0, -1}),
         false,
         false,
         false,
         true,
         {4, 5, 6},
         {0.001f, 0.001f, -1},
         keep},
        {"9: bind, object-up off, 10 bytes", camera(9, existingId, 20), true, true, true, false, keep, keep, keep},
        {"8: up alone",
         withFloats(qvl::test::message(ServerPacketId::cameraSettings, "\x08"), {1, 0, 0}),
         false,
         true,
         true,
         false,
         keep,
         keep,
         {1, 0, 0}},
        {"3: a direction with the bind is read past", withFloats(camera(3, existingId, 20), {1, 0, 0}), true, true,
         true, true, keep, keep, keep},
    };
    for (Case const& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case starts from a camera on the other body, with marked vectors.
        cam.target = other;
        // All three start as true, so a false afterwards can only come from the packet.
        cam.freeFlying = cam.mouseLook = cam.upFollowsTarget = true;
        cam.position = cam.direction = cam.up = keep;
        // The body the camera leaves has to be shown again, whether the packet binds to another
        // body or to none.
        if (other->modelInstance)
            other->modelInstance->setHidden(true, false);
        EXPECT_TRUE(apply(row.packet));
        EXPECT_EQ(cam.target.lock(), row.bound ? dynamic : nullptr);
        EXPECT_EQ(cam.freeFlying, row.freeFly);
        EXPECT_EQ(cam.mouseLook, row.mouseLook);
        EXPECT_EQ(cam.upFollowsTarget, row.objectUp);
        EXPECT_EQ(cam.position, row.position);
        EXPECT_EQ(cam.direction, row.direction);
        EXPECT_EQ(cam.up, row.up);
        if (other->modelInstance) {
            EXPECT_FALSE(other->modelInstance->hidden);
        }
    }
    // The distance isn't reset between rows; 20 comes from the last row, which binds.
    EXPECT_FLOAT_EQ(cam.followDistanceScale, 20);

    // A position announced but not there waits (and is given up at expiry); a NaN distance or
    // vector changes nothing.
    cam.target = other;
    // Bit 4 promises a position, but the packet ends after the distance.
    EXPECT_FALSE(apply(camera(5, existingId, 30)));
    EXPECT_TRUE(apply(camera(1, existingId, std::numeric_limits<float>::quiet_NaN())));
    // One infinite component is enough to have the whole position dropped.
    EXPECT_TRUE(apply(withFloats(qvl::test::message(ServerPacketId::cameraSettings, "\x04"),
                                 {1, std::numeric_limits<float>::infinity(), 3})));
    EXPECT_EQ(cam.target.lock(), other);
    // The last row left this true, and an accepted position would have turned it off.
    EXPECT_TRUE(cam.freeFlying);
}

TEST_F(PlayerControlPackets, MovementAbilitiesItemsAndInventory) {
    std::string movement{char(wireId(ServerPacketId::movementSettings))};
    uint32_t id = existingId;
    movement.append(reinterpret_cast<char const*>(&id), 4);
    EXPECT_TRUE(apply(movement));
    // A repeated packet adds a second controller for the same body instead of replacing the first.
    EXPECT_TRUE(apply(movement));
    ASSERT_EQ(sim.playerControllers.size(), 2u);
    EXPECT_EQ(sim.playerControllers[1]->target.lock(), dynamic);
    // Four of the five bytes, so the id is cut short: the packet is finished with and adds no
    // controller.
    EXPECT_TRUE(apply(movement.substr(0, 4)));
    EXPECT_EQ(sim.playerControllers.size(), 2u);

    struct Ability {
        std::string packet;
        bool jets, flashlight, freeCamera;
        float walk;
    };
    // Bit 1 allows jets, 2 the flashlight and 4 the free camera; higher bits are ignored, as 0xfa
    // (with bit 2 set, 1 and 4 clear) shows. The second byte is the walking speed in hundredths:
    // 0x32 is 50, so 0.5, and 0xff is 255, so 2.55. Without it the factor is 1. The row that
    // begins with a zero byte needs an explicit length, or the string would end there.
    for (Ability const& row : std::vector<Ability>{
             {qvl::test::message(ServerPacketId::playerAbilities, "\x05"), true, false, true, 1.0f},
             {qvl::test::message(ServerPacketId::playerAbilities, std::string("\x00\x32", 2)), false, false, false,
              0.5f},
             {qvl::test::message(ServerPacketId::playerAbilities, "\xfa\xff"), false, true, false, 2.55f}}) {
        EXPECT_TRUE(apply(row.packet));
        EXPECT_EQ(sim.canJet, row.jets);
        EXPECT_EQ(sim.canUseFlashlight, row.flashlight);
        EXPECT_EQ(sim.canUseFreeCamera, row.freeCamera);
        EXPECT_FLOAT_EQ(sim.walkSpeedFactor, row.walk);
    }

    // An item state for a body that is not an item: finished with, nothing held or changed.
    std::string item(26, '\0');
    item[0] = 32;
    // The id follows the first byte directly, and the 21 bytes after it stay zero.
    std::memcpy(&item[1], &id, 4);
    EXPECT_TRUE(apply(item));

    std::string inventory{char(wireId(ServerPacketId::inventoryContents))};
    for (int32_t slot : {4, -1, 7, 8, 9})
        inventory.append(reinterpret_cast<char const*>(&slot), 4);
    // A full packet is 1 + 5 * 4 = 21 bytes. One byte short, it is finished with but changes no
    // slot, not even the four that arrived whole.
    EXPECT_TRUE(apply(inventory.substr(0, 20)));
    EXPECT_EQ(sim.inventory, (std::array<int32_t, 5>{-1, -1, -1, -1, -1}));
    EXPECT_TRUE(apply(inventory));
    EXPECT_EQ(sim.inventory, (std::array<int32_t, 5>{4, -1, 7, 8, 9}));
}

} // namespace
} // namespace qvl::client
