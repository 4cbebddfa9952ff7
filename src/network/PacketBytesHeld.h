#pragma once

#include <cstdint>
#include <memory>

struct _ENetPacket;

namespace qvl::network {

// The bytes of the packets that one sender has handed to ENet and ENet still holds: queued, or
// sent reliably and not yet acknowledged by the peer. ENet destroys a reliable packet once the
// peer acknowledged it (or the peer is reset), and a tracked packet takes its bytes off the count
// then, so the count is what a slow or silent peer makes the server keep for it. The count
// outlives this object while tracked packets remain. Main thread only, like ENet.
class PacketBytesHeld {
public:
    PacketBytesHeld() : count(std::make_shared<uint64_t>(0)) {}

    // Counts the packet until it is destroyed. A packet that already has a free callback is
    // not counted (its owner uses that callback); so is a null one.
    void track(_ENetPacket* packet);
    uint64_t bytes() const { return *count; }

private:
    std::shared_ptr<uint64_t> count;
};

} // namespace qvl::network
