// A dynamic's highlight and name tag, its behaviour in water and snapping it to a cursor.
#include <algorithm>
#include <cmath>

#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsBody.h"
#include "simulation/WaterSurface.h"

namespace qvl::simulation {

// Covers the model and the parts mounted now; a part mounted later copies the highlight from the
// model instance in setPart.
void Dynamic::setHighlight(glm::vec4 const& colour, float strength) {
    if (modelInstance)
        modelInstance->setHighlight(colour, strength);
    for (auto& [slot, part] : mountedParts)
        if (part.instance)
            part.instance->setHighlight(colour, strength);
}

std::string Dynamic::makeHighlightPacket(glm::vec4 const& colour, float strength) const {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::highlightAppearance));
    out.writeU8(static_cast<uint8_t>(SimObjectType::dynamic));
    out.writeU32(getID());
    for (int i = 0; i < 4; i++)
        out.writeF32(colour[i]);
    out.writeF32(strength);
    return out.take();
}

// Cut to 64 bytes, not characters.
void Dynamic::setNameTag(std::string const& text, glm::vec3 const& colour) {
    nameTag = text.substr(0, 64);
    nameTagColor = colour;
}

std::string Dynamic::makeNameTagPacket() const {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::nameTag));
    out.writeU32(getID());
    for (int i = 0; i < 3; i++)
        out.writeF32(nameTagColor[i]);
    out.writeShortString(nameTag.substr(0, 64));
    return out.take();
}

std::string Dynamic::makeBuoyancyPacket() const {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::dynamicBuoyancy));
    out.writeU32(getID());
    out.writeF32(buoyancy);
    return out.take();
}

std::string Dynamic::makeScalePacket() const {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::dynamicScale));
    out.writeU32(getID());
    for (int i = 0; i < 3; i++)
        out.writeF32(scale[i]);
    return out.take();
}

// Gives the share of the bounding box's height that lies under water. A box from 2 to 4 with the
// water at 3 gives 0.5. With wind, the wave height at the middle of the box replaces the flat
// level.
float Dynamic::getSubmergedFraction(WaterSurface const& water) const {
    if (!water.enabled)
        return 0.0f;
    btVector3 min, max;
    body->get()->getAabb(min, max);
    float height = max.y() - min.y();
    if (!(height > 0.0f))
        return 0.0f;
    float level = water.windStrength > 0.0f ? water.waveHeightAt((min.x() + max.x()) / 2.0f, (min.z() + max.z()) / 2.0f)
                                            : water.level;
    return std::clamp((level - min.y()) / height, 0.0f, 1.0f);
}

// Adds lift, wind push and drag for one step, each scaled by the submerged share. Bodies without a
// finite mass have an inverse mass of zero and are left out.
void Dynamic::applyWaterForces(WaterSurface const& water, float dtMs) {
    if (!body || !water.enabled)
        return;
    btRigidBody* rigid = body->get();
    if (!(rigid->getInvMass() > 0.0f))
        return;
    float f = getSubmergedFraction(water);
    if (!(f > 0.0f))
        return;
    rigid->activate();
    float mass = 1.0f / rigid->getInvMass();
    // Lift opposes the body's own gravity: at buoyancy 1 and fully under water it cancels the
    // weight exactly, and above 1 the body rises.
    rigid->applyCentralForce(-rigid->getGravity() * mass * buoyancy * f);
    if (water.windStrength > 0.0f) {
        // Multiplying by the mass makes light and heavy bodies drift with the same acceleration.
        float m = water.windStrength * 5.0f * f * mass;
        rigid->applyCentralForce(btVector3(std::cos(water.windDirection) * m, 0, std::sin(water.windDirection) * m));
    }
    // Exponential drag gives the same result for one long step as for two halves. The step is
    // capped at 0.1 s, so a long pause leaves at least exp(-0.2), about 82 percent, of the linear
    // speed.
    float s = std::clamp(dtMs / 1000.0f, 0.0f, 0.1f);
    rigid->setLinearVelocity(rigid->getLinearVelocity() * std::exp(-2.0f * f * s));
    rigid->setAngularVelocity(rigid->getAngularVelocity() * std::exp(-3.0f * f * s));
}

bool Dynamic::isSnappedToLiveClient() const { return snapped && !snapClient.expired(); }

void Dynamic::snapToCursor(std::shared_ptr<CursorOwner> client, glm::vec3 const& offset) {
    btRigidBody* rigid = body->get();
    // Saved on the first snap alone. A second snap while held would otherwise store the zero
    // gravity set below, and the body would float after release.
    if (!snapped)
        gravityBeforeSnap = inWorld ? rigid->getGravity() : savedGravity;
    snapped = true;
    snapClient = client;
    snapOffset = offset;
    gravityChanged = true;
    rigid->setGravity(btVector3(0, 0, 0));
    rigid->setLinearVelocity(btVector3(0, 0, 0));
    rigid->setAngularVelocity(btVector3(0, 0, 0));
    rigid->activate();
}

// Keyed on the snap flag, not on the client reference: a body whose snapping player has gone
// gets its gravity back all the same.
void Dynamic::unsnapFromCursor() {
    if (!snapped)
        return;
    snapped = false;
    snapClient.reset();
    gravityChanged = true;
    btRigidBody* rigid = body->get();
    rigid->setGravity(gravityBeforeSnap);
    rigid->setLinearVelocity(btVector3(0, 0, 0));
    rigid->activate();
}

// Called at the start of requiresNetUpdate, so a body whose player has gone does not hang without
// gravity.
bool Dynamic::releaseSnapIfPlayerGone() {
    if (!snapped || !snapClient.expired())
        return false;
    unsnapFromCursor();
    return true;
}

// Puts the held body at snapOffset in the camera's own axes: x to the right, y up, z forward. From
// the origin, looking along -z, an offset of (1, 2, 5) gives (1, 2, -5). A zero or non-finite
// direction leaves the body where it is.
void Dynamic::updateCursorSnapPosition(glm::vec3 const& cameraPosition, glm::vec3 const& cameraDirection) {
    float length = glm::length(cameraDirection);
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    glm::vec3 d = cameraDirection / length;
    glm::vec3 right = glm::cross(d, glm::vec3(0, 1, 0));
    // Looking straight up or down makes the cross product vanish, and normalising it would give no
    // usable axis, so +x stands in.
    right = glm::length(right) >= 0.001f ? glm::normalize(right) : glm::vec3(1, 0, 0);
    glm::vec3 up = glm::normalize(glm::cross(right, d));
    glm::vec3 target = cameraPosition + right * snapOffset.x + up * snapOffset.y + d * snapOffset.z;
    btRigidBody* rigid = body->get();
    rigid->getWorldTransform().setOrigin(toBullet(target));
    rigid->setLinearVelocity(btVector3(0, 0, 0));
    rigid->setAngularVelocity(btVector3(0, 0, 0));
    // Marks the next record as scripted, so that a client predicting this body accepts the
    // position.
    movedByScript = true;
    rigid->activate();
}

} // namespace qvl::simulation
