#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "core/EnetMemory.h"
#include "core/Logger.h"
#include "lua/BrickHolderLua.h"
#include "lua/DecalFunctions.h"
#include "lua/ScriptHost.h"
#include "lua/ServerScripting.h"
#include "lua/SkyLua.h"
#include "lua/SoundLua.h"
#include "lua/TerrainLua.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/RequestHandlers.h"
#include "server/ServerDecals.h"
#include "server/ServerProgramData.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl::server::test {

using namespace std::chrono_literals;

// The least of a running server that the request handlers need, wired as the server loop wires
// it: a real endpoint on a free loopback port with the server's request handlers, the server-wide
// state, the script host and a brick store, with real clients as players. `tick` does what a
// server tick does around the handlers: services ENet (requests reach their handlers through the
// request table), sends the brick changes and forwards the
// log's queued lines to the admin consoles.
class HandlerFixture : public ::testing::Test {
protected:
    struct Received {
        unsigned channel;
        std::string bytes;
        uint32_t flags = 0; // as ENet sets them on receipt: ENET_PACKET_FLAG_RELIABLE, _UNSEQUENCED
    };
    struct Player {
        std::unique_ptr<client::Client> client;
        std::vector<Received> inbox;
        int lostCode = 0;                              // the disconnect code once the server disconnected it
        std::shared_ptr<network::JoinedClient> record; // the server's record of the connection
    };

    void SetUp() override {
        ASSERT_TRUE(EnetMemory::startEnet());
        for (int attempt = 0; attempt < 20 && !(server && server->valid); attempt++)
            server = std::make_unique<network::Server>(qvl::test::freeLoopbackPort());
        ASSERT_TRUE(server && server->valid);
        pd.endpoint = server.get();
        // The server's script host with its own script functions, made and attached as the
        // server loop makes and attaches it.
        host = lua::makeServerScripting(pd, std::string());
        host->attachServer(&pd, nullptr);
        bricks = std::make_unique<bricks::BrickHolder>(nullptr, &pd.brickTypes, server.get());
        lua::makeBrickMetatable(L(), *bricks, "metatable_brick", nullptr);
        pd.bricks = bricks.get();
        installRequestHandlers(*server, pd);
        Logger::getStorage()->clear();
    }
    void TearDown() override {
        // Disconnected by the server first, the clients need not wait for a goodbye's answer.
        if (server)
            for (auto const& joined : server->clients)
                joined->kick(network::KickReason::serverShutDown);
        // Until every player saw it and the server took every player apart (handleDisconnect).
        for (int pass = 0;
             server && pass < 1000 &&
             (!server->clients.empty() ||
              std::any_of(players.begin(), players.end(), [](Player const& player) { return player.lostCode == 0; }));
             pass++) {
            tick();
            std::this_thread::sleep_for(1ms);
        }
        players.clear();
        for (auto const& player : pd.clients) // left over only when a disconnection never came
            player->self.reset();
        pd.clients.clear();
        pd.bricks = nullptr;
        bricks.reset();
        pd.lua = nullptr;
        pd.scripts = nullptr;
        host.reset();
        pd.endpoint = nullptr;
        server.reset();
        enet_deinitialize();
    }

    lua_State* L() { return host->state(); }
    void run(std::string const& code) { EXPECT_TRUE(host->runString(code, "test")) << log.dump(); }

    // Connects a new player; returns its index. Its server record is `record(index)`.
    size_t connect() {
        uint32_t netId = server->nextNetId;
        players.push_back(
            {std::make_unique<client::Client>("127.0.0.1", server->address.port, 10000, [this] { serverStep(); }),
             {},
             0,
             nullptr});
        EXPECT_TRUE(players.back().client->connected);
        for (int pass = 0; pass < 500 && !server->getClientByNetId(netId); pass++) {
            tick();
            std::this_thread::sleep_for(1ms);
        }
        players.back().record = server->getClientByNetId(netId);
        EXPECT_TRUE(players.back().record);
        // The analyzer loses the unique_ptr the player row owns through the gtest macro above,
        // and reports it at the return or at the function's end depending on the file.
        // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
        return players.size() - 1;
    }
    // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
    // Accepts the player as the join handshake does: its name, its ClientData, its join data sent.
    size_t join(std::string const& name) {
        size_t index = connect();
        auto joined = record(index);
        joined->name = name;
        joined->joinDataSent = true;
        pd.makeClient(joined);
        return index;
    }
    std::shared_ptr<network::JoinedClient> record(size_t index) const { return players.at(index).record; }

    void send(size_t index, std::string const& bytes) {
        players.at(index).client->send(bytes.data(), static_cast<unsigned>(bytes.size()),
                                       network::PacketChannel::events);
    }

    void serverStep() { server->run(); }
    void tick() {
        serverStep();
        bricks->sendRecent();
        server::sendNewDecals(&pd, server.get());
        auto* lines = Logger::getStorage();
        for (loggerLine const& line : *lines)
            server->updateAdminConsoles(line);
        lines->clear();
        for (Player& player : players) {
            ENetEvent event;
            while (player.client && enet_host_service(player.client->host.get(), &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    player.inbox.push_back(
                        {event.channelID,
                         std::string(reinterpret_cast<char*>(event.packet->data), event.packet->dataLength),
                         event.packet->flags});
                    enet_packet_destroy(event.packet);
                } else if (int code = player.client->handleEvent(event)) {
                    player.lostCode = code;
                }
            }
        }
    }
    // Runs both sides for a while and forgets what the players received meanwhile.
    void drain(std::chrono::milliseconds wait = 100ms) {
        settle(wait);
        for (Player& player : players)
            player.inbox.clear();
    }
    void settle(std::chrono::milliseconds wait) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            tick();
            std::this_thread::sleep_for(1ms);
        }
    }
    // The first packet of that type that the player receives within `wait`, taken out of its
    // inbox. A short `wait` asks that nothing of the type comes.
    std::optional<Received> receive(size_t index, unsigned char type, std::chrono::milliseconds wait = 5s) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            auto& inbox = players.at(index).inbox;
            for (auto entry = inbox.begin(); entry != inbox.end(); ++entry)
                if (!entry->bytes.empty() && static_cast<unsigned char>(entry->bytes[0]) == type) {
                    Received found = *entry;
                    inbox.erase(entry);
                    return found;
                }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            tick();
            std::this_thread::sleep_for(1ms);
        }
    }
    // Runs until the server disconnected the player; its code, or 0 when it stayed.
    int waitForKick(size_t index, std::chrono::milliseconds wait = 5s) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (players.at(index).lostCode == 0 && std::chrono::steady_clock::now() < deadline) {
            tick();
            std::this_thread::sleep_for(1ms);
        }
        return players.at(index).lostCode;
    }

    // A packet 6 as the players receive it.
    static std::string chatPacket(std::string const& line) {
        return qvl::test::message(ServerPacketId::chatMessage) + static_cast<char>(line.size()) + line;
    }
    // A packet 14, a centre print, as the players receive it.
    static std::string centerPrintPacket(std::string const& text, uint32_t ms, float red, float green, float blue) {
        std::string bytes = qvl::test::message(ServerPacketId::centerPrint);
        float const colour[3] = {red, green, blue};
        bytes.append(reinterpret_cast<char const*>(&ms), 4);
        bytes.append(reinterpret_cast<char const*>(colour), 12);
        return bytes + static_cast<char>(text.size()) + text;
    }
    // Request 3 with the text.
    static std::string chatRequest(std::string const& text) {
        return qvl::test::message(RequestId::chatMessageSent) + static_cast<char>(text.size()) + text;
    }

    qvl::test::LogCapture log;
    ServerProgramData pd;
    std::unique_ptr<network::Server> server;
    std::unique_ptr<ScriptEvents> host;
    std::unique_ptr<bricks::BrickHolder> bricks;
    std::vector<Player> players;
};

// The handler fixture run in a fresh game folder, the working directory, with one player joined.
class HandlerFixtureInFolder : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        cwd = std::make_unique<qvl::test::ScopedCurrentPath>(game.path());
        ann = join("Ann");
        drain();
    }
    void TearDown() override {
        HandlerFixture::TearDown();
        cwd.reset();
    }
    // The results of a Lua expression list, comma separated (nil as "nil").
    std::string results(std::string const& expressions) {
        run("test_results = {} local t = table.pack(" + expressions +
            ") for i = 1, t.n do test_results[i] = tostring(t[i]) end test_results = table.concat(test_results, ',')");
        lua_getglobal(L(), "test_results");
        std::string text = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
        lua_pop(L(), 1);
        return text;
    }

    qvl::test::TempDir game;
    std::unique_ptr<qvl::test::ScopedCurrentPath> cwd;
    size_t ann = 0;
};

} // namespace qvl::server::test
