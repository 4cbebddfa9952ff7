// The per-player part of replication that the tick starts: each player's update budget and the
// point its distances are measured from.
#include <algorithm>
#include <string>

#include <enet/enet.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/NetRelevanceSettings.h"
#include "server/BrickStream.h"
#include "server/ClientData.h"
#include "server/FinishedLoading.h"
#include "server/LoopServer.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// How many ticks of a player's update budget of brick packets a joining player may hold queued.
// Eight ticks of the default budget fill ENet's window of unacknowledged data, so the stream
// runs as fast as the player acknowledges, and nothing much waits behind it.
constexpr uint64_t brickStreamAheadTicks = 8;

} // namespace

void LoopServer::startUpdateBudgets() {
    network::NetRelevanceSettings const& settings = network::NetRelevanceSettings::current();
    for (auto const& player : state.clients) {
        if (!player || !player->client)
            continue;
        network::JoinedClient& client = *player->client;
        uint32_t ping = client.peer ? client.peer->roundTripTime : 0;
        client.updateBudget = settings.budgetForPing(ping);
        client.updateBytesSent = 0;
        client.hasRelevancePoint = false;
        if (player->freeCameraOn && !player->controllers.empty()) {
            client.relevancePoint = player->getCameraPosition();
            client.hasRelevancePoint = true;
            continue;
        }
        if (auto vehicle = player->vehicle.lock(); vehicle && vehicle->getBody()) {
            btVector3 const& at = vehicle->getBody()->getWorldTransform().getOrigin();
            client.relevancePoint = glm::vec3(at.x(), at.y(), at.z());
            client.hasRelevancePoint = true;
            continue;
        }
        for (auto const& body : player->controlledDynamics) {
            if (!body)
                continue;
            btVector3 at = body->getPosition();
            client.relevancePoint = glm::vec3(at.x(), at.y(), at.z());
            client.hasRelevancePoint = true;
            break;
        }
    }
}

void LoopServer::streamBricks() {
    network::NetRelevanceSettings const& settings = network::NetRelevanceSettings::current();
    for (auto const& player : state.clients) {
        if (!player || !player->brickStream)
            continue;
        network::JoinedClient* client = player->client.get();
        if (!client || !client->peer || !state.bricks) {
            player->brickStream.reset();
            continue;
        }
        auto const ahead = static_cast<uint64_t>(std::max(settings.budgetForPing(client->peer->roundTripTime), 1)) *
                           brickStreamAheadTicks;
        if (!player->brickStream->send(*state.bricks, *client, ahead))
            continue;
        player->brickStream.reset();
        sendWorldAfterBricks(&state, client);
    }
}

void LoopServer::logUpdateBytesSent() const {
    std::string line = "Update bytes this tick:";
    bool any = false;
    for (auto const& player : state.clients) {
        if (!player || !player->client)
            continue;
        network::JoinedClient const& client = *player->client;
        line += " " + escapeForLog(client.name) + "=" + std::to_string(client.updateBytesSent);
        any = any || client.updateBytesSent > 0;
    }
    if (any)
        info(line);
}

} // namespace qvl::server
