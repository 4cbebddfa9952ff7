#include "client/packets/AudioEffectPacket.h"

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool AudioEffectPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                              ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    std::string preset = reader.readShortString();
    if (programData.audio)
        programData.audio->setReverb(preset); // the sound engine reports a name it does not know
    return true;
}

} // namespace qvl::client
