/*
 * Turns a click action into a byte record and back. The record is a 12-byte header followed by the
 * steps, each beginning with its time and kind and going on with the fields that kind uses.
 * packedSize, writeTo and readFrom each spell out this layout, so a field added or resized must
 * change in all three. A sender sizes its buffer with packedSize before writeTo fills it, while
 * readFrom checks count, kind and length as it goes and brings the floats into range.
 */
#include "tools/ClickAction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/ByteReader.h"

namespace qvl::tools {

namespace {

void writeVector(ByteWriter& out, glm::vec3 const& value) {
    out.writeF32(value.x);
    out.writeF32(value.y);
    out.writeF32(value.z);
}

glm::vec3 readVector(ByteReader& in) {
    float x = in.readF32();
    float y = in.readF32();
    float z = in.readF32();
    return {x, y, z};
}

// A value from outside that is not finite becomes the step's default; then it is brought into
// the range a script could have given it, so no NaN or infinity reaches the lights or particles.
float finiteIn(float value, float fallback, float low, float high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

glm::vec3 finiteIn(glm::vec3 value, float fallback, float low, float high) {
    return {finiteIn(value.x, fallback, low, high), finiteIn(value.y, fallback, low, high),
            finiteIn(value.z, fallback, low, high)};
}

// As limits for finiteIn these leave every finite float as it is, so only NaN and infinity are
// replaced.
float const unbounded = std::numeric_limits<float>::max();

// packedSize and writeTo both count through here, so the size asked for and the bytes written
// agree. The cap also keeps the count within its single byte.
size_t writtenSteps(std::vector<ClickActionStep> const& steps) {
    return std::min<size_t>(steps.size(), ClickAction::maxSteps);
}

} // namespace

// Each size includes 3 bytes for atMs and kind. A sound adds 2 + 4 + 4 to make 13, and a light
// adds 2 + 12 + 12 + 4 + 4 to make 37.
uint32_t ClickActionStep::packedSize() const {
    switch (kind) {
    case sound:
        return 13;
    case animation:
        return 4;
    case emitter:
        return 23;
    case light:
        return 37;
    default:
        return 3;
    }
}

uint32_t ClickAction::packedSize() const {
    uint32_t size = headerBytes;
    for (size_t i = 0; i < writtenSteps(steps); i++)
        size += steps[i].packedSize();
    return size;
}

uint32_t ClickAction::writeTo(unsigned char* out) const {
    ByteWriter writer;
    writer.writeU32(itemId);
    writer.writeU32(serial);
    writer.writeU16(repeatMs);
    writer.writeU8(repeatLimit);
    size_t count = writtenSteps(steps);
    writer.writeU8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; i++) {
        ClickActionStep const& step = steps[i];
        writer.writeU16(step.atMs);
        writer.writeU8(step.kind);
        switch (step.kind) {
        case ClickActionStep::sound:
            writer.writeU16(step.soundType);
            writer.writeF32(step.pitch);
            writer.writeF32(step.volume);
            break;
        case ClickActionStep::animation:
            writer.writeU8(step.animationIndex);
            break;
        case ClickActionStep::emitter:
            writer.writeU16(step.emitterType);
            writer.writeU16(step.durationMs);
            writeVector(writer, step.offset);
            writer.writeF32(step.scale);
            break;
        case ClickActionStep::light:
            writer.writeU16(step.durationMs);
            writeVector(writer, step.offset);
            writeVector(writer, step.color);
            writer.writeF32(step.brightness);
            writer.writeF32(step.coronaWidth);
            break;
        // An unknown kind stays at the 3 bytes packedSize counts for it; readFrom refuses such a
        // step.
        default:
            break;
        }
    }
    std::memcpy(out, writer.data().data(), writer.size());
    return static_cast<uint32_t>(writer.size());
}

bool ClickAction::readFrom(unsigned char const* bytes, unsigned length) {
    steps.clear();
    ByteReader in(bytes, length);
    itemId = in.readU32();
    serial = in.readU32();
    repeatMs = in.readU16();
    repeatLimit = in.readU8();
    uint8_t count = in.readU8();
    // The header fields are already overwritten here, so after a false return they hold the
    // rejected record's values.
    if (!in.ok() || count > maxSteps)
        return false;
    for (unsigned i = 0; i < count; i++) {
        ClickActionStep step;
        step.atMs = in.readU16();
        step.kind = in.readU8();
        // The kind decides how many bytes follow, so a step of unknown kind cannot be skipped.
        // With kinds above 3 refused, the default case below can only be a light.
        if (!in.ok() || step.kind > ClickActionStep::light)
            return false;
        switch (step.kind) {
        case ClickActionStep::sound:
            step.soundType = in.readU16();
            step.pitch = finiteIn(in.readF32(), 1.0f, 0.05f, 10.0f);
            step.volume = finiteIn(in.readF32(), 1.0f, 0.0f, 1.0f);
            break;
        case ClickActionStep::animation:
            step.animationIndex = in.readU8();
            break;
        case ClickActionStep::emitter:
            step.emitterType = in.readU16();
            step.durationMs = in.readU16();
            step.offset = finiteIn(readVector(in), 0.0f, -unbounded, unbounded);
            step.scale = in.readF32();
            step.scale = std::isfinite(step.scale) ? std::clamp(step.scale, 0.2f, 5.0f) : 1.0f;
            break;
        default:
            step.durationMs = in.readU16();
            step.offset = finiteIn(readVector(in), 0.0f, -unbounded, unbounded);
            step.color = finiteIn(readVector(in), 1.0f, 0.0f, 1.0f);
            // Negative values must survive, since their magnitude is the light's reach: -20 stays
            // -20, while -900 becomes -500.
            step.brightness = finiteIn(in.readF32(), 0.0f, -500.0f, 100000.0f);
            step.coronaWidth = finiteIn(in.readF32(), 0.0f, 0.0f, unbounded);
            break;
        }
        // Tested before the step is appended, so a step cut off by the end of the data is not
        // kept.
        if (!in.ok())
            return false;
        steps.push_back(step);
    }
    return true;
}

} // namespace qvl::tools
