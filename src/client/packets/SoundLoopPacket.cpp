#include "client/packets/SoundLoopPacket.h"

#include <cmath>

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "client/packets/readSoundLocation.h"
#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::client {

bool SoundLoopPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                            ExecutableArguments const&) {
    auto packet = bytes();
    ByteReader reader(packet);
    reader.skip(1);
    uint8_t operation = reader.readU8();
    uint32_t loopId = reader.readU32();
    audio::AudioSystem* audio = programData.audio.get();
    switch (operation) {
    case 1:
        if (audio)
            audio->stopLoop(loopId); // an id the engine does not know is its own business
        return true;
    case 2: {
        if (packet.size() < 10)
            return true;
        float pitch = reader.readF32();
        if (audio && std::isfinite(pitch))
            audio->setLoopPitch(loopId, pitch);
        return true;
    }
    case 0: {
        if (packet.size() < 16)
            return true;
        int soundType = reader.readU16();
        float pitch = reader.readF32();
        float volume = reader.readF32();
        if (!std::isfinite(pitch) || !std::isfinite(volume))
            return true; // the sound engine gets no value that is not a number
        // Only a start names a place; it waits while that place's object is missing.
        unsigned offset = 16;
        audio::SoundLocation location;
        bool wait = false;
        if (!readSoundLocation(packet, offset, simulation, location, wait))
            return !wait;
        if (audio && !audio->startLoop(loopId, soundType, location, pitch, volume))
            error("The server runs more than " + std::to_string(audio::AudioSystem::maxLoops) +
                  " sound loops, loop " + std::to_string(loopId) + " was not started");
        return true;
    }
    default:
        return true;
    }
}

} // namespace qvl::client
