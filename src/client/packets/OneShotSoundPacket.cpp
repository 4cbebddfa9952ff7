#include "client/packets/OneShotSoundPacket.h"

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "network/SoundMessages.h"

namespace qvl::client {

bool OneShotSoundPacket::apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation&,
                               ExecutableArguments const&) {
    // The family's check found the location's object (waiting for it); the message refuses a
    // pitch or volume that is not finite.
    ByteReader reader(bytes());
    network::OneShotSoundMessage message;
    if (message.read(reader) && programData.audio)
        programData.audio->playSound(message.soundType, check.location, message.pitch, message.volume);
    return true;
}

} // namespace qvl::client
