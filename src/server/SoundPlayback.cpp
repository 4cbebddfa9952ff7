#include "server/SoundPlayback.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Logger.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

namespace {

int soundTypeIndex(std::string const& soundType) {
    if (!LUA_pd)
        return -1;
    auto const& sounds = LUA_pd->soundTypes;
    auto found = std::find_if(sounds.begin(), sounds.end(),
                              [&](ServerProgramData::RegisteredSound const& sound) { return sound.name == soundType; });
    return found == sounds.end() ? -1 : static_cast<int>(found - sounds.begin());
}

float clampedOrOne(float value, float low, float high) { return std::isfinite(value) ? std::clamp(value, low, high) : 1.0f; }

std::vector<ServerProgramData::ActiveSoundLoop>::iterator findLoop(int32_t id) {
    auto& loops = LUA_pd->soundLoops;
    return std::find_if(loops.begin(), loops.end(), [&](ServerProgramData::ActiveSoundLoop const& loop) {
        return static_cast<int64_t>(loop.id) == id;
    });
}

void play(std::string const& soundType) {
    if (soundTypeExists(soundType))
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

bool soundTypeExists(std::string const& name) { return soundTypeIndex(name) >= 0; }

bool startSoundLoopAt(std::string const& soundType, glm::vec3 const& position, float pitch, float volume,
                      int32_t& id) {
    int type = soundTypeIndex(soundType);
    if (type < 0 || type > 0xffff)
        return false;
    ServerProgramData::ActiveSoundLoop loop;
    // Loop ids travel as signed numbers in brick records, so they stay below 2^31.
    loop.id = LUA_pd->nextSoundLoopId++ & 0x7fffffffu;
    loop.soundType = static_cast<uint16_t>(type);
    loop.locationKind = 1;
    loop.position = position;
    loop.pitch = clampedOrOne(pitch, 0.05f, 10.0f);
    loop.volume = clampedOrOne(volume, 0.0f, 2.0f);
    LUA_pd->soundLoops.push_back(loop);
    id = static_cast<int32_t>(loop.id);
    return true;
}

void stopSoundLoopByID(int32_t id) {
    if (!LUA_pd)
        return;
    auto loop = findLoop(id);
    if (loop != LUA_pd->soundLoops.end())
        LUA_pd->soundLoops.erase(loop);
}

bool isSoundLoopPlaying(int32_t id) { return LUA_pd && findLoop(id) != LUA_pd->soundLoops.end(); }

} // namespace qvl::server
