#include "vehicles/Vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "vehicles/VehicleRaycaster.h"

namespace qvl::vehicles {

VehicleWheel::VehicleWheel() = default;
VehicleWheel::~VehicleWheel() = default;
VehicleWheel::VehicleWheel(VehicleWheel&&) noexcept = default;
VehicleWheel& VehicleWheel::operator=(VehicleWheel&&) noexcept = default;

Vehicle::Vehicle() : lastUpdateTime(simulation::simulationNowMS32()) {}

Vehicle::~Vehicle() {
    // Instances go before the models they draw, which belong to others.
    bodyModel.reset();
    for (auto& wheel : wheels)
        wheel.wheelInstance.reset();
    // The raycast vehicle leaves the world it was added to, which need not be the current one
    // (a hosted game's server vehicle may go while the client's world is current).
    if (raycastVehicle && raycastWorld)
        raycastWorld->dynamicsWorld->removeAction(raycastVehicle.get());
    raycastVehicle.reset();
    raycaster.reset();
    raycastWorld.reset();
    // PhysicsBody leaves its own world and drops its reference to this vehicle.
    if (ownedBody && body == ownedBody->get())
        body = nullptr;
    ownedBody.reset();
    shape.reset();
    ownedShapes.clear();
    sharedShapes.clear();
}

void Vehicle::setPaintColor(glm::vec4 const& colour) {
    paintColor = colour;
    hasPaint = true;
    // The drawn models take the paint when the client finishes the vehicle.
}

std::shared_ptr<Vehicle> vehicleFromBody(btCollisionObject const* object) {
    return std::static_pointer_cast<Vehicle>(simulation::PhysicsBody::ownerOf(object, simulation::bodyKindVehicle));
}

int Vehicle::findFreeSeat(glm::vec3 const&) const {
    for (size_t seat = 0; seat < seats.size(); seat++)
        if (seats[seat].occupantId == -1 && !seats[seat].broken)
            return static_cast<int>(seat);
    return -1;
}

void Vehicle::updateSnapshot(float) {
    if (interpolator.getSnapshots().empty())
        return;
    drawnPosition = interpolator.getPosition();
    drawnRotation = interpolator.getRotation();
}

float Vehicle::getCameraDistance() const {
    if (modelTypeId != brickVehicle && modelHalfExtents.x > 0) {
        glm::vec3 half = modelHalfExtents;
        return 2.2f * std::sqrt(half.x * half.x + half.z * half.z);
    }
    if (body && body->getCollisionShape()) {
        btVector3 low, high;
        body->getCollisionShape()->getAabb(btTransform::getIdentity(), low, high);
        btVector3 half = (high - low) * 0.5f;
        return 2.2f * std::sqrt(half.x() * half.x() + half.z() * half.z());
    }
    return 2.2f * std::sqrt(2.0f);
}

glm::mat4 Vehicle::basePose(bool drawn) const {
    if ((drawn || !body) && (hasDrawnTransform || !body))
        return glm::translate(glm::mat4(1.0f), drawnPosition) * glm::mat4_cast(drawnRotation);
    btTransform const& transform = body->getWorldTransform();
    return glm::translate(glm::mat4(1.0f), simulation::toGlm(transform.getOrigin())) *
           glm::mat4_cast(simulation::toGlm(transform.getRotation()));
}

glm::mat4 Vehicle::getDrawnTransform() const { return basePose(true); }

glm::mat4 Vehicle::getBrickTransform() const {
    return basePose(true) * glm::translate(glm::mat4(1.0f), brickOffset);
}

glm::mat4 Vehicle::getDrawnWheelTransform(int wheel) const {
    glm::mat4 pose = basePose(true);
    if (wheel < 0 || static_cast<size_t>(wheel) >= wheels.size())
        return pose;
    VehicleWheel const& drawn = wheels[static_cast<size_t>(wheel)];
    return pose * glm::translate(glm::mat4(1.0f), drawn.connectionPoint - glm::vec3(0, drawn.suspensionNow, 0));
}

glm::mat4 Vehicle::getSeatTransform(bool drawn) const {
    return basePose(drawn) * glm::translate(glm::mat4(1.0f), seatPosition);
}

glm::mat4 Vehicle::getPassengerTransform(int seat, simulation::Dynamic const& passenger,
                                         glm::vec3 const& lookDirection, bool drawn) const {
    if (seat < 0 || static_cast<size_t>(seat) >= seats.size())
        return getSeatTransform(drawn);
    glm::mat4 pose = basePose(drawn);
    glm::vec3 facing = forwardAxis;
    if (modelTypeId == brickVehicle) {
        glm::quat rotation = glm::quat_cast(glm::mat3(pose));
        glm::vec3 local = glm::inverse(rotation) * lookDirection;
        local.y = 0;
        if (glm::length(local) >= 0.001f)
            facing = local;
    }
    facing.y = 0;
    // Models face -z: turn -z onto the facing about the vehicle's vertical axis.
    float yaw = glm::length(facing) > 0 ? std::atan2(-facing.x, -facing.z) : 0.0f;
    float lift = 0;
    if (passenger.type && passenger.type->model) {
        graphics::Model const& own = *passenger.type->model;
        // The body's origin sits so that the bottom of its box rests on the seat.
        lift = (own.collisionHalfExtents.y - own.collisionCenter.y) * own.scale.y * passenger.scale.y;
    }
    return pose * glm::translate(glm::mat4(1.0f), seats[static_cast<size_t>(seat)].position +
                                                      glm::vec3(0, lift, 0)) *
           glm::rotate(glm::mat4(1.0f), yaw, glm::vec3(0, 1, 0));
}

void Vehicle::releaseSeated(int seat, float snapshotBufferMs) {
    std::weak_ptr<simulation::Dynamic>* place = seat == -1 ? &drawnDriver
                                                : (seat >= 0 && static_cast<size_t>(seat) < seats.size())
                                                    ? &seats[static_cast<size_t>(seat)].drawnOccupant
                                                    : nullptr;
    if (!place)
        return;
    std::shared_ptr<simulation::Dynamic> dynamic = place->lock();
    place->reset();
    if (!dynamic)
        return;
    dynamic->seatVehicle.reset();
    if (modelTypeId != brickVehicle && !standing && dynamic->modelInstance && dynamic->type && dynamic->type->model) {
        int sit = dynamic->type->model->getAnimationID("sit");
        bool keptByServer = sit >= 0 && std::find(dynamic->loopingAnimations.begin(), dynamic->loopingAnimations.end(),
                                                  static_cast<unsigned char>(sit)) != dynamic->loopingAnimations.end();
        if (sit >= 0 && !keptByServer)
            dynamic->modelInstance->stopAnimation(sit);
    }
    if (dynamic->getKind() != 0 || dynamic->isInWorld())
        return;
    btTransform transform = dynamic->getBody()->getWorldTransform();
    float raise = seat == -1 ? exitHeight : 0.2f;
    transform.setOrigin(transform.getOrigin() + btVector3(0, raise, 0));
    dynamic->returnToWorld(transform);
    dynamic->interpolator.reset();
    dynamic->interpolator.addSnapshot(simulation::toGlm(transform.getOrigin()),
                                      simulation::toGlm(transform.getRotation()), snapshotBufferMs, 0);
}

} // namespace qvl::vehicles
