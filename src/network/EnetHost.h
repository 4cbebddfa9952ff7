#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct _ENetHost;
struct _ENetPeer;

namespace qvl::network {

// Destroys an ENet host (and with it every peer slot of the host).
struct EnetHostDeleter {
    void operator()(_ENetHost* host) const;
};

// The owner of one ENet host; empty when ENet could not make it.
using EnetHost = std::unique_ptr<_ENetHost, EnetHostDeleter>;

// Bounds what a host keeps for one peer: the largest packet it takes (a larger one, or the
// first fragment announcing one, is refused before anything is allocated) and the bytes of
// received packets that may wait for the program (past them ENet stops acknowledging, so a
// well-behaved peer resends later and loses nothing). ENet's defaults are 32 MiB each.
void limitIncoming(_ENetHost* host, size_t largestPacket, size_t waitingData);

// Free a peer slot at once, as enet_peer_reset and enet_peer_disconnect_now do, but take the
// peer off its host's queue of peers with events to hand out first. ENet's reset clears the
// mark that says a peer is queued before it would unlink it, so a reset peer that waited for
// its connect or disconnect event stayed linked; once its slot was used again the queue went
// round in a circle and enet_host_service never returned.
void resetPeer(_ENetPeer* peer);
void disconnectPeerNow(_ENetPeer* peer, uint32_t data);

// When every peer of the host is taken, frees the one that has been passing longest (a peer
// without a record being made or let go: a request never completed, a refused or dropped
// connection), preferring one being let go to one being made: a flood of connection requests
// from many addresses (forged ones need no reply) would otherwise keep every peer half open and
// a real join could not begin. A completed connection whose connect event still waits in the
// host's queue is no passing peer: it is a real join.
void freeAPassingPeer(_ENetHost* host);

// ENet tests its one packet limit on sends too, and a server sends more than it takes in (a
// file, a player list). While alive, lifts the limit for the sends of this scope; main thread.
class AnySizeSends {
public:
    explicit AnySizeSends(_ENetHost* host);
    ~AnySizeSends();
    AnySizeSends(AnySizeSends const&) = delete;
    AnySizeSends& operator=(AnySizeSends const&) = delete;

private:
    _ENetHost* host;
    size_t kept = 0;
};

} // namespace qvl::network
