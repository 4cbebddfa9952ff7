#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "client/packets/ServerPacketTable.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "network/NetworkTestSupport.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/PlainHost.h"

namespace qvl::network {
namespace {

using Endpoints = test::LoopbackFixture;

bool isLowerHex(std::string const& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The challenge names the player's own numeric address (never a looked-up host name) and the
// port; net ids count up per connection and are never reused.
TEST_F(Endpoints, ChallengeAndNetIds) {
    auto first = connect();
    auto challenge = receive(*first, wireId(ServerPacketId::joinChallenge));
    ASSERT_TRUE(challenge);
    std::string identity = "127.0.0.1:" + std::to_string(port());
    ASSERT_EQ(challenge->size(), 3 + identity.size() + 32);
    EXPECT_EQ((*challenge)[1], char(identity.size()));
    EXPECT_EQ(challenge->substr(2, identity.size()), identity);
    EXPECT_EQ((*challenge)[2 + identity.size()], char(32));
    std::string firstNonce = challenge->substr(3 + identity.size());
    EXPECT_TRUE(isLowerHex(firstNonce)) << firstNonce;

    auto second = connect();
    challenge = receive(*second, wireId(ServerPacketId::joinChallenge));
    ASSERT_TRUE(challenge);
    EXPECT_NE(challenge->substr(3 + identity.size()), firstNonce);
    ASSERT_EQ(server->clients.size(), 2u);
    EXPECT_EQ(server->clients[0]->netId, 0u);
    EXPECT_EQ(server->clients[1]->netId, 1u);
    EXPECT_EQ(server->clients[0]->address, "127.0.0.1");
    // Coming from 127.0.0.1 does not make a connection the hosting client's own.
    EXPECT_FALSE(server->clients[0]->isLocal);
    EXPECT_EQ(server->clients[0]->joinNonce, firstNonce);
    EXPECT_EQ(server->clients[0]->self, server->clients[0]);

    first.reset(); // says goodbye
    for (int pass = 0; pass < 100 && server->clients.size() != 1; pass++)
        serverStep();
    ASSERT_EQ(server->clients.size(), 1u);
    EXPECT_EQ(server->clients[0]->netId, 1u);
    auto again = connect();
    ASSERT_TRUE(receive(*again, wireId(ServerPacketId::joinChallenge)));
    EXPECT_EQ(server->clients.back()->netId, 2u);
}

// A tick spends at most its network budget on requests; what is left waits for the next tick,
// so a flood slows its sender's own requests, never the tick. Each request here takes a
// millisecond to handle.
TEST_F(Endpoints, ATickHandlesRequestsForItsBudgetOnly) {
    auto client = connect();
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::joinChallenge)));
    server->requestsBeforeJoinLimit = 1000;
    size_t seen = 0;
    server->requestSeen = [&](JoinedClient const&, _ENetPacket const&) {
        seen++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    constexpr size_t sent = 60;
    char const save[] = {char(wireId(RequestId::brickSaveRequest)), 1, 2}; // ignored by its handler before any join
    for (size_t i = 0; i < sent; i++)
        client->send(save, sizeof(save), PacketChannel::events);
    enet_host_flush(client->host.get());
    server->receiveUntil(getTicksMS() + 300); // every request waits in the server's queues
    serverStep();
    EXPECT_GE(seen, 1u);
    EXPECT_LE(seen, size_t(Server::networkBudgetMs) + 3) << "one tick took more than its budget";
    for (int pass = 0; pass < 100 && seen < sent; pass++)
        serverStep();
    EXPECT_EQ(seen, sent) << "the rest came in later ticks";
}

// What a tick queued leaves in the wait after it even when no datagram comes in meanwhile to
// wake the server: a quiet gap must not hold the players' updates back until the next tick.
TEST_F(Endpoints, TheWaitBetweenTicksSendsWhatTheTickQueued) {
    auto client = connect();
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::joinChallenge)));
    settle(*client); // nothing of the client's is left on its way to the server
    char const print[] = {char(wireId(ServerPacketId::dynamicScale)), 0};
    server->clients[0]->send(print, sizeof(print), PacketChannel::events);
    server->receiveUntil(getTicksMS() + 20);
    // From here on only the client runs.
    bool arrived = false;
    for (int pass = 0; pass < 500 && !arrived; pass++) {
        pollClient(*client);
        for (auto const& held : client->heldPackets)
            arrived = arrived || (!held->bytes().empty() && held->bytes()[0] == wireId(ServerPacketId::dynamicScale));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(arrived) << "the packet waited in the server's queue";
}

// Hostile or broken types are logged in the error log and dropped; the connection stays.
TEST_F(Endpoints, InvalidTypesAndEmptyPacketsAreDroppedOnBothSides) {
    qvl::test::TempDir dir;
    ASSERT_TRUE(Logger::setErrorFile((dir / "Logs/error.txt").string()));
    qvl::test::LogCapture log;
    auto client = connect();
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::joinChallenge)));
    for (char type : {char(0), char(35)})
        client->send(&type, 1, PacketChannel::events);
    client->send(nullptr, 0, PacketChannel::events);
    char const save[] = {char(wireId(RequestId::brickSaveRequest)), 1, 2};
    client->send(save, sizeof(save), PacketChannel::events); // dropped before any join, not invalid
    client->send(save, sizeof(save), PacketChannel::events);
    settle(*client);
    EXPECT_TRUE(log.has("Invalid packet from client 0")) << log.dump();
    EXPECT_TRUE(log.has("Invalid packet from client 35"));
    EXPECT_TRUE(log.has("Invalid empty packet from client"));
    EXPECT_EQ(log.count("Client 127.0.0.1 sent request 29 (brickSaveRequest) before its join was accepted, "
                        "dropping it and any more it sends too early"),
              1)
        << log.dump();
    std::string errors = qvl::test::readFile(dir / "Logs/error.txt");
    EXPECT_NE(errors.find("Invalid packet from client 0\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Invalid packet from client 35\n"), std::string::npos);

    char const unknown[] = {char(serverPacketIdCount + 1), 1}; // the first byte past the table
    server->clients[0]->send(unknown, sizeof(unknown), PacketChannel::events);
    server->clients[0]->send(nullptr, 0, PacketChannel::events);
    char const print[] = {char(wireId(ServerPacketId::dynamicScale)), 0};
    server->clients[0]->send(print, sizeof(print), PacketChannel::events);
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::dynamicScale))); // arrives after the two dropped ones
    auto errorLines = log.errors();
    EXPECT_NE(std::find(errorLines.begin(), errorLines.end(), "Invalid packet type 58 received from server."),
              errorLines.end());
    EXPECT_TRUE(log.has("Invalid empty packet received from server."));
    EXPECT_EQ(server->clients.size(), 1u);
    EXPECT_FALSE(client->connectionLost);
    Logger::setErrorFile((dir / "Logs/closed.txt").string());
}

// ENet takes packets of up to 32 MiB by default, which a server could fill with anything: the
// client's host takes the largest packet a real server sends (the full player list) and never
// delivers a larger one.
TEST_F(Endpoints, ServerPacketsAboveTheLargestRealOneNeverArrive) {
    qvl::test::PlainHost rogue;
    ASSERT_TRUE(rogue.host);
    std::unique_ptr<client::Client> client;
    rogue.whileServing([&] { client = std::make_unique<client::Client>("127.0.0.1", rogue.port, 10000, nullptr); });
    ASSERT_TRUE(client->connected);
    for (int pass = 0; pass < 5000 && !rogue.peer; pass++) {
        rogue.service(1);
        pollClient(*client);
    }
    ASSERT_TRUE(rogue.peer);

    auto held = [&](unsigned type) -> size_t {
        for (auto const& packet : client->heldPackets)
            if (packet->bytes()[0] == type)
                return packet->bytes().size();
        return 0;
    };
    auto serveFor = [&](std::chrono::milliseconds wait, auto done) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline && !done()) {
            rogue.service(1);
            pollClient(*client);
        }
    };
    size_t const playerList = 2 + 255 * (4 + 1 + 2 + 4 + 2 * 256);
    rogue.send(qvl::test::message(ServerPacketId::playerList) + std::string(playerList - 1, 'p'), 2);
    serveFor(std::chrono::seconds(20), [&] { return held(wireId(ServerPacketId::playerList)) != 0; });
    EXPECT_EQ(held(wireId(ServerPacketId::playerList)), playerList) << "the largest real packet did not arrive";

    // ENet stops at the first fragment of a packet it refuses and never acknowledges it, so the
    // rogue server's connection stalls; within the time it takes the packet to arrive otherwise
    // nothing comes.
    rogue.send(qvl::test::message(ServerPacketId::voiceFrameFromServer) +
                   std::string(client::Client::maxServerPacketBytes, 'v'),
               1);
    serveFor(std::chrono::seconds(2), [&] { return held(wireId(ServerPacketId::voiceFrameFromServer)) != 0; });
    EXPECT_EQ(held(wireId(ServerPacketId::voiceFrameFromServer)), 0u);
    client->connectionLost = true; // no goodbye to wait for from the rogue server
}

// A hostile server can send a bad or never-applicable packet a million times: the lines it causes
// are limited, the packets still dropped.
TEST_F(Endpoints, LinesAServerCausesAreLimited) {
    auto client = connect();
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::joinChallenge)));
    qvl::test::LogCapture log;
    int const floods = 200;
    for (int i = 0; i < floods; i++) {
        ENetEvent event{};
        event.type = ENET_EVENT_TYPE_RECEIVE;
        unsigned char const unassigned = 99; // a byte no packet has
        unsigned char const unknown[] = {unassigned, 1};
        event.packet = enet_packet_create(unknown, sizeof(unknown), ENET_PACKET_FLAG_RELIABLE);
        client->handleEvent(event);
    }
    // Held packets that wait for what never comes (a take-over of a missing body), expired.
    auto now = client::HeldServerPacket::clock;
    client::HeldServerPacket::clock = [] { return 1000000u; };
    unsigned char const waiting[] = {wireId(ServerPacketId::takeOverPhysics), 1, 7, 7, 7, 7};
    for (int i = 0; i < floods; i++)
        client->heldPackets.push_back(
            client::makeHeldServerPacket(0, enet_packet_create(waiting, sizeof(waiting), ENET_PACKET_FLAG_RELIABLE)));
    for (auto& held : client->heldPackets)
        held->expiresAt = 0;
    client->tryApplyHeldPackets(programData, simulation, arguments);
    client::HeldServerPacket::clock = now;
    EXPECT_TRUE(client->heldPackets.empty());
    auto errors = log.errors();
    EXPECT_LE(errors.size(), 10u) << log.dump();
    EXPECT_GE(errors.size(), 1u);
    EXPECT_EQ(client->packetLines.suppressed(), 2u * floods - errors.size());
}

// What each send operation puts on the wire, as received by a real client.
TEST_F(Endpoints, SendOperationsOnTheWire) {
    auto client = connect();
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::joinChallenge)));
    JoinedClient& record = *server->clients[0];
    std::string text300(300, 'x');
    text300[0] = 'a';
    std::string text256(256, 'c');

    struct Case {
        char const* what;
        std::function<void()> send;
        unsigned type;
        size_t size;
        std::function<void(std::string const&)> check;
    };
    auto u32At = [](std::string const& bytes, size_t at) {
        ByteReader reader(bytes);
        reader.skip(at);
        return reader.readU32();
    };
    Case cases[] = {
        {"centre print of 300 bytes", [&] { record.sendCenterPrint(text300, 2000, 1.0f, 0.4f, 0.4f); },
         wireId(ServerPacketId::centerPrint), 273,
         [&](std::string const& b) {
             EXPECT_EQ(uint8_t(b[17]), 255);
             EXPECT_EQ(b.substr(18), text300.substr(0, 255));
             EXPECT_EQ(u32At(b, 1), 2000u);
         }},
        {"centre print of 120000 ms", [&] { record.sendCenterPrint("hi", 120000, 1, 1, 1); },
         wireId(ServerPacketId::centerPrint), 20, [&](std::string const& b) { EXPECT_EQ(u32At(b, 1), 60000u); }},
        {"centre print of 60000 ms", [&] { record.sendCenterPrint("hi", 60000, 1, 1, 1); },
         wireId(ServerPacketId::centerPrint), 20, [&](std::string const& b) { EXPECT_EQ(u32At(b, 1), 60000u); }},
        {"bottom print", [&] { record.sendBottomPrint("low", 500, 0, 0, 1); }, wireId(ServerPacketId::bottomPrint), 21,
         [&](std::string const& b) { EXPECT_EQ(b.substr(18), "low"); }},
        {"chat of 255 bytes", [&] { record.sendChat(std::string(255, 'b')); }, wireId(ServerPacketId::chatMessage), 257,
         [&](std::string const& b) { EXPECT_EQ(uint8_t(b[1]), 255); }},
        {"chat of 256 bytes", [&] { record.sendChat(text256); }, wireId(ServerPacketId::chatMessage), 257,
         [&](std::string const& b) { EXPECT_EQ(b.substr(2), text256.substr(0, 255)); }},
        {"vignette", [&] { record.sendVignette(1, 0, 0, 0.5f, 2, 700); }, wireId(ServerPacketId::vignette), 25,
         [&](std::string const& b) { EXPECT_EQ(u32At(b, 21), 700u); }},
        {"broadcast chat",
         [&] {
             record.joinDataSent = true;
             server->broadcastChat("all");
         },
         wireId(ServerPacketId::chatMessage), 5, [&](std::string const& b) { EXPECT_EQ(b.substr(2), "all"); }},
        {"console line",
         [&] {
             record.admin = true;
             server->updateAdminConsoles(loggerLine{true, true, "line"});
         },
         wireId(ServerPacketId::consoleLine), 7, [&](std::string const& b) { EXPECT_EQ(uint8_t(b[1]), 3); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        c.send();
        auto received = receive(*client, c.type);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->size(), c.size);
        c.check(*received);
    }

    // A channel above 5 gets no delivery flag; ENet refuses it, and nothing leaks.
    qvl::test::LogCapture log;
    char const bytes[] = {char(wireId(ServerPacketId::chatMessage)), 0};
    record.send(bytes, sizeof(bytes), static_cast<PacketChannel>(9));
    EXPECT_TRUE(log.has("enet_peer_send failed"));
}

// Players still joining miss broadcasts; once everyone has the join data, ENet's host
// broadcast carries them.
TEST_F(Endpoints, BroadcastsReachOnlyPlayersWithTheirJoinData) {
    auto joining = connect();
    ASSERT_TRUE(receive(*joining, wireId(ServerPacketId::joinChallenge)));
    auto joined = connect();
    ASSERT_TRUE(receive(*joined, wireId(ServerPacketId::joinChallenge)));
    server->clients[1]->joinDataSent = true;
    server->broadcastChat("first");
    auto line = receive(*joined, wireId(ServerPacketId::chatMessage));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->substr(2), "first");
    EXPECT_FALSE(receive(*joining, wireId(ServerPacketId::chatMessage), nullptr, std::chrono::milliseconds(500)));

    server->clients[0]->joinDataSent = true;
    server->broadcastChat("second");
    for (client::Client* client : {joining.get(), joined.get()}) {
        line = receive(*client, wireId(ServerPacketId::chatMessage));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->substr(2), "second");
    }
}

// ENet fails a service call on a datagram larger than its buffer once it has read it. Junk that
// large must not end the tick's reading: the requests behind it are handled in the same pass,
// and the failures cost a few log lines, not one a datagram.
TEST_F(Endpoints, OversizedJunkDatagramsHideNoRequestsBehindThem) {
    auto client = connect();
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::joinChallenge)));
    size_t seen = 0;
    server->requestSeen = [&](JoinedClient const&, ENetPacket const&) { seen++; };
    qvl::test::LogCapture log;

    ENetSocket junk = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_NE(junk, ENET_SOCKET_NULL);
    ENetAddress to{};
    enet_address_set_host(&to, "127.0.0.1");
    to.port = static_cast<enet_uint16>(port());
    std::string const big(ENET_PROTOCOL_MAXIMUM_MTU + 1000, '\xff');
    int const datagrams = 8;
    for (int i = 0; i < datagrams; i++) {
        ENetBuffer buffer{const_cast<char*>(big.data()), big.size()};
        ASSERT_EQ(enet_socket_send(junk, &to, &buffer, 1), int(big.size()));
    }
    enet_socket_destroy(junk);
    char const request[] = {char(wireId(RequestId::sliceRequest)), 0};
    client->send(request, sizeof(request), PacketChannel::events);
    enet_host_flush(client->host.get());
    // Loopback datagrams are in the server's socket once sent: one pass reads them all.
    serverStep();
    EXPECT_EQ(seen, 1u) << "the request behind the junk waited for later passes";
    EXPECT_LE(log.errors().size(), 6u) << log.dump();
}

// The server's host takes a request as large as the largest a client sends (an own image), yet
// still sends packets larger than that, to one player and to all: its incoming limit is not a
// limit on what it sends.
TEST_F(Endpoints, LargestRequestArrivesAndLargerPacketsGoOut) {
    auto client = connect();
    ASSERT_TRUE(receive(*client, wireId(ServerPacketId::joinChallenge)));
    size_t largestSeen = 0;
    server->requestSeen = [&](JoinedClient const&, ENetPacket const& packet) {
        largestSeen = std::max(largestSeen, packet.dataLength);
    };
    std::string request(largestRequestBytes, '\0');
    request[0] = 33;
    client->send(request.data(), unsigned(request.size()), PacketChannel::events);
    for (int pass = 0; pass < 500 && largestSeen == 0; pass++)
        settle(*client, 1);
    EXPECT_EQ(largestSeen, largestRequestBytes);

    std::string big(largestRequestBytes + 1000, 'x');
    big[0] = 47;
    server->clients[0]->send(big.data(), unsigned(big.size()), PacketChannel::events);
    auto single = receive(*client, wireId(ServerPacketId::playerList));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->size(), big.size());
    server->clients[0]->joinDataSent = true;
    server->broadcast(big.data(), unsigned(big.size()), PacketChannel::events);
    auto everyone = receive(*client, wireId(ServerPacketId::playerList));
    ASSERT_TRUE(everyone);
    EXPECT_EQ(everyone->size(), big.size());
}

// Disconnect codes: shutdown 1001 for every client, 1000 for a record destroyed while
// connected, the kick's own code, and no second disconnect after a kick.
TEST_F(Endpoints, KicksAndShutdown) {
    auto kicked = connect();
    ASSERT_TRUE(receive(*kicked, wireId(ServerPacketId::joinChallenge)));
    auto dropped = connect();
    ASSERT_TRUE(receive(*dropped, wireId(ServerPacketId::joinChallenge)));

    std::shared_ptr<JoinedClient> record = server->clients[0];
    record->kick(KickReason::kickedByScript);
    EXPECT_EQ(record->peer, nullptr);
    record->sendChat("after the kick"); // nothing to send it to
    EXPECT_EQ(waitForDisconnect(*kicked), 1003);

    // The second record goes without a kick.
    std::weak_ptr<JoinedClient> second = server->clients[1];
    server->clients[1]->self.reset();
    server->clients.erase(server->clients.begin() + 1);
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(runUntilDisconnect(*dropped), 1000);
    record.reset();

    std::vector<std::unique_ptr<client::Client>> players;
    for (int i = 0; i < 3; i++) {
        players.push_back(connect());
        ASSERT_TRUE(receive(*players.back(), 51));
    }
    for (auto& player : players)
        settle(*player, 5);
    // The shutdown gives the players one window of a second together, not one each: a hang guard
    // with room for a busy machine's scheduling, below the three seconds of a window per player.
    auto started = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    for (auto& player : players)
        EXPECT_EQ(runUntilDisconnect(*player), 1001);
}

// A secure random generator that fails never leads to a challenge with an empty nonce.
TEST_F(Endpoints, NoChallengeWithoutANonce) {
    qvl::test::LogCapture log;
    server->makeNonce = [] { return std::string(); };
    auto client = connect();
    int code = 0;
    EXPECT_FALSE(receive(*client, wireId(ServerPacketId::joinChallenge), &code));
    EXPECT_EQ(code, 1002);
    EXPECT_TRUE(log.contains("the secure random generator failed")) << log.dump();
}

// A record that outlives its connection can never reach the ENet peer slot that the next
// connection reuses.
TEST_F(Endpoints, RecordThatOutlivesItsConnectionCannotReachTheNextPlayer) {
    auto first = connect();
    ASSERT_TRUE(receive(*first, wireId(ServerPacketId::joinChallenge)));
    std::shared_ptr<JoinedClient> stale = server->clients[0];
    ENetPeer* slot = stale->peer;
    first.reset();
    for (int pass = 0; pass < 100 && !server->clients.empty(); pass++)
        serverStep();
    ASSERT_TRUE(server->clients.empty());
    EXPECT_EQ(stale->peer, nullptr);

    auto next = connect();
    ASSERT_TRUE(receive(*next, wireId(ServerPacketId::joinChallenge)));
    ASSERT_EQ(server->clients[0]->peer, slot); // ENet reused the slot
    EXPECT_EQ(slot->data, server->clients[0].get());
    stale->sendChat("ghost");
    stale->kick(KickReason::kickedByScript);
    stale.reset();
    int code = 0;
    EXPECT_FALSE(receive(*next, wireId(ServerPacketId::chatMessage), &code, std::chrono::seconds(1)))
        << "the stale record reached the new player";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(next->connectionLost);
}

TEST_F(Endpoints, PortInUseFailsTheStartCleanly) {
    qvl::test::LogCapture log;
    Server second(port());
    EXPECT_FALSE(second.valid);
    EXPECT_TRUE(log.has("Could not create Enet server!"));
    second.run(); // does nothing
}

// Nobody listening: the wait runs in 250 slices of 20 ms, calling the pump after each.
TEST_F(Endpoints, ConnectingToNothingPumpsAndGivesUp) {
    qvl::test::LogCapture log;
    int freePort = qvl::test::freeLoopbackPort();
    int pumps = 0;
    client::Client client("127.0.0.1", freePort, 10000, [&] { pumps++; });
    EXPECT_FALSE(client.connected);
    EXPECT_EQ(pumps, 250);
    auto errors = log.errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Could not connect!"), errors.end()) << log.dump();
    EXPECT_EQ(client.run(programData, simulation, arguments), 1000);
}

// A server that sends more packets than the client may hold, all of a kind that waits for the
// game (a deletion before the world exists): the steps take events only up to the held list's
// limit and leave the rest waiting, and take them once the list has room again.
TEST_F(Endpoints, TheStepsHoldNoMorePacketsThanTheirLimit) {
    // Held for as long as a packet may be, so that none expires while the test runs.
    auto client = std::make_unique<client::Client>("127.0.0.1", port(), 65535, [this] { serverStep(); });
    ASSERT_TRUE(client->connected);
    ASSERT_TRUE(receive(
        *client, wireId(ServerPacketId::joinChallenge))); // the challenge: the server has the connection's record
    ASSERT_FALSE(server->clients.empty());
    // Named as a player who joined, so that the server's deadline for joining, which a loaded
    // machine can pass while the packets are stepped through, does not end the connection.
    server->clients[0]->name = "Ann";
    size_t const extra = 1000, total = client::Client::mostHeldPackets + extra;
    unsigned char const deletion[] = {wireId(ServerPacketId::deleteSimObjects), 0, 1, 0, 0, 0, 0};
    for (size_t sent = 0; sent < total; sent++)
        server->clients[0]->send(reinterpret_cast<char const*>(deletion), sizeof deletion, PacketChannel::events);
    ENetPeer const* peer = server->clients[0]->peer;
    // Everything reaches the client's ENet host and is acknowledged before the steps take any:
    // serviced with no event, ENet reads and acknowledges but hands nothing on. Were the steps to
    // fill the held list first, the client would stop reading its socket with packets still on
    // their way, and the server would end the connection unacknowledged.
    auto const received = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(enet_list_empty(&peer->outgoingCommands) && enet_list_empty(&peer->sentReliableCommands)) &&
           std::chrono::steady_clock::now() < received) {
        serverStep();
        enet_host_service(client->host.get(), nullptr, 1);
    }
    ASSERT_TRUE(enet_list_empty(&peer->outgoingCommands) && enet_list_empty(&peer->sentReliableCommands));
    size_t largest = 0;
    // Steps until everything sent has reached the client (the rest waits in ENet, acknowledged).
    auto stepUntil = [&](std::function<bool()> const& done) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            serverStep();
            EXPECT_EQ(client->run(programData, simulation, arguments), 0);
            largest = std::max(largest, client->heldPackets.size());
        }
        return done();
    };
    EXPECT_TRUE(stepUntil([&] {
        return client->heldPackets.size() == client::Client::mostHeldPackets &&
               enet_list_empty(&peer->outgoingCommands) && enet_list_empty(&peer->sentReliableCommands);
    }));
    EXPECT_EQ(largest, client::Client::mostHeldPackets);
    // Room again: what waited is taken.
    client->heldPackets.erase(client->heldPackets.begin(), client->heldPackets.begin() + static_cast<long>(extra));
    EXPECT_TRUE(stepUntil([&] { return client->heldPackets.size() == client::Client::mostHeldPackets; }));
    EXPECT_EQ(largest, client::Client::mostHeldPackets);
}

} // namespace
} // namespace qvl::network
