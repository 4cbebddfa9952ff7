/*
 * Checks items in a player's hand, in the world and on display, and how the server's view of them
 * reaches a client. Server and client items live in separate registries but share one world, and
 * the tests carry the bytes across by hand: writeState fills the 21-byte state, makeStatePacket or
 * addToCreationPacket wraps it, and readState or readItemCreation takes it in. Swing and kick run
 * on the client from elapsed milliseconds, while records depend on the fixture's now, which stands
 * still until a test moves it.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DynamicTestSupport.h"
#include "core/ByteReader.h"
#include "server/ClientData.h"
#include "simulation/BulletGlm.h"
#include "simulation/Item.h"
#include "simulation/PhysicsBody.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

std::string itemHex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string stateOf(Item const& item) {
    std::string state(Item::stateBytes, '\0');
    item.writeState(reinterpret_cast<unsigned char*>(state.data()));
    return state;
}

class ItemTest : public test::DynamicFixture {
protected:
    std::shared_ptr<Item> makeServerItem(btVector3 const& position = btVector3(0, 0, 0)) {
        return serverDynamics->createDerived<Item>(world, serverType, position, btQuaternion(0, 0, 0, 1));
    }
    // The id is passed in because a client's object carries the id of its server counterpart. The
    // registries are separate, so both can hold the same id.
    std::shared_ptr<Item> makeClientItem(uint32_t id = 7) {
        return clientDynamics->createDerivedWithID<Item>(id, world, clientType, btVector3(0, 0, 0),
                                                         btQuaternion(0, 0, 0, 1));
    }
};

TEST_F(ItemTest, StateAndPacket32MatchHandWrittenBytes) {
    auto holder = makeServerDynamic(); // id 0
    auto item = makeServerItem();      // id 1 at the origin, unrotated
    item->dynamicHolder = holder;
    item->playAnimation(Item::swingAnimation, true);
    item->playAnimation(0, false);

    // holder 0; held and equipped; no slot; loop swing (1); one-shot 0 (2), counter 1; the
    // packed origin (three 21-bit codes of 0x100000, big-endian); the packed identity (w largest).
    std::string const state = "00000000"
                              "03"
                              "ff"
                              "01"
                              "02"
                              "01"
                              "4000020000100000"
                              "c0000000";
    // Each position code has only bit 20 set; shifted left by 42, 21 and 0 they give bits 62, 41
    // and 20, which is 4000020000100000.
    EXPECT_EQ(itemHex(stateOf(*item)), state);
    // Packet 32 is the byte 0x20, the item's id as four little-endian bytes, then the same state,
    // which therefore starts at offset 5.
    EXPECT_EQ(itemHex(item->makeStatePacket()), "20"
                                                "01000000" +
                                                    state);
    // makeStatePacket also notes the holder and equipped flag it sent. Here 0 is a real id; no
    // holder is written as ffffffff.
    EXPECT_EQ(item->lastSentHolderId, 0);
    EXPECT_TRUE(item->lastSentEquipped);

    EXPECT_EQ(item->getKind(), 1);
    EXPECT_EQ(item->getKindCreationBytes(), 21u);
    EXPECT_STREQ(item->getLuaMetatable(), "metatable_item");
}

TEST_F(ItemTest, AnimationCodes) {
    struct Case {
        int id;
        unsigned char code;
    };
    // Ids from 0 to 252 are sent as id + 2, so 252 gives 254. Codes 0, 1 and 255 belong to -1, -2
    // and -3, so 253 would collide with -3 and falls back to 0, as does the unknown -9. Neither
    // can be turned back, so the second table leaves them out.
    for (Case c : {Case{-1, 0}, Case{-2, 1}, Case{-3, 255}, Case{0, 2}, Case{252, 254}, Case{253, 0}, Case{-9, 0}})
        EXPECT_EQ(Item::animationCode(c.id), c.code) << c.id;
    for (Case c : {Case{-1, 0}, Case{-2, 1}, Case{-3, 255}, Case{0, 2}, Case{252, 254}})
        EXPECT_EQ(Item::animationFromCode(c.code), c.id) << int(c.code);
}

TEST_F(ItemTest, HolderAndEquippedFollowThePlayer) {
    auto body = makeServerDynamic();
    auto item = makeServerItem();
    auto player = std::make_shared<server::ClientData>(nullptr);
    item->owner = player;
    item->slot = 2;
    // No controlled body: held, but no holder.
    EXPECT_TRUE(item->isHeld());
    EXPECT_EQ(item->getHolder(), nullptr);
    std::string state = stateOf(*item);
    EXPECT_EQ(itemHex(state.substr(0, 6)), "ffffffff"
                                           "01"
                                           "02");

    // Lying in a slot isn't enough to be equipped: here the item is in slot 2, that slot is
    // selected and the player is holding the selection.
    player->controllers.emplace_back().target = body;
    player->inventory[2] = item;
    player->holdingSelected = true;
    player->selectedSlot = 2;
    EXPECT_EQ(item->getHolder(), body);
    EXPECT_TRUE(item->isEquipped());
    // A live hand item wins over the selected slot.
    auto other = makeServerItem();
    player->handItem = other;
    EXPECT_FALSE(item->isEquipped());
    // The item doesn't keep its owner alive, so once the player is gone it counts as neither held
    // nor equipped.
    player.reset();
    EXPECT_FALSE(item->isHeld());
    EXPECT_FALSE(item->isEquipped());
}

TEST_F(ItemTest, ServerAnimationBookkeeping) {
    auto item = makeServerItem();
    item->playAnimation(4, true);
    // Stopping 5 leaves loop 4 alone, whereas -1 stops the loop whatever its id.
    item->stopAnimation(5);
    EXPECT_EQ(item->loopAnimation, 4);
    item->stopAnimation(-1);
    EXPECT_EQ(item->loopAnimation, -1);
    item->playAnimation(3, false);
    item->playAnimation(3, false);
    // The id is 3 both times, so only the counter can tell a client that the one-shot was played
    // again.
    EXPECT_EQ(item->oneShotCounter, 2);
    EXPECT_EQ(item->oneShotAnimation, 3);
}

TEST_F(ItemTest, SwingAndKick) {
    auto item = makeClientItem();
    item->startClientAnimation(Item::kickAnimation, false);
    struct Step {
        float ms;
        float amount;
    };
    // Cumulative 0, 9, 18, 54, then past 90.
    for (Step s : {Step{0, 0}, Step{9, 0.5f}, Step{9, 1}, Step{36, 0.25f}, Step{40, 0}}) {
        // The kick reaches 1 at 18 ms, with 0.5 at 9 ms, then falls until 90 ms. At 54 ms half of
        // the 72 ms fall is left, and the expected 0.25 is that half squared.
        item->updateSwing(s.ms);
        EXPECT_NEAR(item->getKickAmount(), s.amount, 1e-5f) << item->kickTime;
    }
    EXPECT_FALSE(item->kicking);

    item->startClientAnimation(Item::swingAnimation, true);
    item->startClientAnimation(Item::swingAnimation, false); // keeps looping
    // At 0.03 radians per ms, pi is reached after about 104.7 ms, where the angle is a quarter
    // turn. The next step brings the total to about 219.4 ms, past a full cycle of 209.4, and the
    // loop carries on.
    item->updateSwing(glm::pi<float>() / 0.03f);
    EXPECT_NEAR(item->getSwingAngle(), -glm::half_pi<float>(), 1e-3f);
    item->updateSwing(glm::pi<float>() / 0.03f + 10);
    EXPECT_TRUE(item->swinging);
    item->stopClientAnimation(Item::swingAnimation);
    EXPECT_TRUE(item->swinging); // finishes the current cycle
    item->updateSwing(250);
    EXPECT_FALSE(item->swinging);
    EXPECT_FLOAT_EQ(item->getSwingAngle(), 0);
}

TEST_F(ItemTest, ClientFollowsStatePackets) {
    auto holder = makeServerDynamic();
    auto server = makeServerItem(btVector3(3, 4, 5));
    server->dynamicHolder = holder;
    server->playAnimation(Item::kickAnimation, false);
    auto client = makeClientItem(server->getID());

    // From a creation record: taken out of the world, the old one-shot not replayed.
    client->readState(reinterpret_cast<unsigned char const*>(stateOf(*server).data()), true, 4);
    EXPECT_TRUE(client->isHeld());
    EXPECT_FALSE(client->isInWorld());
    EXPECT_EQ(client->holderIdReceived, static_cast<int>(holder->getID()));
    EXPECT_EQ(client->oneShotCounter, 1);
    EXPECT_FALSE(client->kicking);

    // A packet 32 with a new one-shot plays it; dropping the item puts it back where it lies.
    server->dynamicHolder.reset();
    server->playAnimation(Item::kickAnimation, false);
    std::string packet = server->makeStatePacket();
    // The server's counter is now 2 against the client's 1, which starts the kick. The + 5 skips
    // the packet byte and the four id bytes.
    client->readState(reinterpret_cast<unsigned char const*>(packet.data()) + 5, false, 4);
    EXPECT_TRUE(client->kicking);
    EXPECT_FALSE(client->isHeld());
    EXPECT_TRUE(client->isInWorld());
    EXPECT_NEAR(client->getPosition().y(), 4.0f, 1.0f / 64);

    // Display: bit 2 makes it one, with no gravity; it never stops being one.
    server->makeDisplay(12);
    client->readState(reinterpret_cast<unsigned char const*>(stateOf(*server).data()), false, 4);
    EXPECT_TRUE(client->isDisplay);
    EXPECT_EQ(client->getBody()->getGravity(), btVector3(0, 0, 0));
    // With this flag Bullet still detects contacts but doesn't push the bodies apart, so a display
    // item blocks nothing.
    EXPECT_TRUE(client->getBody()->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
}

TEST_F(ItemTest, DisplaySpinTurnsOnlyInTheWorld) {
    auto item = makeServerItem();
    item->makeDisplay(3);
    EXPECT_EQ(item->getBody()->getGravity(), btVector3(0, 0, 0));
    // A turn takes 6.25 s, so a quarter of that turns the item by pi/2. A quaternion holds half
    // the angle, hence pi/4 below.
    glm::quat quarter = Item::displaySpin(6.25f / 4);
    EXPECT_NEAR(quarter.y, std::sin(glm::pi<float>() / 4), 1e-5f);
    EXPECT_NEAR(quarter.w, std::cos(glm::pi<float>() / 4), 1e-5f);
    // The wrap of the clock at 100 s lands on a whole turn.
    EXPECT_NEAR(std::fabs(Item::displaySpin(100.0f).w), 1.0f, 1e-5f);

    item->turnDisplay(6.25f / 4);
    EXPECT_NEAR(item->getRotation().y(), quarter.y, 1e-5f);
    item->removeFromWorld();
    // At clock 0 the spin would be the identity, so the unchanged quarter turn shows that an item
    // outside the world is left alone.
    item->turnDisplay(0.0f);
    EXPECT_NEAR(item->getRotation().y(), quarter.y, 1e-5f);
}

// Every client spins a display item by itself, so its turning alone sends nothing until the
// full refresh; a plain item turned the same way is sent.
TEST_F(ItemTest, SpinningDisplayItemSendsNoRecordBeforeTheFullRefresh) {
    auto display = makeServerItem();
    auto plain = makeServerItem(btVector3(5, 0, 0));
    display->makeDisplay(3);
    now += 25;
    EXPECT_NE(nextUpdate(*display), ""); // the display body's zero gravity
    // The last record went out at 25 ms. Tick 60 is at 1500 ms, only 1475 later, and must still
    // send nothing; at 1525 ms the full 1500 have passed and the refresh is due.
    for (int tick = 2; tick * 25 <= 1500; tick++) {
        now = 100000.0 + tick * 25;
        float clock = static_cast<float>(tick) * 0.025f;
        display->turnDisplay(clock);
        ASSERT_EQ(nextUpdate(*display), "") << "tick " << tick;
    }
    btTransform turned = plain->getBody()->getWorldTransform();
    turned.setRotation(toBullet(Item::displaySpin(1.0f)));
    plain->getBody()->setWorldTransform(turned);
    EXPECT_NE(nextUpdate(*plain), "");
    now = 100000.0 + 1525;
    EXPECT_NE(nextUpdate(*display), "");
}

TEST_F(ItemTest, CreationRecordMakesTheItemOnTheClient) {
    auto holder = makeServerDynamic();
    auto server = makeServerItem(btVector3(1, 2, 3));
    server->dynamicHolder = holder;
    server->playAnimation(1, true);
    std::string record(server->getCreationPacketBytes(), '\0');
    server->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
    // The kind byte stands right before the 21 state bytes that end the record, so it is 22 from
    // the end.
    EXPECT_EQ(static_cast<unsigned char>(record[record.size() - 22]), 1); // the kind byte

    ByteReader reader(record);
    auto client = readItemCreation(reader, clientTypes, *clientDynamics, world, 4);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(client->getID(), server->getID());
    EXPECT_TRUE(client->heldReceived);
    EXPECT_FALSE(client->isInWorld());

    // Cut short, or a plain dynamic's record: refused with one line.
    qvl::test::LogCapture log;
    ByteReader cut(record.data(), record.size() - 1);
    EXPECT_EQ(readItemCreation(cut, clientTypes, *clientDynamics, world, 4), nullptr);
    std::string plain(holder->getCreationPacketBytes(), '\0');
    holder->addToCreationPacket(reinterpret_cast<unsigned char*>(plain.data()));
    ByteReader notItem(plain);
    EXPECT_EQ(readItemCreation(notItem, clientTypes, *clientDynamics, world, 4), nullptr);
    EXPECT_EQ(log.errors().size(), 2u) << log.dump();
}

// Items and plain dynamics share the creation record; what an item's record carries beside its
// state must reach the client's item as it reaches a plain dynamic.
TEST_F(ItemTest, CreationRecordKeepsLoopsDecalsAndParts) {
    clientType->scriptName = "cube"; // the part's model is looked up by script name
    auto server = makeServerItem(btVector3(1, 2, 3));
    server->startLoop(0);
    EXPECT_FALSE(server->setMeshDecal("Cube", "smile").empty());
    EXPECT_FALSE(server->setPart("hat", "cube", {1, 1, 0, 1}, 2).empty());
    std::string record(server->getCreationPacketBytes(), '\0');
    server->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));

    ByteReader reader(record);
    auto client = readItemCreation(reader, clientTypes, *clientDynamics, world, 4);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->loopingAnimations, std::vector<unsigned char>{0});
    ASSERT_EQ(client->meshDecals.size(), 1u);
    EXPECT_EQ(client->meshDecals.begin()->second, "smile");
    ASSERT_EQ(client->mountedParts.count("hat"), 1u);
    // The client resolves the script name to its own loaded model, so the part must point at
    // clientType's model.
    EXPECT_EQ(client->mountedParts.at("hat").model, clientType->model.get());
    EXPECT_EQ(client->mountedParts.at("hat").scale, 2.0f);
}

} // namespace
} // namespace qvl::simulation
