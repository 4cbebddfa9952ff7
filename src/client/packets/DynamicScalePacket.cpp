/*
 * Reads three floats and sets them as the scale of the dynamic that the shared checks found.
 */
#include "client/packets/DynamicScalePacket.h"

#include "core/ByteReader.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

bool DynamicScalePacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation&,
                               ExecutableArguments const&) {
    ByteReader reader(bytes());
    // The scale starts at byte 5; the object addressed before it is already in the check's result.
    reader.seek(5);
    glm::vec3 scale;
    for (int axis = 0; axis < 3; axis++)
        scale[axis] = reader.readF32();
    check.dynamic->setScale(scale, true); // kept within 0.2 to 5 on each axis
    return true;
}

} // namespace qvl::client
