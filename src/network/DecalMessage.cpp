/*
 * Turns a DecalMessage into packet bytes and back, with `form` choosing which fields follow the
 * two header bytes, so write and read must handle each form's fields in the same order.
 */
#include "network/DecalMessage.h"

#include <algorithm>

namespace qvl::network {

std::string DecalMessage::write() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeU8(form);
    switch (form) {
    case type:
        out.writeU16(typeId);
        out.writeShortString(name);
        out.writeShortString(material);
        break;
    case decals: {
        out.writeU16(maxDecals);
        out.writeU16(static_cast<uint16_t>(list.size()));
        unsigned char record[environment::WorldDecal::wireBytes];
        for (environment::WorldDecal const& decal : list) {
            decal.write(record);
            out.writeBytes(record, sizeof record);
        }
        break;
    }
    case clearType:
        out.writeU16(typeId);
        break;
    // clearAll ends up here, as its two header bytes are the whole packet.
    default:
        break;
    }
    return out.take();
}

bool DecalMessage::read(ByteReader& in) {
    if (in.readU8() != packetType)
        return false;
    form = in.readU8();
    switch (form) {
    case type:
        typeId = in.readU16();
        name = in.readShortString();
        material = in.readShortString();
        return in.ok();
    case decals: {
        maxDecals = in.readU16();
        announced = in.readU16();
        if (!in.ok())
            return false;
        size_t bytes = size_t(announced) * environment::WorldDecal::wireBytes;
        // Three announced records need 114 bytes; if 80 remain, the span covers those 80. It owns
        // nothing, so the packet's bytes must outlive `records`.
        records = in.readSpan(std::min(bytes, in.remaining()));
        return true;
    }
    case clearAll:
        return in.ok();
    case clearType:
        typeId = in.readU16();
        return in.ok();
    default:
        return false;
    }
}

} // namespace qvl::network
