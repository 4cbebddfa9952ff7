#pragma once

#include <memory>
#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace qvl::bricks {
class Brick;
}

namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class ClientData;
class ServerProgramData;

// The registered vehicle spawns of the server `pd` (registerVehicleSpawn) and what bricks do
// with them. Each answers "none" for a null server.

// Whether a vehicle spawn of that name is registered.
bool vehicleSpawnExists(ServerProgramData const* pd, std::string const& name);

// Runs the named spawn's script function and takes the vehicle it returns, standing at
// `position` on `brick` (its spawn brick): the brick's id and owner are recorded on it and it is
// painted with the brick's colour unless its script painted it, and turned to face the way the
// brick faces. Empty, with a logged reason, when no vehicle came back; the script stack is at
// its old height either way.
std::shared_ptr<vehicles::Vehicle> spawnRegisteredVehicle(ServerProgramData const* pd, std::string const& name,
                                                          glm::vec3 const& position, bricks::Brick const* brick);

// Sets the vehicle's paint and whether it follows its spawn brick's colour.
//
// Least form: players are told with the vehicle records, which do not exist yet.
void setVehiclePaint(ServerProgramData const* pd, vehicles::Vehicle& vehicle, glm::vec4 const& paint,
                     bool followsSpawnBrick);

// The one way a vehicle leaves the server: its riders are let out (no "ClientExitVehicle"), its
// music stops, its lights, headlight and emitters go (those moved elsewhere stay), then the
// registry removes it and tells the clients. A null vehicle changes nothing; one the registry
// does not hold is logged by the registry after the riders were let out.
void destroyVehicle(ServerProgramData const* pd, std::shared_ptr<vehicles::Vehicle> vehicle);

} // namespace qvl::server
