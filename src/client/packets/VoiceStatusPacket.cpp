/*
 * Handles two messages told apart by the second byte: 0 carries this player's mute state and 1
 * gives a talker a name. Other values are consumed without effect.
 */
#include "client/packets/VoiceStatusPacket.h"

#include "audio/VoiceChat.h"
#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::client {

bool VoiceStatusPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                              ExecutableArguments const&) {
    auto packet = bytes();
    audio::VoiceChat& voice = *programData.voiceChat; // the family's check dropped it without voice chat
    if (packet[1] == 0) {
        if (packet.size() >= 3)
            voice.muted = packet[2] != 0; // voice capture obeys it
        return true;
    }
    // Seven bytes are the type, the kind, four for the talker id and at least one for the name.
    if (packet[1] == 1 && packet.size() >= 7) {
        ByteReader reader(packet);
        reader.skip(2);
        uint32_t talker = reader.readU32();
        std::string name = reader.readShortString();
        // The reader is checked first, so a name cut off by the packet's end is never stored and
        // does not cause the error about too many talkers.
        if (reader.ok() && !voice.setTalkerName(talker, name))
            error("The server named more than " + std::to_string(audio::VoiceChat::maxTalkers) + " talkers, talker " +
                  std::to_string(talker) + " was left out");
    }
    return true;
}

} // namespace qvl::client
