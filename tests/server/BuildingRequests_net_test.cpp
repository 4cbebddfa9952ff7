/*
 * Sends building and painting requests as raw bytes for joined players and checks what comes back:
 * packets to both players, the brick store, the per-client data and the script log. Two helpers
 * write the bytes of a plant request and of an expected refusal, so whole packets are compared
 * instead of parsed fields. The fixture joins Ann and Bob and registers a script listener whose
 * log lines reveal whether a plant event fired. Between steps the tests discard packets already
 * received, because a leftover one would satisfy the next wait for the same type.
 */
#include "server/BuildingRequests.h"

#include <cstring>

#include "bricks/AddBricksMessage.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/RemoveBricksMessage.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "server/HandlerTestSupport.h"
#include "simulation/SimulationTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

// Request 9 written from the record's byte layout: id, x, y, z, width, height, length, angle,
// colour, colliding and material, type, print.
std::string plantRequest(int x, int y, int z, int width, int height, int length, int angle = 0, int type = 0,
                         int print = 7) {
    // Low byte first, and negatives wrap to two's complement: 10 becomes 0a 00 and -1 becomes ff
    // ff, which is how a position below the world is sent.
    auto u16 = [](int value) {
        return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
    };
    std::string bytes = qvl::test::message(RequestId::plantBrick);
    // The explicit length is needed because the id contains zero bytes; without it the string
    // would end after e7 03 and every later field would shift.
    bytes += std::string("\xe7\x03\x00\x00", 4); // id 999: the store gives its own
    bytes += u16(x) + u16(y) + u16(z);
    bytes += {static_cast<char>(width), static_cast<char>(height), static_cast<char>(length), static_cast<char>(angle)};
    bytes += "\x10\x20\x30\xff";
    bytes += '\x01'; // colliding, no material
    bytes += u16(type) + u16(print);
    return bytes;
}

// A centre print as the refused player receives it: 2000 ms in red 1.0, green 0.4, blue 0.4.
std::string refusal(std::string const& text) {
    // Only the leading byte is taken from this id. The result is compared whole with a received
    // centerPrint packet, so both ids must share one number.
    std::string bytes = qvl::test::message(RequestId::wrenchRequest);
    uint32_t ms = 2000;
    float const colour[3] = {1.0f, 0.4f, 0.4f};
    bytes.append(reinterpret_cast<char const*>(&ms), 4);
    bytes.append(reinterpret_cast<char const*>(colour), 12);
    // The text length is a single byte, so this form holds for texts up to 255 characters.
    return bytes + static_cast<char>(text.size()) + text;
}

// EXPECT is used since ASSERT can't return from a function with a result. Callers therefore check
// the size before they index the list.
std::vector<bricks::Brick> addedBricks(std::string const& packet) {
    bricks::AddBricksMessage message;
    ByteReader reader(packet);
    EXPECT_TRUE(message.read(reader));
    return message.bricks;
}

class BuildingRequests : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        ann = join("Ann");
        bob = join("Bob");
        // The listener hands both arguments back unchanged and logs one line for each event, with
        // the brick's id and the client's id.
        run("planted = {} function onPlant(client, brick) info('planted ' .. brick.id .. ' by ' .. client.id) "
            "return client, brick end registerEventListener('ClientPlantBrick', 'onPlant')");
        drain();
        log.clear();
    }
    ClientData& annData() { return *ClientData::of(record(ann)->clientData); }

    size_t ann = 0, bob = 0;
};

TEST_F(BuildingRequests, PlantedBricksReachEveryoneAndUndoRemovesThem) {
    std::string request = plantRequest(10, 0, 20, 2, 3, 4);
    // One byte of request id, 4 of brick id, 6 of position, 4 of size and angle, 4 of colour, 1 of
    // flags, 4 of type and print. Cutting it to 23 below loses half of the print.
    ASSERT_EQ(request.size(), 24u);
    send(ann, request);
    uint32_t id = 0;
    for (size_t player : {ann, bob}) {
        auto packet = receive(player, wireId(ServerPacketId::addBricks));
        ASSERT_TRUE(packet) << player;
        EXPECT_EQ(packet->channel, 1u);
        auto added = addedBricks(packet->bytes);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(glm::ivec3(added[0].width, added[0].height, added[0].length), glm::ivec3(2, 3, 4));
        EXPECT_EQ(glm::ivec3(added[0].x, added[0].y, added[0].z), glm::ivec3(10, 0, 20));
        EXPECT_EQ(added[0].print, 0) << "the request's print is not taken";
        EXPECT_NE(added[0].id, 999u);
        id = added[0].id;
    }
    bricks::Brick* stored = bricks->find(id);
    ASSERT_TRUE(stored);
    // The owner is the player's network id, not the index the fixture uses for Ann.
    EXPECT_EQ(stored->owner, static_cast<int32_t>(record(ann)->netId));
    EXPECT_EQ(annData().plantedBricks, std::vector<uint32_t>{id});
    EXPECT_TRUE(log.has("planted " + std::to_string(id) + " by " + std::to_string(record(ann)->netId))) << log.dump();
    // Running the script listener must leave nothing behind on the Lua stack.
    EXPECT_EQ(lua_gettop(L()), 0);

    // The same place again, below the world, and a record cut short.
    log.clear();
    send(ann, request);
    send(ann, plantRequest(30, -1, 30, 2, 3, 4));
    send(ann, request.substr(0, 23));
    // Three requests were sent but two prints are due: the overlap and the negative row share one
    // text, and the short record is dropped without an answer.
    for (int refused = 0; refused < 2; refused++) {
        auto print = receive(ann, wireId(ServerPacketId::centerPrint));
        ASSERT_TRUE(print) << refused;
        EXPECT_EQ(print->bytes, refusal("Can't plant there, it overlaps another brick or is out of bounds"));
        EXPECT_EQ(print->channel, 2u);
    }
    // This wait gives a third print time to appear; after it, 1 ms is enough to look at what has
    // reached Bob.
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::centerPrint), 200ms));
    EXPECT_FALSE(receive(bob, wireId(ServerPacketId::centerPrint), 1ms));
    EXPECT_FALSE(receive(bob, wireId(ServerPacketId::addBricks), 1ms));
    EXPECT_EQ(bricks->size(), 1u);
    EXPECT_EQ(annData().plantedBricks.size(), 1u);
    EXPECT_FALSE(log.contains("planted")) << log.dump();

    send(ann, qvl::test::message(RequestId::undoBrick));
    for (size_t player : {ann, bob}) {
        auto packet = receive(player, wireId(ServerPacketId::removeBricks));
        ASSERT_TRUE(packet) << player;
        bricks::RemoveBricksMessage message;
        ByteReader reader(packet->bytes);
        ASSERT_TRUE(message.read(reader));
        EXPECT_EQ(message.ids, std::vector<uint32_t>{id});
        EXPECT_TRUE(message.effect);
    }
    EXPECT_EQ(bricks->size(), 0u);
    EXPECT_TRUE(annData().plantedBricks.empty());

    // Nothing left to undo: nothing happens.
    send(ann, qvl::test::message(RequestId::undoBrick));
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::removeBricks), 200ms));
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::centerPrint), 1ms));
}

// Undo takes the newest brick that still exists, dropping the ids of bricks removed otherwise;
// each player undoes only its own.
TEST_F(BuildingRequests, UndoSkipsBricksThatAreGone) {
    send(ann, plantRequest(0, 0, 0, 1, 1, 1));
    send(ann, plantRequest(5, 0, 0, 1, 1, 1));
    send(bob, plantRequest(9, 0, 0, 1, 1, 1));
    // Both of Ann's bricks must be stored before the ids are read; the list keeps them in planting
    // order.
    settle(200ms);
    ASSERT_EQ(annData().plantedBricks.size(), 2u);
    uint32_t first = annData().plantedBricks[0], second = annData().plantedBricks[1];
    // Removing through the store leaves the id in Ann's list. The drain then discards the
    // resulting packet, so the next removeBricks received can only come from the undo.
    bricks->remove(bricks->find(second), false); // as a script would
    drain();
    send(ann, qvl::test::message(RequestId::undoBrick));
    ASSERT_TRUE(receive(ann, wireId(ServerPacketId::removeBricks)));
    // One request works through the list [first, second]: second is no longer found and is
    // dropped, then first is removed, which leaves the list empty.
    EXPECT_FALSE(bricks->find(first));
    EXPECT_EQ(bricks->size(), 1u) << "Bob's brick stays";
    EXPECT_TRUE(annData().plantedBricks.empty());
}

TEST_F(BuildingRequests, LockedBuildingRefusesPlantAndUndo) {
    send(ann, plantRequest(0, 0, 0, 1, 1, 1));
    settle(200ms);
    ASSERT_EQ(annData().plantedBricks.size(), 1u);
    drain();
    log.clear();
    // Set after the first brick is in place, so that the undo has something it could remove.
    bricks->locked = true;
    send(ann, plantRequest(4, 0, 0, 1, 1, 1));
    send(ann, qvl::test::message(RequestId::undoBrick));
    for (int refused = 0; refused < 2; refused++) {
        auto print = receive(ann, wireId(ServerPacketId::centerPrint));
        ASSERT_TRUE(print) << refused;
        EXPECT_EQ(print->bytes, refusal("Building is locked right now"));
    }
    EXPECT_EQ(bricks->size(), 1u);
    EXPECT_EQ(annData().plantedBricks.size(), 1u) << "a refused undo keeps the list";
    EXPECT_FALSE(log.contains("planted")) << log.dump();
}

// The terrain is 4 units high (plate row 10) over columns 0 to 2 and at 0 from column 3 on, so
// whether a brick at row 5 lies under the ground depends on its footprint along x.
TEST_F(BuildingRequests, BricksBelowTheTerrainAreRefused) {
    std::vector<float> heights(16 * 16, 0.0f);
    for (int z = 0; z < 16; z++)
        for (int x = 0; x <= 2; x++)
            heights[static_cast<size_t>(z * 16 + x)] = 4.0f;
    pd.terrain = simulation::test::makeTerrain(16, 16, heights, 1.0f);
    // A footprint 2 wide from x 0 stays on the high columns and gives row 10; 4 wide reaches
    // column 3 and gives 0. The lowest ground under the footprint decides.
    ASSERT_EQ(pd.terrain->lowestBrickY(0, 0, 2, 4), 10);
    ASSERT_EQ(pd.terrain->lowestBrickY(0, 0, 4, 2), 0);
    qvl::test::addSpecialType(pd.brickTypes, "TwoByFour", 2, 1, 4);

    // Angle 1 swaps width and length, so a 2x4 brick covers 4 columns along x. The special cases
    // send size 1x1x1, which would stay on high ground even when turned; the turned one is
    // accepted only because the type's own size counts. Row 10 in the last case is exactly the
    // lowest row allowed. Different z values keep the planted bricks from overlapping.
    struct Case {
        char const* what;
        std::string request;
        bool planted;
    } cases[] = {
        {"basic 2x4 under the high ground", plantRequest(0, 5, 0, 2, 1, 4), false},
        {"basic 2x4 turned reaches the low ground", plantRequest(0, 5, 0, 2, 1, 4, 1), true},
        {"special 2x4 by its type's size", plantRequest(0, 5, 8, 1, 1, 1, 0, 1), false},
        {"special 2x4 turned", plantRequest(0, 5, 8, 1, 1, 1, 1, 1), true},
        {"basic on top of the high ground", plantRequest(0, 10, 12, 2, 1, 2), true},
    };
    for (Case const& c : cases) {
        // The cases share one world, so the count is compared with the one before each request.
        size_t before = bricks->size();
        send(ann, c.request);
        if (c.planted) {
            EXPECT_TRUE(receive(ann, wireId(ServerPacketId::addBricks))) << c.what;
            EXPECT_EQ(bricks->size(), before + 1) << c.what;
        } else {
            auto print = receive(ann, wireId(ServerPacketId::centerPrint));
            ASSERT_TRUE(print) << c.what;
            EXPECT_EQ(print->bytes, refusal("Can't plant there, it's under the ground")) << c.what;
            EXPECT_EQ(bricks->size(), before) << c.what;
        }
        drain(20ms);
    }
}

TEST_F(BuildingRequests, ConnectionsNotAcceptedCannotBuild) {
    send(ann, plantRequest(0, 0, 0, 1, 1, 1));
    settle(200ms);
    // Connected but not joined: its requests get no refusal print, unlike those of a joined
    // player.
    size_t joining = connect();
    send(joining, plantRequest(4, 0, 0, 1, 1, 1));
    send(joining, qvl::test::message(RequestId::undoBrick));
    settle(200ms);
    EXPECT_EQ(bricks->size(), 1u);
    EXPECT_FALSE(receive(joining, wireId(ServerPacketId::centerPrint), 1ms));
}

// The paint choice keeps the colour and a material up to 10; the paint can's flag fires
// "ClientPaintCan" on each change only. Short requests change nothing.
TEST_F(BuildingRequests, PaintChoiceAndPaintCan) {
    // The rows build on each other: the fourth is one byte short, so it must leave the third row's
    // values. Material 10 is kept while 11 and 200 become 0, though the colour is still taken, and
    // bytes after the fifth are ignored.
    struct Choice {
        std::string request;
        std::array<uint8_t, 4> colour;
        uint8_t material;
    } const choices[] = {
        {qvl::test::message(RequestId::paintChoice, "\x01\x02\x03\x04\x0a"), {1, 2, 3, 4}, 10},
        {qvl::test::message(RequestId::paintChoice, "\x05\x06\x07\x08\x0b"), {5, 6, 7, 8}, 0},
        {qvl::test::message(RequestId::paintChoice, "\x09\x0a\x0b\x0c\x03tail"), {9, 10, 11, 12}, 3},
        {qvl::test::message(RequestId::paintChoice, "\xff\xff\xff\xff"), {9, 10, 11, 12}, 3}, // too short
        {qvl::test::message(RequestId::paintChoice, "\x10\x20\x30\x40\xc8"), {16, 32, 48, 64}, 0},
    };
    // Requests on one channel are handled in order: a chat line relayed back marks that the
    // requests before it were handled.
    auto handled = [&] {
        // A failed ASSERT here leaves only the lambda, and the test carries on.
        send(ann, chatRequest("mark"));
        ASSERT_TRUE(receive(ann, wireId(ServerPacketId::chatMessage)));
    };
    for (Choice const& choice : choices) {
        send(ann, choice.request);
        handled();
        EXPECT_EQ(annData().paintColor, choice.colour) << choice.request.size();
        EXPECT_EQ(annData().paintMaterial, choice.material) << choice.request.size();
    }

    run("cans = '' function onCan(client, out) cans = cans .. client.id .. (out and '+' or '-') .. ' ' "
        "return client, out end registerEventListener('ClientPaintCan', 'onCan')");
    // Only the lowest bit counts. Starting from put away, 00 changes nothing, 01 takes the can
    // out, 03 keeps it out, the empty request is ignored and fe puts it away: two events from five
    // requests. The first needs an explicit length, or its zero byte would be lost.
    for (std::string const& request :
         {qvl::test::message(RequestId::paintCanRequest, std::string("\x00", 1)),
          qvl::test::message(RequestId::paintCanRequest, "\x01"),
          qvl::test::message(RequestId::paintCanRequest, "\x03"), qvl::test::message(RequestId::paintCanRequest),
          qvl::test::message(RequestId::paintCanRequest, "\xfe")})
        send(ann, request);
    handled();
    std::string id = std::to_string(record(ann)->netId);
    lua_getglobal(L(), "cans");
    EXPECT_EQ(std::string(lua_tostring(L(), -1)), id + "+ " + id + "- ");
    // Takes the string that was read off the Lua stack again; it was copied before that.
    lua_settop(L(), 0);
    EXPECT_FALSE(annData().paintCanOut);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

} // namespace
} // namespace qvl::server::test
