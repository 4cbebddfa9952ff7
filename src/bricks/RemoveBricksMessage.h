#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ProtocolIds.h"

struct _ENetPacket;

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::bricks {

// Server packet 18 (reliable, channel 1): ids of removed bricks, in the order of removal.
//   u8 18 | u16 count (1 to 344) | u8 effect (bit 0: the bricks break visibly) | count × u32 id
// The server's store writes it (makePackets, from BrickHolder::sendRecent) and the client reads it
// (client::RemoveBricksPacket) through this one struct.
struct RemoveBricksMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::removeBricks);
    static constexpr size_t maxIds = 344;
    static constexpr size_t headerBytes = 4;

    bool effect = false;
    std::vector<uint32_t> ids;

    // Writes the whole packet; the caller keeps to 1 to 344 ids.
    void write(ByteWriter& out) const;
    // One reliable ENet packet per run of 344 ids, in order; none for an empty list. The caller
    // sends them.
    static std::vector<_ENetPacket*> makePackets(std::span<uint32_t const> ids, bool effect);
    // Reads a whole packet: the type, a count of 1 to 344 and that many whole ids after it
    // (bytes after them are ignored). A refused packet leaves `ids` empty, with one logged
    // error and false.
    bool read(ByteReader& in);
};

} // namespace qvl::bricks
