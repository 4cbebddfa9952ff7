#pragma once

#include <functional>
#include <string>
#include <vector>

#include <glm/ext/vector_int3.hpp>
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

// A saved vehicle file shown see-through where the player's line of sight meets the world,
// until a click uploads it with its grid position or it is dropped. Its bricks are centred by
// the placement rule the server places the file with, so the vehicle comes to stand where the
// ghost stood.
class VehicleGhost {
public:
    // The most bricks a ghost keeps; a file counting more is refused.
    static constexpr size_t maxBricks = 10024;
    static constexpr float sightReach = 100.0f;
    static constexpr float skyDistance = 15.0f;

    // Drops any ghost, then takes the file: false with the player's `message` when it is no
    // binary save, counts more than maxBricks bricks or has none of a type the client knows.
    bool start(std::string const& name, std::string const& bytes, bool asVehicle, bricks::BrickTypes const& types,
               bricks::PrintTypes const& prints, std::string& message);
    // Moves the ghost to where the line of sight meets the world (past the two bodies), or
    // 15 units ahead when it meets nothing within 100; nothing for a zero direction.
    void update(glm::vec3 const& cameraPosition, glm::vec3 const& cameraDirection,
                simulation::PhysicsWorld const& world, btRigidBody* ignore, btRigidBody const* ignore2);
    // Calls `draw` with each ghost brick moved to the placement, once the ghost was placed.
    void forEachPlaced(std::function<void(bricks::Brick const&)> const& draw) const;
    // Drops the ghost; `name` and `asVehicle` keep their last values.
    void cancel();

    bool active = false;
    bool placed = false;
    bool asVehicle = true;
    std::string name;
    std::string saveBytes;
    // The file's bricks with the middle of the bottom of their bounds at the grid origin, without
    // names or attachments.
    std::vector<bricks::Brick> bricks;
    glm::ivec3 placement{0}; // x studs, y plates, z studs
};

} // namespace qvl::vehicles
