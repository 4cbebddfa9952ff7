/*
 * Recolours whichever object the family check found: one mesh of a dynamic or static object, or a
 * whole vehicle.
 */
#include "client/packets/MeshAppearancePacket.h"

#include "client/packets/AppearanceFields.h"
#include "simulation/Dynamic.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

bool MeshAppearancePacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation&,
                                 ExecutableArguments const&) {
    ByteReader reader(bytes());
    // The mesh index is byte 6, and the colour follows it directly.
    reader.seek(6);
    int mesh = reader.readU8();
    glm::vec4 colour = readColour(reader);
    // The first pointer that is set wins; with none set the packet finishes without effect.
    if (check.dynamic)
        check.dynamic->setMeshColor(mesh, colour);
    else if (check.staticObject)
        check.staticObject->setMeshColor(mesh, colour);
    else if (check.vehicle)
        check.vehicle->setPaintColor(colour); // a vehicle has one paint, whatever the mesh byte says
    return true;
}

} // namespace qvl::client
