#include "tools/AppearanceChoice.h"

#include <enet/enet.h>

#include "network/JoinedClient.h"

namespace qvl::tools {

void appearanceChoice(network::JoinedClient* client, network::Server const*, ENetPacket const* packet, void const*) {
    if (!client || !packet)
        return;
    if (!client->clientData) {
        if (client->awaitingMaster)
            client->keepEarlyRequest(packet->data, packet->dataLength);
        return;
    }
}

} // namespace qvl::tools
