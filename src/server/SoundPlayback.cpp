#include "server/SoundPlayback.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "core/Logger.h"
#include "network/JoinedClient.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"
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

constexpr size_t keptPlayedSounds = 64;
std::vector<PlayedSound> recentSounds;

void play(std::string const& soundType, char const* on, uint32_t targetId, float pitch, float volume) {
    if (!soundTypeExists(soundType))
        return;
    debug("Sound " + soundType + " is not played: sound packets are not built yet");
    if (recentSounds.size() >= keptPlayedSounds)
        recentSounds.erase(recentSounds.begin());
    recentSounds.push_back({soundType, on, targetId, clampedOrOne(pitch, 0.05f, 10.0f),
                            std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f});
}

std::string musicKey(std::string const& name) {
    std::string key = name;
    for (char& c : key)
        c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

std::vector<PlayedSound> const& playedSounds() { return recentSounds; }
void clearPlayedSounds() { recentSounds.clear(); }

void playSoundAt(std::string const& soundType, glm::vec3 const&, float pitch, float volume) {
    play(soundType, "position", 0, pitch, volume);
}

void playSoundOn(std::string const& soundType, std::shared_ptr<simulation::Dynamic> const& dynamic, float pitch,
                 float volume) {
    if (dynamic)
        play(soundType, "dynamic", dynamic->getID(), pitch, volume);
}

void playSoundOnVehicle(std::string const& soundType, std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch,
                        float volume) {
    if (vehicle)
        play(soundType, "vehicle", vehicle->getID(), pitch, volume);
}

void playSoundFor(network::JoinedClient const& client, std::string const& soundType, float pitch, float volume) {
    play(soundType, "player", static_cast<uint32_t>(client.netId), pitch, volume);
}

std::string findMusicByName(std::string const& name) {
    if (!LUA_pd || name.empty())
        return {};
    std::string wanted = musicKey(name);
    for (auto const& sound : LUA_pd->soundTypes)
        if (sound.isMusic && musicKey(sound.name) == wanted)
            return sound.name;
    return {};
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

bool startSoundLoopOnVehicle(std::string const& soundType, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                             float pitch, float volume, int32_t& id) {
    int type = soundTypeIndex(soundType);
    if (!vehicle || type < 0 || type > 0xffff)
        return false;
    ServerProgramData::ActiveSoundLoop loop;
    loop.id = LUA_pd->nextSoundLoopId++ & 0x7fffffffu;
    loop.soundType = static_cast<uint16_t>(type);
    loop.locationKind = 3;
    loop.vehicle = vehicle;
    loop.pitch = clampedOrOne(pitch, 0.05f, 10.0f);
    loop.volume = clampedOrOne(volume, 0.0f, 2.0f);
    LUA_pd->soundLoops.push_back(loop);
    id = static_cast<int32_t>(loop.id);
    return true;
}

void setSoundLoopPitchByID(int32_t id, float pitch) {
    if (!LUA_pd)
        return;
    auto loop = findLoop(id);
    if (loop != LUA_pd->soundLoops.end())
        loop->pitch = clampedOrOne(pitch, 0.05f, 10.0f);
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
