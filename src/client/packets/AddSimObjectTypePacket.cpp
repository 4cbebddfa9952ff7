#include "client/packets/AddSimObjectTypePacket.h"

#include <memory>
#include <string>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/Logger.h"
#include "simulation/DynamicType.h"

namespace qvl::client {

bool AddSimObjectTypePacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                         ExecutableArguments const&) {
    auto data = bytes();
    if (data.size() <= 5)
        return true;
    if (data[1] != static_cast<unsigned char>(simulation::SimObjectType::dynamic)) {
        error("Invalid SimObject type for AddSimObjectTypePacket");
        return true;
    }
    // The acceptance announced how many types this join brings; a server that sends more is
    // repeating itself, and each type holds a model, so the rest are left out.
    if (simulation.netTypes.size() >= programData.expectedTypeCount) {
        if (!programData.extraTypesRefused)
            error("The server sent more dynamic types than the " + std::to_string(programData.expectedTypeCount) +
                  " it announced; the rest are left out");
        programData.extraTypesRefused = true;
        return true;
    }
    auto type = std::make_shared<simulation::DynamicType>();
    std::string popup;
    // Without textures (no render context) the model is built the server's way, without OpenGL.
    type->loadFromPacket(data, programData.textureManager, popup);
    if (!popup.empty() && programData.typeLoadProblems.size() < ClientProgramData::maxTypeLoadProblems)
        programData.typeLoadProblems.push_back(popup);
    simulation.netTypes.push_back(std::move(type));
    if (simulation.netTypes.size() == programData.expectedTypeCount)
        programData.allTypesReceived = true;
    return true;
}

} // namespace qvl::client
