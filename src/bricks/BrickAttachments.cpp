/*
 * Brings a brick's extras into range and converts them to and from a compact byte record. Writing
 * derives two flag bytes from the fields and emits only the parts those flags name; reading takes
 * the same flags and expects the same parts in the same order. Parts carry no tags and no total
 * length, so writeParts and readParts must change together. Both go through a callback, so the
 * format does not depend on where the bytes are kept. Values come out of a record unchecked, which
 * is why clampValues has to follow a read.
 */
#include "bricks/BrickAttachments.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

#include "core/ByteReader.h"

namespace qvl::bricks {

namespace {

// Clamps into [low, high]; a value that is not finite becomes `fallback`.
float clampOr(float value, float low, float high, float fallback) {
    // This test comes first because std::clamp would hand NaN straight back. Infinity also takes
    // the fallback, not the nearer bound.
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, low, high);
}

// Clamps into [0, high]; a value that is not finite or negative becomes 0.
float clampNonNegative(float value, float high) {
    if (!std::isfinite(value) || value < 0)
        return 0;
    return std::min(value, high);
}

// The format stores a string's length in one byte, so 255 bytes is the most that fits. The cut
// counts bytes and can split a multi-byte character.
void cutString(std::string& text) {
    if (text.size() > BrickAttachments::maxStringBytes)
        text.resize(BrickAttachments::maxStringBytes);
}

// Floats travel little-endian whatever the host's byte order.
void encodeFloat(float value, unsigned char out[4]) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // Least significant byte first: 1.0f has the bits 0x3F800000 and goes out as 00 00 80 3F.
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The inverse of encodeFloat. Any bit pattern is accepted, so NaN and infinity can reach the
// fields from a record.
float decodeFloat(unsigned char const in[4]) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; i++)
        bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Keeps only a reference to the sink, so the sink must outlive the writer.
class PartWriter {
public:
    explicit PartWriter(std::function<void(void const*, size_t)> const& sink) : sink(sink) {}
    void floats(std::initializer_list<float> values) {
        for (float value : values) {
            unsigned char bytes[4];
            encodeFloat(value, bytes);
            sink(bytes, 4);
        }
    }
    void byte(unsigned char value) { sink(&value, 1); }
    void shortString(std::string const& text) {
        // The length byte and the data use the same cut size, so an unclamped string of 300 bytes
        // goes out as 255 and its first 255 bytes, and the parts behind it stay aligned.
        unsigned char size = static_cast<unsigned char>(std::min(text.size(), BrickAttachments::maxStringBytes));
        sink(&size, 1);
        if (size)
            sink(text.data(), size);
    }

private:
    std::function<void(void const*, size_t)> const& sink;
};

// Mirrors PartWriter and likewise only refers to its callback. Each method answers false at the
// first read the source refuses; fields filled before that keep their new values.
class PartReader {
public:
    explicit PartReader(std::function<bool(void*, size_t)> const& source) : source(source) {}
    bool floats(std::initializer_list<float*> fields) {
        for (float* field : fields) {
            unsigned char bytes[4];
            if (!source(bytes, 4))
                return false;
            *field = decodeFloat(bytes);
        }
        return true;
    }
    bool byte(unsigned char& value) { return source(&value, 1); }
    bool shortString(std::string& text) {
        unsigned char size = 0;
        if (!source(&size, 1))
            return false;
        // The string is sized first so that the source can write straight into it. A zero length
        // makes no further call to the source.
        text.assign(size, '\0');
        return size == 0 || source(text.data(), size);
    }

private:
    std::function<bool(void*, size_t)> const& source;
};

} // namespace

// A default-constructed object supplies the fallbacks, so the default values are kept in the
// header alone.
void WheelSettings::clampValues() {
    WheelSettings const defaults;
    engineForce = clampOr(engineForce, -2000, 2000, defaults.engineForce);
    brakeForce = clampOr(brakeForce, 0, 2000, defaults.brakeForce);
    steerAngle = clampOr(steerAngle, -3.1415f, 3.1415f, defaults.steerAngle);
    suspensionLength = clampOr(suspensionLength, 0.1f, 5, defaults.suspensionLength);
    suspensionStiffness = clampOr(suspensionStiffness, 1, 1000, defaults.suspensionStiffness);
    dampingCompression = clampOr(dampingCompression, 1, 100, defaults.dampingCompression);
    dampingRelaxation = clampOr(dampingRelaxation, 1, 100, defaults.dampingRelaxation);
    frictionSlip = clampOr(frictionSlip, 0.1f, 10, defaults.frictionSlip);
    rollInfluence = clampOr(rollInfluence, 0.1f, 10, defaults.rollInfluence);
}

void SteeringSettings::clampValues() {
    // These fallbacks repeat the header's defaults as literals, so a changed default has to be
    // changed here too.
    brickMass = clampOr(brickMass, 1.5f, 30, 1.5f);
    angularDamping = clampOr(angularDamping, 0, 1, 0.03f);
}

unsigned char BrickAttachments::getFlags() const {
    unsigned char flags = 0;
    if (!musicSound.empty())
        flags |= flagMusic;
    if (hasLight)
        flags |= flagLight;
    if (!emitterType.empty())
        flags |= flagEmitter;
    if (hasWheel)
        flags |= flagWheel;
    if (hasSteering)
        flags |= flagSteering;
    // The horn part also carries the headlight bit, so a headlight without a horn still needs the
    // part, possibly with an empty sound name.
    if (hasHorn || vehicleHeadlight)
        flags |= flagHorn;
    return flags;
}

unsigned char BrickAttachments::getExtraFlags() const {
    unsigned char flags = 0;
    if (!vehicleSpawn.empty())
        flags |= extraVehicleSpawn;
    if (!itemSpawn.empty())
        flags |= extraItemSpawn;
    // The bit qualifies the light part, so without a light the shadows setting is not recorded.
    if (hasLight && !shadows)
        flags |= extraNoShadows;
    return flags;
}

void BrickAttachments::clampValues() {
    cutString(musicSound);
    cutString(emitterType);
    cutString(hornSound);
    cutString(vehicleSpawn);
    cutString(itemSpawn);

    musicVolume = clampOr(musicVolume, 0, 2, 1);
    musicPitch = clampOr(musicPitch, 0.05f, 10, 1);

    for (int i = 0; i < 3; i++)
        color[i] = clampOr(color[i], 0, 1, 1);
    // A brightness that is not finite becomes 0, a light that adds nothing, and not the default of
    // 50.
    brightness = clampOr(brightness, -500, 100000, 0);
    flicker = clampNonNegative(flicker, 16);
    blinkSpeed = clampNonNegative(blinkSpeed, 60);
    blinkStrength = clampOr(blinkStrength, 0, 1, 1);
    coronaWidth = clampNonNegative(coronaWidth, 256);
    // Zero selects a point light, so negative and non-finite angles fall back to that. Any
    // positive angle stays a spotlight: 0.5 is raised to 1 and 200 lowered to 179.
    if (!std::isfinite(coneAngle) || coneAngle <= 0)
        coneAngle = 0;
    else
        coneAngle = std::clamp(coneAngle, 1.0f, 179.0f);
    spin = clampOr(spin, -3600, 3600, 0);
    for (int i = 0; i < 3; i++)
        offset[i] = clampOr(offset[i], -32, 32, 0);
    // Components are repaired before the length is taken: a single NaN would make the length NaN,
    // the comparison below would be false, and normalizing would spread NaN to all three.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(direction[i]))
            direction[i] = 0;
    if (glm::length(direction) <= 0.0001f)
        direction = {0, -1, 0};
    else
        direction = glm::normalize(direction);

    wheel.clampValues();
    steering.clampValues();
}

// Leaves hasLight alone, unlike copyLight, so resetting the fields neither adds nor removes a
// light. A new light field has to be added to both methods.
void BrickAttachments::resetLight() {
    BrickAttachments const defaults;
    color = defaults.color;
    brightness = defaults.brightness;
    flicker = defaults.flicker;
    blinkSpeed = defaults.blinkSpeed;
    blinkStrength = defaults.blinkStrength;
    coronaWidth = defaults.coronaWidth;
    coneAngle = defaults.coneAngle;
    direction = defaults.direction;
    spin = defaults.spin;
    offset = defaults.offset;
    shadows = defaults.shadows;
}

void BrickAttachments::copyLight(BrickAttachments const& from) {
    hasLight = from.hasLight;
    color = from.color;
    brightness = from.brightness;
    flicker = from.flicker;
    blinkSpeed = from.blinkSpeed;
    blinkStrength = from.blinkStrength;
    coronaWidth = from.coronaWidth;
    coneAngle = from.coneAngle;
    direction = from.direction;
    spin = from.spin;
    offset = from.offset;
    shadows = from.shadows;
}

// Starts from resetLight, so fields not set here, such as flicker and offset, hold their defaults;
// hasLight remains the caller's to set. The argument must not refer to this object's own
// direction, which resetLight overwrites before it is read.
void BrickAttachments::resetHeadlight(glm::vec3 const& newDirection) {
    resetLight();
    brightness = 150;
    coronaWidth = 0.5f;
    coneAngle = 70;
    bool usable = std::isfinite(newDirection.x) && std::isfinite(newDirection.y) && std::isfinite(newDirection.z) &&
                  glm::length(newDirection) > 0.0001f;
    direction = usable ? glm::normalize(newDirection) : glm::vec3(0, 0, 1);
}

void BrickAttachments::writeParts(std::function<void(void const*, size_t)> const& sink) const {
    PartWriter out(sink);
    // The flags come from the same getters that write uses, so the parts emitted agree with the
    // flag bytes in front of them.
    unsigned char flags = getFlags();
    unsigned char extra = getExtraFlags();
    if (flags & flagMusic) {
        out.shortString(musicSound);
        out.floats({musicVolume, musicPitch});
    }
    // This order is the slot order in readParts. Blink strength stands last so that a 15-float
    // record is a plain prefix of the current one.
    if (flags & flagLight)
        out.floats({color.r, color.g, color.b, brightness, flicker, coronaWidth, coneAngle, direction.x, direction.y,
                    direction.z, spin, offset.x, offset.y, offset.z, blinkSpeed, blinkStrength});
    if (flags & flagEmitter)
        out.shortString(emitterType);
    if (flags & flagWheel)
        out.floats({wheel.engineForce, wheel.brakeForce, wheel.steerAngle, wheel.suspensionLength,
                    wheel.suspensionStiffness, wheel.dampingCompression, wheel.dampingRelaxation, wheel.frictionSlip,
                    wheel.rollInfluence});
    if (flags & flagSteering) {
        out.floats({steering.brickMass, steering.angularDamping});
        out.byte(steering.realisticCenterOfMass ? 1 : 0);
    }
    if (flags & flagHorn) {
        out.shortString(hornSound);
        // Bit 0 is the headlight and bit 1 the horn, so a brick with both writes 3.
        out.byte(static_cast<unsigned char>((vehicleHeadlight ? 1 : 0) | (hasHorn ? 2 : 0)));
    }
    if (extra & extraVehicleSpawn)
        out.shortString(vehicleSpawn);
    if (extra & extraItemSpawn)
        out.shortString(itemSpawn);
}

void BrickAttachments::write(std::vector<unsigned char>& out) const {
    out.push_back(getFlags());
    out.push_back(getExtraFlags());
    writeParts([&out](void const* data, size_t size) {
        auto bytes = static_cast<unsigned char const*>(data);
        out.insert(out.end(), bytes, bytes + size);
    });
}

bool BrickAttachments::readParts(unsigned char flags, unsigned char extraFlags,
                                 std::function<bool(void*, size_t)> const& source, size_t lightFloats) {
    PartReader in(source);
    // Empty strings mean "absent", so old ones are cleared before reading. Numbers whose part is
    // missing, such as the wheel settings or the music volume, keep what the object held before.
    musicSound.clear();
    emitterType.clear();
    hornSound.clear();
    vehicleSpawn.clear();
    itemSpawn.clear();
    hasWheel = flags & flagWheel;
    hasLight = flags & flagLight;
    hasSteering = flags & flagSteering;
    hasHorn = false;
    vehicleHeadlight = false;

    if (flags & flagMusic) {
        if (!in.shortString(musicSound) || !in.floats({&musicVolume, &musicPitch}))
            return false;
    }
    if (hasLight) {
        // Checked before the loop because a larger count would write past the end of slots.
        if (lightFloats > lightFloatCount)
            return false;
        // With 15 floats the loop fills slots 0 to 14, and slot 15 keeps the 1 set below, which is
        // full blink strength.
        float slots[lightFloatCount] = {};
        slots[lightFloatCount - 1] = 1; // blink strength, absent from older records
        for (size_t i = 0; i < lightFloats; i++)
            if (!in.floats({&slots[i]}))
                return false;
        color = {slots[0], slots[1], slots[2]};
        brightness = slots[3];
        flicker = slots[4];
        coronaWidth = slots[5];
        coneAngle = slots[6];
        direction = {slots[7], slots[8], slots[9]};
        spin = slots[10];
        offset = {slots[11], slots[12], slots[13]};
        blinkSpeed = slots[14];
        blinkStrength = slots[15];
        shadows = !(extraFlags & extraNoShadows);
    }
    if (flags & flagEmitter) {
        if (!in.shortString(emitterType))
            return false;
    }
    if (hasWheel) {
        if (!in.floats({&wheel.engineForce, &wheel.brakeForce, &wheel.steerAngle, &wheel.suspensionLength,
                        &wheel.suspensionStiffness, &wheel.dampingCompression, &wheel.dampingRelaxation,
                        &wheel.frictionSlip, &wheel.rollInfluence}))
            return false;
    }
    if (hasSteering) {
        unsigned char realistic = 0;
        if (!in.floats({&steering.brickMass, &steering.angularDamping}) || !in.byte(realistic))
            return false;
        steering.realisticCenterOfMass = realistic & 1;
    }
    if (flags & flagHorn) {
        unsigned char horn = 0;
        if (!in.shortString(hornSound) || !in.byte(horn))
            return false;
        // The headlight is the brick's own light, so the bit is dropped when the record has no
        // light part. hasLight was settled from the flags above.
        vehicleHeadlight = (horn & 1) && hasLight;
        hasHorn = horn & 2;
    }
    if (extraFlags & extraVehicleSpawn) {
        if (!in.shortString(vehicleSpawn))
            return false;
    }
    if (extraFlags & extraItemSpawn) {
        if (!in.shortString(itemSpawn))
            return false;
    }
    return true;
}

bool BrickAttachments::read(unsigned char const* data, size_t length, size_t& position) {
    // The sizes are unsigned, so a position beyond the end would make the subtraction below wrap
    // to a huge length.
    if (position > length)
        return false;
    ByteReader in(data + position, length - position);
    unsigned char flags = in.readU8();
    unsigned char extraFlags = in.readU8();
    // The ok test runs before the flags are used, so a record too short for both flag bytes fails
    // without touching any field.
    bool ok = in.ok() && readParts(
                             flags, extraFlags, [&in](void* out, size_t size) { return in.readBytes(out, size); },
                             lightFloatCount);
    // Added on failure too, so the caller must look at the result before reading on from position.
    position += in.position();
    return ok;
}

} // namespace qvl::bricks
