#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ByteReader.h"

namespace qvl::network {

// A piece of a save file the server sends a player who asked for it, writer and reader side by
// side: packet 37 (a vehicle file, `id` the vehicle) and packet 46 (a brick save, `id` the
// admin's request id), the same bytes under either type:
//   u8 type | u32 id | u32 total | u32 offset | rest: the piece
struct SavePieceMessage {
    static constexpr size_t headBytes = 13;

    uint8_t type = 0;
    uint32_t id = 0;
    uint32_t total = 0;  // the whole file's bytes
    uint32_t offset = 0; // where the piece starts in it
    std::string_view piece;

    void write(ByteWriter& out) const;
    // False when the packet is shorter than its head; the piece is every byte after it. The type
    // byte is taken as it is: the caller chose this reader by it.
    bool read(ByteReader& in);
};

} // namespace qvl::network
