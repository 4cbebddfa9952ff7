#pragma once

#include <cstdint>
#include <string>

#include "bricks/BrickAttachments.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::tools {

// A brick's wrench settings on the wire: the body of request 15 and the head of packet 30.
// [brick id u32][flags: bit 0 colliding][name length][name, at most 255 bytes][attachment block
// as BrickAttachments::write appends it]. Both sides use this one reader and writer.
struct WrenchRecord {
    enum class Read {
        ok,
        shortName,      // the head or the name runs past the end
        badAttachments, // the attachment block is refused (or runs past the end)
    };

    uint32_t brickId = 0;
    bool colliding = true;
    std::string name;
    bricks::BrickAttachments attachments;

    // Writes the record; a longer name is cut to its first 255 bytes.
    void write(ByteWriter& out) const;
    // Reads the record at the reader's position; the reader ends past it on success. Only bit 0
    // of the flags counts. The attachments are taken as sent: the caller clamps them.
    Read read(ByteReader& in);
};

} // namespace qvl::tools
