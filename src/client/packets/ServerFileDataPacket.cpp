#include "client/packets/ServerFileDataPacket.h"

namespace qvl::client {

bool ServerFileDataPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    return true;
}

} // namespace qvl::client
