/*
 * Packs positions, position deltas, rotations, velocities and angular velocities into a few bytes
 * and unpacks them again. The helpers turn one float into a small bit field or back. Each writer
 * shifts three such fields into a big-endian word, and its reader takes the same shifts, so the
 * two must change together. Velocity alone goes byte by byte, without a packed word. Nothing here
 * keeps state, so calls may come in any order.
 */
#include "simulation/Quantization.h"

#include <cmath>
#include <cstdint>

namespace qvl::simulation {

namespace {

void writeBig32(unsigned char* out, uint32_t word) {
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<unsigned char>(word >> (24 - 8 * i));
}

uint32_t readBig32(unsigned char const* in) {
    uint32_t word = 0;
    for (int i = 0; i < 4; i++)
        word = (word << 8) | in[i];
    return word;
}

// Shifts the range to start at 0 and counts steps of 1/64: 1.5 gives 16385.5 * 64 = 1048672, which
// reads back as exactly 1.5.
uint32_t positionCode(float v) {
    float t = (v + 16384.0f) * 64.0f;
    // Written as a negated comparison so that a not-a-number also ends here, at code 0, and never
    // reaches the integer conversion.
    if (!(t > 0.0f))
        return 0;
    if (t >= 2097151.0f)
        return 2097151;
    return static_cast<uint32_t>(std::round(t));
}

float positionValue(uint32_t code) { return static_cast<float>(code) * 0.015625f - 16384.0f; }

uint32_t deltaField(float d) {
    float t = d * 64.0f;
    int32_t code;
    // The negation catches a not-a-number too. Both bounds are tested before the conversion, so
    // the rounded code always fits in ten bits.
    if (!(t > -512.0f))
        code = -512;
    else if (t > 511.0f)
        code = 511;
    else
        code = static_cast<int32_t>(std::round(t));
    // The mask drops the sign extension of a negative code, which would otherwise overwrite the
    // neighbouring fields: -1.5 gives -96, kept as 0x3a0.
    return static_cast<uint32_t>(code) & 0x3ffu;
}

float deltaValue(uint32_t field) {
    // Callers pass the word merely shifted, with the higher fields still in it, so the mask
    // belongs here.
    int32_t code = static_cast<int32_t>(field & 0x3ffu);
    // Bit 9 is the sign: 0x3a0 is 928, less 1024 is -96, or -1.5.
    if (code & 0x200)
        code -= 0x400;
    return static_cast<float>(code) * 0.015625f;
}

uint32_t rotationField(float value) {
    // A component that is not the largest of a unit quaternion is at most 1/sqrt(2), so scaling by
    // 1.414 spreads it over nearly all nine bits. The conversion below truncates: 0.5 gives
    // 361.277, stored as 361 and read back as about 0.4996.
    float magnitude = std::fabs(value) * 1.414f * 511.0f;
    uint32_t bits = 0;
    if (magnitude >= 511.0f)
        bits = 511; // only for rotations that are not unit quaternions
    else if (magnitude > 0.0f)
        bits = static_cast<uint32_t>(magnitude);
    if (value < 0.0f)
        bits |= 0x200;
    return bits;
}

float rotationValue(uint32_t field) {
    float value = static_cast<float>(field & 0x1ffu) / 511.0f / 1.414f;
    return (field & 0x200) ? -value : value;
}

uint32_t angularField(float a) {
    float t = std::fabs(a) * 8.0f;
    // The comparison comes before the conversion, so huge, infinite and not-a-number sizes all
    // take 511. An input of -2.3 gives 18.4, stored as 18 with the sign bit, and reads back as
    // -2.25.
    uint32_t magnitude = t < 511.0f ? static_cast<uint32_t>(std::round(t)) : 511;
    return (a < 0.0f ? 0x200u : 0u) | magnitude;
}

float angularValue(uint32_t field) {
    float value = static_cast<float>(field & 0x1ffu) * 0.125f;
    return (field & 0x200) ? -value : value;
}

} // namespace

void addPosition(unsigned char* out, glm::vec3 const& position) {
    // The three codes fill bits 0 to 62; bit 63 stays 0, and the reader's masks ignore it.
    uint64_t word = (static_cast<uint64_t>(positionCode(position.x)) << 42) |
                    (static_cast<uint64_t>(positionCode(position.y)) << 21) | positionCode(position.z);
    for (int i = 0; i < 8; i++)
        out[i] = static_cast<unsigned char>(word >> (56 - 8 * i));
}

void getPosition(unsigned char const* in, glm::vec3& position) {
    uint64_t word = 0;
    for (int i = 0; i < 8; i++)
        word = (word << 8) | in[i];
    uint32_t const mask = 0x1fffff;
    position = glm::vec3(positionValue(static_cast<uint32_t>(word >> 42) & mask),
                         positionValue(static_cast<uint32_t>(word >> 21) & mask),
                         positionValue(static_cast<uint32_t>(word) & mask));
}

bool positionDeltaFits(glm::vec3 const& delta) {
    // The limit is the same both ways, so -8 is refused although the field could hold it.
    float const limit = 511.0f / 64.0f;
    return std::fabs(delta.x) <= limit && std::fabs(delta.y) <= limit && std::fabs(delta.z) <= limit;
}

void addPositionDelta(unsigned char* out, glm::vec3 const& delta) {
    writeBig32(out, (deltaField(delta.x) << 22) | (deltaField(delta.y) << 12) | (deltaField(delta.z) << 2));
}

void getPositionDelta(unsigned char const* in, glm::vec3& delta) {
    uint32_t word = readBig32(in);
    delta = glm::vec3(deltaValue(word >> 22), deltaValue(word >> 12), deltaValue(word >> 2));
}

void addQuaternion(unsigned char* out, glm::quat rotation) {
    float const components[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    unsigned largest = 0;
    for (unsigned i = 1; i < 4; i++)
        if (std::fabs(components[i]) > std::fabs(components[largest]))
            largest = i;
    // A quaternion and its negation are the same rotation. Flipping the signs so that the largest
    // component is positive means its sign need not be sent; the reader takes it as positive.
    float sign = components[largest] > 0.0f ? 1.0f : -1.0f;
    uint32_t word = static_cast<uint32_t>(largest) << 30;
    // The three remaining components go in x, y, z, w order at bits 20, 10 and 0, below the
    // two-bit index. The reader relies on that order to put them back.
    int shift = 20;
    for (unsigned i = 0; i < 4; i++) {
        if (i == largest)
            continue;
        word |= rotationField(components[i] * sign) << shift;
        shift -= 10;
    }
    writeBig32(out, word);
}

void getQuaternion(unsigned char const* in, glm::quat& rotation) {
    uint32_t word = readBig32(in);
    unsigned largest = word >> 30;
    float smaller[3] = {rotationValue(word >> 20), rotationValue(word >> 10), rotationValue(word)};
    float sum = smaller[0] * smaller[0] + smaller[1] * smaller[1] + smaller[2] * smaller[2];
    // The squares of a unit quaternion add up to 1, so what is left is the square of the component
    // not sent. Three fields of 361 give a sum of about 0.749 and a largest component of about
    // 0.501.
    float rest = 1.0f - sum;
    // A sender's own words keep the three smaller components within a unit quaternion; a word
    // whose three fields say more than that (only hostile bytes do) is scaled back to unit length
    // rather than handed on as a rotation that is not one.
    float shrink = rest < 0.0f ? 1.0f / std::sqrt(sum) : 1.0f;
    float components[4];
    unsigned next = 0;
    // `largest` is two bits, so three of the four take the smaller values (the analyzer cannot
    // see that next stays below 3).
    for (unsigned i = 0; i < 4; i++)
        // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
        components[i] = i == largest ? std::sqrt(rest > 0.0f ? rest : 0.0f) : smaller[next++] * shrink;
    rotation.x = components[0];
    rotation.y = components[1];
    rotation.z = components[2];
    rotation.w = components[3];
}

void addVelocity(unsigned char* out, glm::vec3 const& velocity) {
    for (int axis = 0; axis < 3; axis++) {
        float v = velocity[axis];
        if (std::isnan(v)) {
            out[2 * axis] = 0;
            out[2 * axis + 1] = 0;
            continue;
        }
        float size = std::fabs(v);
        // Truncated in float: no integer conversion of a size that may be huge or infinite.
        float whole = std::trunc(size);
        // An infinite size would give infinity minus infinity here, a not-a-number, so its
        // fraction is set to 0. The fraction is truncated too: -3.5 becomes the bytes 0x83 and
        // 127, read back as about -3.498.
        float fraction = std::isfinite(size) ? (size - whole) * 255.0f : 0.0f;
        // Only the integer part is capped; the fraction still comes from the full size, so 200.5
        // reads back as about 127.498.
        unsigned integer = whole < 127.0f ? static_cast<unsigned>(whole) : 127;
        out[2 * axis] = static_cast<unsigned char>((v < 0.0f ? 0x80u : 0u) | integer);
        out[2 * axis + 1] = static_cast<unsigned char>(fraction > 0.0f ? static_cast<unsigned>(fraction) : 0u);
    }
}

void getVelocity(unsigned char const* in, glm::vec3& velocity) {
    for (int axis = 0; axis < 3; axis++) {
        unsigned char first = in[2 * axis];
        float value = static_cast<float>(first & 0x7f) + static_cast<float>(in[2 * axis + 1]) / 255.0f;
        velocity[axis] = (first & 0x80) ? -value : value;
    }
}

void addAngularVelocity(unsigned char* out, glm::vec3 const& angularVelocity) {
    writeBig32(out, (angularField(angularVelocity.x) << 22) | (angularField(angularVelocity.y) << 12) |
                        (angularField(angularVelocity.z) << 2));
}

void getAngularVelocity(unsigned char const* in, glm::vec3& angularVelocity) {
    uint32_t word = readBig32(in);
    angularVelocity = glm::vec3(angularValue(word >> 22), angularValue(word >> 12), angularValue(word >> 2));
}

} // namespace qvl::simulation
