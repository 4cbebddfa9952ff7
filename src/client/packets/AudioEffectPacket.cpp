#include "client/packets/AudioEffectPacket.h"

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "network/SoundMessages.h"

namespace qvl::client {

bool AudioEffectPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                              ExecutableArguments const&) {
    ByteReader reader(bytes());
    network::AudioEffectMessage message;
    if (message.read(reader) && programData.audio)
        programData.audio->setReverb(message.preset); // the sound engine reports a name it does not know
    return true;
}

} // namespace qvl::client
