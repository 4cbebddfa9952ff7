#include "client/packets/OneShotSoundPacket.h"

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool OneShotSoundPacket::apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation&,
                               ExecutableArguments const&) {
    // The family's check read the location (waiting for its object) and the finite pitch and volume.
    ByteReader reader(bytes());
    reader.skip(1);
    int soundType = reader.readU16();
    float pitch = reader.readF32();
    float volume = reader.readF32();
    if (programData.audio)
        programData.audio->playSound(soundType, check.location, pitch, volume);
    return true;
}

} // namespace qvl::client
