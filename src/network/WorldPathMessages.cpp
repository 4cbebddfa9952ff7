/*
 * Writes and reads the skybox and terrain packets as a type byte and then the paths, in the same
 * order both ways.
 */
#include "network/WorldPathMessages.h"

namespace qvl::network {

std::string SkyboxPathsMessage::write() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeShortString(day);
    out.writeShortString(night);
    return out.take();
}

bool SkyboxPathsMessage::read(ByteReader& in) {
    if (in.readU8() != packetType)
        return false;
    day = in.readShortString();
    night = in.readShortString();
    // One check after both strings; a refused packet may already have changed `day` and `night`.
    return in.ok();
}

std::string TerrainPathMessage::write() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeShortString(path);
    return out.take();
}

bool TerrainPathMessage::read(ByteReader& in) {
    if (in.readU8() != packetType)
        return false;
    path = in.readShortString();
    return in.ok();
}

} // namespace qvl::network
