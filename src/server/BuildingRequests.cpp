/*
 * Handles four player requests: planting a brick, undoing one, choosing paint and showing the
 * paint can. Each handler first returns silently when the player or the data it needs is missing,
 * then works on the player's ClientData and, for bricks, on the shared brick store. Planting and
 * undoing meet through `plantedBricks`, a stack of brick ids that one pushes and the other pops.
 * Script events are raised last, once the state they report is stored.
 */
#include "server/BuildingRequests.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickRecord.h"
#include "bricks/SpecialBrickType.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "simulation/Terrain.h"

namespace qvl::server {

namespace {

constexpr unsigned refusalMs = 2000;
constexpr uint8_t mostPaintMaterial = 10; // a higher material number is taken as the plain one

void refuse(network::JoinedClient const& client, char const* message) {
    client.sendCenterPrint(message, refusalMs, 1.0f, 0.4f, 0.4f);
}

// Whether the brick reaches below the terrain anywhere under its footprint.
bool underGround(ServerProgramData const& pd, bricks::Brick const& brick) {
    if (!pd.terrain)
        return false;
    int alongX = brick.width, alongZ = brick.length;
    // Type 0 is a basic brick with its own width and length. Any other type is one more than its
    // index among the special types, so type 3 takes its size from special type 2.
    if (brick.type != 0)
        if (bricks::SpecialBrickType const* type = pd.brickTypes.getSpecial(brick.type - 1)) {
            alongX = type->width;
            alongZ = type->length;
        }
    // An odd angle turns the footprint sideways: a 4 by 2 brick at angle 3 covers 2 along x and 4
    // along z.
    if (brick.angle & 1)
        std::swap(alongX, alongZ);
    // Strictly below: with a lowest allowed y of 12, a brick at 11 is refused and one at 12
    // passes.
    return brick.y < pd.terrain->lowestBrickY(brick.x, brick.z, alongX, alongZ);
}

} // namespace

char const* const buildingLockedMessage = "Building is locked right now";
char const* const underGroundMessage = "Can't plant there, it's under the ground";
char const* const cannotPlantMessage = "Can't plant there, it overlaps another brick or is out of bounds";

void plantBrick(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || !pd->bricks)
        return;
    if (packet->dataLength < 1 + bricks::BrickRecord::size)
        return;
    // These two references hold the client and its player until the function returns, whatever the
    // script listeners do meanwhile.
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;

    ByteReader reader(packet->data + 1, bricks::BrickRecord::size);
    bricks::Brick brick = bricks::BrickRecord::read(reader);
    // Print and owner are set here, before the store gets the brick, so the sender cannot choose
    // them.
    brick.print = 0;
    brick.owner = static_cast<int32_t>(client->netId);

    bricks::BrickHolder& store = *pd->bricks;
    if (store.locked) {
        refuse(*client, buildingLockedMessage);
        return;
    }
    if (underGround(*pd, brick)) {
        refuse(*client, underGroundMessage);
        return;
    }
    bricks::Brick* planted = store.add(brick);
    if (!planted) {
        refuse(*client, cannotPlantMessage);
        return;
    }
    // The id is kept, not the pointer, because the brick may be gone by the time of an undo.
    ClientData::of(client->clientData)->plantedBricks.push_back(planted->id);

    if (pd->lua && pd->scripts && keep) {
        pd->scripts->raise("ClientPlantBrick", ScriptValue::player(keep), ScriptValue::ofBrick(&store, planted));
    }
}

void undoBrick(network::JoinedClient* client, network::Server const*, ENetPacket const*, ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || !pd->bricks)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    bricks::BrickHolder& store = *pd->bricks;
    // Checked before anything is popped, so a refused undo leaves the list whole.
    if (store.locked) {
        refuse(*client, buildingLockedMessage);
        return;
    }
    std::vector<uint32_t>& planted = ClientData::of(client->clientData)->plantedBricks;
    // With ids 5, 8, 9 listed and 8 and 9 already gone, one request drops 9 and 8, removes brick 5
    // and leaves the list empty.
    while (!planted.empty()) {
        uint32_t id = planted.back();
        planted.pop_back();
        if (bricks::Brick* brick = store.find(id)) {
            store.remove(brick, true);
            return;
        }
    }
}

void paintChoice(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                 ServerProgramData const*) {
    if (!client || !packet || packet->dataLength < 6)
        return;
    if (!client->clientData) {
        // Asked of the master server meanwhile: the join replays it once the player exists.
        if (client->awaitingMaster)
            client->keepEarlyRequest(packet->data, packet->dataLength);
        return;
    }
    ClientData& player = *ClientData::of(client->clientData);
    std::copy(packet->data + 1, packet->data + 5, player.paintColor.begin());
    uint8_t material = packet->data[5];
    player.paintMaterial = material <= mostPaintMaterial ? material : 0;
}

void paintCanRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                     ServerProgramData const* pd) {
    if (!client || !client->clientData || !packet || packet->dataLength < 2)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    // Only the lowest bit counts: 3 means out, 2 means away.
    bool out = packet->data[1] & 1;
    if (out == ClientData::of(client->clientData)->paintCanOut)
        return;
    ClientData::of(client->clientData)->paintCanOut = out;
    if (pd && pd->lua && pd->scripts && keep) {
        pd->scripts->raise("ClientPaintCan", ScriptValue::player(keep), ScriptValue::boolean(out));
    }
}

} // namespace qvl::server
