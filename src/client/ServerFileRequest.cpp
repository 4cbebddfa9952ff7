/*
 * Writes each message into a local ByteWriter and wraps the bytes in an ENet packet.
 */
#include "client/ServerFileRequest.h"

#include <enet/enet.h>

#include "content/ContentMessages.h"
#include "core/ByteReader.h"

namespace qvl::client {

_ENetPacket* makeServerFileRequest(std::vector<uint16_t> const& ids) {
    ByteWriter writer;
    content::FileRequestMessage{ids}.write(writer);
    // ENet copies the bytes, as the flags do not include ENET_PACKET_FLAG_NO_ALLOCATE, so the
    // writer may go out of scope here.
    return enet_packet_create(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE);
}

_ENetPacket* makeServerFileResume() {
    ByteWriter writer;
    content::FileResumeMessage{}.write(writer);
    return enet_packet_create(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE);
}

} // namespace qvl::client
