/*
 * Serialises an appearance and has ENet copy the bytes into a reliable packet, so the local string
 * may go.
 */
#include "tools/AppearanceChoice.h"

#include <enet/enet.h>

#include "network/EnetPacket.h"

namespace qvl::tools {

ENetPacket* makeAppearanceChoicePacket(PlayerAppearance const& appearance) {
    std::string bytes = writeAppearanceChoice(appearance);
    return enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
}

} // namespace qvl::tools
