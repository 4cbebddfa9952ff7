#pragma once

#include <memory>

namespace qvl::network {
class Server;
}
namespace qvl::simulation {
class Dynamic;
}
namespace qvl::tools {
struct PlayerAppearance;
}

namespace qvl::server {

class ClientData;

// Puts the player's appearance on the body and makes it the player's appearance body. Every
// change is broadcast on channel 2 to the players with their join data: meshes coloured in
// `previous` (the look the body wore, or null) but not now get (0, 0, 0, 0), the current mesh
// colours get alpha 1 (names matched without regard to case, meshes the model lacks passed
// over), then the worn decals (applyWornDecals), then the hat part in the slot "hat", its colour
// clamped to 0..1 and its scale to 0.5..1.5 as a script's setPart has them. A hat name that is a
// path is refused by Dynamic::setPart and never broadcast.
void applyAppearance(network::Server const* server, ClientData& player,
                     std::shared_ptr<simulation::Dynamic> const& body, tools::PlayerAppearance const* previous);

// Only the face and the shirt decal: the player's own image ("custom:" and its id) where there is
// one, else the appearance's name, on the model's face or shirt mesh when that exists and the
// body does not wear that name there already (no decal and an empty name count as the same).
void applyWornDecals(network::Server const* server, ClientData const& player,
                     std::shared_ptr<simulation::Dynamic> const& body);

} // namespace qvl::server
