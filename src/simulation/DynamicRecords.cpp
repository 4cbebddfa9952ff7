// The server's update bookkeeping of a dynamic and its update record (packet 4), both sides.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ByteReader.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/Quantization.h"
#include "simulation/SimClock.h"

namespace qvl::simulation {

namespace {

// Both this and the refresh interval are measured from lastPositionUpdate, which addToUpdatePacket
// stamps when a position goes out, not for each record.
constexpr uint32_t minUpdateIntervalMS = 25;
constexpr uint32_t fullRefreshMS = 1500;
// Once an anchor is this old, the next position is sent in full. A receiver that lost the anchor
// can thus follow again.
constexpr uint32_t anchorLifetimeMS = 500;

// Maps the heading from -pi..pi to 0..256. An aim along +z has angle 0 and gives 128; along +x it
// is a quarter turn further and gives 192. aimFromBytes must stay the inverse of this and of the
// pitch byte.
unsigned char aimYawByte(glm::vec3 const& aim) {
    float yaw = std::round((std::atan2(aim.x, aim.z) + glm::pi<float>()) / glm::two_pi<float>() * 256.0f);
    if (!(yaw >= 0.0f && yaw < 256.0f))
        return 0; // 256 wraps to 0; not a number as well
    return static_cast<unsigned char>(yaw);
}

// Maps straight down to 0 and straight up to 255. A level aim lands on 127.5 and rounds to 128, so
// it comes back tilted up by about 0.006 radians. The clamp keeps asin defined when the vector is
// slightly too long.
unsigned char aimPitchByte(glm::vec3 const& aim) {
    float pitch = std::round((std::asin(std::clamp(aim.y, -1.0f, 1.0f)) / glm::pi<float>() + 0.5f) * 255.0f);
    if (!(pitch >= 0.0f))
        return 0;
    return static_cast<unsigned char>(std::min(pitch, 255.0f));
}

// The yaw is divided by 256 because it wraps, the pitch by 255 because both of its ends are real
// values.
glm::vec3 aimFromBytes(unsigned char yawByte, unsigned char pitchByte) {
    float yaw = yawByte / 256.0f * glm::two_pi<float>() - glm::pi<float>();
    float pitch = (pitchByte / 255.0f - 0.5f) * glm::pi<float>();
    return glm::vec3(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch));
}

// Writes the lowest byte first whatever the host's byte order, and moves the caller's pointer on
// by four.
void writeFloat(unsigned char*& out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; i++)
        *out++ = static_cast<unsigned char>(bits >> (8 * i));
}

bool finite3(btVector3 const& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

} // namespace

// For unit vectors this means the aim has turned by more than about two degrees since it was last
// sent.
bool Dynamic::aimChanged() const {
    return aimValid && !controlledHere && glm::dot(aimDirection, aimLastSent) < 0.99939084f;
}

// Decides whether a record is due and, when it says yes, leaves the due flags set for
// getUpdatePacketBytes and addToUpdatePacket. Those two rely on the flags and do not measure
// again. The snap is released first, so that the gravity it restores can count as a change in this
// same pass.
bool Dynamic::requiresNetUpdate() {
    releaseSnapIfPlayerGone();
    uint32_t elapsed = simulationNowMS32() - lastPositionUpdate;
    if (inWorld) {
        if (elapsed < minUpdateIntervalMS) {
            updatePending = false;
            return false;
        }
        // The unsigned difference stays right when the millisecond clock wraps. An anchor is far
        // past its lifetime by now, so the refresh carries a full position.
        if (elapsed > fullRefreshMS)
            fullRefreshDue = true;
        measurePendingUpdate();
        // aimChanged decides here, not aimDue: a valid aim rides along in records sent for other
        // reasons, but just a real turn causes one.
        updatePending = updateRequested || gravityChanged || frictionChanged || aimChanged() || restitutionChanged ||
                        oneShotDue || loopListDue || positionDue || velocityDue || angularVelocityDue;
        return updatePending;
    }
    // Outside the world there is no motion to report, so aim and animations alone can cause a
    // record.
    if (getKind() == 0 && elapsed >= minUpdateIntervalMS &&
        (aimChanged() || oneShotSendsLeft > 0 || loopListSendsLeft > 0)) {
        updatePending = true;
        measurePendingUpdate();
        return true;
    }
    updatePending = false;
    return false;
}

// Compares the body with what was last sent and sets the due flags from scratch. Comparing with
// the sent state, not the previous frame, lets slow drift add up until it crosses a threshold.
void Dynamic::measurePendingUpdate() {
    positionDue = velocityDue = angularVelocityDue = aimDue = oneShotDue = loopListDue = positionAsDelta = false;
    positionDelta = glm::vec3(0.0f);
    aimDue = aimValid && !controlledHere;
    oneShotDue = oneShotSendsLeft > 0;
    loopListDue = loopListSendsLeft > 0;
    if (!inWorld)
        return;
    btRigidBody const* rigid = body->get();
    btTransform const& transform = rigid->getWorldTransform();
    // Squared distance: 0.005 corresponds to a move of about 0.07 units.
    if (transform.getOrigin().distance2(lastSentTransform.getOrigin()) > 0.005f)
        positionDue = true;
    if (!clientsDrawItsSpin() && transform.getRotation().angleShortestPath(lastSentTransform.getRotation()) > 0.01f)
        positionDue = true;
    if (fullRefreshDue)
        positionDue = true;
    // While a live player holds the body, both velocities go into each record, even when they have
    // not changed.
    bool snappedLive = isSnappedToLiveClient();
    if ((rigid->getLinearVelocity() - lastSentVelocity).length2() > 0.01f || snappedLive || pushedByScript)
        velocityDue = true;
    if ((rigid->getAngularVelocity() - lastSentAngularVelocity).length2() > 0.37f || snappedLive)
        angularVelocityDue = true;
    if (positionDue) {
        // A delta is chosen if an anchor exists, nobody asked for a full position, the anchor is
        // fresh and the offset fits the short format. The choice is fixed here because the
        // record's size depends on it.
        positionDelta = toGlm(transform.getOrigin()) - anchorPosition;
        positionAsDelta = anchorExists && !fullPositionRequired &&
                          simulationNowMS32() - anchorTime < anchorLifetimeMS &&
                          simulation::positionDeltaFits(positionDelta);
    }
}

// Must agree byte for byte with addToUpdatePacket and skipUpdateRecord. A full position with
// rotation and both velocities takes 3 + 12 + 6 + 4 = 25 bytes; with a delta position it takes 21.
unsigned Dynamic::getUpdatePacketBytes() const {
    unsigned size = 3;
    if (aimDue)
        size += 2;
    if (oneShotDue)
        size += 2;
    if (loopListDue)
        size += 1 + static_cast<unsigned>(loopingAnimations.size());
    if (positionDue)
        size += positionAsDelta ? 8 : 12;
    if (velocityDue)
        size += 6;
    if (angularVelocityDue)
        size += 4;
    if (gravityChanged)
        size += 12;
    if (restitutionChanged)
        size += 4;
    if (frictionChanged)
        size += 4;
    return size;
}

// Writes the position and its bits in flagsB: 4 marks a delta, 8 and 16 hold the anchor's sequence
// number. A delta leaves the anchor alone, while a full position becomes the new one.
void Dynamic::writeUpdatePosition(unsigned char* out, glm::vec3 const& position, unsigned char& flagsB) {
    flagsB &= static_cast<unsigned char>(~(4u | 8u | 16u));
    if (positionAsDelta) {
        simulation::addPositionDelta(out, positionDelta);
        flagsB |= static_cast<unsigned char>(4u | (anchorSequence << 3));
        return;
    }
    simulation::addPosition(out, position);
    // The anchor is read back from the written bytes, so it holds the same rounded value the
    // receiver decodes. Keeping the exact position would add the rounding error to each later
    // delta.
    simulation::getPosition(out, anchorPosition);
    anchorExists = true;
    fullPositionRequired = false;
    anchorSequence = static_cast<unsigned char>((anchorSequence + 1) % 4);
    anchorTime = simulationNowMS32();
    flagsB |= static_cast<unsigned char>(anchorSequence << 3);
}

// Returns false for a delta whose anchor never arrived here; adding it to another anchor would put
// the body in the wrong place. A full position is kept as the new anchor.
bool Dynamic::readUpdatePosition(unsigned char const* data, unsigned char flagsB, glm::vec3& position) {
    unsigned char sequence = (flagsB >> 3) & 3;
    if (flagsB & 4) {
        if (receivedAnchorSequence != sequence)
            return false;
        glm::vec3 delta;
        simulation::getPositionDelta(data, delta);
        position = receivedAnchorPosition + delta;
        return true;
    }
    simulation::getPosition(data, position);
    receivedAnchorPosition = position;
    receivedAnchorSequence = sequence;
    return true;
}

// Writes the record in the field order that readUpdateRecord expects, then clears or counts down
// what was sent. The buffer must hold getUpdatePacketBytes() bytes, and the due flags must come
// from the measurement just before.
void Dynamic::addToUpdatePacket(unsigned char* record) {
    updateRequested = false;
    fullRefreshDue = false;
    uint32_t now = simulationNowMS32();
    // Taken before lastPositionUpdate is stamped below, or the interval would be zero. It
    // saturates at 255 ms.
    record[0] = static_cast<unsigned char>(std::min<uint32_t>(now - lastPositionUpdate, 255));
    unsigned char flagsA = static_cast<unsigned char>((positionDue ? 1 : 0) | (velocityDue ? 2 : 0) |
                                                      (angularVelocityDue ? 4 : 0) | (gravityChanged ? 8 : 0) |
                                                      (restitutionChanged ? 16 : 0) | (frictionChanged ? 32 : 0) |
                                                      (walking ? 64 : 0) | (movedByScript || pushedByScript ? 128 : 0));
    unsigned char flagsB = static_cast<unsigned char>((aimDue ? 1 : 0) | (oneShotDue ? 2 : 0) | (loopListDue ? 32 : 0) |
                                                      (pushedByScript && !movedByScript ? 64 : 0));
    // Cleared after the flags were built, so each script move or push is marked in one record.
    movedByScript = pushedByScript = false;
    unsigned char* out = record + 3;
    btRigidBody* rigid = body->get();
    if (positionDue) {
        lastPositionUpdate = now;
        lastSentTransform = rigid->getWorldTransform();
        writeUpdatePosition(out, toGlm(lastSentTransform.getOrigin()), flagsB);
        out += positionAsDelta ? 4 : 8;
        simulation::addQuaternion(out, toGlm(lastSentTransform.getRotation()));
        out += 4;
    }
    if (velocityDue) {
        lastSentVelocity = rigid->getLinearVelocity();
        simulation::addVelocity(out, toGlm(lastSentVelocity));
        out += 6;
    }
    if (angularVelocityDue) {
        lastSentAngularVelocity = rigid->getAngularVelocity();
        simulation::addAngularVelocity(out, toGlm(lastSentAngularVelocity));
        out += 4;
    }
    if (gravityChanged) {
        btVector3 gravity = inWorld ? rigid->getGravity() : savedGravity;
        writeFloat(out, gravity.x());
        writeFloat(out, gravity.y());
        writeFloat(out, gravity.z());
        gravityChanged = false;
    }
    if (restitutionChanged) {
        writeFloat(out, rigid->getRestitution());
        restitutionChanged = false;
    }
    if (frictionChanged) {
        writeFloat(out, rigid->getFriction());
        frictionChanged = false;
    }
    if (aimDue) {
        *out++ = aimYawByte(aimDirection);
        *out++ = aimPitchByte(aimDirection);
        aimLastSent = aimDirection;
    }
    if (oneShotDue) {
        *out++ = static_cast<unsigned char>(std::clamp(oneShotAnimation, 0, 255));
        *out++ = oneShotSequence;
        // The sequence number stays the same over the repeats, which is how receivers recognise
        // them.
        oneShotSendsLeft--;
    }
    if (loopListDue) {
        *out++ = static_cast<unsigned char>(loopingAnimations.size());
        for (unsigned char animation : loopingAnimations)
            *out++ = animation;
        loopListSendsLeft--;
    }
    // Stored last, because writeUpdatePosition adds its bits to flagsB along the way.
    record[1] = flagsA;
    record[2] = flagsB;
}

// Stretches the interval in a finished record: 50 ms times 3 gives 150, and 100 times 3 is held at
// 255.
void Dynamic::scaleUpdateInterval(unsigned char* record, unsigned factor) const {
    record[0] = static_cast<unsigned char>(std::min<unsigned>(255, record[0] * factor));
}

// True when the last record set a new anchor, on which later delta records depend.
bool Dynamic::lastUpdateAnchorsLaterOnes() const { return positionDue && !positionAsDelta; }

// Both flags are needed: one rules out a delta, the other makes a position due even if the body
// has not moved.
void Dynamic::requireFullNetUpdate() {
    fullPositionRequired = true;
    fullRefreshDue = true;
}

bool Dynamic::getNetRelevancePosition(glm::vec3& out) const {
    if (!inWorld)
        return false;
    out = toGlm(getPosition());
    return true;
}

// Steps over a record without applying it, working out its length from the flags so the next
// record can be read. The loop list comes last because its length is a byte of its own.
bool Dynamic::skipUpdateRecord(ByteReader& reader) {
    reader.skip(1);
    unsigned char flagsA = reader.readU8();
    unsigned char flagsB = reader.readU8();
    size_t bytes = 0;
    if (flagsA & 1)
        bytes += ((flagsB & 4) ? 4 : 8) + 4;
    if (flagsA & 2)
        bytes += 6;
    if (flagsA & 4)
        bytes += 4;
    if (flagsA & 8)
        bytes += 12;
    if (flagsA & 16)
        bytes += 4;
    if (flagsA & 32)
        bytes += 4;
    if (flagsB & 1)
        bytes += 2;
    if (flagsB & 2)
        bytes += 2;
    reader.skip(bytes);
    if (flagsB & 32)
        reader.skip(reader.readU8());
    return reader.ok();
}

// Applies one record to the client's copy and returns false if the data ends early. When
// predictedHere is set, the local motion wins unless a script moved or pushed the body.
bool Dynamic::readUpdateRecord(ByteReader& reader, float target, bool predictedHere) {
    unsigned interval = reader.readU8();
    unsigned char flagsA = reader.readU8();
    unsigned char flagsB = reader.readU8();
    if (!reader.ok())
        return false;
    bool scripted = (flagsA & 128) != 0;
    // A push without a move changes just the velocities of a predicted body, so its local position
    // is kept.
    bool velocitiesOnly = predictedHere && scripted && (flagsB & 64);
    bool takeMotion = !predictedHere || scripted;
    uint32_t now = simulationNowMS32();
    // The signed difference also works across a clock wrap. While the hold lasts, the body keeps
    // its local transform and velocities, though snapshots still reach the interpolator.
    bool collisionHold = static_cast<int32_t>(localCollisionTimes[0] - now) > 0;
    btRigidBody* rigid = body->get();

    if (flagsA & 1) {
        auto bytes = reader.readSpan((flagsB & 4) ? 4 : 8);
        auto rotationBytes = reader.readSpan(4);
        if (!reader.ok())
            return false;
        glm::vec3 position;
        glm::quat rotation;
        simulation::getQuaternion(rotationBytes.data(), rotation);
        // readUpdatePosition comes first in the condition on purpose: it must store the anchor
        // even when the motion is not taken, or later deltas would not resolve.
        if (readUpdatePosition(bytes.data(), flagsB, position) && takeMotion && !velocitiesOnly) {
            interpolator.addSnapshot(position, rotation, target, interval);
            if (!collisionHold) {
                btTransform transform(toBullet(rotation), toBullet(position));
                rigid->setWorldTransform(transform);
            }
        }
    }
    bool takeVelocities = takeMotion && !collisionHold;
    if (flagsA & 2) {
        auto bytes = reader.readSpan(6);
        if (!reader.ok())
            return false;
        glm::vec3 velocity;
        simulation::getVelocity(bytes.data(), velocity);
        if (takeVelocities)
            rigid->setLinearVelocity(toBullet(velocity));
    }
    if (flagsA & 4) {
        auto bytes = reader.readSpan(4);
        if (!reader.ok())
            return false;
        glm::vec3 angular;
        simulation::getAngularVelocity(bytes.data(), angular);
        if (takeVelocities)
            rigid->setAngularVelocity(toBullet(angular));
    }
    if (flagsA & 8) {
        btVector3 gravity(0, 0, 0);
        gravity.setX(reader.readF32());
        gravity.setY(reader.readF32());
        gravity.setZ(reader.readF32());
        if (!reader.ok())
            return false;
        // A gravity with a component that is not finite is dropped and the old one stays. Outside
        // the world the value waits in savedGravity.
        if (finite3(gravity)) {
            if (inWorld)
                rigid->setGravity(gravity);
            else
                savedGravity = gravity;
        }
    }
    if (flagsA & 16) {
        float restitution = reader.readF32();
        if (!reader.ok())
            return false;
        if (std::isfinite(restitution))
            rigid->setRestitution(restitution);
    }
    if (flagsA & 32) {
        float friction = reader.readF32();
        if (!reader.ok())
            return false;
        if (std::isfinite(friction))
            rigid->setFriction(friction);
    }
    // Aim, one-shot and loops are held in locals until everything has been read.
    glm::vec3 aim(0.0f);
    if (flagsB & 1) {
        unsigned char yaw = reader.readU8();
        unsigned char pitch = reader.readU8();
        if (!reader.ok())
            return false;
        aim = aimFromBytes(yaw, pitch);
    }
    int oneShot = -1;
    unsigned char sequence = 0;
    if (flagsB & 2) {
        oneShot = reader.readU8();
        sequence = reader.readU8();
        if (!reader.ok())
            return false;
    }
    std::vector<unsigned char> loops;
    bool hasLoops = (flagsB & 32) != 0;
    if (hasLoops) {
        unsigned count = reader.readU8();
        auto bytes = reader.readSpan(count);
        if (!reader.ok())
            return false;
        loops.assign(bytes.begin(), bytes.end());
    }

    // The record fitted: apply the state parts.
    if (inWorld && takeMotion && !velocitiesOnly) {
        bool nowWalking = (flagsA & 64) != 0;
        // Animation 0 is the walk loop and is touched just when the walking state flips, so it
        // does not restart with each record.
        if (nowWalking != walking && modelInstance) {
            if (nowWalking)
                modelInstance->playAnimation(0, true);
            else
                modelInstance->stopAnimation(0);
        }
        walking = nowWalking;
    }
    // A dynamic predicted here has its own, newer aim, which the record must not overwrite.
    if ((flagsB & 1) && !predictedHere) {
        aimDirection = aim;
        aimValid = true;
    }
    // Repeats of a one-shot carry the sequence number already stored and are ignored.
    if (oneShot >= 0 && sequence != oneShotSequence) {
        oneShotSequence = sequence;
        playOneShot(oneShot);
    }
    if (hasLoops)
        syncLoops(loops);
    return true;
}

} // namespace qvl::simulation
