#include "client/packets/DynamicPartPacket.h"

#include <cmath>

#include "client/ClientProgramData.h"
#include "client/packets/AppearanceFields.h"
#include "graphics/Model.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

bool DynamicPartPacket::apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation&,
                              ExecutableArguments const&) {
    // The family's check found the strings and the 20 bytes after them inside the packet.
    ByteReader reader(bytes());
    reader.seek(5);
    std::string slot = reader.readShortString();
    std::string partName = reader.readShortString();
    glm::vec4 colour = readColour(reader);
    float scale = reader.readF32();
    if (!isFinite(colour))
        return true; // no colour that is not a number reaches the shaders
    if (!std::isfinite(scale) || scale <= 0)
        scale = 1.0f;
    graphics::Model* model = nullptr;
    if (!partName.empty())
        for (size_t index = 0; index < programData.hatNames.size() && index < programData.hatModels.size(); index++)
            if (programData.hatNames[index] == partName) {
                model = programData.hatModels[index].get();
                break;
            }
    check.dynamic->setPart(slot, model, colour, scale); // no model empties the slot
    return true;
}

} // namespace qvl::client
