/*
 * Converts an emitter type to and from its byte form and forces its numbers into usable ranges.
 * The write and read methods share one field order: two texts, the particle list, then ten floats.
 * Reading checks only that the data fits, so values from a packet or script still need clampValues
 * before they are relied on.
 */
#include "simulation/EmitterTypeData.h"

#include <algorithm>
#include <cmath>

#include "core/ByteReader.h"
#include "simulation/ParticleTypes.h"

namespace qvl::simulation {

namespace {

// Not finite or negative → 0; otherwise at most `high`.
float nonNegative(float value, float high) {
    // NaN fails the test and becomes 0, so std::min sees only finite values.
    return std::isfinite(value) && value >= 0.0f ? std::min(value, high) : 0.0f;
}

float clampEmitterOr(float value, float low, float high, float fallback) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

} // namespace

void EmitterTypeData::write(std::vector<unsigned char>& out) const {
    putString(out, name);
    putString(out, uiName);
    // Limited before it is written, so that the count and the number of indices that follow agree:
    // with 20 particle types, 16 are announced and 16 sent.
    size_t count = std::min(particles.size(), maxParticleTypes);
    ByteWriter writer;
    writer.writeU8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; i++)
        writer.writeU16(particles[i]);
    for (float v : {ejectionPeriodMS, periodVarianceMS, ejectionVelocity, velocityVariance, ejectionOffset, thetaMin,
                    thetaMax, phiReferenceVel, phiVariance, lifetimeMS})
        writer.writeF32(v);
    out.insert(out.end(), writer.data().begin(), writer.data().end());
}

bool EmitterTypeData::read(unsigned char const* data, size_t length, size_t& offset) {
    // Both values are unsigned, so an offset past the end would make the subtraction below wrap to
    // a huge length. An offset equal to the length is allowed and fails in the reader instead.
    if (offset > length)
        return false;
    ByteReader reader(data + offset, length - offset);
    bool ok = read(reader);
    // The offset moves by what was consumed even on failure, so it marks the start of a next
    // record only when the result is true.
    offset += reader.position();
    return ok;
}

bool EmitterTypeData::read(ByteReader& in) {
    name = in.readShortString();
    uiName = in.readShortString();
    uint8_t count = in.readU8();
    // The one-byte count caps the list at 255; check it against what is left before sizing it.
    if (!in.ok() || !in.canHold(count, 2)) {
        in.fail();
        return false;
    }
    particles.resize(count);
    for (auto& index : particles)
        index = in.readU16();
    // The order must match the list in write, since the floats carry no labels. Failure is checked
    // once, after the last one.
    for (float* v : {&ejectionPeriodMS, &periodVarianceMS, &ejectionVelocity, &velocityVariance, &ejectionOffset,
                     &thetaMin, &thetaMax, &phiReferenceVel, &phiVariance, &lifetimeMS})
        *v = in.readF32();
    return in.ok();
}

// Order matters: a variance or upper angle is limited by a value that must already be clamped.
void EmitterTypeData::clampValues() {
    if (particles.size() > maxParticleTypes)
        particles.resize(maxParticleTypes);
    ejectionPeriodMS = clampEmitterOr(ejectionPeriodMS, 1.0f, 60000.0f, 100.0f);
    // Keeps period minus variance at 1 or more: with a period of 100, a variance of 150 becomes
    // 99, and with a period of 1 it becomes 0.
    periodVarianceMS = nonNegative(periodVarianceMS, ejectionPeriodMS - 1.0f);
    ejectionVelocity = std::isfinite(ejectionVelocity) ? std::clamp(ejectionVelocity, 0.0f, 1000.0f) : 2.0f;
    velocityVariance = nonNegative(velocityVariance, ejectionVelocity);
    ejectionOffset = nonNegative(ejectionOffset, 1000.0f);
    thetaMin = nonNegative(thetaMin, 180.0f);
    // The default is put in before clamping so that it also respects thetaMin: with thetaMin at
    // 120 and thetaMax NaN, 90 is raised to 120.
    thetaMax = clampEmitterOr(std::isfinite(thetaMax) ? thetaMax : 90.0f, thetaMin, 180.0f, 90.0f);
    phiReferenceVel = clampEmitterOr(phiReferenceVel, -36000.0f, 36000.0f, 0.0f);
    phiVariance = clampEmitterOr(phiVariance, 0.0f, 360.0f, 360.0f);
    lifetimeMS = nonNegative(lifetimeMS, 86400000.0f);
}

} // namespace qvl::simulation
