#pragma once

// A running server for the request handlers, for the fuzzer and for the test that replays its
// corpus: a real server loop in a temporary game folder, on a loopback port, with two bots
// joined through the real protocol, each given a body that it walks and simulates. Inputs go
// straight to the handlers through the request table, as sent by the first bot's connection.
//
// An input is a run of requests, each: a byte choosing the request (modulo the list below), a
// little-endian 16-bit length (cut to what is left), then that many bytes after the type byte.
// After each input the server ticks once and the bots take what it sent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <enet/enet.h>

#include "Bot.h"
#include "FuzzSupport.h"
#include "InProcessServer.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/RequestHandlers.h"

namespace qvl::fuzz {

// The requests that move bodies and act on what a player holds, looks at or says, slicing, and
// the vehicle files and brick saves that go up and down in pieces.
constexpr std::array<uint8_t, 16> fuzzedRequests = {wireId(RequestId::applyPhysicsAdjustment),
                                                    wireId(RequestId::movementInputs),
                                                    wireId(RequestId::clickDetails),
                                                    wireId(RequestId::voiceFrame),
                                                    wireId(RequestId::flashlightRequest),
                                                    wireId(RequestId::playerGrab),
                                                    wireId(RequestId::inventorySelect),
                                                    wireId(RequestId::dropItemRequest),
                                                    wireId(RequestId::freeCameraRequest),
                                                    wireId(RequestId::seatCycleRequest),
                                                    wireId(RequestId::keyCommand),
                                                    wireId(RequestId::sliceRequest),
                                                    wireId(RequestId::vehicleSaveRequest),
                                                    wireId(RequestId::vehicleUpload),
                                                    wireId(RequestId::brickSaveRequest),
                                                    wireId(RequestId::brickUpload)};

class ServerRequestWorld {
public:
    // Changes the working directory to its game folder (and back when destroyed).
    ServerRequestWorld()
        : host(QVL_SOURCE_DIR, R"(
cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 1, 1)
function onJoin(client)
  local body = createDynamic(cube, client.id * 4, 5, 0)
  client:setDefaultController(body)
  client:giveControl(body)
end
registerEventListener('ClientJoin', 'onJoin')
)") {
        // The bots' waits tick the server (a tick must not service the bots again from there).
        bot::Bot::setIdle([this] { host.tick(); });
        joinBots();
    }
    ~ServerRequestWorld() {
        bot::Bot::setIdle({});
        bots = {};
    }
    ServerRequestWorld(ServerRequestWorld const&) = delete;
    ServerRequestWorld& operator=(ServerRequestWorld const&) = delete;

    // Feeds one input (above); returns the number of requests handled.
    size_t apply(uint8_t const* data, size_t size) {
        if (!speaker())
            joinBots();
        size_t handled = forEachFramed(data, size, [&](uint8_t selector, std::string const& body) {
            uint8_t type = fuzzedRequests[selector % fuzzedRequests.size()];
            std::string bytes = char(type) + body;
            network::JoinedClient* client = speaker();
            server::RequestHandler handler = server::requestHandler(type);
            if (!client || !handler)
                return false;
            // The selector's top bit speaks as an admin, whom the brick saves answer.
            client->admin = (selector & 0x80) != 0;
            // A packet of exactly the request's size, so that any read past it is caught.
            ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), 0);
            handler(client, host.server().endpoint(), packet, &host.server().data());
            enet_packet_destroy(packet);
            return true;
        });
        tick();
        for (auto& player : bots)
            if (player)
                player->forgetRecord();
        return handled;
    }

    // The first joined connection on the server (the first bot's, unless it was dropped).
    network::JoinedClient* speaker() const {
        auto const& clients = host.server().endpoint()->clients;
        return clients.empty() || !clients.front()->clientData ? nullptr : clients.front().get();
    }
    server::LoopServer& server() const { return host.server(); }

private:
    void tick() {
        host.tick();
        bot::Bot::pumpAll();
    }
    // (Re)joins both bots: a handler may have had a connection dropped.
    void joinBots() {
        bots = {};
        for (int settle = 0; settle < 20; settle++)
            tick();
        for (size_t index = 0; index < bots.size(); index++) {
            bots[index] = std::make_unique<bot::Bot>("127.0.0.1", host.server().port());
            if (!bots[index]->join(index == 0 ? "Speaker" : "Listener").loaded())
                std::abort();
        }
    }

    mutable bot::InProcessServer host;
    std::array<std::unique_ptr<bot::Bot>, 2> bots;
};

} // namespace qvl::fuzz
