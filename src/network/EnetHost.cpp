#include "network/EnetHost.h"

#include <enet/enet.h>

namespace qvl::network {

void EnetHostDeleter::operator()(ENetHost* host) const {
    if (host)
        enet_host_destroy(host);
}

void limitIncoming(ENetHost* host, size_t largestPacket, size_t waitingData) {
    if (!host)
        return;
    host->maximumPacketSize = largestPacket;
    host->maximumWaitingData = waitingData;
}

void resetPeer(ENetPeer* peer) {
    enet_peer_reset_queues(peer);
    enet_peer_reset(peer);
}

void disconnectPeerNow(ENetPeer* peer, uint32_t data) {
    enet_peer_reset_queues(peer);
    enet_peer_disconnect_now(peer, data);
}

AnySizeSends::AnySizeSends(ENetHost* host) : host(host) {
    if (host) {
        kept = host->maximumPacketSize;
        host->maximumPacketSize = ENET_HOST_DEFAULT_MAXIMUM_PACKET_SIZE;
    }
}

AnySizeSends::~AnySizeSends() {
    if (host)
        host->maximumPacketSize = kept;
}

} // namespace qvl::network
