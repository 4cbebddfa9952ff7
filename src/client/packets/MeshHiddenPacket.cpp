/*
 * Hides or shows one mesh of a dynamic: byte 5 picks the mesh, and any non-zero byte 6 hides it.
 */
#include "client/packets/MeshHiddenPacket.h"

#include "simulation/Dynamic.h"

namespace qvl::client {

bool MeshHiddenPacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation&,
                             ExecutableArguments const&) {
    auto packet = bytes();
    check.dynamic->setMeshHidden(packet[5], packet[6] != 0);
    return true;
}

} // namespace qvl::client
