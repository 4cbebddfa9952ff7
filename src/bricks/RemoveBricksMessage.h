#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ProtocolIds.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::bricks {

// Server packet 18 (reliable, channel 1): ids of removed bricks, in the order of removal.
//   u8 18 | u16 count (1 to 344) | u8 effect (bit 0: the bricks break visibly) | count × u32 id
struct RemoveBricksMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::removeBricks);
    static constexpr size_t maxIds = 344;
    static constexpr size_t headerBytes = 4;

    bool effect = false;
    std::vector<uint32_t> ids;

    // Writes the whole packet; the caller keeps to 1 to 344 ids.
    void write(ByteWriter& out) const;
    // Reads a whole packet; a bad header or an id cut short ends the reading with one logged
    // error and false, leaving in `ids` the ids that were complete before it.
    bool read(ByteReader& in);
};

} // namespace qvl::bricks
