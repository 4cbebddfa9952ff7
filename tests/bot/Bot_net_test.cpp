// The bot against the game's own server endpoint in process: the server answers the way the
// join handshake does (here by hand, through its connection records), the bot carries the join
// on, and the server's dispatch shows which requests reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <enet/enet.h>

#include "Bot.h"
#include "BotScript.h"
#include "bricks/AddBricksMessage.h"
#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/ProtocolIds.h"
#include "network/RequestTable.h"
#include "network/Server.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl::bot {
namespace {

using network::PacketChannel;

class BotOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        for (int attempt = 0; attempt < 20 && !(server && server->valid); attempt++)
            server = std::make_unique<network::Server>(test::freeLoopbackPort());
        ASSERT_TRUE(server && server->valid);
        server->requestSeen = [this](network::JoinedClient const&, ENetPacket const& packet) {
            if (packet.dataLength > 0)
                arrived.push_back(packet.data[0]);
        };
        Bot::setIdle([this] { server->run(); });
    }
    void TearDown() override {
        Bot::setIdle({});
        bots.clear();
        server.reset();
        enet_deinitialize();
    }

    Bot& connect() {
        bots.push_back(std::make_unique<Bot>("127.0.0.1", server->address.port));
        EXPECT_TRUE(bots.back()->connected());
        return *bots.back();
    }
    // The server's record of the n-th connection.
    network::JoinedClient& player(size_t index) { return *server->clients.at(index); }
    void sendTo(size_t index, std::string const& bytes, PacketChannel channel = PacketChannel::handshake) {
        player(index).send(bytes.data(), static_cast<unsigned>(bytes.size()), channel);
    }
    // True once a request of that type reached the server's dispatch.
    bool serverGot(unsigned type) { return requestsGot(type) > 0; }
    size_t requestsGot(unsigned type) { return static_cast<size_t>(std::count(arrived.begin(), arrived.end(), type)); }
    // The types the bot sent, in order.
    static std::vector<int> sentTypes(Bot const& bot) {
        std::vector<int> types;
        for (BotEvent const& event : bot.record())
            if (event.kind == BotEvent::Kind::sent)
                types.push_back(event.type());
        return types;
    }

    test::LogCapture log;
    std::unique_ptr<network::Server> server;
    std::vector<unsigned> arrived; // the type of every request that reached the server, in order
    std::vector<std::unique_ptr<Bot>> bots;
};

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

// The whole join as a client makes it: 1, 13 and 19 after the challenge on channel 0, 31 for
// the offer, 2 once the announced type arrived after the other join data, on channel 2.
TEST_F(BotOnServer, JoinsStepByStepAndRecordsEverything) {
    Bot& ann = connect();
    ann.beginJoin("Ann");
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::paintChoice)); })) << log.dump();
    EXPECT_TRUE(serverGot(wireId(RequestId::applyConnectionRequest)));
    EXPECT_TRUE(serverGot(wireId(RequestId::appearanceChoice)));
    EXPECT_EQ(ann.joinStage(), JoinStage::requested);
    auto challenge = ann.waitFor(wireId(ServerPacketId::joinChallenge));
    ASSERT_TRUE(challenge) << ann.dump();
    EXPECT_EQ(challenge->channel, 0u);
    EXPECT_EQ(challenge->shortString(1), "127.0.0.1:" + std::to_string(server->address.port));

    sendTo(0, qvl::test::message(ServerPacketId::acceptConnection, bytes({1, 1, 0, 0, 0, 3, 'A', 'n', 'n'})));
    sendTo(0, qvl::test::message(ServerPacketId::customDecalUpdate, bytes({0, 1})));
    sendTo(0, qvl::test::message(ServerPacketId::serverFileList, bytes({0, 0, 0, 0, 0})));
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::serverFileRequest)); })) << log.dump();
    EXPECT_EQ(ann.joinStage(), JoinStage::offerAnswered);
    EXPECT_FALSE(serverGot(wireId(RequestId::clientFinishedLoading))); // the announced type has not come yet

    sendTo(0, qvl::test::message(ServerPacketId::specialBrickTypes, bytes({0, 0})));
    sendTo(0, qvl::test::message(ServerPacketId::addSimObjectType, bytes({1, 2, 3})));
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::clientFinishedLoading)); })) << log.dump();
    EXPECT_EQ(ann.joinStage(), JoinStage::loaded);
    EXPECT_EQ(ann.announcedTypes(), 1u);

    EXPECT_EQ(sentTypes(ann), (std::vector<int>{1, 13, 19, 31, 2}));
    std::vector<unsigned> channels;
    for (BotEvent const& event : ann.record())
        if (event.kind == BotEvent::Kind::sent)
            channels.push_back(event.channel);
    EXPECT_EQ(channels, (std::vector<unsigned>{0, 0, 0, 0, 2}));

    // In order from the cursor: the acceptance, then the offer; a wait for something that came
    // before the cursor finds nothing new.
    auto accepted =
        ann.waitFor(wireId(ServerPacketId::acceptConnection), [](BotEvent const& e) { return e.u8(1) == 1; });
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->shortString(6), "Ann");
    ASSERT_TRUE(ann.waitFor(wireId(ServerPacketId::serverFileList)));
    EXPECT_FALSE(ann.waitFor(wireId(ServerPacketId::customDecalUpdate), {}, std::chrono::milliseconds(200)));
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::customDecalUpdate)));

    player(0).kick(network::KickReason::joinRefused);
    EXPECT_EQ(ann.waitForDisconnect(), 1002);
    auto lines = ann.recordLines();
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " disconnect 1002");
    EXPECT_EQ(lines.front(), std::to_string(challenge->ms) + " 0 51 " + std::to_string(challenge->size()) + " " +
                                 toHex(challenge->bytes));
}

// A bot that leaves keeps the others and an in-process server running while it waits, so its
// goodbye is answered rather than waited out.
TEST_F(BotOnServer, LeavingIsAcknowledgedByAServerInTheSameProcess) {
    connect();
    ASSERT_TRUE(Bot::waitUntil([&] { return !server->clients.empty(); })) << log.dump();
    log.clear();
    bots.clear();
    EXPECT_TRUE(log.has("Server acknowledged disconnect")) << log.dump();
}

TEST_F(BotOnServer, RefusalEndsTheJoin) {
    Bot& bob = connect();
    JoinOptions options;
    options.version = 65;
    bob.beginJoin("Bob", options);
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::applyConnectionRequest)); }));
    sendTo(0, qvl::test::message(ServerPacketId::acceptConnection, bytes({2})));
    player(0).kick(network::KickReason::joinRefused);
    JoinResult result = bob.finishJoin();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stage, JoinStage::refused);
    EXPECT_EQ(result.refusal, 2);
    EXPECT_EQ(bob.waitForDisconnect(), 1002);
}

// Asked to, the bot takes every offered file over ENet, asks for the next batch when a piece
// says so, and checks each file against its CRC-32; the join data follows the files.
TEST_F(BotOnServer, FetchesOfferedFilesAndChecksThem) {
    Bot& ann = connect();
    JoinOptions options;
    options.fetchFiles = true;
    ann.beginJoin("Ann", options);
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::paintChoice)); }));
    sendTo(0, qvl::test::message(ServerPacketId::acceptConnection, bytes({1, 0, 0, 0, 0, 3, 'A', 'n', 'n'})));

    std::string good = "a file's bytes, in two pieces";
    std::string other = "12345";
    auto entry = [](uint16_t id, uint32_t size, uint32_t crc, std::string const& path) {
        ByteWriter out;
        out.writeU16(id);
        out.writeU8(1);
        out.writeU32(size);
        out.writeU32(crc);
        out.writeShortString(path);
        return out.take();
    };
    // Two packets 49 of one list of two offers.
    sendTo(0, qvl::test::message(ServerPacketId::serverFileList, bytes({2, 0, 0, 0, 1})) +
                  entry(0, uint32_t(good.size()), getBufferChecksum(good.data(), good.size()), "Assets/a.png"));
    EXPECT_FALSE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::serverFileRequest)); },
                                std::chrono::milliseconds(200)));
    sendTo(0, qvl::test::message(ServerPacketId::serverFileList, bytes({2, 0, 0, 0, 1})) +
                  entry(1, 5, 0xdeadbeef, "Assets/b.png"));
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::serverFileRequest)); }));
    auto request = ann.record();
    std::string wanted;
    for (BotEvent const& event : request)
        if (event.kind == BotEvent::Kind::sent && event.type() == wireId(RequestId::serverFileRequest))
            wanted = event.bytes;
    EXPECT_EQ(wanted, qvl::test::message(RequestId::serverFileRequest, bytes({2, 0, 0, 0, 1, 0})));

    auto piece = [](uint8_t flags, uint16_t id, std::string const& file, uint32_t offset, size_t length) {
        ByteWriter out;
        out.writeU8(wireId(ServerPacketId::serverFileData));
        out.writeU8(flags);
        out.writeU16(id);
        out.writeU32(uint32_t(file.size()));
        out.writeU32(offset);
        out.writeBytes(file.data() + offset, length);
        return out.take();
    };
    sendTo(0, piece(1, 0, good, 0, 10));
    sendTo(0, piece(0, 0, good, 10, good.size() - 10));
    sendTo(0, piece(0, 1, other, 0, 5));
    sendTo(0, piece(0, 1, other, 3, 4)); // runs past the offered size: not taken
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::serverFileResume)); }));
    ASSERT_TRUE(Bot::waitUntil([&] { return ann.offeredFiles().size() == 2 && ann.offeredFiles()[1].complete; }));
    auto const& files = ann.offeredFiles();
    EXPECT_EQ(files[0].path, "Assets/a.png");
    EXPECT_TRUE(files[0].complete);
    EXPECT_TRUE(files[0].crcMatches);
    EXPECT_EQ(files[0].data, good);
    EXPECT_FALSE(files[1].crcMatches);
    EXPECT_EQ(ann.joinStage(), JoinStage::offerAnswered);

    sendTo(0, qvl::test::message(ServerPacketId::specialBrickTypes, bytes({0, 0})));
    ASSERT_TRUE(Bot::waitUntil([&] { return serverGot(wireId(RequestId::clientFinishedLoading)); }));
}

// Many bots in one process: a wait on one services all. Movement follows the body that packet
// 11 named, repeated while the inputs stay.
TEST_F(BotOnServer, ManyBotsAndRepeatedMovement) {
    std::vector<Bot*> players;
    for (int i = 0; i < 5; i++)
        players.push_back(&connect());
    // A bot's connection is made before the server has handled its side of it.
    ASSERT_TRUE(Bot::waitUntil([&] { return server->clients.size() == 5; }));
    for (size_t i = 0; i < players.size(); i++)
        players[i]->beginJoin("P" + std::to_string(i));
    ASSERT_TRUE(Bot::waitUntil([&] { return requestsGot(wireId(RequestId::paintChoice)) == 5; })) << log.dump();
    for (Bot* bot : players)
        EXPECT_EQ(bot->joinStage(), JoinStage::requested);

    Bot& walker = *players[2];
    walker.move(2); // no body yet: nothing is sent
    EXPECT_FALSE(serverGot(wireId(RequestId::movementInputs)));
    for (size_t i = 0; i < server->clients.size(); i++)
        sendTo(i, qvl::test::message(ServerPacketId::movementSettings, bytes({5, 0, 0, 0})), PacketChannel::events);
    auto movementSends = [&] {
        size_t count = 0;
        for (BotEvent const& event : walker.record())
            count += event.kind == BotEvent::Kind::sent && event.type() == wireId(RequestId::movementInputs);
        return count;
    };
    ASSERT_TRUE(Bot::waitUntil([&] { return movementSends() >= 3; }));
    EXPECT_EQ(walker.controlledBody(), 5u);
    for (BotEvent const& event : walker.record())
        if (event.kind == BotEvent::Kind::sent && event.type() == wireId(RequestId::movementInputs)) {
            EXPECT_EQ(event.u32(1), 5u);
            EXPECT_EQ(event.u8(5), 2);
            EXPECT_EQ(event.channel, 4u);
        }
    walker.stopMoving();
    size_t stopped = movementSends();
    Bot::pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(movementSends(), stopped);
    EXPECT_GT(requestsGot(wireId(RequestId::movementInputs)),
              0u); // unreliable: all of them arrive on loopback in practice, but need not
    EXPECT_LE(requestsGot(wireId(RequestId::movementInputs)), stopped);
    for (Bot* bot : players)
        EXPECT_EQ(bot->controlledBody(), 5u);

    players[0]->quit();
    EXPECT_EQ(players[0]->disconnectCode(), 1000); // the acknowledgement of its own goodbye
    ASSERT_TRUE(Bot::waitUntil([&] { return server->clients.size() == 4; }));
}

// A type left out of the record is still read: its bricks are counted and the types around it
// are recorded as before. A stop request ends every wait at once and a script before its next
// command.
TEST_F(BotOnServer, UnrecordedBricksAreCountedAndAStopEndsTheScript) {
    Bot& ann = connect();
    ASSERT_TRUE(Bot::waitUntil([&] { return server->clients.size() == 1; }));
    BotScript script = parseBotScript("unrecord 17\nbricks 3 20000\nwait 6 20000\nsleep 20000\nchat never");
    ASSERT_TRUE(script.ok()) << script.problem;
    bricks::AddBricksMessage add;
    for (uint32_t id : {4u, 9u, 4u, 12u}) {
        add.bricks.emplace_back();
        add.bricks.back().id = id;
    }
    ByteWriter packet;
    add.write(packet);
    sendTo(0, packet.take(), PacketChannel::bricks);
    sendTo(0, qvl::test::message(ServerPacketId::chatMessage, bytes({2, 'h', 'i'})), PacketChannel::events);
    // The stop comes a moment into the sleep.
    std::optional<std::chrono::steady_clock::time_point> allThere;
    Bot::setIdle([&] {
        server->run();
        if (!allThere && ann.bricksHeld() == 3 && !ann.received(wireId(ServerPacketId::chatMessage)).empty())
            allThere = std::chrono::steady_clock::now();
        if (allThere && std::chrono::steady_clock::now() - *allThere > std::chrono::milliseconds(300))
            Bot::requestStop();
    });
    auto const began = std::chrono::steady_clock::now();
    std::string const problem = runBotScript(ann, script.commands);
    Bot::clearStopRequest();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << "the sleep was not cut short";
    EXPECT_EQ(problem, "line 5: stopped");
    EXPECT_EQ(ann.bricksHeld(), 3u);
    EXPECT_TRUE(ann.received(wireId(ServerPacketId::addBricks)).empty()) << ann.dump();
    EXPECT_EQ(ann.received(wireId(ServerPacketId::chatMessage)).size(), 1u);
    for (BotEvent const& event : ann.record())
        EXPECT_NE(event.type(), 3) << "the chat after the stop was sent";
}

// Bots connecting from different loopback addresses count as different machines to the server;
// an address that is not numeric connects nothing.
TEST_F(BotOnServer, ConnectsFromTheLocalAddressItIsGiven) {
    bots.push_back(std::make_unique<Bot>("127.0.0.1", server->address.port, "127.0.0.7"));
    ASSERT_TRUE(bots.back()->connected()) << log.dump();
    ASSERT_TRUE(Bot::waitUntil([&] { return server->clients.size() == 1; }));
    EXPECT_EQ(player(0).address, "127.0.0.7");
    Bot named("127.0.0.1", server->address.port, "localhost");
    EXPECT_FALSE(named.connected());
    EXPECT_TRUE(log.has("Not a numeric local address: localhost")) << log.dump();
}

// The hostile mode sends what it says: random types, lengths and channels, the same for one
// seed; the server endpoint drops the invalid ones and keeps the connection.
TEST_F(BotOnServer, HostileRequestsAreRandomButRepeatable) {
    server->requestsBeforeJoinLimit = UINT32_MAX; // what the bot sends is under test here
    Bot& first = connect();
    Bot& second = connect();
    first.hostile(500, 9);
    second.hostile(500, 9);
    auto sent = [](Bot const& bot) {
        std::vector<std::pair<unsigned, std::string>> out;
        for (BotEvent const& event : bot.record())
            if (event.kind == BotEvent::Kind::sent)
                out.emplace_back(event.channel, event.bytes);
        return out;
    };
    auto a = sent(first);
    ASSERT_EQ(a.size(), 500u);
    EXPECT_EQ(a, sent(second));
    size_t invalid = 0, empty = 0, longOnes = 0;
    std::set<unsigned> channels;
    for (auto const& [channel, packet] : a) {
        channels.insert(channel);
        empty += packet.empty();
        invalid += !packet.empty() && (uint8_t(packet[0]) < 1 || uint8_t(packet[0]) > requestIdCount);
        longOnes += packet.size() > 300;
    }
    EXPECT_EQ(channels.size(), 6u);
    EXPECT_GT(empty, 0u);
    EXPECT_GT(invalid, 0u);
    EXPECT_GT(longOnes, 0u);
    EXPECT_TRUE(Bot::waitUntil([&] { return log.contains("Invalid packet from client"); }));
    EXPECT_TRUE(first.connected());
}

// Hostile requests have reached the server when the call returns, even when the bot leaves at
// once: its goodbye would otherwise throw away what still waited to go out.
TEST_F(BotOnServer, HostileRequestsArriveBeforeTheBotLeaves) {
    server->requestsBeforeJoinLimit = UINT32_MAX; // what the bot sends is under test here
    Bot& hostile = connect();
    // A server busier than this in-process one: it takes its packets on every 200th pass only.
    int pass = 0;
    Bot::setIdle([&] {
        if (++pass % 200 == 0)
            server->run();
    });
    // Counted as they arrive: the server logs a connection's first few invalid requests only.
    size_t invalidArrived = 0;
    server->requestSeen = [&](network::JoinedClient const&, ENetPacket const& packet) {
        invalidArrived += packet.dataLength == 0 || !network::findRequest(packet.data[0]);
    };
    hostile.hostile(3000, 4);
    size_t refusedReliable = 0;
    for (BotEvent const& event : hostile.record())
        if (event.kind == BotEvent::Kind::sent && event.channel <= 2)
            refusedReliable += event.bytes.empty() || !network::findRequest(uint8_t(event.bytes[0]));
    ASSERT_GT(refusedReliable, 100u);
    bots.clear();
    auto refusedAtServer = [&] { return invalidArrived; };
    EXPECT_TRUE(Bot::waitUntil([&] { return refusedAtServer() >= refusedReliable; }, std::chrono::seconds(10)))
        << refusedAtServer() << " of " << refusedReliable;
}

} // namespace
} // namespace qvl::bot
