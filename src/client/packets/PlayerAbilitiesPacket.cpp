/*
 * Sets the jet, flashlight and free camera permissions from the low three bits of one byte, and
 * the walk speed.
 */
#include "client/packets/PlayerAbilitiesPacket.h"

#include "client/Simulation.h"

namespace qvl::client {

bool PlayerAbilitiesPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                                  ExecutableArguments const&) {
    auto packet = bytes();
    uint8_t bits = packet[1];
    simulation.canJet = bits & 1;
    simulation.canUseFlashlight = bits & 2;
    simulation.canUseFreeCamera = bits & 4;
    // The speed is in percent: 150 gives 1.5. A two-byte packet leaves it out and gives 1.0.
    simulation.walkSpeedFactor = packet.size() >= 3 ? float(packet[2]) / 100.0f : 1.0f;
    return true;
}

} // namespace qvl::client
