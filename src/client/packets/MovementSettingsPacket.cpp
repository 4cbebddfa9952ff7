#include "client/packets/MovementSettingsPacket.h"

#include "client/Simulation.h"
#include "simulation/PlayerController.h"

namespace qvl::client {

bool MovementSettingsPacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation& simulation,
                                   ExecutableArguments const&) {
    auto controller = std::make_shared<simulation::PlayerController>();
    controller->target = check.dynamic;
    // Controllers already in the list stay, also those for the same body.
    simulation.playerControllers.push_back(std::move(controller));
    return true;
}

} // namespace qvl::client
