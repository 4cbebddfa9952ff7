#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <unistd.h>

#include <lua.hpp>

#include "Bot.h"
#include "client/packets/PlayerListPacket.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "lua/ScriptHost.h"
#include "lua/ServerScripting.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/LoopServerTestSupport.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimulationTestSupport.h"
#include "simulation/Terrain.h"
#include "support/ByteComparisonSpy.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

// A type registered at start and a body made for every joining player.
constexpr char const* boxScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
function makeBody(client)
    createDynamic(box, 0, 10, 0)
    return client
end
registerEventListener("ClientJoin", "makeBody")
)";

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

// The names listed in a packet 47, in order.
std::vector<std::string> listedNames(std::string const& packet) {
    std::vector<std::string> names;
    ByteReader reader(packet);
    reader.skip(1);
    unsigned count = reader.readU8();
    for (unsigned entry = 0; entry < count && reader.ok(); entry++) {
        reader.skip(4 + 1 + 2 + 4);
        names.push_back(reader.readShortString());
        reader.readShortString();
    }
    EXPECT_TRUE(reader.ok() && reader.atEnd());
    return names;
}

using LoopServerJoin = LoopServerFixture;

// The road of one join as a player sees it, from the challenge to the first broadcasts.
TEST_F(LoopServerJoin, JoinFinishedLoadingAndTheNextTicksBroadcasts) {
    start(boxScript);
    ASSERT_TRUE(loop->started()) << log.dump();
    EXPECT_TRUE(log.has("Loading serverstart.lua"));
    EXPECT_TRUE(log.has("Server running"));

    Player& ann = connect();
    std::string identity = "127.0.0.1:" + std::to_string(loop->port());
    EXPECT_EQ(ann.received[0].bytes.substr(2, identity.size()), identity);

    ASSERT_TRUE(joinUpToLoading(ann, "Ann")) << log.dump();
    EXPECT_EQ(ann.find(wireId(ServerPacketId::acceptConnection))->bytes,
              qvl::test::message(ServerPacketId::acceptConnection, bytes({1, 1, 0, 0, 0, 3})) + "Ann");
    EXPECT_EQ(ann.find(wireId(ServerPacketId::customDecalUpdate))->bytes,
              qvl::test::message(ServerPacketId::customDecalUpdate, bytes({0, 1})));
    EXPECT_EQ(ann.find(wireId(ServerPacketId::serverFileList))->bytes,
              qvl::test::message(ServerPacketId::serverFileList, bytes({0, 0, 0, 0, 0})));
    // After the offer: the join data in its order, the object type last.
    std::vector<unsigned> types = ann.types();
    auto offer = std::find(types.begin(), types.end(), 49u);
    std::vector<unsigned> joinData(offer + 1, types.end());
    std::vector<unsigned> order;
    for (unsigned type : joinData)
        if (order.empty() || order.back() != type)
            order.push_back(type);
    EXPECT_EQ(order, (std::vector<unsigned>{29, 40, 53, 2})) << ::testing::PrintToString(joinData);
    EXPECT_EQ(ann.count(wireId(ServerPacketId::addSimObjectType)), 1u);
    EXPECT_TRUE(log.has("Client joined as guest with name Ann"));

    size_t beforeLoading = ann.received.size();
    ann.send(qvl::test::message(RequestId::clientFinishedLoading), network::PacketChannel::events);
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::playerAbilities), beforeLoading));
    Received const* creation = ann.find(wireId(ServerPacketId::addSimObjects), beforeLoading);
    ASSERT_NE(creation, nullptr);
    EXPECT_EQ(creation->bytes[1], 1);                               // dynamics
    EXPECT_EQ(creation->bytes[2], 1);                               // the body the listener made
    EXPECT_EQ(ByteReader(creation->bytes.substr(3)).readU32(), 0u); // its id
    EXPECT_LT(creation - &ann.received[0],
              ann.find(wireId(ServerPacketId::playerAbilities), beforeLoading) - &ann.received[0]);
    EXPECT_EQ(ann.find(wireId(ServerPacketId::playerAbilities), beforeLoading)->bytes,
              qvl::test::message(ServerPacketId::playerAbilities, bytes({3, 100})));
    EXPECT_EQ(ann.find(wireId(ServerPacketId::evalLoginResponse)),
              nullptr); // a dedicated server has no password-less administrator
    EXPECT_TRUE(log.has("Ann finished loading phase 1"));

    size_t afterLoading = ann.received.size();
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::playerList), afterLoading));
    Received const* world = ann.find(wireId(ServerPacketId::worldStateUpdate), afterLoading);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->bytes.size(), 243u);
    EXPECT_EQ(world->channel, 2u);
    EXPECT_EQ(listedNames(ann.find(wireId(ServerPacketId::playerList), afterLoading)->bytes),
              std::vector<std::string>{"Ann"});
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::serverPerformanceDetails), afterLoading));
    EXPECT_EQ(ann.find(wireId(ServerPacketId::serverPerformanceDetails), afterLoading)->bytes.size(), 9u);
}

// Refused joins: a name in use (3), a wrong password (4), another protocol version (2), each
// followed by the disconnect code 1002.
TEST_F(LoopServerJoin, RefusalsCarryTheirCodeAndKick) {
    start(boxScript, true, true,
          [](SettingManager& settings) { settings.addString("hosting/password", "secret", true, ""); });
    ASSERT_TRUE(loop->started());
    Player& ann = connect();
    ann.send(joinRequest("Ann", "secret"), network::PacketChannel::handshake);
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::serverFileList)));

    struct Case {
        std::string request;
        std::string answer;
    } cases[] = {
        {joinRequest("Ann", "secret"), qvl::test::message(ServerPacketId::acceptConnection, bytes({3}))},
        {joinRequest("Bob", "wrong"), qvl::test::message(ServerPacketId::acceptConnection, bytes({4}))},
        {joinRequest("Bob"), qvl::test::message(ServerPacketId::acceptConnection, bytes({4}))},
        {joinRequest("Bob", "secret", 65), qvl::test::message(ServerPacketId::acceptConnection, bytes({2}))},
    };
    for (auto const& item : cases) {
        Player& other = connect();
        other.send(item.request, network::PacketChannel::handshake);
        EXPECT_TRUE(tickUntil([&] { return other.disconnectCode != 0; }));
        ASSERT_NE(other.find(wireId(ServerPacketId::acceptConnection)), nullptr);
        EXPECT_EQ(other.find(wireId(ServerPacketId::acceptConnection))->bytes, item.answer);
        EXPECT_EQ(other.disconnectCode, 1002);
    }
    EXPECT_TRUE(log.has("Client 127.0.0.1 gave the wrong password, kicking."));
    EXPECT_TRUE(log.has("Client 127.0.0.1 choose already used name Ann, kicking."));
    EXPECT_EQ(loop->data().clients.size(), 1u);
}

// A player's name goes into the log escaped, so that a name can neither write a line of its own
// nor put malformed UTF-8 into the log: not when it joins, clashes, chats or leaves.
TEST_F(LoopServerJoin, NamesAreEscapedInTheLog) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    struct Case {
        std::string name, escaped;
    } const cases[] = {
        {"Eve\nAnn has logged into the eval console", "Eve\\nAnn has logged into the eval console"},
        {"Mal\xFF\xC3(\xED\xA0\x80", "Mal\\xff\\xc3(\\xed\\xa0\\x80"},
    };
    for (Case const& c : cases) {
        Player& player = connect();
        ASSERT_TRUE(join(player, c.name)) << log.dump();
        Player& again = connect();
        again.send(joinRequest(c.name), network::PacketChannel::handshake);
        EXPECT_TRUE(tickUntil([&] { return again.disconnectCode != 0; }));
        player.send(qvl::test::message(RequestId::chatMessageSent, "\x02hi"), network::PacketChannel::events);
        EXPECT_TRUE(tickUntil([&] { return log.has(c.escaped + ": hi"); })) << log.dump();
        leave(player);
        for (std::string const& line : {"Client joined as guest with name " + c.escaped,
                                        "Client 127.0.0.1 choose already used name " + c.escaped + ", kicking.",
                                        c.escaped + " finished loading phase 1", c.escaped + " disconnected."})
            EXPECT_TRUE(log.has(line)) << line << "\n" << log.dump();
    }
    EXPECT_FALSE(log.has("Ann has logged into the eval console")) << log.dump();
    EXPECT_FALSE(log.contains("\xFF")) << log.dump();
}

// The join password is compared in constant time (every byte of the given one read, whatever
// the first difference), and an address that gave five wrong ones in ten minutes is refused
// without a comparison, even with the right one, until its oldest failure is ten minutes old.
TEST_F(LoopServerJoin, WrongJoinPasswordsAreComparedInConstantTimeAndLimitedPerAddress) {
    start(boxScript, true, true,
          [](SettingManager& settings) { settings.addString("hosting/password", "secret", true, ""); });
    ASSERT_TRUE(loop->started());
    uint32_t now = 4294967000u; // near the wrap of the millisecond counter
    loop->data().joinPasswordFailures.clock = [&now] { return now; };
    qvl::test::ByteComparisonSpy spy;
    auto attempt = [&](std::string const& password) {
        qvl::test::ByteComparisonSpy::calls().clear();
        Player& player = connect();
        player.send(joinRequest("Bob", password), network::PacketChannel::handshake);
        EXPECT_TRUE(tickUntil([&] { return player.find(wireId(ServerPacketId::acceptConnection)) != nullptr; }));
        return player.find(wireId(ServerPacketId::acceptConnection))
                   ? player.find(wireId(ServerPacketId::acceptConnection))->bytes
                   : std::string();
    };

    for (int failure = 1; failure <= 5; failure++) {
        now += 1000;
        EXPECT_EQ(attempt("Xecret"), qvl::test::message(ServerPacketId::acceptConnection, bytes({4}))) << failure;
        auto const& calls = qvl::test::ByteComparisonSpy::calls();
        ASSERT_EQ(calls.size(), 1u) << failure;
        EXPECT_EQ(calls[0].bytesRead, 6u) << "the first byte differs, yet all are read";
    }
    EXPECT_EQ(attempt("secret"), qvl::test::message(ServerPacketId::acceptConnection, bytes({4})));
    EXPECT_TRUE(qvl::test::ByteComparisonSpy::calls().empty()) << "not even compared";
    EXPECT_TRUE(log.has("Client 127.0.0.1 gave too many wrong passwords, kicking.")) << log.dump();

    now += PasswordFailures::windowMs - 4000; // the first failure is ten minutes old
    std::string accepted = attempt("secret");
    ASSERT_FALSE(accepted.empty());
    EXPECT_EQ(accepted[1], 1);
    EXPECT_EQ(loop->data().clients.size(), 1u);
}

// One byte must not make the server send the whole world again: a second request 1 adds no
// player, and request 2 acts once per connection and only after its join data was sent.
TEST_F(LoopServerJoin, RepeatedOrEarlyJoinRequestsChangeNothing) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    Player& early = connect();
    early.send(joinRequest("Early"), network::PacketChannel::handshake);
    ASSERT_TRUE(waitFor(early, wireId(ServerPacketId::serverFileList)));
    early.send(qvl::test::message(RequestId::clientFinishedLoading),
               network::PacketChannel::events); // before its join data
    early.send(joinRequest("Early"), network::PacketChannel::handshake);
    early.send(joinRequest("Other"), network::PacketChannel::handshake);
    settle();
    EXPECT_EQ(early.count(wireId(ServerPacketId::acceptConnection)), 1u);
    EXPECT_EQ(early.count(wireId(ServerPacketId::addSimObjects)), 0u);
    EXPECT_EQ(early.count(wireId(ServerPacketId::playerAbilities)), 0u);
    EXPECT_FALSE(log.has("Early finished loading phase 1"));
    EXPECT_EQ(loop->data().clients.size(), 1u);

    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ASSERT_EQ(loop->data().dynamics->objects.size(), 1u);
    settle(); // the next replication pass announces Ann's new body to everyone with join data
    size_t before = ann.received.size();
    ann.send(qvl::test::message(RequestId::clientFinishedLoading), network::PacketChannel::events);
    ann.send(qvl::test::message(RequestId::clientFinishedLoading, bytes({7, 7})), network::PacketChannel::events);
    ann.send(joinRequest("Ann"), network::PacketChannel::handshake);
    ann.send(qvl::test::message(RequestId::serverFileRequest, bytes({0, 0})), network::PacketChannel::handshake);
    settle();
    EXPECT_EQ(ann.find(wireId(ServerPacketId::addSimObjects), before), nullptr);
    EXPECT_EQ(ann.find(wireId(ServerPacketId::playerAbilities), before), nullptr);
    EXPECT_EQ(ann.find(wireId(ServerPacketId::acceptConnection), before), nullptr);
    EXPECT_EQ(ann.find(wireId(ServerPacketId::addSimObjectType), before), nullptr);
    EXPECT_EQ(log.count("Ann finished loading phase 1"), 1);
    EXPECT_EQ(loop->data().dynamics->objects.size(), 1u); // "ClientJoin" fired once
    EXPECT_EQ(loop->data().clients.size(), 2u);
}

// A join request that came while the server was held up past the join window (a hosted game's
// slow frame, a starved server) waits in the socket: the tick reads it before judging the window,
// so its sender joins rather than being dropped as a connection that will not join.
TEST_F(LoopServerJoin, AJoinRequestThatWaitedOutAPauseIsTaken) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    Player& late = connect();
    ASSERT_EQ(loop->endpoint()->clients.size(), 1u);
    late.send(joinRequest("Late"), network::PacketChannel::handshake);
    late.poll(); // on its way
    loop->endpoint()->clients[0]->connectedAtMs -= network::Server::joinDeadlineMs + 1000;
    EXPECT_TRUE(waitFor(late, wireId(ServerPacketId::serverFileList)));
    EXPECT_FALSE(log.has("did not join within"));
    EXPECT_EQ(late.disconnectCode, 0);
}

// Leaving: the others are told and the next player list lacks the player; a player accepted
// under an empty name is taken apart like any other.
TEST_F(LoopServerJoin, LeavingPlayersAreTakenApartAndAnnounced) {
    start(std::string(boxScript) + R"(
function leavingPlain(client) info("Leaving player " .. client.id) return client end
registerEventListener("ClientLeave", "leavingPlain")
)");
    ASSERT_TRUE(loop->started()) << log.dump();
    Player& ann = connect();
    Player& bob = connect();
    Player& nameless = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ASSERT_TRUE(join(bob, "Bob"));
    ASSERT_TRUE(join(nameless, ""));
    ASSERT_EQ(loop->data().clients.size(), 3u);
    EXPECT_TRUE(waitFor(bob, wireId(ServerPacketId::playerList), 0,
                        [](std::string const& packet) { return listedNames(packet).size() == 3; }));

    unsigned namelessId = loop->endpoint()->clients[2]->netId;
    size_t from = bob.received.size();
    leave(nameless);
    ASSERT_TRUE(tickUntil([&] { return loop->data().clients.size() == 2; }));
    EXPECT_TRUE(log.has("Leaving player " + std::to_string(namelessId)));
    ASSERT_TRUE(waitFor(bob, wireId(ServerPacketId::playerList), from));
    EXPECT_EQ(listedNames(bob.find(wireId(ServerPacketId::playerList), from)->bytes),
              (std::vector<std::string>{"Ann", "Bob"}));

    from = bob.received.size();
    leave(ann);
    ASSERT_TRUE(waitFor(bob, wireId(ServerPacketId::chatMessage), from));
    EXPECT_EQ(bob.find(wireId(ServerPacketId::chatMessage), from)->bytes,
              qvl::test::message(ServerPacketId::chatMessage, bytes({17})) + "Ann disconnected.");
    ASSERT_TRUE(waitFor(bob, wireId(ServerPacketId::playerList), from));
    EXPECT_EQ(listedNames(bob.find(wireId(ServerPacketId::playerList), from)->bytes), std::vector<std::string>{"Bob"});
    EXPECT_TRUE(log.has("Ann disconnected."));
    EXPECT_EQ(loop->data().clients.size(), 1u);
}

// A dynamic that notes the world its body is in as it goes.
struct WorldWitness : simulation::Dynamic {
    using Dynamic::Dynamic;
    ~WorldWitness() override { *seen = body->getWorld(); }
    simulation::PhysicsWorld** seen = nullptr;
};

// Shutting down kicks every player with 1001 and leaves no server behind for the scripts; a
// finaliser that runs when the script state closes finds no server instead of a freed one.
TEST_F(LoopServerJoin, ShutdownKicksEveryoneAndClearsTheGlobals) {
    start(std::string(boxScript) + R"(
keeper = setmetatable({}, {__gc = function() info("Closing with " .. tostring((getNumClients())) .. " players") end})
)");
    ASSERT_TRUE(loop->started());
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ASSERT_EQ(loop->data().dynamics->objects.size(), 1u);
    std::weak_ptr<simulation::Dynamic> body = loop->data().dynamics->objects[0];
    std::weak_ptr<simulation::PhysicsWorld> world = loop->data().world;
    // Objects leave from this server's world, as a hosting client's own world lives beside it.
    simulation::PhysicsWorld* serverWorld = loop->data().world.get();
    simulation::PhysicsWorld* seenByWitness = nullptr;
    loop->data()
        .dynamics
        ->createDerived<WorldWitness>(loop->data().world, loop->data().dynamicTypes[0], btVector3(0, 5, 0),
                                      btQuaternion(0, 0, 0, 1))
        ->seen = &seenByWitness;
    auto clientWorld = std::make_shared<simulation::PhysicsWorld>();
    int clientBodies = clientWorld->dynamicsWorld->getNumCollisionObjects();
    log.clear();
    loop.reset();
    EXPECT_EQ(seenByWitness, serverWorld);
    EXPECT_EQ(clientWorld->dynamicsWorld->getNumCollisionObjects(), clientBodies);
    EXPECT_TRUE(body.expired());
    EXPECT_TRUE(world.expired());
    EXPECT_TRUE(log.has("Closing with nil players")) << log.dump();
    awaitDisconnects();
    EXPECT_EQ(ann.disconnectCode, 1001);
}

// Repeated building and destroying with a player connected: under LeakSanitizer a leaked
// object, body or world shows up here.
TEST_F(LoopServerJoin, TwentyBuildAndDestroyCyclesWithAConnectedClient) {
    qvl::test::writeFile(game / "serverstart.lua", boxScript);
    std::filesystem::create_directory_symlink(qvl::test::sourceDir() / "game/Assets", game / "Assets");
    settings = std::make_shared<SettingManager>((game / "Config/none.txt").string());
    populateDefaults(settings, false);
    arguments.dedicated = true;
    for (int cycle = 0; cycle < 20; cycle++) {
        loop = std::make_unique<LoopServer>(arguments, settings, "serverstart.lua", qvl::test::freeLoopbackPort(), true,
                                            "", nullptr, lua::makeServerScripting);
        if (!loop->started())
            continue;
        Player& ann = connect();
        ASSERT_TRUE(join(ann, "Ann"));
        loop.reset();
        awaitDisconnects();
        EXPECT_EQ(ann.disconnectCode, 1001);
        players.clear();
    }
}

// On a server inside the client that is open to others, only the hosting client's own
// connection becomes administrator without a password, right after its request 2; another
// connection from 127.0.0.1 does not.
TEST_F(LoopServerJoin, OnlyTheHostingClientsConnectionIsTheLocalAdministrator) {
    start(boxScript, false, true);
    ASSERT_TRUE(loop->started());
    EXPECT_TRUE(loop->data().localAdmin);
    Player& host = connect();
    Player& other = connect();
    ENetAddress local{};
    ASSERT_EQ(enet_socket_get_address(host.client->host->socket, &local), 0);
    loop->setHostingClient(local.port);

    for (Player* player : {&host, &other}) {
        ASSERT_TRUE(joinUpToLoading(*player, player == &host ? "Host" : "Other"));
        size_t from = player->received.size();
        player->send(qvl::test::message(RequestId::clientFinishedLoading), network::PacketChannel::events);
        ASSERT_TRUE(waitFor(*player, wireId(ServerPacketId::playerAbilities), from));
        if (player == &host) {
            ASSERT_GT(player->received.size(), from);
            EXPECT_EQ(player->received[from].bytes,
                      qvl::test::message(ServerPacketId::evalLoginResponse, bytes({255})));
            EXPECT_EQ(player->find(wireId(ServerPacketId::playerAbilities), from)->bytes,
                      qvl::test::message(ServerPacketId::playerAbilities, bytes({7, 100})));
        } else {
            EXPECT_EQ(player->find(wireId(ServerPacketId::evalLoginResponse)), nullptr);
            EXPECT_EQ(player->find(wireId(ServerPacketId::playerAbilities), from)->bytes,
                      qvl::test::message(ServerPacketId::playerAbilities, bytes({3, 100})));
        }
    }
    EXPECT_TRUE(loop->endpoint()->clients[0]->admin);
    EXPECT_FALSE(loop->endpoint()->clients[1]->admin);

    // The log's new lines go to the administrator's console, once each.
    size_t hostFrom = host.received.size(), otherFrom = other.received.size();
    info("A line for the console");
    auto consoleLine = [](std::string const& packet) {
        return packet.find("A line for the console") != std::string::npos;
    };
    ASSERT_TRUE(waitFor(host, wireId(ServerPacketId::consoleLine), hostFrom, consoleLine));
    settle(200ms);
    EXPECT_EQ(std::count_if(host.received.begin() + long(hostFrom), host.received.end(),
                            [&](Received const& packet) {
                                return packet.type() == wireId(ServerPacketId::consoleLine) &&
                                       consoleLine(packet.bytes);
                            }),
              1);
    EXPECT_EQ(other.find(wireId(ServerPacketId::consoleLine), otherFrom), nullptr);

    // Lines logged within one tick (a statement's echo and its output) arrive in the order logged.
    hostFrom = host.received.size();
    info("First of the tick");
    info("Second of the tick");
    auto second = [](std::string const& packet) { return packet.find("Second of the tick") != std::string::npos; };
    ASSERT_TRUE(waitFor(host, wireId(ServerPacketId::consoleLine), hostFrom, second));
    Received const* first = host.find(
        8, hostFrom, [](std::string const& packet) { return packet.find("First of the tick") != std::string::npos; });
    ASSERT_NE(first, nullptr);
    EXPECT_LT(first, host.find(wireId(ServerPacketId::consoleLine), hostFrom, second));
}

// The menu demo inside the client is not open to others: not even the hosting client's own
// connection becomes administrator there.
TEST_F(LoopServerJoin, AServerNotOpenHasNoLocalAdministrator) {
    start(boxScript, false, false);
    ASSERT_TRUE(loop->started());
    EXPECT_FALSE(loop->data().localAdmin);
    Player& host = connect();
    ENetAddress local{};
    ASSERT_EQ(enet_socket_get_address(host.client->host->socket, &local), 0);
    loop->setHostingClient(local.port);
    EXPECT_TRUE(loop->endpoint()->clients[0]->isLocal);
    ASSERT_TRUE(join(host, "Host"));
    EXPECT_EQ(host.find(wireId(ServerPacketId::evalLoginResponse)), nullptr);
    EXPECT_FALSE(loop->endpoint()->clients[0]->admin);
}

// A server that is not open to others (the menu demo) listens on the loopback address alone and
// answers this machine's own address alone: a player from 127.0.0.2, which the server counts as
// another machine, cannot connect, while one from 127.0.0.1 joins.
TEST_F(LoopServerJoin, AServerNotOpenCannotBeJoinedFromAnotherAddress) {
    start(boxScript, false, false);
    ASSERT_TRUE(loop->started());
    EXPECT_EQ(loop->endpoint()->address.host, htonl(INADDR_LOOPBACK));
    client::Client outsider(
        "127.0.0.1", loop->port(), 10000, [this] { tick(); }, "127.0.0.2");
    EXPECT_FALSE(outsider.connected);
    EXPECT_TRUE(loop->endpoint()->clients.empty());
    Player& own = connect();
    ASSERT_TRUE(own.client->connected);
    EXPECT_TRUE(join(own, "Own"));
}

// A dedicated server has no hosting client, whatever a connection's address.
TEST_F(LoopServerJoin, ADedicatedServerHasNoLocalAdministrator) {
    start(boxScript, true, true);
    ASSERT_TRUE(loop->started());
    EXPECT_FALSE(loop->data().localAdmin);
    Player& ann = connect();
    EXPECT_FALSE(loop->endpoint()->clients[0]->isLocal);
    ASSERT_TRUE(join(ann, "Ann"));
    EXPECT_EQ(ann.find(wireId(ServerPacketId::evalLoginResponse)), nullptr);
}

// A creation record that no packet can carry is skipped with an error line naming its kind
// and id; the objects behind it still reach the player.
struct HugeDynamic : simulation::Dynamic {
    using Dynamic::Dynamic;
    unsigned getCreationPacketBytes() const override { return 1381; }
    void addToCreationPacket(unsigned char* out) const override { std::memset(out, 0xAB, 1381); }
};

TEST_F(LoopServerJoin, AnOversizedCreationRecordIsSkippedAndTheRestIsSent) {
    start(R"(box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1))");
    ASSERT_TRUE(loop->started());
    auto& data = loop->data();
    data.dynamics->create(data.world, data.dynamicTypes[0], btVector3(0, 5, 0), btQuaternion(0, 0, 0, 1));
    data.dynamics->createDerived<HugeDynamic>(data.world, data.dynamicTypes[0], btVector3(5, 5, 0),
                                              btQuaternion(0, 0, 0, 1));
    data.dynamics->create(data.world, data.dynamicTypes[0], btVector3(10, 5, 0), btQuaternion(0, 0, 0, 1));
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ASSERT_EQ(ann.count(wireId(ServerPacketId::addSimObjects)), 1u);
    std::string const& creation = ann.find(wireId(ServerPacketId::addSimObjects))->bytes;
    EXPECT_EQ(creation[2], 2);
    size_t record = (creation.size() - 3) / 2;
    EXPECT_EQ(ByteReader(creation.substr(3)).readU32(), 0u);
    EXPECT_EQ(ByteReader(creation.substr(3 + record)).readU32(), 2u);
    auto errors = log.errors();
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [](std::string const& line) { return line.find("dynamic 1") != std::string::npos; }),
              errors.end())
        << log.dump();
}

// Packet 13 carries the mean tick of the window that just ended and the longest tick of the
// window before it.
TEST_F(LoopServerJoin, TickStatisticsReportThePreviousWindowsLongestTick) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::serverPerformanceDetails)));
    size_t from = ann.received.size();
    // Only 10 ms ticks from here, one of 30 ms among the first.
    auto tickAt = [&](float ms) {
        loop->run(ms, arguments, settings);
        ann.poll();
    };
    tickAt(10);
    tickAt(30);
    auto ticksOf10Until13 = [&](size_t after) -> std::string {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            tickAt(10);
            if (Received const* found = ann.find(wireId(ServerPacketId::serverPerformanceDetails), after))
                return found->bytes;
            std::this_thread::sleep_for(1ms);
        }
        return {};
    };
    std::string withThirty = ticksOf10Until13(from);
    ASSERT_EQ(withThirty.size(), 9u);
    from = ann.received.size();
    std::string next = ticksOf10Until13(from);
    ASSERT_EQ(next.size(), 9u);
    ByteReader first(withThirty), second(next);
    first.skip(1);
    second.skip(1);
    float firstMax = first.readF32(), firstMean = first.readF32();
    float secondMax = second.readF32(), secondMean = second.readF32();
    EXPECT_LT(firstMax, 30.0f); // the window before had no tick of 30 ms
    EXPECT_GT(firstMean, 10.0f);
    EXPECT_EQ(secondMax, 30.0f);
    EXPECT_FLOAT_EQ(secondMean, 10.0f);
}

// A terrain named by hosting/terrain is the server's ground, and a player who finishes loading
// is told its path first; a name that could leave "Add-ons" keeps the flat ground.
TEST_F(LoopServerJoin, TheChosenTerrainIsLoadedAndSent) {
    start(boxScript, true, true, [this](SettingManager& settings) {
        simulation::test::writePng(game / "Add-ons/Terrain_Hills/h.png", 2, 2, 1, {0, 51, 102, 255});
        qvl::test::writeFile(game / "Add-ons/Terrain_Hills/terrain.txt", "heightmap h.png\n");
        settings.addString("hosting/terrain", "Terrain_Hills", true, "");
    });
    ASSERT_TRUE(loop->started()) << log.dump();
    ASSERT_NE(loop->data().terrain, nullptr);
    EXPECT_TRUE(log.contains("Terrain: Terrain_Hills, 2x2 heights, ")) << log.dump();
    Player& ann = connect();
    ASSERT_TRUE(joinUpToLoading(ann, "Ann"));
    size_t from = ann.received.size();
    ann.send(qvl::test::message(RequestId::clientFinishedLoading), network::PacketChannel::events);
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::playerAbilities), from));
    std::string path = "Add-ons/Terrain_Hills/terrain.txt";
    EXPECT_EQ(ann.received[from].bytes,
              qvl::test::message(ServerPacketId::terrainPath, bytes({int(path.size())})) + path);
    EXPECT_EQ(ann.received[from].channel, 2u);
}

TEST_F(LoopServerJoin, TerrainNamesOutsideAddOnsKeepTheFlatGround) {
    for (std::string name : {"../Terrain_Hills", "a\\b", "Terrain_Missing"}) {
        start(boxScript, true, true,
              [&](SettingManager& settings) { settings.addString("hosting/terrain", name, true, ""); });
        ASSERT_TRUE(loop->started()) << name;
        EXPECT_EQ(loop->data().terrain, nullptr) << name;
        auto errors = log.errors();
        std::string wanted =
            name == "Terrain_Missing"
                ? "Couldn't load terrain Terrain_Missing: "
                : "Terrain " + name +
                      " has to be the name of a Terrain_ folder in Add-ons, using the flat ground instead";
        EXPECT_TRUE(log.contains(wanted)) << log.dump();
        Player& ann = connect();
        ASSERT_TRUE(join(ann, "Ann"));
        EXPECT_EQ(ann.find(wireId(ServerPacketId::terrainPath)), nullptr);
        loop.reset();
        awaitDisconnects();
        players.clear();
        std::filesystem::remove(game / "Assets");
        log.clear();
    }
}

// Random requests of random types, lengths and channels, from a player before and after its
// join, leave the server running and another player's broadcasts flowing.
TEST_F(LoopServerJoin, RandomRequestsLeaveTheServerRunning) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    Player& bob = connect();
    ASSERT_TRUE(join(bob, "Bob"));
    Player& hostile = connect();
    std::mt19937 random(20);
    auto sendRandom = [&](int count) {
        for (int request = 0; request < count; request++) {
            std::string bytes(random() % 48, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            if (!bytes.empty())
                bytes[0] = static_cast<char>(random() % 36);
            if (!bytes.empty() && bytes[0] == wireId(RequestId::clientFinishedLoading) && random() % 2)
                bytes.resize(1);
            hostile.send(bytes, static_cast<network::PacketChannel>(random() % 6));
            if (request % 50 == 0)
                tick();
        }
        settle(200ms);
    };
    sendRandom(1000);
    EXPECT_TRUE(joinUpToLoading(hostile, "Hostile") || hostile.disconnectCode != 0);
    sendRandom(1000);
    size_t from = bob.received.size();
    EXPECT_TRUE(waitFor(bob, wireId(ServerPacketId::worldStateUpdate), from));
    EXPECT_TRUE(waitFor(bob, wireId(ServerPacketId::serverPerformanceDetails), from));
    EXPECT_EQ(loop->endpoint()->clients[0]->name, "Bob");
}

// Packets 16 and 47 field by field, from state set to values that tell every field apart.
TEST_F(LoopServerJoin, WorldStateAndPlayerListCarryEveryField) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ServerProgramData& data = loop->data();
    data.timeOfDay = 1234.5;
    data.timeScale = 0; // the clock stands still, so every packet 16 from here carries 1234.5
    data.waterLevel = 2.5f;
    data.hasWater = true;
    data.windStrength = 3.5f;
    data.windDirection = 4.5f;
    float next = 10;
    for (auto& phase : data.phaseColors)
        for (glm::vec3* color : {&phase.skyColor, &phase.fogColor, &phase.sunColor, &phase.ambientColor})
            for (int channel = 0; channel < 3; channel++)
                (*color)[channel] = next++;
    data.fogStart = 5.5f;
    data.fogEnd = 6.5f;
    data.fogHeight = 7.5f;
    data.weatherIntensity = 8.5f;
    data.weather = 0x102; // only its low byte goes out
    data.fogginess = 9.5f;
    data.worldStateDirty = true;
    auto& annRecord = *loop->endpoint()->clients[0];
    annRecord.admin = true;
    ClientData::of(annRecord.clientData)->scoreText = "42 points";
    ClientData::of(annRecord.clientData)->joinedMs -= 3500;
    auto nameless = data.makeClient(nullptr); // a player record without a connection
    data.playerListDirty = true;

    size_t from = ann.received.size();
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::worldStateUpdate), from, [](std::string const& packet) {
        return packet.size() == 243 && ByteReader(packet.substr(1)).readF64() == 1234.5;
    }));
    ByteReader world(ann.find(wireId(ServerPacketId::worldStateUpdate), from,
                              [](std::string const& packet) {
                                  return packet.size() == 243 && ByteReader(packet.substr(1)).readF64() == 1234.5;
                              })
                         ->bytes);
    EXPECT_EQ(world.readU8(), 16);
    EXPECT_EQ(world.readF64(), 1234.5);
    EXPECT_EQ(world.readF32(), 0.0f);
    EXPECT_EQ(world.readF32(), 2.5f);
    EXPECT_EQ(world.readU8(), 1);
    EXPECT_EQ(world.readF32(), 3.5f);
    EXPECT_EQ(world.readF32(), 4.5f);
    float wave = world.readF32();
    EXPECT_TRUE(wave >= 0 && wave < 100);
    for (int value = 10; value < 10 + 48; value++)
        EXPECT_EQ(world.readF32(), static_cast<float>(value));
    for (float value : {5.5f, 6.5f, 7.5f, 8.5f})
        EXPECT_EQ(world.readF32(), value);
    EXPECT_EQ(world.readU8(), 2);
    EXPECT_EQ(world.readF32(), 9.5f);
    EXPECT_TRUE(world.ok() && world.atEnd());

    auto twoEntries = [](std::string const& packet) { return packet.size() > 2 && packet[1] == 2; };
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::playerList), from, twoEntries));
    ByteReader list(ann.find(wireId(ServerPacketId::playerList), from, twoEntries)->bytes);
    EXPECT_EQ(list.readU8(), 47);
    EXPECT_EQ(list.readU8(), 2);
    EXPECT_EQ(list.readU32(), annRecord.netId);
    EXPECT_EQ(list.readU8(), 1);
    EXPECT_LT(list.readU16(), 1000); // the ping on loopback
    uint32_t seconds = list.readU32();
    EXPECT_GE(seconds, 3u);
    EXPECT_LT(seconds, 60u);
    EXPECT_EQ(list.readShortString(), "Ann");
    EXPECT_EQ(list.readShortString(), "42 points");
    EXPECT_EQ(list.readU32(), 0xffffffffu);
    for (int zero = 0; zero < 9; zero++)
        EXPECT_EQ(list.readU8(), 0) << zero;
    EXPECT_TRUE(list.ok() && list.atEnd());

    nameless->self.reset();
    data.clients.erase(std::find(data.clients.begin(), data.clients.end(), nameless));
}

// Packet 47 as the server writes it, read back by the client's reader: two joined bots are
// two rows with their names; of 256 players (most without a connection) 255 are written.
TEST_F(LoopServerJoin, ThePlayerListReadsBackAsTheClientListsIt) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    bot::Bot::setIdle([this] { tick(); });
    std::vector<std::unique_ptr<bot::Bot>> bots;
    for (char const* name : {"Ann", "Bob"}) {
        bots.push_back(std::make_unique<bot::Bot>("127.0.0.1", loop->port()));
        ASSERT_TRUE(bots.back()->join(name).loaded()) << bots.back()->dump();
    }
    ServerProgramData& data = loop->data();
    auto counted = [](size_t count) {
        return [count](bot::BotEvent const& packet) { return packet.size() > 1 && packet.u8(1) == count % 256; };
    };
    data.playerListDirty = true;
    bots[0]->skipToEnd();
    auto list = bots[0]->waitFor(wireId(ServerPacketId::playerList), counted(2));
    ASSERT_TRUE(list) << bots[0]->dump();
    auto bytes = [](bot::BotEvent const& packet) {
        return std::span(reinterpret_cast<unsigned char const*>(packet.bytes.data()), packet.bytes.size());
    };
    std::vector<tools::PlayerListEntry> rows;
    ASSERT_TRUE(client::PlayerListPacket::readRows(bytes(*list), rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Ann");
    EXPECT_EQ(rows[1].name, "Bob");
    EXPECT_EQ(static_cast<uint32_t>(rows[0].netId), loop->endpoint()->clients[0]->netId);

    std::vector<std::shared_ptr<ClientData>> nameless;
    while (data.clients.size() < 256)
        nameless.push_back(data.makeClient(nullptr));
    data.playerListDirty = true;
    bots[0]->skipToEnd();
    list = bots[0]->waitFor(wireId(ServerPacketId::playerList), counted(255));
    ASSERT_TRUE(list);
    ASSERT_TRUE(client::PlayerListPacket::readRows(bytes(*list), rows));
    EXPECT_EQ(rows.size(), 2u) << "the rows without a connection are not shown";

    for (auto const& player : nameless) {
        player->self.reset();
        data.clients.erase(std::find(data.clients.begin(), data.clients.end(), player));
    }
    bots.clear();
    bot::Bot::setIdle({});
}

using LoopServerStart = LoopServerFixture;

// The start script loads as text only: a precompiled chunk is refused like a syntax error and
// never runs; a syntax error names the script and Lua's message.
TEST_F(LoopServerStart, StartScriptsLoadAsTextOnly) {
    lua::ScriptHost maker;
    lua_State* L = maker.state();
    ASSERT_EQ(luaL_loadstring(L, "ranBytecode = true"), LUA_OK);
    std::string chunk;
    ASSERT_EQ(lua_dump(
                  L,
                  [](lua_State*, void const* data, size_t size, void* out) {
                      static_cast<std::string*>(out)->append(static_cast<char const*>(data), size);
                      return 0;
                  },
                  &chunk, 0),
              0);
    ASSERT_EQ(chunk[0], '\x1b');
    start(chunk);
    EXPECT_FALSE(loop->started());
    lua_State* server = loop->scripts()->state();
    EXPECT_EQ(lua_getglobal(server, "ranBytecode"), LUA_TNIL);
    lua_settop(server, 0);
    EXPECT_TRUE(log.contains("Error loading serverstart.lua: ")) << log.dump();
    EXPECT_FALSE(log.has("Server running"));
}

TEST_F(LoopServerStart, ASyntaxErrorFailsTheStart) {
    start("this is not lua");
    EXPECT_FALSE(loop->started());
    auto errors = log.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind("Error loading serverstart.lua: serverstart.lua:1:", 0), 0u) << errors.back();
}

// A dedicated server built in the process whose start script fails leaves standard input alone,
// also when it is a terminal: a line already typed there is still unread afterwards, so nothing
// that builds a server (a test, the client) can hang on a terminal nobody answers.
TEST_F(LoopServerStart, AFailedStartLeavesATerminalUnread) {
    int typing = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&typing, &terminal, nullptr, nullptr, nullptr), 0);
    int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(terminal, STDIN_FILENO), STDIN_FILENO);
    std::string const line = "left for the owner\n";
    ASSERT_EQ(write(typing, line.data(), line.size()), ssize_t(line.size()));

    start("this is not lua");
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    bool unread = poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
    char got[64] = {};
    ssize_t size = unread ? read(STDIN_FILENO, got, sizeof(got)) : 0;

    dup2(savedInput, STDIN_FILENO);
    for (int fd : {savedInput, terminal, typing})
        close(fd);
    EXPECT_FALSE(loop->started());
    EXPECT_TRUE(loop->startScriptFailed());
    EXPECT_EQ(std::string(got, size > 0 ? size_t(size) : 0), line);
    EXPECT_FALSE(log.has("Input any text to exit.")) << log.dump();
}

// newDynamicType refuses scales that would give Bullet a shape it cannot use.
TEST_F(LoopServerStart, NewDynamicTypeRefusesUnusableScales) {
    start(R"(
for _, scale in ipairs({{0, 1, 1}, {1, -1, 1}, {1, 1, 0/0}, {math.huge, 1, 1}, {1, 1, 1e39}}) do
    local id = newDynamicType("bad", "Assets/cube/cube.txt", scale[1], scale[2], scale[3])
    assert(id == nil)
end
good = newDynamicType("good", "Assets/cube/cube.txt", 0.5, 2, 1)
assert(good == 0)
)");
    ASSERT_TRUE(loop->started()) << log.dump();
    ASSERT_EQ(loop->data().dynamicTypes.size(), 1u);
    EXPECT_EQ(loop->data().netTypes.size(), 1u);
    EXPECT_EQ(log.count("newDynamicType: every scale component has to be a finite number above 0"), 5) << log.dump();
    EXPECT_TRUE(log.has("Added new dynamic type: good"));
}

// The tick's broadcasts reach only players whose join data was sent; with nobody joined no
// player list goes out.
TEST_F(LoopServerStart, BroadcastsWaitForTheJoinData) {
    start(boxScript);
    ASSERT_TRUE(loop->started());
    Player& ann = connect();
    ann.send(joinRequest("Ann"), network::PacketChannel::handshake);
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::serverFileList)));
    settle(1200ms);
    EXPECT_EQ(ann.count(wireId(ServerPacketId::worldStateUpdate)), 0u);
    EXPECT_EQ(ann.count(wireId(ServerPacketId::serverPerformanceDetails)), 0u);
    EXPECT_EQ(ann.count(wireId(ServerPacketId::playerList)), 0u);
    ann.send(qvl::test::message(RequestId::serverFileRequest, bytes({0, 0})), network::PacketChannel::handshake);
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::worldStateUpdate)));
    EXPECT_TRUE(waitFor(ann, wireId(ServerPacketId::playerList)));
}

} // namespace
} // namespace qvl::server::test
