#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "bricks/Brick.h"

namespace qvl::bricks {
class BrickAttachments;
}
namespace qvl::network {
class JoinedClient;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class ClientData;
class ServerProgramData;

// The server's operations on vehicles (VehicleBuilding.cpp, VehicleSlicing.cpp, VehicleFiles.cpp
// and VehicleSounds.cpp). They act on the server state `pd` they are given; each does nothing for
// a null one.

// Turns a list of bricks (world grid positions) into a registered, built vehicle. `client` is
// the player who builds it (null for a script). Empty on refusal, with the reason in `message`
// (or what `check` left there when it answered false); a refusal changes nothing and logs
// nothing.
std::shared_ptr<vehicles::Vehicle> buildVehicle(ServerProgramData const* pd, ClientData* client,
                                                std::vector<bricks::Brick> const& bricks, std::string& message,
                                                std::function<bool()> const& check);
// Fires "VehicleCreated" with the vehicle and the client (or nil). False when a listener
// removed the vehicle.
bool announceVehicle(ServerProgramData const* pd, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                     ClientData* client);
// Cuts every planted brick that meets the inclusive box into a new vehicle; the planted bricks
// go only once the vehicle exists. `client` is the slicing player (its slice passes
// "ClientSliceBricks"), null for a script. Empty on failure with the player's text in `message`
// (empty when a script vetoed or removed the vehicle).
std::shared_ptr<vehicles::Vehicle> sliceVehicle(ServerProgramData const* pd, ClientData* client, glm::ivec3 const& min,
                                                glm::ivec3 const& max, std::string& message);
// The bytes of a vehicle file: its body and wheel bricks from its grid corner, the steering
// brick carrying the vehicle's current music, horn and headlight. Owners are left out.
std::string makeVehicleSaveFile(ServerProgramData const* pd, vehicles::Vehicle const& vehicle);
// Places the bytes of a vehicle file with the middle of the bottom of its bricks at `position`,
// as a vehicle or as planted bricks. `client` is the loading player (its load passes
// "ClientLoadVehicle"), null for a script. True when a vehicle was made (in `out` when given) or
// a brick was planted; `message` has the text for the player or script, possibly empty.
bool loadVehicleSave(ServerProgramData const* pd, ClientData* client, std::string const& bytes,
                     glm::ivec3 const& position, bool asVehicle, std::string& message,
                     std::shared_ptr<vehicles::Vehicle>* out);
// A joining player gets every vehicle's bricks (packets 34).
void sendVehicleState(ServerProgramData const* pd, network::JoinedClient* client);
// Broadcasts the bricks of the vehicles built since the last call, then forgets them.
void sendNewVehicleBricks(ServerProgramData& pd);

// Sets and (re)starts the vehicle's music: volume 0 to 2 and pitch 0.05 to 10 (not finite: 1);
// an empty name stops it; an unknown one stays stored without a loop.
void setVehicleMusic(ServerProgramData const* pd, vehicles::Vehicle& vehicle, std::string const& name, float volume,
                     float pitch);
// "Honk" when that sound type exists, else empty.
std::string defaultVehicleHorn(ServerProgramData const* pd);
// Takes the record's light block as the vehicle's headlight, lit at once (silently) when the
// record has a light, removed otherwise.
void setVehicleHeadlight(ServerProgramData const* pd, vehicles::Vehicle& vehicle,
                         bricks::BrickAttachments const& record);
// Lights or darkens the headlight, with "LightOn" / "LightOff" when `withSound` and the state
// changes.
void setVehicleHeadlightOn(ServerProgramData const* pd, vehicles::Vehicle& vehicle, bool on, bool withSound);

} // namespace qvl::server
