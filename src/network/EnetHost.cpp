#include "network/EnetHost.h"

#include <algorithm>

#include <enet/enet.h>
#include <enet/time.h>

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

namespace {

bool isTaken(ENetPeer const& peer) { return peer.state != ENET_PEER_STATE_DISCONNECTED; }

// Being made (its request answered, the answer not acknowledged) or let go, with no record.
bool isPassing(ENetPeer const& peer) {
    if (peer.data)
        return false;
    switch (peer.state) {
    case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
    case ENET_PEER_STATE_DISCONNECT_LATER:
    case ENET_PEER_STATE_DISCONNECTING:
    case ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT:
    case ENET_PEER_STATE_ZOMBIE:
        return true;
    default:
        return false;
    }
}

} // namespace

void freeAPassingPeer(ENetHost* host) {
    if (std::any_of(host->peers, host->peers + host->peerCount, [](ENetPeer const& peer) { return !isTaken(peer); }))
        return;
    // Judged by when the host last sent to it (the reply to its request, a retry, a disconnect):
    // the reply to a real join that is about to be acknowledged went out last. One that was sent
    // nothing yet is the newest.
    auto older = [](ENetPeer const& a, ENetPeer const& b) {
        if (a.lastSendTime == 0 || b.lastSendTime == 0)
            return a.lastSendTime != 0 && b.lastSendTime == 0;
        return ENET_TIME_LESS(a.lastSendTime, b.lastSendTime);
    };
    auto leaving = [](ENetPeer const& peer) { return peer.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT; };
    ENetPeer* oldest = nullptr;
    for (size_t i = 0; i < host->peerCount; i++) {
        ENetPeer& peer = host->peers[i];
        if (!isPassing(peer))
            continue;
        if (!oldest || (leaving(peer) && !leaving(*oldest)) ||
            (leaving(peer) == leaving(*oldest) && older(peer, *oldest)))
            oldest = &peer;
    }
    if (oldest)
        resetPeer(oldest);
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
