// The per-player part of replication that the tick starts: each player's update budget and the
// point its distances are measured from.
#include <algorithm>
#include <string>

#include <enet/enet.h>

#include "core/GlobalStartup.h"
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

// Prepares each connected player for a replication pass, streams bricks to players that have a
// brickStream, and logs what the pass sent. The tick calls startUpdateBudgets before
// replicateObjects, because it zeroes updateBytesSent and sets the budget and relevance point on
// the JoinedClient. streamBricks runs near the end of that pass on an allowance and time limit of
// its own. logUpdateBytesSent has to come last, since it reads the totals the pass left.
void LoopServer::startUpdateBudgets() {
    network::NetRelevanceSettings const& settings = network::NetRelevanceSettings::current();
    for (auto const& player : state.clients) {
        if (!player || !player->client)
            continue;
        network::JoinedClient& client = *player->client;
        uint32_t ping = client.peer ? client.peer->roundTripTime : 0;
        client.updateBudget = settings.budgetForPing(ping);
        client.updateBytesSent = 0;
        // Stays false when none of the three sources below applies. The first match wins: a free
        // camera, then the body of the player's vehicle, then the first controlled body that is
        // not null.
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
    // The floor of 1 keeps a zero or negative setting from becoming zero or, once cast to
    // unsigned, a huge allowance.
    uint64_t allowance = static_cast<uint64_t>(std::max(settings.bytesPerTick, 1)) * BrickStream::tickShareTicks;
    double const stopAtMs = getTicksMS() + BrickStream::tickShareMs;
    // A different player goes first each tick, so a shared allowance that runs out leaves
    // nobody behind for long.
    size_t const count = state.clients.size();
    // With 3 players and streamTurn at 4, first is 1 and the order is 1, 2, 0. The test on count
    // avoids a modulo by zero.
    size_t const first = count ? streamTurn++ % count : 0;
    for (size_t step = 0; step < count; step++) {
        auto const& player = state.clients[(first + step) % count];
        if (!player || !player->brickStream)
            continue;
        network::JoinedClient* client = player->client.get();
        if (!client || !client->peer || !state.bricks) {
            player->brickStream.reset();
            continue;
        }
        auto const ahead = static_cast<uint64_t>(std::max(settings.budgetForPing(client->peer->roundTripTime), 1)) *
                           BrickStream::aheadTicks;
        // False keeps the stream for a later tick. True ends it, and the rest of the world follows
        // once.
        if (!player->brickStream->send(*state.bricks, *client, ahead, allowance, stopAtMs))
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
    // An idle tick logs nothing, though the line was built.
    if (any)
        info(line);
}

} // namespace qvl::server
