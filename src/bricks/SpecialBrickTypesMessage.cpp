/*
 * Writes and reads the packet that pairs type numbers with special brick names. byteSize sums the
 * header and entryBytes of each entry, so a packet can be measured before it is written, and read
 * takes the fields in write's order.
 */
#include "bricks/SpecialBrickTypesMessage.h"

#include <algorithm>

#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::bricks {

// Two bytes of number and one of length come before the name: "Ramp" takes 7 bytes, a 300-byte
// name 258.
size_t SpecialBrickTypesMessage::entryBytes(std::string const& name) { return 3 + std::min<size_t>(name.size(), 255); }

size_t SpecialBrickTypesMessage::byteSize() const {
    size_t total = headerBytes;
    for (Entry const& entry : entries)
        total += entryBytes(entry.name);
    return total;
}

void SpecialBrickTypesMessage::write(ByteWriter& out) const {
    out.writeU8(packetType);
    // The count is narrowed to 16 bits, so the list must hold at most 65535 entries.
    out.writeU16(static_cast<uint16_t>(entries.size()));
    for (Entry const& entry : entries) {
        out.writeU16(entry.number);
        out.writeShortString(entry.name);
    }
}

bool SpecialBrickTypesMessage::read(ByteReader& in) {
    entries.clear();
    uint8_t type = in.readU8();
    uint16_t count = in.readU16();
    if (!in.ok() || type != packetType) {
        error("SpecialBrickTypes packet has no valid header: type=" + std::to_string(type) +
              " size=" + std::to_string(in.size()));
        return false;
    }
    // Each entry takes at least three bytes; the count cannot promise more than that.
    entries.reserve(std::min<size_t>(count, in.remaining() / 3));
    for (unsigned index = 0; index < count; index++) {
        Entry entry;
        entry.number = in.readU16();
        entry.name = in.readShortString();
        // Checked before the entry is kept, so a half-read name or number never joins the list.
        if (!in.ok()) {
            error("SpecialBrickTypes packet is cut short: entry=" + std::to_string(index + 1) +
                  " count=" + std::to_string(count));
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace qvl::bricks
