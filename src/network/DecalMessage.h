#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "environment/WorldDecal.h"

namespace qvl::network {

// Packet 48, the world decals, in four forms, writer and reader side by side:
//   0 a decal type:     [48][0][u16 id][name][material]                 (channel 0)
//   1 decals:           [48][1][u16 maximum][u16 count][count x 38-byte record] (channel 1)
//   2 clear all:        [48][2]                                          (channel 1)
//   3 clear one type:   [48][3][u16 id]                                  (channel 1)
struct DecalMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::decalUpdate);
    static constexpr size_t recordsPerPacket = 30;
    enum Form : uint8_t { type = 0, decals = 1, clearAll = 2, clearType = 3 };

    uint8_t form = clearAll;
    uint16_t typeId = 0;    // forms 0 and 3
    std::string name;       // form 0
    std::string material;   // form 0
    uint16_t maxDecals = 0; // form 1
    // Form 1. Written from `list`; read as the announced count and the records as far as the
    // packet holds them (the store reports a cut record itself).
    std::vector<environment::WorldDecal> list;
    uint16_t announced = 0;
    std::span<unsigned char const> records;

    std::string write() const;
    // False for an unknown form or a packet too short for its header.
    bool read(ByteReader& in);
};

} // namespace qvl::network
