/*
 * Makes and releases the server's player records and keeps track of items that need sending or are
 * held by bots. A player made here refers to itself through `self`, so taking it out of `clients`
 * is not enough to free it, which is why the destructor clears those references. The item lists
 * hold weak pointers, so an item that is gone fails to lock and is passed over.
 */
#include "server/ServerProgramData.h"

#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "simulation/Terrain.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

// Each row is filled by position in the member order of PhaseColors: sky, fog, sun, ambient. Sun
// values run past 1, up to 15 in the day row.
std::array<ServerProgramData::PhaseColors, 4> const ServerProgramData::defaultPhaseColors{{
    {{0.01f, 0.015f, 0.04f}, {0.03f, 0.04f, 0.08f}, {0.175f, 0.21f, 0.35f}, {0.015f, 0.018f, 0.03f}},
    {{0.25f, 0.3f, 0.5f}, {0.95f, 0.6f, 0.35f}, {6.0f, 3.3f, 1.5f}, {0.25f, 0.2f, 0.22f}},
    {{0.25f, 0.45f, 0.85f}, {0.65f, 0.78f, 0.92f}, {15.0f, 10.5f, 7.5f}, {0.45f, 0.315f, 0.225f}},
    {{0.22f, 0.22f, 0.45f}, {0.9f, 0.45f, 0.25f}, {6.0f, 2.7f, 1.2f}, {0.24f, 0.17f, 0.18f}},
}};

ServerProgramData::ServerProgramData() = default;
ServerProgramData::~ServerProgramData() {
    // Players still listed at shutdown were never taken apart by a disconnection: break their
    // references to themselves and their connections so that they go with the list.
    for (auto const& player : clients) {
        player->self.reset();
        player->client.reset();
    }
}

std::shared_ptr<ClientData> ServerProgramData::makeClient(std::shared_ptr<network::JoinedClient> client) const {
    auto player = std::make_shared<ClientData>(client);
    player->self = player;
    clients.push_back(player);
    // This is a raw pointer, valid only while some shared_ptr still holds the player.
    if (client)
        client->clientData = player.get();
    return player;
}

void ServerProgramData::markItemChanged(std::shared_ptr<simulation::Item> const& item) const {
    if (!item || item->statePacketQueued)
        return;
    // The flag keeps an item from being queued twice. Whatever sends the state has to clear it, or
    // later changes stop at the check above.
    item->statePacketQueued = true;
    changedItems.push_back(item);
}

std::shared_ptr<simulation::Item>
ServerProgramData::getBotHeldItem(std::shared_ptr<simulation::Dynamic> const& dynamic) const {
    for (auto const& entry : botHeldItems)
        if (auto item = entry.lock())
            if (item->dynamicHolder.lock() == dynamic)
                return item;
    return nullptr;
}

} // namespace qvl::server
