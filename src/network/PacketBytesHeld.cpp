#include "network/PacketBytesHeld.h"

#include <enet/enet.h>

namespace qvl::network {

namespace {

// ENet's free callback: the packet's user data holds a share of the count it was added to.
void untrack(ENetPacket* packet) {
    auto* count = static_cast<std::shared_ptr<uint64_t>*>(packet->userData);
    **count -= packet->dataLength;
    delete count;
    packet->userData = nullptr;
}

} // namespace

void PacketBytesHeld::track(ENetPacket* packet) {
    if (!packet || packet->freeCallback)
        return;
    packet->userData = new std::shared_ptr<uint64_t>(count);
    packet->freeCallback = untrack;
    *count += packet->dataLength;
}

} // namespace qvl::network
