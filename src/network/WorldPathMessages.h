#pragma once

#include <cstdint>
#include <string>

#include "core/ByteReader.h"
#include "core/ProtocolIds.h"

namespace qvl::network {

// The server's messages that name the world's skybox and terrain files, writer and reader side by
// side. A reader takes the packet's bytes with the type byte first and answers false for a packet
// it refuses, never reading past the end.

// Packet 31, the skybox pair: [31][day path][night path], each a wire string, empty for none.
struct SkyboxPathsMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::skyboxPaths);
    std::string day;
    std::string night;

    std::string write() const;
    bool read(ByteReader& in);
};

// Packet 54, the terrain: [54][descriptor path].
struct TerrainPathMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::terrainPath);
    std::string path;

    std::string write() const;
    bool read(ByteReader& in);
};

} // namespace qvl::network
