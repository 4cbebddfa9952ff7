#include "tools/AppearanceChoice.h"

#include <enet/enet.h>

#include "lua/ApplyAppearance.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "simulation/Dynamic.h"
#include "tools/CustomDecalSharing.h"

namespace qvl::tools {

void appearanceChoice(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                      void const*) {
    if (!client || !packet)
        return;
    if (!client->clientData) {
        if (client->awaitingMaster)
            client->keepEarlyRequest(packet->data, packet->dataLength);
        return;
    }
    auto appearance = readAppearanceChoice(packet->data, packet->dataLength);
    if (!appearance)
        return;
    server::ClientData& player = *client->clientData;
    PlayerAppearance previous = std::move(player.appearance);
    player.appearance = std::move(*appearance);
    if (player.appearance.face != previous.face)
        sendCustomDecalToEveryone(server, player, CustomDecalSlot::face);
    if (player.appearance.shirt != previous.shirt)
        sendCustomDecalToEveryone(server, player, CustomDecalSlot::shirt);
    if (auto body = player.appearanceBody.lock())
        lua::applyAppearance(server, player, body, &previous);
}

} // namespace qvl::tools
