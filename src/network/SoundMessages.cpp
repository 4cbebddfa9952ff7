/*
 * Turns the sound messages into packet bytes and back. A write puts out the type byte and then the
 * fields in a fixed order, and the matching read takes them in that order, so the two must change
 * together. One-shot and starting loop messages end with a SoundLocationWire. A read fills the
 * fields as it goes, so a refused packet may have changed some of them.
 */
#include "network/SoundMessages.h"

#include <algorithm>
#include <cmath>

namespace qvl::network {

namespace {

bool isFinite(glm::vec3 const& value) {
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

// The type byte, which the reader skips once it saw it is the right one.
bool readType(ByteReader& in, uint8_t type) { return in.readU8() == type && in.ok(); }

} // namespace

void SoundLocationWire::write(ByteWriter& out) const {
    out.writeU8(kind);
    // A listener needs nothing after the kind byte. A location thus takes 1 byte for the listener,
    // 13 for a point and 5 for an object.
    if (kind == point) {
        out.writeF32(position.x);
        out.writeF32(position.y);
        out.writeF32(position.z);
    } else if (kind == dynamic || kind == vehicle) {
        out.writeU32(objectId);
    }
}

bool SoundLocationWire::read(ByteReader& in) {
    kind = in.readU8();
    switch (kind) {
    case listener:
        break;
    case point:
        position.x = in.readF32();
        position.y = in.readF32();
        position.z = in.readF32();
        // A sound at no real place would reach the sound engine as NaN.
        return in.ok() && isFinite(position);
    case dynamic:
    case vehicle:
        objectId = in.readU32();
        break;
    default:
        return false;
    }
    return in.ok();
}

std::string SoundTypeMessage::write() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeU16(index);
    out.writeU8(isMusic ? 1 : 0);
    out.writeShortString(name);
    out.writeShortString(filePath);
    out.writeF32(fullVolumeDistance);
    return out.take();
}

bool SoundTypeMessage::read(ByteReader& in) {
    if (!readType(in, packetType))
        return false;
    index = in.readU16();
    // The lowest bit alone counts: 1 and 3 read as true, 2 as false.
    isMusic = (in.readU8() & 1) != 0;
    name = in.readShortString();
    filePath = in.readShortString();
    // Checked before the optional distance, since the end of this method returns true without
    // asking again.
    if (!in.ok())
        return false;
    fullVolumeDistance = 5.0f;
    // A packet may end after the file path. A sent 0.2 becomes 1 and 900 becomes 500.
    if (in.has(4)) {
        float sent = in.readF32();
        if (std::isfinite(sent))
            fullVolumeDistance = std::clamp(sent, 1.0f, 500.0f);
    }
    return true;
}

std::string OneShotSoundMessage::write() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeU16(soundType);
    out.writeF32(pitch);
    out.writeF32(volume);
    location.write(out);
    return out.take();
}

bool OneShotSoundMessage::read(ByteReader& in) {
    if (!readType(in, packetType))
        return false;
    soundType = in.readU16();
    pitch = in.readF32();
    volume = in.readF32();
    // The location is read last, so a bad pitch or volume leaves it untouched.
    return in.ok() && std::isfinite(pitch) && std::isfinite(volume) && location.read(in);
}

std::string SoundLoopMessage::write() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeU8(subtype);
    out.writeU32(loopID);
    // A stop ends after the loop id with 6 bytes; a pitch change takes 10, a start at the listener
    // 17.
    if (subtype == start) {
        out.writeU16(soundType);
        out.writeF32(loopPitch);
        out.writeF32(volume);
        location.write(out);
    } else if (subtype == pitch) {
        // `pitch` names the subtype here; the value is in loopPitch.
        out.writeF32(loopPitch);
    }
    return out.take();
}

bool SoundLoopMessage::read(ByteReader& in) {
    if (!readType(in, packetType))
        return false;
    subtype = in.readU8();
    loopID = in.readU32();
    switch (subtype) {
    case start:
        soundType = in.readU16();
        loopPitch = in.readF32();
        volume = in.readF32();
        return in.ok() && std::isfinite(loopPitch) && std::isfinite(volume) && location.read(in);
    case stop:
        return in.ok();
    case pitch:
        loopPitch = in.readF32();
        return in.ok() && std::isfinite(loopPitch);
    default:
        return false;
    }
}

std::string AudioEffectMessage::write() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeShortString(preset);
    return out.take();
}

bool AudioEffectMessage::read(ByteReader& in) {
    if (!readType(in, packetType))
        return false;
    preset = in.readShortString();
    return in.ok();
}

} // namespace qvl::network
