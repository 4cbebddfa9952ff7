#include "vehicles/VehicleGhost.h"

#include "simulation/PhysicsWorld.h"

namespace qvl::vehicles {

bool VehicleGhost::start(std::string const& name, std::string const& bytes, bool vehicle, bricks::BrickTypes const&,
                         bricks::PrintTypes const&, std::string& message) {
    if (bytes.empty()) {
        message = "The save " + name + " holds nothing to place";
        return false;
    }
    active = true;
    placeable = false;
    asVehicle = vehicle;
    saveName = name;
    saveBytes = bytes;
    return true;
}

void VehicleGhost::update(glm::vec3 const& position, glm::vec3 const& direction, simulation::PhysicsWorld const& world,
                          btRigidBody* ownBody, btRigidBody const* vehicleBody) {
    btVector3 from(position.x, position.y, position.z);
    btVector3 to = from + btVector3(direction.x, direction.y, direction.z) * reach;
    btVector3 hitPoint, hitNormal;
    placeable = world.doRaycast(from, to, ownBody, hitPoint, hitNormal, vehicleBody) != nullptr;
    if (placeable)
        placement = glm::vec3(hitPoint.x(), hitPoint.y(), hitPoint.z());
}

void VehicleGhost::cancel() {
    active = false;
    placeable = false;
    saveName.clear();
    saveBytes.clear();
}

} // namespace qvl::vehicles
