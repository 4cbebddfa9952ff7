/*
 * Checks the bytes a brick store sends to clients and what the message readers do with packets
 * they receive. The fixture's store gets a capturing server in place of a network: plantings,
 * changes and removals wait in the store's queue until sendRecent turns them into packets, which
 * land in server.sent. Expected packets are built by hand with putU16, putU32 and expectedRecord,
 * so an error shared by writer and reader still shows. Tests that look at one tick alone first
 * call sendRecent and clear server.sent, since plantRow leaves its plantings queued. The
 * BrickMessages tests need no store and run messages directly through ByteWriter and ByteReader.
 */
#include <gtest/gtest.h>

#include <enet/enet.h>

#include "bricks/AddBricksMessage.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/BrickTypes.h"
#include "bricks/CapturingNetwork.h"
#include "bricks/RemoveBricksMessage.h"
#include "bricks/SpecialBrickTypesMessage.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "support/LogCapture.h"

namespace qvl::bricks {
namespace {

using network::PacketChannel;
using test::makeBrick;

// Little-endian bytes laid out by hand, field by field, rather than by our writers.
void putU16(std::string& out, unsigned value) {
    // The low byte goes first: 344 is 0x158 and becomes 0x58, 0x01.
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}
void putU32(std::string& out, unsigned value) {
    // The low half goes first too, so all four bytes run from lowest to highest.
    putU16(out, value & 0xffff);
    putU16(out, value >> 16);
}
// One brick takes 23 bytes: 4 for the id, 6 for the position, 8 for size, angle and colour, 1 for
// material and collision, 2 for the type and 2 for the print. The packet sizes and offsets in the
// tests below rest on this sum.
std::string expectedRecord(Brick const& b) {
    std::string out;
    putU32(out, b.id);
    // Positions may be negative, so the mask keeps the low 16 bits of the two's complement: -1000
    // is sent as 0xFC18.
    putU16(out, static_cast<unsigned>(b.x) & 0xffff);
    putU16(out, static_cast<unsigned>(b.y) & 0xffff);
    putU16(out, static_cast<unsigned>(b.z) & 0xffff);
    for (int value : {b.width, b.height, b.length, b.angle, b.color.r, b.color.g, b.color.b, b.color.a})
        out.push_back(static_cast<char>(value));
    // The lowest bit holds the colliding flag and the bits above it the material: material 3 that
    // collides gives 7, and without collision 6.
    out.push_back(static_cast<char>(b.material * 2 + (b.colliding ? 1 : 0)));
    putU16(out, b.type);
    putU16(out, b.print);
    return out;
}

// The store has no physics world here, and the capturing server makes it act as the server's
// store.
class BrickPacketsTest : public ::testing::Test {
protected:
    BrickPacketsTest() : store(nullptr, &types, &server) {}

    // Plants n bricks in a row with fields that differ from brick to brick.
    std::vector<Brick*> plantRow(int count) {
        std::vector<Brick*> planted;
        for (int i = 0; i < count; i++) {
            // Bricks stand 3 apart along x and are at most 3 wide in either turn, so none overlaps
            // its neighbour and each planting is accepted. Negative x and z also exercise the sign
            // of the coordinates.
            Brick brick = makeBrick(-1000 + 3 * i, i % 7, -i, 1 + i % 3, 1 + i % 4, 1 + i % 2, i % 4);
            brick.color = {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), 200, 255};
            // The remainder keeps the material within 0 to 10; the store refuses to plant a brick
            // with material 11.
            brick.material = static_cast<uint8_t>(i % 11);
            brick.colliding = i % 5 != 0;
            brick.print = static_cast<uint16_t>(i);
            planted.push_back(store.add(brick));
            // This is EXPECT and not ASSERT because a fatal GoogleTest assertion returns without a
            // value, which a function returning a vector can't do.
            EXPECT_NE(planted.back(), nullptr);
        }
        return planted;
    }

    // The types and the server are declared before the store because members are constructed in
    // this order and destroyed in reverse: the store is given pointers to both.
    BrickTypes types;
    test::CapturingServer server;
    BrickHolder store;
};

TEST_F(BrickPacketsTest, SixtyBricksMakeOneFullAddPacketAndOneWithTheRest) {
    std::vector<Brick*> planted = plantRow(60);
    // The braces make a string from single characters, so the zero high byte of the count is kept;
    // a string literal would end at it.
    std::string first = {char(wireId(ServerPacketId::addBricks)), 59, 0};
    for (int i = 0; i < 59; i++)
        first += expectedRecord(*planted[i]);
    std::string second = {char(wireId(ServerPacketId::addBricks)), 1, 0};
    second += expectedRecord(*planted[59]);
    // 3 header bytes and 59 records of 23 make 1360. A 60th record would make 1383, past the 1380
    // bytes that the largest packets in these tests reach.
    ASSERT_EQ(first.size(), 1360u);
    ASSERT_EQ(second.size(), 26u);

    test::CapturingClient client;
    store.sendAll(&client);
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[0].bytes, first);
    EXPECT_EQ(client.sent[1].bytes, second);
    for (test::SentPacket const& packet : client.sent) {
        EXPECT_EQ(packet.channel, PacketChannel::bricks);
        EXPECT_TRUE(packet.reliable);
    }

    // The same bricks as the changes of one tick go to every client.
    store.sendRecent();
    // sendAll left the queue alone: the 60 plantings were still waiting and now go out with the
    // same bytes.
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].bytes, first);
    EXPECT_EQ(server.sent[1].bytes, second);
    EXPECT_TRUE(AddBricksMessage::makePackets({}).empty());
}

TEST_F(BrickPacketsTest, RemovalsAreCutIntoPacketsOf344Ids) {
    std::vector<Brick*> planted = plantRow(345);
    // The plantings are sent and dropped from the capture first, so that only removals are left to
    // compare.
    store.sendRecent();
    server.sent.clear();

    std::vector<uint32_t> ids;
    // Removed from the last to the first, so the ids are not in planting order.
    for (int i = 344; i >= 0; i--) {
        // The id is copied before the removal, as the brick belongs to the store and its pointer
        // must not be used afterwards.
        ids.push_back(planted[i]->id);
        store.remove(planted[i], true);
    }
    store.sendRecent();
    // The count 0x0158 is 344, and the last header byte is the effect flag. With 4 header bytes,
    // 344 ids of 4 bytes fill exactly 1380, so the 345th needs a second packet.
    std::string first = {char(wireId(ServerPacketId::removeBricks)), 0x58, 0x01, 1};
    for (int i = 0; i < 344; i++)
        putU32(first, ids[i]);
    std::string second = {char(wireId(ServerPacketId::removeBricks)), 1, 0, 1};
    putU32(second, ids[344]);
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].bytes.size(), 1380u);
    EXPECT_EQ(server.sent[0].bytes, first);
    EXPECT_EQ(server.sent[1].bytes, second);
    EXPECT_EQ(server.sent[1].channel, PacketChannel::bricks);
    EXPECT_TRUE(server.sent[1].reliable);
}

TEST_F(BrickPacketsTest, OneTickSendsRemovalsFirstAndEachChangedBrickOnce) {
    std::vector<Brick*> planted = plantRow(3);
    store.sendRecent();
    server.sent.clear();

    // Planted and removed within one tick: no add record is expected for this brick, but its
    // removal is still sent.
    Brick* fleeting = store.add(makeBrick(100, 0, 0));
    uint32_t fleetingId = fleeting->id;
    store.remove(fleeting, false);
    store.setColor(planted[1], {1, 1, 1, 255});
    store.setColor(planted[1], {2, 2, 2, 255});
    store.setColor(planted[1], {3, 3, 3, 255});
    store.remove(planted[2], true);
    store.sendRecent();

    ASSERT_EQ(server.sent.size(), 3u);
    std::string quiet = {char(wireId(ServerPacketId::removeBricks)), 1, 0, 0};
    putU32(quiet, fleetingId);
    // The effect flag counts for a whole packet, so removals with and without effect can't share
    // one. The id is 2 because a fresh store numbers its bricks from 0.
    std::string withEffect = {char(wireId(ServerPacketId::removeBricks)), 1, 0, 1};
    putU32(withEffect, 2);
    std::string changed = {char(wireId(ServerPacketId::addBricks)), 1, 0};
    changed += expectedRecord(*planted[1]);
    EXPECT_EQ(server.sent[0].bytes, quiet);
    EXPECT_EQ(server.sent[1].bytes, withEffect);
    EXPECT_EQ(server.sent[2].bytes, changed);
    // After the 3 header bytes, red is at offset 14 of the record: 4 bytes of id, 6 of position
    // and 4 of size and angle come before it.
    EXPECT_EQ(static_cast<unsigned char>(server.sent[2].bytes[3 + 14]), 3); // the last colour

    store.sendRecent();
    EXPECT_EQ(server.sent.size(), 3u);
}

// The ids in the add packets sent so far, in order.
std::vector<uint32_t> sentAddIds(std::vector<test::SentPacket> const& sent) {
    std::vector<uint32_t> ids;
    for (test::SentPacket const& packet : sent) {
        ByteReader reader(packet.bytes.data(), packet.bytes.size());
        if (reader.readU8() != wireId(ServerPacketId::addBricks))
            continue;
        unsigned count = reader.readU16();
        for (unsigned i = 0; i < count; i++) {
            ids.push_back(reader.readU32());
            // The 4 bytes of the id are already read, so 19 of the record's 23 are left to pass
            // over.
            reader.skip(19);
        }
        EXPECT_TRUE(reader.ok());
    }
    return ids;
}

// A load's worth of queued bricks goes out once, each brick once and in planting order, and the
// queue that lets go of the load's room afterwards still sends the next changes, once each.
TEST_F(BrickPacketsTest, ALargeQueueIsSentOnceAndTheNextChangesStillGo) {
    std::vector<uint32_t> planted;
    for (int i = 0; i < 5000; i++) {
        // A grid of 100 columns and 50 rows, 4 apart, leaves the 2 by 2 bricks clear of each
        // other.
        Brick* brick = store.add(makeBrick((i % 100) * 4, 0, (i / 100) * 4, 2, 1, 2));
        ASSERT_NE(brick, nullptr);
        planted.push_back(brick->id);
    }
    store.sendRecent();
    EXPECT_EQ(sentAddIds(server.sent), planted);

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        server.sent.clear();
        Brick* first = store.find(planted[round]);
        Brick* last = store.find(planted[4999 - round]);
        store.setColor(last, {1, 2, 3, 255});
        store.setColor(first, {4, 5, 6, 255});
        store.setColor(last, {7, 8, 9, 255});
        store.sendRecent();
        // The brick changed first keeps its place in the queue: its second change neither moves it
        // behind the other nor sends it twice.
        EXPECT_EQ(sentAddIds(server.sent), (std::vector<uint32_t>{last->id, first->id}));
        server.sent.clear();
        store.sendRecent();
        EXPECT_TRUE(server.sent.empty());
    }
}

TEST_F(BrickPacketsTest, NothingIsSentOrKeptWithoutClients) {
    server.clientCount = 0;
    std::vector<Brick*> planted = plantRow(2);
    store.remove(planted[0], true);
    store.setColor(planted[1], {5, 5, 5, 5});
    store.sendRecent();
    EXPECT_TRUE(server.sent.empty());
    // A client counted from now on must not receive the earlier changes, which shows that they
    // were never queued, rather than just held back.
    server.clientCount = 1;
    store.sendRecent();
    EXPECT_TRUE(server.sent.empty());
}

// A client's store has nobody to send changes to, so it must not pile them up either.
TEST_F(BrickPacketsTest, ClientStoresQueueNothing) {
    BrickHolder client(nullptr, &types, nullptr);
    auto change = [](BrickHolder& holder, Brick* first, Brick* second) {
        holder.setColor(first, {1, 2, 3, 4});
        holder.setPrint(first, 7);
        holder.setMaterial(first, 2);
        holder.setColliding(first, false);
        holder.remove(first, true);
        holder.remove(second, false);
    };
    Brick received = makeBrick(0, 0, 0), other = makeBrick(5, 0, 0);
    received.id = 9;
    other.id = 10;
    Brick* first = client.addFromServer(received);
    Brick* second = client.addFromServer(other);
    ASSERT_TRUE(first && second);
    change(client, first, second);
    client.add(makeBrick(10, 0, 0));
    EXPECT_EQ(client.queuedChanges(), 0u);

    // The same changes on the server's store are queued.
    std::vector<Brick*> planted = plantRow(2);
    change(store, planted[0], planted[1]);
    // Only the two removals are left: the plantings and the field changes of a brick that is gone
    // no longer count.
    EXPECT_EQ(store.queuedChanges(), 2u);
}

TEST_F(BrickPacketsTest, SpecialTypeNamesFillPacketsOfAtMost1380Bytes) {
    test::CapturingClient client;
    store.sendSpecialTypes(&client);
    EXPECT_TRUE(client.sent.empty()); // an empty catalogue sends nothing

    // Five names of 255 characters and one of 300, which is more than the single length byte can
    // tell.
    for (int i = 0; i < 6; i++)
        test::addSpecialType(types, std::string(i == 5 ? 300 : 255, static_cast<char>('a' + i)), 1, 1, 1);
    store.sendSpecialTypes(&client);

    std::string first = {char(wireId(ServerPacketId::specialBrickTypes)), 5, 0};
    for (int i = 0; i < 5; i++) {
        // Special types are numbered from 1, as type 0 is the basic brick. Each entry here takes 2
        // + 1 + 255 = 258 bytes, so five make 1293 with the header and a sixth would make 1551.
        putU16(first, static_cast<unsigned>(i + 1));
        first.push_back(static_cast<char>(255));
        first += std::string(255, static_cast<char>('a' + i));
    }
    std::string second = {char(wireId(ServerPacketId::specialBrickTypes)), 1, 0, 6, 0, static_cast<char>(255)};
    second += std::string(255, 'f'); // a longer name is cut
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[0].bytes.size(), 1293u);
    EXPECT_EQ(client.sent[0].bytes, first);
    EXPECT_EQ(client.sent[1].bytes, second);
    EXPECT_EQ(client.sent[0].channel, PacketChannel::handshake);
    EXPECT_TRUE(client.sent[0].reliable);
}

// What a client reads from the network is checked whole before any brick is taken.
TEST(BrickMessages, AddBricksRoundTripAndShortRecords) {
    AddBricksMessage message;
    for (int i = 0; i < 3; i++) {
        Brick brick = makeBrick(i, 2 * i, -i, 1, 2, 3, 1);
        brick.id = 100 + static_cast<uint32_t>(i);
        message.bricks.push_back(brick);
    }
    ByteWriter out;
    message.write(out);
    std::string whole = out.data();

    AddBricksMessage read;
    ByteReader in(whole);
    ASSERT_TRUE(read.read(in));
    ASSERT_EQ(read.bricks.size(), 3u);
    EXPECT_EQ(read.bricks[2].id, 102u);
    EXPECT_EQ(read.bricks[2].z, -2);

    // Cut inside the third record: not even the first two are taken, one error line.
    test::LogCapture log;
    // Of 72 bytes 67 remain: the header, two whole records and 18 bytes of the third. The message
    // read into still holds three bricks, so finding it empty afterwards shows that a refused read
    // also drops the old ones.
    std::string cut = whole.substr(0, whole.size() - 5);
    ByteReader shortIn(cut);
    EXPECT_FALSE(read.read(shortIn));
    EXPECT_TRUE(read.bricks.empty());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"AddBricks packet shorter than its brick count"});

    struct Case {
        char const* name;
        std::string packet;
    };
    // Each packet breaks one rule. The one of another type is long enough for its record, and the
    // one with count 60 carries all 60 records, so it is refused for exceeding 59 and not for
    // missing bytes.
    Case const bad[] = {
        {"empty", ""},
        {"no count", std::string{char(wireId(ServerPacketId::addBricks)), 1}},
        {"another type", std::string{char(wireId(ServerPacketId::removeBricks)), 1, 0} + std::string(23, '\0')},
        {"count 0", std::string{char(wireId(ServerPacketId::addBricks)), 0, 0}},
        {"count 60", std::string{char(wireId(ServerPacketId::addBricks)), 60, 0} + std::string(60 * 23, '\0')},
    };
    for (Case const& c : bad) {
        log.clear();
        ByteReader badIn(c.packet);
        EXPECT_FALSE(read.read(badIn)) << c.name;
        EXPECT_TRUE(read.bricks.empty()) << c.name;
        EXPECT_EQ(log.errors().size(), 1u) << c.name;
    }
}

TEST(BrickMessages, RemoveBricksAndSpecialTypesRefuseShortPackets) {
    RemoveBricksMessage removal;
    removal.effect = true;
    removal.ids = {7, 4000000000u};
    ByteWriter out;
    removal.write(out);
    RemoveBricksMessage read;
    ByteReader in(out.data());
    ASSERT_TRUE(read.read(in));
    EXPECT_TRUE(read.effect);
    EXPECT_EQ(read.ids, removal.ids);

    test::LogCapture log;
    // One byte less cuts into the second id; the first, though whole, must not be taken either.
    std::string cut = out.data().substr(0, out.size() - 1);
    ByteReader shortIn(cut);
    EXPECT_FALSE(read.read(shortIn));
    EXPECT_TRUE(read.ids.empty());
    // The count 0x0159 is 345, one more than a removal packet may hold.
    std::string tooMany = {char(wireId(ServerPacketId::removeBricks)), 0x59, 0x01, 0};
    ByteReader countIn(tooMany);
    EXPECT_FALSE(read.read(countIn));
    EXPECT_EQ(log.errors().size(), 2u);

    SpecialBrickTypesMessage types;
    types.entries = {{1, "Ramp"}, {2, ""}};
    ByteWriter typesOut;
    types.write(typesOut);
    EXPECT_EQ(typesOut.size(), types.byteSize());
    SpecialBrickTypesMessage typesRead;
    ByteReader typesIn(typesOut.data());
    ASSERT_TRUE(typesRead.read(typesIn));
    ASSERT_EQ(typesRead.entries.size(), 2u);
    EXPECT_EQ(typesRead.entries[0].name, "Ramp");
    EXPECT_EQ(typesRead.entries[1].number, 2);

    // A count far beyond what the bytes hold, and a name running past the end.
    log.clear();
    // The count says 65535 entries, and the only one begun promises a name of 4 characters but has
    // 2.
    std::string huge = {char(wireId(ServerPacketId::specialBrickTypes)),
                        static_cast<char>(0xff),
                        static_cast<char>(0xff),
                        1,
                        0,
                        4,
                        'R',
                        'a'};
    ByteReader hugeIn(huge);
    EXPECT_FALSE(typesRead.read(hugeIn));
    EXPECT_TRUE(typesRead.entries.empty());
    EXPECT_EQ(log.errors().size(), 1u);
}

} // namespace
} // namespace qvl::bricks
