#include "server/SoundPlayback.h"

#include <algorithm>

#include "core/Logger.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

namespace {

bool isRegistered(std::string const& soundType) {
    if (!LUA_pd)
        return false;
    auto const& sounds = LUA_pd->soundTypes;
    return std::any_of(sounds.begin(), sounds.end(),
                       [&](ServerProgramData::RegisteredSound const& sound) { return sound.name == soundType; });
}

void play(std::string const& soundType) {
    if (isRegistered(soundType))
        debug("Sound " + soundType + " is not played: sound packets are not built yet");
}

} // namespace

void playSoundAt(std::string const& soundType, glm::vec3 const&, float, float) { play(soundType); }

void playSoundOn(std::string const& soundType, std::shared_ptr<simulation::Dynamic> const&, float, float) {
    play(soundType);
}

void playSoundOnVehicle(std::string const& soundType, std::shared_ptr<vehicles::Vehicle> const&, float, float) {
    play(soundType);
}

} // namespace qvl::server
