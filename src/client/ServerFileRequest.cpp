#include "client/ServerFileRequest.h"

#include <algorithm>

#include <enet/enet.h>

#include "core/ByteReader.h"

namespace qvl::client {

_ENetPacket* makeServerFileRequest(std::vector<uint16_t> const& ids) {
    size_t count = std::min<size_t>(ids.size(), 65535);
    ByteWriter writer;
    writer.writeU8(31);
    writer.writeU16(static_cast<uint16_t>(count));
    for (size_t index = 0; index < count; index++)
        writer.writeU16(ids[index]);
    return enet_packet_create(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE);
}

} // namespace qvl::client
