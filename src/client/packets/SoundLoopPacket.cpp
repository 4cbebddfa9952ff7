#include "client/packets/SoundLoopPacket.h"

#include "client/packets/readSoundLocation.h"

namespace qvl::client {

bool SoundLoopPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                            ExecutableArguments const&) {
    auto bytes = this->bytes();
    // Only a start (operation 0) names a place; it waits while that place's object is missing.
    if (bytes[1] != 0 || bytes.size() < 16)
        return true;
    unsigned offset = 16;
    audio::SoundLocation location;
    bool wait = false;
    return readSoundLocation(bytes, offset, simulation, location, wait) || !wait;
}

} // namespace qvl::client
