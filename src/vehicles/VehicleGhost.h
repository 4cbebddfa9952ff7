#pragma once

#include <functional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "bricks/Brick.h"

class btRigidBody;

namespace qvl::bricks {
class BrickTypes;
class PrintTypes;
} // namespace qvl::bricks
namespace qvl::simulation {
class PhysicsWorld;
}

namespace qvl::vehicles {

// A saved vehicle (or a saved set of bricks) following the player's aim until it is placed.
//
// Least form: it holds the save and stands where the aim meets the world, 30 units out at most;
// showing its bricks comes with the vehicles.
class VehicleGhost {
public:
    static constexpr float reach = 30.0f;

    // Takes the save of `name`; false with `message` set when there is nothing to place.
    bool start(std::string const& name, std::string const& bytes, bool asVehicle, bricks::BrickTypes const& types,
               bricks::PrintTypes const& prints, std::string& message);
    void update(glm::vec3 const& position, glm::vec3 const& direction, simulation::PhysicsWorld const& world,
                btRigidBody* ownBody, btRigidBody const* vehicleBody);
    void cancel();
    // Calls `draw` for each of the save's bricks where it would stand at the placement (the
    // placement rounded to the brick grid); nothing unless the ghost is active and shows its
    // bricks.
    void forEachPlaced(std::function<void(bricks::Brick const&)> const& draw) const;

    bool active = false;
    bool placeable = false;
    bool asVehicle = true;
    std::string saveName;
    std::string saveBytes;
    glm::vec3 placement{0.0f};
    // The save's bricks around the grid corner of the placement. Least form: reading them from
    // the save comes with the vehicles; tests fill them.
    bool showingBricks = false;
    std::vector<bricks::Brick> bricks;
};

} // namespace qvl::vehicles
