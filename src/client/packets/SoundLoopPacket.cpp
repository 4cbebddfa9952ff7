#include "client/packets/SoundLoopPacket.h"

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "client/packets/readSoundLocation.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "network/SoundMessages.h"

namespace qvl::client {

bool SoundLoopPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                            ExecutableArguments const&) {
    ByteReader reader(bytes());
    network::SoundLoopMessage message;
    // A short packet, an unknown subtype or a value that is not finite never reaches the engine.
    if (!message.read(reader))
        return true;
    audio::AudioSystem* audio = programData.audio.get();
    switch (message.subtype) {
    case network::SoundLoopMessage::stop:
        if (audio)
            audio->stopLoop(message.loopID); // an id the engine does not know is its own business
        return true;
    case network::SoundLoopMessage::pitch:
        if (audio)
            audio->setLoopPitch(message.loopID, message.loopPitch);
        return true;
    default: {
        // Only a start names a place; it waits while that place's object is missing.
        audio::SoundLocation location;
        bool wait = false;
        if (!resolveSoundLocation(message.location, simulation, location, wait))
            return !wait;
        if (audio && !audio->startLoop(message.loopID, message.soundType, location, message.loopPitch, message.volume))
            error("The server runs more than " + std::to_string(audio::AudioSystem::maxLoops) + " sound loops, loop " +
                  std::to_string(message.loopID) + " was not started");
        return true;
    }
    }
}

} // namespace qvl::client
