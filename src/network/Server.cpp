#include "network/Server.h"

#include <algorithm>

#include <enet/enet.h>

namespace qvl::network {

size_t Server::getNumClients() const {
    return clients.size();
}

void Server::broadcast(ENetPacket* packet, PacketChannel channel) const {
    bool everyoneLoaded = std::all_of(clients.begin(), clients.end(),
                                      [](std::shared_ptr<JoinedClient> const& client) { return client->sentJoinData; });
    if (host && everyoneLoaded) {
        enet_host_broadcast(host, static_cast<enet_uint8>(channel), packet);
        return;
    }
    for (auto const& client : clients)
        if (client->sentJoinData)
            client->trySend(packet, channel);
    if (packet->referenceCount == 0)
        enet_packet_destroy(packet);
}

} // namespace qvl::network
