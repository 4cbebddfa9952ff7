#pragma once

#include <cstddef>
#include <memory>

struct _ENetHost;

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
