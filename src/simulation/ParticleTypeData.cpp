/*
 * Converts a particle type to and from its byte record, forces its values into range and blends
 * its colour and size keys. Writing and reading walk the fields in the same fixed order with no
 * tags between them, so both must change together. Reading leaves the numbers as received;
 * clamping is a separate call, and it also puts the key times in the ascending order that the
 * blending expects.
 */
#include "simulation/ParticleTypeData.h"

#include <algorithm>
#include <cmath>

#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "simulation/ParticleTypes.h"

namespace qvl::simulation {

namespace {

void putFloat(std::vector<unsigned char>& out, float value) {
    ByteWriter writer;
    writer.writeF32(value);
    out.insert(out.end(), writer.data().begin(), writer.data().end());
}

float clampParticleOr(float value, float low, float high, float fallback) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

} // namespace

// Four keys of 24 bytes, ten floats, one flag byte and the two length bytes of the strings make
// the fixed 139 bytes.
void ParticleTypeData::write(std::vector<unsigned char>& out) const {
    putString(out, name);
    putString(out, texture);
    for (int k = 0; k < 4; k++) {
        for (int c = 0; c < 4; c++)
            putFloat(out, color[k][c]);
        putFloat(out, size[k]);
        putFloat(out, time[k]);
    }
    for (float v : {drag.x, drag.y, drag.z, gravity.x, gravity.y, gravity.z, inheritedVelFactor, lifetimeMS,
                    lifetimeVarianceMS, spinSpeed})
        putFloat(out, v);
    out.push_back(static_cast<unsigned char>((useInvAlpha ? 1 : 0) | (needsSorting ? 2 : 0) | (lit ? 4 : 0)));
}

// The offset moves by the reader's position whether or not the record was read whole, so the
// result must be checked before reading on. An offset beyond the end is refused first, because the
// unsigned subtraction would wrap.
bool ParticleTypeData::read(unsigned char const* data, size_t length, size_t& offset) {
    if (offset > length)
        return false;
    ByteReader reader(data + offset, length - offset);
    bool ok = read(reader);
    offset += reader.position();
    return ok;
}

bool ParticleTypeData::read(ByteReader& in) {
    name = in.readShortString();
    texture = in.readShortString();
    if (!in.ok())
        return false;
    if (!texture.empty() && !isPathInsideGameFolder(texture)) {
        error("Particle type texture path refused: name=" + name);
        texture.clear();
    }
    for (int k = 0; k < 4; k++) {
        for (int c = 0; c < 4; c++)
            color[k][c] = in.readF32();
        size[k] = in.readF32();
        time[k] = in.readF32();
    }
    for (float* v : {&drag.x, &drag.y, &drag.z, &gravity.x, &gravity.y, &gravity.z, &inheritedVelFactor, &lifetimeMS,
                     &lifetimeVarianceMS, &spinSpeed})
        *v = in.readF32();
    unsigned char flags = in.readU8();
    useInvAlpha = flags & 1;
    needsSorting = flags & 2;
    lit = flags & 4;
    return in.ok();
}

// Key times are raised to at least the previous one: 0.5, 0.2, NaN, 0.8 become 0.5, 0.5, 1, 1.
void ParticleTypeData::clampValues() {
    float previous = 0.0f;
    for (int k = 0; k < 4; k++) {
        for (int c = 0; c < 4; c++)
            color[k][c] = clampParticleOr(color[k][c], 0.0f, 1.0f, 1.0f);
        size[k] = clampParticleOr(size[k], 0.0f, 256.0f, 1.0f);
        float t = std::isfinite(time[k]) ? time[k] : 1.0f;
        time[k] = std::clamp(t, previous, 1.0f);
        previous = time[k];
    }
    for (int axis = 0; axis < 3; axis++) {
        drag[axis] = std::isfinite(drag[axis]) && drag[axis] >= 0.0f ? std::min(drag[axis], 1000.0f) : 0.0f;
        gravity[axis] = clampParticleOr(gravity[axis], -1000.0f, 1000.0f, 0.0f);
    }
    inheritedVelFactor = clampParticleOr(inheritedVelFactor, -100.0f, 100.0f, 0.0f);
    lifetimeMS = clampParticleOr(lifetimeMS, 1.0f, 60000.0f, 1000.0f);
    // Needs the life time already clamped above. The variance stays at least 1 ms below it, so a
    // life of 1000 with a variance of 5000 gets 999.
    lifetimeVarianceMS = std::isfinite(lifetimeVarianceMS) && lifetimeVarianceMS >= 0.0f
                             ? std::min(lifetimeVarianceMS, lifetimeMS - 1.0f)
                             : 0.0f;
    spinSpeed = clampParticleOr(spinSpeed, -36000.0f, 36000.0f, 0.0f);
}

void ParticleTypeData::getKeys(float f, glm::vec4& colour, float& outSize) const {
    // The negated comparison also sends a NaN fraction to the first key.
    if (!(f > time[0])) {
        colour = color[0];
        outSize = size[0];
        return;
    }
    int k = 1;
    while (k < 4 && !(f <= time[k]))
        k++;
    if (k == 4) {
        colour = color[3];
        outSize = size[3];
        return;
    }
    // With times 0.33 and 0.66, a fraction of 0.5 gives a weight of about 0.52 for the later key.
    // Keys that nearly coincide take the later key whole, which avoids dividing by a span near
    // zero.
    float a = time[k - 1], b = time[k], span = b - a;
    float w = span > 0.0001f ? (f - a) / span : 1.0f;
    colour = color[k - 1] * (1.0f - w) + color[k] * w;
    outSize = size[k - 1] * (1.0f - w) + size[k] * w;
}

} // namespace qvl::simulation
