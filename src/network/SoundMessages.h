#pragma once

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "core/ByteReader.h"
#include "core/ProtocolIds.h"

namespace qvl::network {

// The server's sound messages, each with its writer and reader side by side so
// that the server and the client cannot drift apart. Every reader works on the packet's bytes
// with the type byte first, answers false for a packet it refuses and never reads past the end.

// Where a sound plays, as packets 20 and 21 carry it: the kind byte, then its data.
struct SoundLocationWire {
    enum Kind : uint8_t { listener = 0, point = 1, dynamic = 2, vehicle = 3 };
    uint8_t kind = listener;
    glm::vec3 position{0.0f}; // kind 1
    uint32_t objectId = 0;    // kinds 2 and 3

    void write(ByteWriter& out) const;
    // False for an unknown kind, a short record or a position that is not finite.
    bool read(ByteReader& in);
};

// Packet 19, a sound type: [19][u16 index][music flag][name][file path][f32 full-volume distance].
struct SoundTypeMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::addSoundType);
    uint16_t index = 0;
    bool isMusic = false;
    std::string name;
    std::string filePath;
    float fullVolumeDistance = 5.0f; // the reader clamps it to 1..500, 5 when missing or not finite

    std::string write() const;
    bool read(ByteReader& in);
};

// Packet 20, a one-shot sound: [20][u16 sound type][f32 pitch][f32 volume][location].
struct OneShotSoundMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::oneShotSound);
    uint16_t soundType = 0;
    float pitch = 1.0f;
    float volume = 1.0f;
    SoundLocationWire location;

    std::string write() const;
    // False also for a pitch or volume that is not finite.
    bool read(ByteReader& in);
};

// Packet 21, a sound loop: [21][subtype][u32 loop id], then for a start [u16 sound type][f32
// pitch][f32 volume][location] and for a pitch change [f32 pitch].
struct SoundLoopMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::soundLoop);
    enum Subtype : uint8_t { start = 0, stop = 1, pitch = 2 };
    uint8_t subtype = start;
    uint32_t loopID = 0;
    uint16_t soundType = 0;
    float loopPitch = 1.0f;
    float volume = 1.0f;
    SoundLocationWire location;

    std::string write() const;
    // False for an unknown subtype, a short packet or a value that is not finite.
    bool read(ByteReader& in);
};

// Packet 22, the audio effect: [22][preset name].
struct AudioEffectMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::audioEffect);
    std::string preset;

    std::string write() const;
    bool read(ByteReader& in);
};

} // namespace qvl::network
