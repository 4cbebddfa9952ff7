/*
 * Makes sound positions that are fixed or tied to a moving object, and refreshes the tied ones.
 * The factories copy the position once and keep a weak reference, so follow has to be called again
 * to track movement. The physics body is reached through the same references.
 */
#include "audio/SoundLocation.h"

#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::audio {

namespace {

// The drawn position on the client when the frame has placed the body, else the physics one.
glm::vec3 positionOf(simulation::Dynamic const& dynamic) {
    if (dynamic.smoothedValid)
        return dynamic.smoothedPosition;
    btVector3 p = dynamic.getPosition();
    return {p.x(), p.y(), p.z()};
}

// Column 3 of the matrix is the translation.
glm::vec3 positionOf(vehicles::Vehicle const& vehicle) { return glm::vec3(vehicle.getDrawnTransform()[3]); }

} // namespace

SoundLocation SoundLocation::at(glm::vec3 const& point) {
    SoundLocation location;
    location.kind = 1;
    location.position = point;
    return location;
}

SoundLocation SoundLocation::on(std::shared_ptr<simulation::Dynamic> const& dynamic) {
    SoundLocation location;
    location.kind = 2;
    if (dynamic) {
        location.dynamic = dynamic;
        location.position = positionOf(*dynamic);
    }
    return location;
}

SoundLocation SoundLocation::onVehicle(std::shared_ptr<vehicles::Vehicle> const& vehicle) {
    SoundLocation location;
    location.kind = 2;
    if (vehicle) {
        location.vehicle = vehicle;
        location.position = positionOf(*vehicle);
    }
    return location;
}

bool SoundLocation::follow() {
    if (kind != 2)
        return true;
    // The factories set at most one of the two references, so the order of these checks doesn't
    // matter for their locations.
    if (auto followed = dynamic.lock()) {
        position = positionOf(*followed);
        return true;
    }
    if (auto followed = vehicle.lock()) {
        position = positionOf(*followed);
        return true;
    }
    return false;
}

btRigidBody* SoundLocation::body() const {
    if (kind != 2)
        return nullptr;
    // The lock ends on return, so the raw pointer doesn't keep the object alive.
    if (auto followed = dynamic.lock())
        return followed->getBody();
    if (auto followed = vehicle.lock())
        return followed->getBody();
    return nullptr;
}

} // namespace qvl::audio
