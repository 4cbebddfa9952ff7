#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickRecord.h"
#include "core/ProtocolIds.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::bricks {

// Server packet 17 (reliable, channel 1): new and changed bricks as whole records.
//   u8 17 | u16 count (1 to 59) | count × 23-byte brick record
// Type and print numbers are the server's; the client translates them.
struct AddBricksMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::addBricks);
    static constexpr size_t maxBricks = 59;
    static constexpr size_t headerBytes = 3;

    std::vector<Brick> bricks;

    // Writes the whole packet; the caller keeps to 1 to 59 bricks.
    void write(ByteWriter& out) const;
    // The same packet from bricks the caller holds (the store writes its own bricks this way).
    static void writeBricks(std::span<Brick const* const> list, ByteWriter& out);
    // The packet's length for `count` bricks.
    static constexpr size_t bytesFor(size_t count) { return headerBytes + count * BrickRecord::size; }
    // Writes the same packet in place into the bytesFor(list.size()) bytes at `out`, a whole
    // record at a time (the join stream builds tens of thousands of these a second).
    static void encodeBricks(std::span<Brick const* const> list, unsigned char* out);
    // Reads a whole packet. The records are checked one by one: a bad header or a record cut
    // short ends the reading with one logged error and false, leaving in `bricks` the records
    // that were complete before it.
    bool read(ByteReader& in);
};

} // namespace qvl::bricks
