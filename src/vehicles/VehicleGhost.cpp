#include "vehicles/VehicleGhost.h"

#include <cmath>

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
    showingBricks = false;
    bricks.clear();
}

void VehicleGhost::forEachPlaced(std::function<void(bricks::Brick const&)> const& draw) const {
    if (!active || !showingBricks)
        return;
    // Far outside any world the grid cannot hold the placement; nothing is drawn there.
    glm::vec3 cell(std::round(placement.x / bricks::studSize), std::round(placement.y / bricks::plateHeight),
                   std::round(placement.z / bricks::studSize));
    if (!std::isfinite(cell.x) || !std::isfinite(cell.y) || !std::isfinite(cell.z) || std::abs(cell.x) > 1e9f ||
        std::abs(cell.y) > 1e9f || std::abs(cell.z) > 1e9f)
        return;
    for (bricks::Brick placed : bricks) {
        placed.x += static_cast<int32_t>(cell.x);
        placed.y += static_cast<int32_t>(cell.y);
        placed.z += static_cast<int32_t>(cell.z);
        draw(placed);
    }
}

} // namespace qvl::vehicles
