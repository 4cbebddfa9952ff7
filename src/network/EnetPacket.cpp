#include "network/EnetPacket.h"

#include <enet/enet.h>

namespace qvl::network {

EnetPacket& EnetPacket::operator=(EnetPacket&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

EnetPacket EnetPacket::make(void const* data, size_t length, uint32_t flags) {
    return EnetPacket(enet_packet_create(data, length, flags));
}

bool EnetPacket::settle() {
    if (!packet || packet->referenceCount == 0)
        return false;
    packet = nullptr;
    return true;
}

void EnetPacket::reset(ENetPacket* replacement) {
    // A packet that a peer still holds is ENet's to destroy once it is sent.
    if (packet && packet->referenceCount == 0)
        enet_packet_destroy(packet);
    packet = replacement;
}

std::span<unsigned char const> EnetPacket::bytes() const {
    if (!packet || !packet->data)
        return {};
    return {packet->data, packet->dataLength};
}

} // namespace qvl::network
