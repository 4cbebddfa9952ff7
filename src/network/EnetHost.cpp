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
