/*
 * Codes the ids of an update packet as short differences or as full ids. write asks length for the
 * size, so the two agree on the form, and read tells the form from the first byte and rebuilds the
 * id from the one before.
 */
#include "network/UpdateIdCode.h"

#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::network::UpdateIdCode {

unsigned length(uint32_t previous, uint32_t id, bool first) {
    if (first)
        return 4;
    // Unsigned on purpose: an id below `previous` wraps to a huge difference and so gets the full
    // form.
    uint32_t difference = id - previous;
    if (difference < 128)
        return 1;
    if (difference < 16384)
        return 2;
    return 4;
}

unsigned write(unsigned char* out, uint32_t previous, uint32_t id, bool first) {
    unsigned bytes = length(previous, id, first);
    uint32_t difference = id - previous;
    if (bytes == 1) {
        out[0] = static_cast<unsigned char>(difference);
    } else if (bytes == 2) {
        // From 100 to 300 the difference is 200, written as 80 C8 in hex; read gets 0 * 256 + 200
        // and adds it to 100.
        out[0] = static_cast<unsigned char>(0x80 | (difference >> 8));
        out[1] = static_cast<unsigned char>(difference);
    } else {
        // The mask keeps 30 bits, hence firstUncodableId.
        out[0] = static_cast<unsigned char>(0xC0 | ((id >> 24) & 0x3F));
        out[1] = static_cast<unsigned char>(id >> 16);
        out[2] = static_cast<unsigned char>(id >> 8);
        out[3] = static_cast<unsigned char>(id);
    }
    return bytes;
}

bool read(ByteReader& reader, uint32_t& id, bool& sawAbsolute) {
    unsigned char first = reader.readU8();
    if (!reader.ok())
        return false;
    if ((first & 0xC0) == 0xC0) {
        unsigned char b1 = reader.readU8();
        unsigned char b2 = reader.readU8();
        unsigned char b3 = reader.readU8();
        if (!reader.ok())
            return false;
        id = (uint32_t(first & 0x3F) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3;
        sawAbsolute = true;
        return true;
    }
    uint32_t difference = first;
    if (first & 0x80) {
        unsigned char low = reader.readU8();
        if (!reader.ok())
            return false;
        difference = (uint32_t(first & 0x3F) << 8) | low;
    }
    if (!sawAbsolute)
        error("Expected full ID got ID delta instead.");
    id += difference;
    return true;
}

} // namespace qvl::network::UpdateIdCode
