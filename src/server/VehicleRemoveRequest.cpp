/*
 * Removes the vehicle a player has wrenched, when the player asks for it by packet. The id in the
 * packet must match the one stored for the player, and scripts may refuse before the vehicle is
 * destroyed.
 */
#include "server/WrenchRequests.h"

#include <memory>

#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSpawns.h"
#include "simulation/ObjHolder.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

void vehicleRemoveRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                          ServerProgramData const* pd) {
    // The first byte is skipped and the id takes the next four, so 5 bytes is the minimum.
    if (!client || !client->clientData || !pd || packet->dataLength < 5)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    ByteReader in(packet->data + 1, packet->dataLength - 1);
    uint32_t id = in.readU32();
    if (player->wrenchedVehicleId == -1 || static_cast<int32_t>(id) != player->wrenchedVehicleId)
        return;
    // Cleared before the later checks, so a refused request also uses up the stored id.
    player->wrenchedVehicleId = -1;
    if (!pd->vehicles || !pd->vehicles->find(id))
        return;
    if (pd->lua && pd->scripts) {
        bool refused = false;
        {
            ScriptEvents::Result result =
                pd->scripts->raise("ClientRemoveVehicle", ScriptValue::player(keep),
                                   ScriptValue::ofVehicle(pd->vehicles, pd->vehicles->find(id)));
            // A listener that raised refuses too: removal is what the event guards.
            refused = !result.ran() || (result.count() == 2 && result.isNil(2));
        }
        if (refused)
            return;
    }
    // Looked up again because a listener may have removed the vehicle meanwhile.
    if (std::shared_ptr<vehicles::Vehicle> vehicle = pd->vehicles->find(id))
        server::destroyVehicle(pd, vehicle);
}

} // namespace qvl::server
