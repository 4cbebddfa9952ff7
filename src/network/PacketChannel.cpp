/*
 * Turns a channel number into ENet packet flags, where no flag means unreliable but sequenced.
 */
#include "network/PacketChannel.h"

#include <enet/enet.h>

namespace qvl::network {

uint32_t packetFlagsFor(unsigned channel) {
    if (channel <= 2)
        return ENET_PACKET_FLAG_RELIABLE;
    if (channel == 4)
        return ENET_PACKET_FLAG_UNSEQUENCED;
    return 0;
}

} // namespace qvl::network
