#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "client/Client.h"
#include "core/DefaultPreferences.h"
#include "core/EnetMemory.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "lua/ServerScripting.h"
#include "network/Server.h"
#include "server/LoopServer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::server::test {

using namespace std::chrono_literals;

// One packet a player received.
struct Received {
    unsigned channel;
    std::string bytes;
    unsigned char type() const { return bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]); }
};

// A player speaking through the game's own client endpoint, recording every packet it receives
// and its disconnect code.
struct Player {
    std::unique_ptr<client::Client> client;
    std::vector<Received> received;
    int disconnectCode = 0;

    void poll() {
        if (!client || !client->host)
            return;
        ENetEvent event;
        while (enet_host_service(client->host.get(), &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                received.push_back({event.channelID, std::string(reinterpret_cast<char const*>(event.packet->data),
                                                                 event.packet->dataLength)});
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnectCode = event.data ? static_cast<int>(event.data) : 1000;
                client->connectionLost = true;
            }
        }
    }
    void send(std::string const& bytes, network::PacketChannel channel) {
        client->send(bytes.data(), static_cast<unsigned>(bytes.size()), channel);
    }
    // The types received, in order.
    std::vector<unsigned> types() const {
        std::vector<unsigned> out;
        for (auto const& packet : received)
            out.push_back(packet.type());
        return out;
    }
    // The first packet of that type at or after `from` that the predicate accepts; null when none.
    Received const* find(unsigned type, size_t from = 0,
                         std::function<bool(std::string const&)> const& accept = {}) const {
        for (size_t index = from; index < received.size(); index++)
            if (received[index].type() == type && (!accept || accept(received[index].bytes)))
                return &received[index];
        return nullptr;
    }
    size_t count(unsigned type) const {
        size_t found = 0;
        for (auto const& packet : received)
            found += packet.type() == type;
        return found;
    }
};

// Request 1 as the client writes it without an account: [1][version][name][password][0].
inline std::string joinRequest(std::string const& name, std::string const& password = "", int version = 66) {
    std::string bytes{char(wireId(RequestId::applyConnectionRequest)), char(version), char(name.size())};
    bytes += name;
    bytes += char(password.size());
    bytes += password;
    bytes += char(0);
    return bytes;
}

// A real LoopServer in a temporary game folder (the repository's Assets linked in, the test's
// own start script), on a free loopback port, ticked on the test's thread.
class LoopServerFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnetMemory::startEnet()); }
    void TearDown() override {
        loop.reset();
        awaitDisconnects();
        players.clear();
        enet_deinitialize();
    }

    // After the server went: lets every player take its disconnection, so that none of them
    // waits for a goodbye that no server will answer.
    void awaitDisconnects() {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            bool waiting = false;
            for (auto& player : players) {
                player->poll();
                waiting = waiting || (player->client && player->client->connected && !player->client->connectionLost);
            }
            if (!waiting)
                return;
            std::this_thread::sleep_for(2ms);
        }
    }
    // The player says goodbye and the server takes it in.
    void leave(Player& player) {
        enet_peer_disconnect(player.client->serverPeer, 0);
        tickUntil([&] { return player.disconnectCode != 0; });
        player.client.reset();
    }

    // Builds the server with the start script; `configure` may change settings first.
    void start(std::string const& script, bool dedicated = true, bool open = true,
               std::function<void(SettingManager&)> const& configure = {}) {
        std::filesystem::create_directory_symlink(qvl::test::sourceDir() / "game/Assets", game / "Assets");
        qvl::test::writeFile(game / "serverstart.lua", script);
        settings = std::make_shared<SettingManager>((game / "Config/none.txt").string());
        populateDefaults(settings, false);
        if (configure)
            configure(*settings);
        arguments.dedicated = dedicated;
        for (int attempt = 0; attempt < 20; attempt++) {
            loop = std::make_unique<LoopServer>(arguments, settings, "serverstart.lua", qvl::test::freeLoopbackPort(),
                                                open, settings->getString("hosting/terrain"), nullptr,
                                                lua::makeServerScripting);
            if (loop->endpoint() && loop->endpoint()->valid)
                break;
        }
    }

    void tick(float elapsedMs = 25.0f) {
        loop->run(elapsedMs, arguments, settings);
        for (auto& player : players)
            player->poll();
    }
    // Ticks until the predicate holds (true) or a generous deadline passed (false): a guard
    // against hangs, never an assertion on time.
    bool tickUntil(std::function<bool()> const& done, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            tick();
            if (done())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Ticks for a while so that whatever was coming has come.
    void settle(std::chrono::milliseconds time = 300ms) {
        tickUntil([] { return false; }, time);
    }
    bool waitFor(Player& player, unsigned type, size_t from = 0,
                 std::function<bool(std::string const&)> const& accept = {}) {
        return tickUntil([&] { return player.find(type, from, accept) != nullptr; });
    }

    Player& connect() {
        auto player = std::make_unique<Player>();
        player->client = std::make_unique<client::Client>("127.0.0.1", loop->port(), 10000, [this] { tick(); });
        EXPECT_TRUE(player->client->connected);
        players.push_back(std::move(player));
        Player& made = *players.back();
        EXPECT_TRUE(waitFor(made, wireId(ServerPacketId::joinChallenge)));
        return made;
    }
    // Joins as `name` up to the join data: request 1 with 13 and 19, then request 31 asking for
    // nothing, until every announced packet 2 arrived. False when the server did not accept.
    bool joinUpToLoading(Player& player, std::string const& name) {
        player.send(joinRequest(name), network::PacketChannel::handshake);
        player.send(std::string{char(wireId(RequestId::appearanceChoice))}, network::PacketChannel::handshake);
        player.send(std::string{char(wireId(RequestId::paintChoice)), 0, 0, 0, 0, 0},
                    network::PacketChannel::handshake);
        if (!waitFor(player, wireId(ServerPacketId::serverFileList)) ||
            !player.find(wireId(ServerPacketId::acceptConnection)) ||
            player.find(wireId(ServerPacketId::acceptConnection))->bytes.size() < 7 ||
            player.find(wireId(ServerPacketId::acceptConnection))->bytes[1] != 1)
            return false;
        std::string const& accepted = player.find(wireId(ServerPacketId::acceptConnection))->bytes;
        size_t announced = static_cast<unsigned char>(accepted[2]);
        player.send(std::string{char(wireId(RequestId::serverFileRequest)), 0, 0}, network::PacketChannel::handshake);
        return tickUntil([&] {
                   return player.count(wireId(ServerPacketId::addSimObjectType)) >= announced &&
                          player.find(wireId(ServerPacketId::customDecalUpdate), 0) != nullptr;
               }) &&
               (announced > 0 || (settle(100ms), true));
    }
    // The whole join, request 2 included, until the abilities (the last of the world) arrived.
    bool join(Player& player, std::string const& name) {
        if (!joinUpToLoading(player, name))
            return false;
        size_t from = player.received.size();
        player.send(std::string{char(wireId(RequestId::clientFinishedLoading))}, network::PacketChannel::events);
        return waitFor(player, wireId(ServerPacketId::playerAbilities), from);
    }

    qvl::test::TempDir game;
    qvl::test::ScopedCurrentPath inGame{game.path()};
    qvl::test::LogCapture log;
    std::shared_ptr<SettingManager> settings;
    ExecutableArguments arguments{0, nullptr};
    std::unique_ptr<LoopServer> loop;
    std::vector<std::unique_ptr<Player>> players;
};

} // namespace qvl::server::test
