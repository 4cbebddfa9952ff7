/*
 * Checks the server-side record of a connected player against a real physics world and a network
 * client that only records what it is given. The fixture makes the player through the same
 * makeClient call that fills pd.clients; the tests then call the player's methods and compare
 * three things: the captured packets byte for byte, the state of the items and lights, and the
 * values returned. Captured packets pile up until they are read or cleared, so a test that counts
 * them must first empty the list. The last test takes the player down through handleDisconnect and
 * checks that nothing of it stays behind.
 */
#include "core/ProtocolIds.h"
#include "server/ClientData.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bricks/CapturingNetwork.h"
#include "core/ByteReader.h"
#include "graphics/Model.h"
#include "server/ServerProgramData.h"
#include "server/handleDisconnect.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicTestSupport.h"
#include "simulation/Emitter.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "support/Messages.h"
#include "tools/ClickAction.h"

namespace qvl::server {
namespace {

using simulation::Item;
using simulation::SimObjectType;

// Pins the values a server starts with, so a changed default has to be changed here as well. The
// comparisons are exact, with no tolerance for the floats.
TEST(ServerProgramData, Defaults) {
    ServerProgramData pd;
    EXPECT_TRUE(pd.worldStateDirty);
    EXPECT_FALSE(pd.playerListDirty);
    EXPECT_EQ(pd.serverName, "Quorvale Server");
    EXPECT_EQ(pd.evalPassword, "plumtree");
    EXPECT_EQ(pd.timeOfDay, 500.0);
    EXPECT_EQ(pd.windStrength, 0.25f);
    EXPECT_EQ(pd.maxDecals, 256u);
    EXPECT_EQ(pd.audioEffect, "auto");
    EXPECT_EQ(pd.voiceRange, 128.0f);
    EXPECT_EQ(pd.phaseColors[2].sunColor, glm::vec3(15.0f, 10.5f, 7.5f));   // day
    EXPECT_EQ(pd.phaseColors[0].skyColor, glm::vec3(0.01f, 0.015f, 0.04f)); // night
}

// A player of a server with a physics world, light and emitter registries, and a client that
// records what it is sent.
class ClientDataTest : public simulation::test::DynamicFixture {
protected:
    // pd is given only plain pointers to the world and the two registries, which the fixture
    // keeps. The name set here is the one the departure message in the last test spells out.
    ClientDataTest() {
        pd.dynamics = serverDynamics.get();
        pd.lights = &lights;
        pd.emitters = &emitters;
        joined->name = "Ann";
        player = pd.makeClient(joined);
    }

    // Each item starts in the world at the same spot, so a later isInWorld() of false shows that a
    // slot or the hand took it.
    std::shared_ptr<Item> makeItem() {
        return serverDynamics->createDerived<Item>(world, serverType, btVector3(0, 5, 0), btQuaternion(0, 0, 0, 1));
    }
    // Gives the player a body to walk with.
    std::shared_ptr<simulation::Dynamic> giveBody(btVector3 const& position = btVector3(10, 2, 10)) {
        // Every call appends another controller, while the tests address controllers[0]; call it
        // once per player, or the later body is not the one they steer.
        auto body = makeServerDynamic(position);
        player->controllers.emplace_back().target = body;
        return body;
    }
    // The packets of one type sent to the player since the last call.
    std::vector<std::string> sent(unsigned char type) {
        // Reading one type empties the whole list, packets of other types included, so two types
        // sent by one action cannot be fetched with two calls. Each match is also checked to be
        // reliable and on the events channel.
        std::vector<std::string> out;
        for (auto const& packet : joined->sent)
            if (!packet.bytes.empty() && uint8_t(packet.bytes[0]) == type) {
                out.push_back(packet.bytes);
                EXPECT_TRUE(packet.reliable);
                EXPECT_EQ(packet.channel, network::PacketChannel::events);
            }
        joined->sent.clear();
        return out;
    }

    // The registries stand before pd so that they are destroyed after it, as pd holds plain
    // pointers to both.
    simulation::ObjHolder<simulation::Light> lights{SimObjectType::light, nullptr};
    simulation::ObjHolder<simulation::Emitter> emitters{SimObjectType::emitter, nullptr};
    ServerProgramData pd;
    std::shared_ptr<qvl::test::CapturingClient> joined = std::make_shared<qvl::test::CapturingClient>();
    std::shared_ptr<ClientData> player;
};

// The links run both ways: the server's list and self refer to the player, and the network client
// and the player refer to each other. Disconnection has to undo them all.
TEST_F(ClientDataTest, MadeAtAcceptance) {
    ASSERT_EQ(pd.clients.size(), 1u);
    EXPECT_EQ(pd.clients[0], player);
    EXPECT_EQ(joined->clientData, player.get());
    EXPECT_EQ(player->self, player);
    EXPECT_EQ(player->client, joined);
    EXPECT_EQ(player->seat, -1);
    EXPECT_EQ(player->wrenchedBrickId, -1);
    EXPECT_EQ(player->paintColor, (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// The packet is three bytes: the type, a byte of flags and the walking speed in percent. A new
// player sends flags 3 and 0x64, which is 100 percent.
TEST_F(ClientDataTest, AbilitiesPacket) {
    player->sendAbilities();
    EXPECT_EQ(sent(wireId(ServerPacketId::playerAbilities)),
              std::vector<std::string>{qvl::test::message(ServerPacketId::playerAbilities, "\x03\x64")});
    struct Case {
        float scale;
        uint8_t percent;
    };
    // The percentage is held between 1 and 255 so that it fits its byte and never reaches zero:
    // 0.5 gives 50, 0.004 would be 0.4 and gives 1, 3.0 would be 300 and gives 255. Not-a-number
    // ends at the low limit and infinity at the high one.
    for (Case c : {Case{0.0f, 1}, Case{-1.0f, 1}, Case{0.004f, 1}, Case{0.005f, 1}, Case{0.5f, 50}, Case{1.0f, 100},
                   Case{2.555f, 255}, Case{3.0f, 255}, Case{std::numeric_limits<float>::quiet_NaN(), 1},
                   Case{std::numeric_limits<float>::infinity(), 255}}) {
        player->walkSpeedScale = c.scale;
        player->sendAbilities();
        auto packets = sent(wireId(ServerPacketId::playerAbilities));
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(uint8_t(packets[0][2]), c.percent) << c.scale;
    }
    // The flags go from 3 to 6: the bit worth 1 leaves with the jets, the bit worth 4 comes with
    // the free camera, and the bit worth 2 stays.
    player->jetsEnabled = false;
    player->freeCameraAllowed = true;
    player->sendAbilities();
    EXPECT_EQ(uint8_t(sent(wireId(ServerPacketId::playerAbilities))[0][1]), 6);
    player->client.reset(); // nothing to send to
    player->sendAbilities();
    EXPECT_TRUE(joined->sent.empty());
}

TEST_F(ClientDataTest, InventoryAndClickActionPackets) {
    auto first = makeItem();
    auto fourth = makeItem();
    EXPECT_EQ(player->addItem(&pd, first, 0), 0);
    EXPECT_EQ(player->addItem(&pd, fourth, 3), 3);
    auto packets = sent(wireId(ServerPacketId::inventoryContents));
    // Each addItem sends the full inventory, so the second packet shows both items. Its 21 bytes
    // are the type and five 32-bit ids, with 0xffffffff for an empty slot.
    ASSERT_EQ(packets.size(), 2u);
    ByteReader reader(packets[1]);
    ASSERT_EQ(packets[1].size(), 21u);
    reader.skip(1);
    std::vector<uint32_t> ids;
    for (int slot = 0; slot < 5; slot++)
        ids.push_back(reader.readU32());
    EXPECT_EQ(ids, (std::vector<uint32_t>{first->getID(), 0xffffffffu, 0xffffffffu, fourth->getID(), 0xffffffffu}));

    tools::ClickAction action;
    action.itemId = 5;
    action.serial = 3;
    // The length of 12 is given because the text holds zero bytes and would otherwise end after
    // the 5. Item id and serial are written lowest byte first, four bytes each.
    player->sendClickAction(action);
    EXPECT_EQ(sent(wireId(ServerPacketId::setClickAction)),
              std::vector<std::string>{
                  qvl::test::message(ServerPacketId::setClickAction, std::string("\x05\0\0\0\x03\0\0\0\0\0\0\0", 12))});
}

// The item rules of the player's slots and hand.
TEST_F(ClientDataTest, ItemSlotsAndHand) {
    auto a = makeItem(), b = makeItem(), c = makeItem();
    EXPECT_EQ(player->addItem(&pd, a, -1), 0);
    EXPECT_EQ(player->addItem(&pd, b, -1), 1);
    EXPECT_EQ(player->addItem(&pd, c, -1), 2); // the lowest free slot
    EXPECT_FALSE(a->isInWorld());
    EXPECT_EQ(a->owner.lock(), player);
    EXPECT_EQ(c->slot, 2);
    EXPECT_TRUE(a->statePacketQueued);
    EXPECT_EQ(pd.changedItems.size(), 3u);

    // Slots hold weak references, so they do not keep an item alive. Moving a away leaves the test
    // without a second owner that would keep the item, and the slot taken, after destroy.
    std::shared_ptr<simulation::Dynamic> gone = std::move(a);
    serverDynamics->destroy(gone); // slot 0's item is gone: the slot is free again
    auto d = makeItem();
    EXPECT_EQ(player->addItem(&pd, d, -1), 0);

    // Refused: held by someone else, a display item, a bad or taken slot.
    auto other = pd.makeClient(std::make_shared<qvl::test::CapturingClient>());
    auto theirs = makeItem();
    EXPECT_EQ(other->addItem(&pd, theirs, 0), 0);
    // Clears the packets of the earlier successful adds, so the empty list checked below proves
    // that refusals send nothing.
    joined->sent.clear();
    EXPECT_EQ(player->addItem(&pd, theirs, 4), -1);
    EXPECT_EQ(theirs->owner.lock(), other);
    auto shown = makeItem();
    shown->isDisplay = true;
    auto spare = makeItem();
    EXPECT_EQ(player->addItem(&pd, shown, 4), -1);
    EXPECT_EQ(player->addItem(&pd, spare, 5), -1);
    EXPECT_EQ(player->addItem(&pd, spare, 1), -1);
    EXPECT_TRUE(sent(wireId(ServerPacketId::inventoryContents)).empty());
    EXPECT_EQ(player->removeItem(&pd, 7), nullptr);
    EXPECT_EQ(player->removeItem(&pd, 4), nullptr); // empty: nothing sent
    EXPECT_TRUE(sent(wireId(ServerPacketId::inventoryContents)).empty());

    // The hand: the same item stays in the hand; another one puts the previous one down.
    EXPECT_EQ(player->setHandItem(&pd, spare), nullptr);
    // The return value is what the hand held before: null the first time, then spare itself.
    EXPECT_EQ(player->setHandItem(&pd, spare), spare);
    EXPECT_FALSE(spare->isInWorld());
    EXPECT_EQ(spare->slot, -1);
    EXPECT_EQ(player->getHeldItem(), spare);
    EXPECT_TRUE(sent(wireId(ServerPacketId::inventoryContents)).empty()); // the hand is not part of packet 33

    // Forgetting: the hand sends nothing, a slot sends the inventory.
    player->forgetItem(*spare);
    EXPECT_EQ(player->handItem.lock(), nullptr);
    EXPECT_TRUE(sent(wireId(ServerPacketId::inventoryContents)).empty());
    player->forgetItem(*b);
    EXPECT_EQ(player->inventory[1].lock(), nullptr);
    EXPECT_EQ(sent(wireId(ServerPacketId::inventoryContents)).size(), 1u);

    // The selected slot's item is held only while it is out.
    player->selectedSlot = 2;
    EXPECT_EQ(player->getHeldItem(), nullptr);
    player->holdingSelected = true;
    EXPECT_EQ(player->getHeldItem(), c);
    EXPECT_TRUE(c->isEquipped());
    // Slot numbers run from 0 to 4. One outside that range yields no item, even with
    // holdingSelected still true.
    player->selectedSlot = 9;
    EXPECT_EQ(player->getHeldItem(), nullptr);
}

// An item lands along the horizontal part of the look direction, scaled to length one: (2, 5, 0)
// becomes (1, 0, 0). Looking straight up leaves no horizontal part, and (0, 0, -1) is used
// instead.
TEST_F(ClientDataTest, DroppingPutsItemsInFrontOfTheHolder) {
    auto body = giveBody();
    glm::vec3 half = serverType->model->collisionHalfExtents * serverType->model->scale;
    float reach = std::max(half.x, half.z);
    float radius = glm::length(half);
    glm::vec3 base = simulation::toGlm(body->getPosition()) + body->getColOffset();
    struct Case {
        char const* what;
        glm::vec3 look;
        glm::vec3 direction;
    };
    for (Case c :
         {Case{"looking along x and up", {2, 5, 0}, {1, 0, 0}}, Case{"looking straight up", {0, 1, 0}, {0, 0, -1}}}) {
        SCOPED_TRACE(c.what);
        player->controllers[0].lookDirection = c.look;
        auto item = makeItem();
        ASSERT_EQ(player->addItem(&pd, item, -1), 0);
        ASSERT_EQ(player->removeItem(&pd, 0), item);
        EXPECT_TRUE(item->isInWorld());
        EXPECT_EQ(item->owner.lock(), nullptr);
        EXPECT_EQ(item->slot, -1);
        // The distance is the length of the half extents, plus the larger horizontal one, plus a
        // gap of 0.25. Half extents of 1, 2 and 2 would give 3 + 2 + 0.25 = 5.25.
        glm::vec3 expected = base + c.direction * (radius + reach + 0.25f);
        glm::vec3 placed = simulation::toGlm(item->getPosition());
        EXPECT_NEAR(glm::distance(placed, expected), 0.0f, 1e-4f);
    }

    // Everything goes back: the hand and three slots.
    std::vector<std::shared_ptr<Item>> items{makeItem(), makeItem(), makeItem(), makeItem()};
    player->setHandItem(&pd, items[0]);
    for (int i = 1; i < 4; i++)
        player->addItem(&pd, items[i], -1);
    // Called only to discard the packets sent while adding, so the count below covers dropAllItems
    // alone.
    sent(wireId(ServerPacketId::inventoryContents));
    player->dropAllItems(&pd);
    for (auto const& item : items)
        EXPECT_TRUE(item->isInWorld() && item->owner.expired());
    EXPECT_EQ(sent(wireId(ServerPacketId::inventoryContents)).size(), 3u); // once per slot item
}

TEST_F(ClientDataTest, FlashlightAndFreeCamera) {
    player->setFlashlight(&pd, true, {1, 0, 0}); // no body: nothing to light
    EXPECT_TRUE(lights.objects.empty());
    auto body = giveBody();
    player->setFlashlight(&pd, true, {1, 0, 0});
    ASSERT_EQ(lights.objects.size(), 1u);
    auto light = player->flashlight.lock();
    EXPECT_EQ(light->colour, glm::vec3(1, 0, 0));
    player->setFlashlight(&pd, true, {0, 2, 0}); // another colour: the same light, clamped
    EXPECT_EQ(player->flashlight.lock(), light);
    EXPECT_EQ(light->colour, glm::vec3(0, 1, 0));
    // This equals the clamped colour already set, and still no second light appears.
    player->setFlashlight(&pd, true, {0, 1, 0});
    EXPECT_EQ(lights.objects.size(), 1u);
    // The test's own body pointer keeps the body alive; what counts is that the controller no
    // longer has a target. Even a request to switch on then removes the existing light.
    player->controllers[0].target.reset(); // the body is gone: the light goes off
    player->setFlashlight(&pd, true, {0, 1, 0});
    EXPECT_TRUE(lights.objects.empty());
    EXPECT_TRUE(player->flashlight.expired());

    player->setFreeCamera(&pd, true); // not allowed
    EXPECT_FALSE(player->freeCameraOn);
    EXPECT_TRUE(lights.objects.empty());
    player->freeCameraAllowed = true;
    player->controllers[0].cameraPosition = {3, 4, 5};
    player->setFreeCamera(&pd, true);
    EXPECT_TRUE(player->freeCameraOn);
    ASSERT_EQ(lights.objects.size(), 1u);
    EXPECT_EQ(lights.objects[0]->getPosition(), glm::vec3(3, 4, 5));
    player->setFreeCamera(&pd, false);
    EXPECT_TRUE(lights.objects.empty());

    ServerProgramData bare; // no light registry: nothing changes
    player->setFreeCamera(&bare, true);
    EXPECT_FALSE(player->freeCameraOn);
}

TEST_F(ClientDataTest, EffectsAndDisconnection) {
    giveBody();
    player->freeCameraAllowed = true;
    player->setFlashlight(&pd, true, {1, 1, 1});
    player->setFreeCamera(&pd, true);
    // Placed by hand, so that disconnection has a jet emitter to remove.
    player->controllers[0].jetEmitters[0] = emitters.create(uint16_t(0), glm::vec3(0.0f));
    auto item = makeItem();
    player->addItem(&pd, item, 2);
    std::weak_ptr<ClientData> watch = player;

    qvl::test::CapturingServer server;
    handleDisconnect(joined.get(), &server, &pd);
    EXPECT_TRUE(lights.objects.empty());
    EXPECT_TRUE(emitters.objects.empty());
    EXPECT_TRUE(item->isInWorld());
    EXPECT_TRUE(pd.clients.empty());
    EXPECT_TRUE(pd.playerListDirty);
    EXPECT_EQ(joined->clientData, nullptr);
    // The player also holds a shared pointer to itself, so dropping the test's reference frees it
    // only if handleDisconnect has cleared self and the list entry. A forgotten one would keep
    // watch alive.
    player.reset();
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(server.sent.size(), 1u);
    // 0x11 is 17, the length of the text. The literal is split because the A of Ann is a hex digit
    // and would be read as part of the escape.
    EXPECT_EQ(server.sent[0].bytes, qvl::test::message(ServerPacketId::chatMessage, "\x11"
                                                                                    "Ann disconnected."));
}

} // namespace
} // namespace qvl::server
