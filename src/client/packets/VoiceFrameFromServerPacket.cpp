#include "client/packets/VoiceFrameFromServerPacket.h"

#include "audio/VoiceChat.h"
#include "client/ClientProgramData.h"
#include "client/packets/readSoundLocation.h"
#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::client {

bool VoiceFrameFromServerPacket::apply(FamilyCheck const& check, ClientProgramData const& programData,
                                       Simulation& simulation, ExecutableArguments const&) {
    // The family's check dropped a frame without voice chat, outside the game and with a talker
    // not known yet; only where the location ends is left to find.
    auto packet = bytes();
    unsigned offset = 8;
    audio::SoundLocation location;
    bool wait = false;
    if (!readSoundLocation(packet, offset, simulation, location, wait))
        return true;
    ByteReader reader(packet);
    reader.skip(1);
    uint32_t talker = reader.readU32();
    uint8_t flags = reader.readU8();
    uint16_t sequence = reader.readU16();
    unsigned char const* frame = packet.data() + offset;
    auto length = static_cast<uint32_t>(packet.size() - offset);
    if (!programData.voiceChat->receive(talker, flags, sequence, check.location, frame, length))
        error("Voice frame of " + std::to_string(length) + " bytes from the server is longer than any Opus frame");
    return true;
}

} // namespace qvl::client
