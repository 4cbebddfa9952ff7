#include "server/handleDisconnect.h"

#include <algorithm>

#include "content/FileServer.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/CustomDecalSharing.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

void handleDisconnect(network::JoinedClient* client, network::Server* server, ServerProgramData const* pd) {
    // The player's tickets go, and so do transfers still running for it: no thread keeps
    // sending to a player who left.
    if (pd && pd->fileServer)
        pd->fileServer->revoke(client->netId, true);
    // A player whose join was accepted has a ClientData, whatever its name.
    if (client->name.empty() && !client->clientData)
        return;
    // Listeners still see the player's record, its ClientData and its bodies.
    if (pd && pd->lua && pd->scripts && client->self)
        pd->scripts->raise("ClientLeave", ScriptValue::player(client->self));
    if (client->clientData)
        forgetCustomDecals(server, *ClientData::of(client->clientData));
    if (client->clientData && pd) {
        auto& clients = pd->clients;
        auto entry = std::find_if(clients.begin(), clients.end(), [client](std::shared_ptr<ClientData> const& player) {
            return player.get() == client->clientData;
        });
        if (entry != clients.end()) {
            std::shared_ptr<ClientData> player = *entry;
            player->leaveVehicle(pd);
            player->controlledDynamics.clear();
            player->dropAllItems(pd);
            player->removeEffects(pd);
            pd->playerListDirty = true;
            client->clientData = nullptr;
            player->self.reset();
            player->client.reset();
            clients.erase(std::find(clients.begin(), clients.end(), player));
        }
    }
    client->clientData = nullptr;
    std::string line = client->name + " disconnected.";
    server->broadcastChat(line);
    info(escapeForLog(line));
}

} // namespace qvl::server
