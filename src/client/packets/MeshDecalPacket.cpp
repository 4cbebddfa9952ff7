/*
 * Puts a named decal on one mesh of a dynamic, turning the name into a layer through the client's
 * own decal lookup.
 */
#include "client/packets/MeshDecalPacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

bool MeshDecalPacket::apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation&,
                            ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.seek(5);
    int mesh = reader.readU8();
    std::string name = reader.readShortString();
    // An empty name skips the lookup and passes layer -1.
    int layer = name.empty() ? -1 : programData.getDecal(name);
    check.dynamic->setMeshDecal(mesh, name, layer);
    return true;
}

} // namespace qvl::client
