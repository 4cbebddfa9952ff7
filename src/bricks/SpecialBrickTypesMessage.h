#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ProtocolIds.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::bricks {

// Server packet 29 (reliable, channel 0): which special type stands behind each type number.
//   u8 29 | u16 count | count × (u16 type number, u8 name length, name bytes)
// The server cuts its catalogue into packets of at most 1380 bytes.
struct SpecialBrickTypesMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::specialBrickTypes);
    static constexpr size_t headerBytes = 3;
    static constexpr size_t maxBytes = 1380;

    struct Entry {
        uint16_t number = 0; // catalogue index + 1
        std::string name;    // at most 255 bytes on the wire
    };
    std::vector<Entry> entries;

    // Bytes one entry takes on the wire (the name cut to 255 bytes).
    static size_t entryBytes(std::string const& name);
    // Bytes of the whole packet as written.
    size_t byteSize() const;

    void write(ByteWriter& out) const;
    // Reads a whole packet; a bad header or an entry cut short ends the reading with one logged
    // error and false, leaving in `entries` those complete before it.
    bool read(ByteReader& in);
};

} // namespace qvl::bricks
