/*
 * Turns key input into engine force, steering and brakes on a Bullet raycast vehicle, reads the
 * wheels back after the physics, and puts the body upright or somewhere else. drive, coast and
 * park write the same three inputs on the wheels and keep two shared flags: brakingOrSteering,
 * which updateWheelStates needs to tell a skid, and wheelsParked, which spares repeated parking.
 * Without a raycast vehicle or a body the methods do nothing or return a plain fallback.
 */
#include <algorithm>
#include <cmath>

#include "simulation/BulletGlm.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

namespace {

constexpr float engineCutSpeed = 200.0f; // studs a second
constexpr float skidSpeedKmh = 50.0f;

// The 3 × 3 matrix with the given columns.
btMatrix3x3 fromColumns(btVector3 const& a, btVector3 const& b, btVector3 const& c) {
    // The constructor takes its nine numbers row by row, so the x parts of the three columns make
    // up the first row.
    return btMatrix3x3(a.x(), b.x(), c.x(), a.y(), b.y(), c.y(), a.z(), b.z(), c.z());
}

} // namespace

bool Vehicle::drive(bool forward, bool backward, bool left, bool right, bool brake) {
    if (!raycastVehicle)
        return false;
    brakingOrSteering = brake || left || right;
    wheelsParked = false;
    // Left wins when both sides are held, and forward wins over backward below.
    float steer = left ? 1.0f : right ? -1.0f : 0.0f;
    float engine = forward ? 1.0f : backward ? -1.0f : 0.0f;
    // The whole velocity counts, falling included. The result is also returned, so the caller
    // learns that the engine was cut.
    bool cut = body->getLinearVelocity().length() > engineCutSpeed;
    int count = std::min(static_cast<int>(wheels.size()), raycastVehicle->getNumWheels());
    for (int index = 0; index < count; index++) {
        VehicleWheel const& wheel = wheels[static_cast<size_t>(index)];
        raycastVehicle->setBrake(brake ? wheel.brakeForce : 0.0f, index);
        raycastVehicle->setSteeringValue(steer * wheel.steerAngle, index);
        raycastVehicle->applyEngineForce(cut ? 0.0f : engine * wheel.engineForce, index);
    }
    // Bullet skips a sleeping body, so input has to wake it; with no input it may fall asleep.
    if (forward || backward || left || right || brake)
        body->activate(false);
    return cut;
}

void Vehicle::coast() {
    if (!raycastVehicle)
        return;
    brakingOrSteering = false;
    wheelsParked = false;
    for (int index = 0; index < raycastVehicle->getNumWheels(); index++) {
        raycastVehicle->setSteeringValue(0, index);
        raycastVehicle->applyEngineForce(0, index);
        raycastVehicle->setBrake(0, index);
    }
}

void Vehicle::park() {
    // An idle vehicle is parked every tick: its wheels are set once.
    if (!raycastVehicle || wheelsParked)
        return;
    brakingOrSteering = false;
    // Cleared by drive and coast, so the first park after either one sets the brakes again.
    wheelsParked = true;
    int count = std::min(static_cast<int>(wheels.size()), raycastVehicle->getNumWheels());
    for (int index = 0; index < count; index++) {
        raycastVehicle->setSteeringValue(0, index);
        raycastVehicle->applyEngineForce(0, index);
        raycastVehicle->setBrake(wheels[static_cast<size_t>(index)].brakeForce, index);
    }
}

void Vehicle::updateWheelStates() {
    if (!raycastVehicle)
        return;
    // Bullet's speed is negative in reverse: -60 km/h counts as fast just as 60 does.
    bool fast = std::abs(raycastVehicle->getCurrentSpeedKmHour()) > skidSpeedKmh;
    int count = std::min(static_cast<int>(wheels.size()), raycastVehicle->getNumWheels());
    for (int index = 0; index < count; index++) {
        btWheelInfo const& info = raycastVehicle->getWheelInfo(index);
        VehicleWheel& wheel = wheels[static_cast<size_t>(index)];
        wheel.steerNow = info.m_steering;
        wheel.suspensionNow = info.m_raycastInfo.m_suspensionLength;
        wheel.inContact = info.m_raycastInfo.m_isInContact;
        wheel.skidding = fast && brakingOrSteering && wheel.inContact;
    }
}

btTransform Vehicle::getWheelTransform(int index) const {
    if (!body)
        return btTransform::getIdentity();
    if (raycastVehicle && index >= 0 && index < raycastVehicle->getNumWheels())
        return raycastVehicle->getWheelInfo(index).m_worldTransform;
    return body->getWorldTransform();
}

glm::vec3 Vehicle::getWheelRestPoint(int index) const {
    if (!body)
        return glm::vec3(0.0f);
    btTransform const& transform = body->getWorldTransform();
    if (!raycastVehicle || index < 0 || index >= raycastVehicle->getNumWheels())
        return simulation::toGlm(transform.getOrigin());
    btWheelInfo const& info = raycastVehicle->getWheelInfo(index);
    // In the body's own space: a connection at (1, 0, 2), direction (0, -1, 0) and rest length 0.6
    // give (1, -0.6, 2). The current spring travel plays no part.
    btVector3 local = info.m_chassisConnectionPointCS + info.m_wheelDirectionCS * info.getSuspensionRestLength();
    return simulation::toGlm(transform * local);
}

void Vehicle::getBodyTransform(bool drawn, glm::vec3& position, glm::quat& rotation) const {
    position = drawnPosition;
    rotation = drawnRotation;
    if (!drawn && body) {
        position = simulation::toGlm(body->getWorldTransform().getOrigin());
        rotation = simulation::toGlm(body->getWorldTransform().getRotation());
    }
}

void Vehicle::flipUpright() {
    if (!body)
        return;
    btVector3 const up(0, 1, 0);
    btVector3 f(forwardAxis.x, forwardAxis.y, forwardAxis.z);
    f = f.length2() > 0 ? f.normalized() : btVector3(0, 0, 1);
    btTransform transform = body->getWorldTransform();
    btVector3 w = transform.getBasis() * f;
    btVector3 h(w.x(), 0, w.z());
    // A vehicle standing on its nose or tail has almost no horizontal heading, and normalizing
    // that would give noise or a division by zero.
    if (h.x() * h.x() + h.z() * h.z() < 0.0001f)
        h = btVector3(0, 0, 1);
    else
        h.normalize();
    // Both frames are built in the same order, so local's transpose takes f to the third axis and
    // world takes that axis to h. Each frame alone is a mirror image; the two cancel out into a
    // rotation, so change them together.
    btMatrix3x3 world = fromColumns(h.cross(up), up, h);
    btMatrix3x3 local = fromColumns(f.cross(up), up, f);
    btMatrix3x3 basis = world * local.transpose();
    float lift = 1.0f;
    if (shape) {
        btVector3 low, high;
        shape->getAabb(btTransform::getIdentity(), low, high);
        // Half the height plus one: a shape 4 high rises by 3, one 40 high by 10 instead of 21.
        lift = std::clamp((high.y() - low.y()) * 0.5f + 1.0f, 1.0f, 10.0f);
    }
    btVector3 origin = transform.getOrigin() + btVector3(0, lift, 0);
    btTransform placed(basis, origin);
    body->setWorldTransform(placed);
    // Motion states are fed from the interpolation transform, so leaving it would show the old
    // pose until the next step.
    body->setInterpolationWorldTransform(placed);
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
    if (raycastVehicle)
        raycastVehicle->resetSuspension();
    body->activate(true);
}

void Vehicle::teleport(btVector3 const& position) {
    if (!body)
        return;
    btTransform transform = body->getWorldTransform();
    // The rotation stays as it was, unlike in flipUpright.
    transform.setOrigin(position);
    body->setWorldTransform(transform);
    body->setInterpolationWorldTransform(transform);
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
    if (raycastVehicle)
        raycastVehicle->resetSuspension();
    body->activate(true);
}

} // namespace qvl::vehicles
