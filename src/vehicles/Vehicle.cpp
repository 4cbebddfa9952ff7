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

namespace qvl::vehicles {

Vehicle::Wheel::Wheel() = default;
Vehicle::Wheel::~Wheel() = default;
Vehicle::Wheel::Wheel(Wheel&&) noexcept = default;
Vehicle::Wheel& Vehicle::Wheel::operator=(Wheel&&) noexcept = default;

Vehicle::Vehicle() = default;

Vehicle::~Vehicle() {
    // Instances go before the models they draw, which belong to others.
    wheels.clear();
    modelInstance.reset();
}

int Vehicle::findFreeSeat(glm::vec3 const&) const {
    for (size_t seat = 0; seat < passengers.size(); seat++)
        if (passengers[seat] == -1)
            return static_cast<int>(seat);
    return -1;
}

void Vehicle::teleport(btVector3 const& position) {
    if (!body)
        return;
    btTransform transform = body->getWorldTransform();
    transform.setOrigin(position);
    body->setWorldTransform(transform);
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
}

float Vehicle::getCameraDistance() const {
    if (model && model->collisionHalfExtents.x > 0) {
        glm::vec3 half = model->collisionHalfExtents * model->scale;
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
    return pose * glm::translate(glm::mat4(1.0f), wheels[static_cast<size_t>(wheel)].offset);
}

glm::mat4 Vehicle::getSeatTransform(bool drawn) const {
    return basePose(drawn) * glm::translate(glm::mat4(1.0f), driverSeat.offset);
}

glm::mat4 Vehicle::getPassengerTransform(int seat, simulation::Dynamic const& passenger,
                                         glm::vec3 const& lookDirection, bool drawn) const {
    if (seat < 0 || static_cast<size_t>(seat) >= passengerSeats.size())
        return getSeatTransform(drawn);
    glm::mat4 pose = basePose(drawn);
    glm::vec3 facing = forward;
    if (modelIndex == brickVehicle) {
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
    return pose * glm::translate(glm::mat4(1.0f), passengerSeats[static_cast<size_t>(seat)].offset +
                                                      glm::vec3(0, lift, 0)) *
           glm::rotate(glm::mat4(1.0f), yaw, glm::vec3(0, 1, 0));
}

void Vehicle::releaseSeated(int seat, float snapshotBufferMs) {
    Seat* place = seat == -1 ? &driverSeat
                  : (seat >= 0 && static_cast<size_t>(seat) < passengerSeats.size())
                      ? &passengerSeats[static_cast<size_t>(seat)]
                      : nullptr;
    if (!place)
        return;
    std::shared_ptr<simulation::Dynamic> dynamic = place->seated.lock();
    place->seated.reset();
    if (!dynamic)
        return;
    dynamic->seatVehicle.reset();
    if (modelIndex != brickVehicle && !standing && dynamic->modelInstance && dynamic->type && dynamic->type->model) {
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

std::string Vehicle::makePaintPacket() const {
    std::string packet(23, '\0');
    packet[0] = 12;
    packet[1] = 7;
    uint32_t ownId = getID();
    std::memcpy(&packet[2], &ownId, 4);
    float channels[4] = {paint.r, paint.g, paint.b, paint.a};
    std::memcpy(&packet[7], channels, 16);
    return packet;
}

} // namespace qvl::vehicles
