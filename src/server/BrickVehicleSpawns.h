#pragma once

#include <functional>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

namespace qvl::bricks {
class Brick;
}
namespace qvl::simulation {
class Dynamic;
class DynamicType;
} // namespace qvl::simulation
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class ServerProgramData;

// The two brick attachments that put a simulation object beside the brick: a displayed item
// floating and turning above it (item spawn) and a vehicle standing on it (vehicle spawn),
// which comes back within about a second of being gone, on the server `pd`. Nothing happens for
// a null server.
// Main thread only.

// The item type (a dynamic type flagged as an item) whose script name is exactly that; empty
// when there is none.
std::shared_ptr<simulation::DynamicType> itemTypeNamed(ServerProgramData const* pd, std::string const& scriptName);

// The world position of the middle of the brick's top face.
glm::vec3 brickTop(bricks::Brick const& brick);

// The vehicle the brick spawned: empty for a null brick, without a server or record, or when the
// recorded id names no vehicle or one whose spawn brick is another.
std::shared_ptr<vehicles::Vehicle> getBrickSpawnedVehicle(ServerProgramData const* pd, bricks::Brick const* brick);
// The item displayed over the brick: empty for a null brick, without a server or record, or when
// the recorded id names no dynamic, or one that is no display item over this brick.
std::shared_ptr<simulation::Dynamic> getBrickDisplayItem(ServerProgramData const* pd, bricks::Brick const* brick);

// Whether the brick's special type is one that spawns vehicles; false for a basic or null brick.
bool brickIsVehicleSpawn(ServerProgramData const* pd, bricks::Brick const* brick);

// The displayed-item and spawned-vehicle steps of updateBrickAttachments.
void updateBrickDisplayItem(ServerProgramData const* pd, bricks::Brick* brick);
void updateBrickSpawnedVehicle(ServerProgramData const* pd, bricks::Brick* brick);

// Makes the brick's vehicle from its record's vehicle spawn, 3 units above its top, and records
// it; when none came back the brick tries again 10 s later. The spawn's script may remove the
// brick: the new vehicle is then destroyed and nothing is recorded, so the caller must look the
// brick up again by id before using it.
void spawnBrickVehicle(ServerProgramData const* pd, bricks::Brick* brick);

// Once a second at most (`lastCheck`, in milliseconds of simulationNow, is the caller's): makes
// again every spawn brick's vehicle that is gone, once its respawn time has come. Spawn scripts
// may add and remove bricks meanwhile; each brick is visited at least once.
void respawnBrickVehicles(ServerProgramData const* pd, double& lastCheck);

// After the brick's colour changed: its spawned vehicle takes the colour, unless the vehicle's
// script chose its paint.
void repaintBrickVehicle(ServerProgramData const* pd, bricks::Brick* brick);

// What makes a brick's vehicle: server::spawnRegisteredVehicle, unless a test put its own
// in place with a ScopedVehicleSpawner, which puts the previous one back when it ends.
using VehicleSpawner = std::function<std::shared_ptr<vehicles::Vehicle>(
    ServerProgramData const* pd, std::string const& spawnName, glm::vec3 const& position, bricks::Brick const* brick)>;
class ScopedVehicleSpawner {
public:
    explicit ScopedVehicleSpawner(VehicleSpawner spawner);
    ~ScopedVehicleSpawner();
    ScopedVehicleSpawner(ScopedVehicleSpawner const&) = delete;
    ScopedVehicleSpawner& operator=(ScopedVehicleSpawner const&) = delete;

private:
    VehicleSpawner previous;
};

} // namespace qvl::server
