#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickRecord.h"
#include "core/ProtocolIds.h"

struct _ENetPacket;

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::bricks {

// Server packet 17 (reliable, channel 1): new and changed bricks as whole records.
//   u8 17 | u16 count (1 to 59) | count × 23-byte brick record
// Type and print numbers are the server's; the client translates them. The server's store
// writes it (makePackets, from BrickHolder::sendAll and
// sendRecent and the join stream) and the client reads it (client::AddBricksPacket)
// through this one struct.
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
    // One reliable ENet packet per run of 59 bricks, written straight into the packet ENet sends;
    // none for an empty list. The caller sends them.
    static std::vector<_ENetPacket*> makePackets(std::span<Brick const* const> list);
    // Reads and checks the header against the whole packet: the type, a count of 1 to 59 and
    // that many whole records after it (bytes after them are ignored). Returns the count, with
    // the reader at the first record, to be read with BrickRecord::read; 0 for a packet refused
    // with one logged error, of which no brick is to be taken.
    static size_t readCount(ByteReader& in);
    // Reads a whole packet into `bricks`; a refused one leaves it empty and returns false.
    bool read(ByteReader& in);
};

} // namespace qvl::bricks
