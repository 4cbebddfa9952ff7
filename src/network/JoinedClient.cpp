#include "network/JoinedClient.h"

#include <enet/enet.h>

#include "core/Logger.h"

namespace qvl::network {

bool JoinedClient::trySend(ENetPacket* packet, PacketChannel channel) const {
    if (!peer || peer->state != ENET_PEER_STATE_CONNECTED)
        return false;
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0) {
        LogScope scope("JoinedClient::send");
        error("enet_peer_send failed");
        return false;
    }
    return true;
}

void JoinedClient::send(ENetPacket* packet, PacketChannel channel) const {
    if (!trySend(packet, channel) && packet->referenceCount == 0)
        enet_packet_destroy(packet);
}

} // namespace qvl::network
