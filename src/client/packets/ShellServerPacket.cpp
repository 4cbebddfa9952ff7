/*
 * Answers true for each packet and uses none of its three arguments.
 */
#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

bool ShellServerPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) { return true; }

} // namespace qvl::client
