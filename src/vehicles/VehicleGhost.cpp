/*
 * Turns the bytes of a save into bricks centred on the grid origin and moves them to where the
 * camera looks. start fills the list, update changes only the placement, and forEachPlaced adds
 * the two as it hands out bricks. Two flags order the calls: active is set by a successful start,
 * placed by the first update that finds a cell, and nothing is drawn until both hold.
 */
#include "vehicles/VehicleGhost.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "saves/BrickSaves.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/VehiclePlacement.h"

namespace qvl::vehicles {

bool VehicleGhost::start(std::string const& fileName, std::string const& bytes, bool vehicle,
                         bricks::BrickTypes const& types, bricks::PrintTypes const& prints, std::string& message) {
    // The old ghost goes before the new file is read, so a refused file leaves no ghost at all.
    cancel();
    size_t counted = 0;
    std::vector<bricks::Brick> kept;
    saves::QvlReadResult result = saves::readQvlBricks(
        std::string_view(bytes), &types, &prints,
        [&](bricks::Brick& brick) {
            // Bricks past the limit are counted but not kept, which bounds the list: a file of
            // 10025 keeps 10024 and is refused below by its count.
            if (counted++ >= maxBricks)
                return;
            bricks::Brick& copy = kept.emplace_back(brick);
            copy.name() = std::string();
            copy.attachments() = nullptr;
        },
        nullptr);
    if (!result.versionKnown) {
        message = "That isn't a Quorvale save.";
        return false;
    }
    if (counted > maxBricks) {
        message = "That save has more bricks than a vehicle can.";
        return false;
    }
    if (kept.empty()) {
        message = "That save has no bricks this game has.";
        return false;
    }
    glm::i64vec3 offset = placementOffset(kept, glm::ivec3(0));
    for (bricks::Brick& brick : kept) {
        brick.x = static_cast<int32_t>(brick.x + offset.x);
        brick.y = static_cast<int32_t>(brick.y + offset.y);
        brick.z = static_cast<int32_t>(brick.z + offset.z);
    }
    bricks = std::move(kept);
    name = fileName;
    saveBytes = bytes;
    asVehicle = vehicle;
    active = true;
    return true;
}

void VehicleGhost::update(glm::vec3 const& cameraPosition, glm::vec3 const& cameraDirection,
                          simulation::PhysicsWorld const& world, btRigidBody* ignore, btRigidBody const* ignore2) {
    if (!active)
        return;
    float length = glm::length(cameraDirection);
    // The negated comparison makes a NaN length return here too, before the division.
    if (!(length >= 0.0001f))
        return;
    glm::vec3 unit = cameraDirection / length;
    glm::vec3 end = cameraPosition + unit * sightReach;
    btVector3 hitPoint, hitNormal;
    glm::vec3 point = cameraPosition + unit * skyDistance;
    if (world.doRaycast(btVector3(cameraPosition.x, cameraPosition.y, cameraPosition.z), btVector3(end.x, end.y, end.z),
                        ignore, hitPoint, hitNormal, ignore2))
        point = glm::vec3(hitPoint.x(), hitPoint.y(), hitPoint.z());
    // Far outside any world the grid cannot hold the point; the ghost then stays where it was.
    glm::vec3 cell(std::floor(point.x), std::ceil(point.y / bricks::plateHeight - 0.01f), std::floor(point.z));
    // Below the 32-bit limit of about 2.1e9, so the casts below are defined; a NaN fails the
    // comparisons and returns as well.
    constexpr float gridLimit = 1e9f;
    if (!(std::abs(cell.x) < gridLimit && std::abs(cell.y) < gridLimit && std::abs(cell.z) < gridLimit))
        return;
    // Heights were rounded up to whole plates less a hundredth, so a hit at 3.005 plates gives 3,
    // not 4; negative rows are held at 0.
    placement = glm::ivec3(static_cast<int32_t>(cell.x), std::max(0, static_cast<int32_t>(cell.y)),
                           static_cast<int32_t>(cell.z));
    placed = true;
}

void VehicleGhost::cancel() {
    active = false;
    placed = false;
    bricks.clear();
    saveBytes.clear();
}

void VehicleGhost::forEachPlaced(std::function<void(bricks::Brick const&)> const& draw) const {
    if (!active || !placed)
        return;
    // Each brick is copied, so the stored list stays centred on the origin and placements do not
    // add up.
    for (bricks::Brick moved : bricks) {
        moved.x += placement.x;
        moved.y += placement.y;
        moved.z += placement.z;
        draw(moved);
    }
}

} // namespace qvl::vehicles
