#include "server/SoundPlayback.h"

#include <algorithm>
#include <cmath>

#include "core/GlobalStartup.h"
#include "core/LogLineLimiter.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "network/SoundMessages.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

using network::SoundLocationWire;

constexpr float lowestPitch = 0.05f, highestPitch = 10.0f;

// Indexes the sound types appended since the last lookup; the first of a name keeps its entry.
void catchUpIndex(ServerProgramData const& data) {
    auto const& sounds = data.registeredSounds;
    size_t end = std::min<size_t>(sounds.size(), 65535);
    for (; data.soundTypesIndexed < end; data.soundTypesIndexed++)
        data.soundTypeIndex.emplace(sounds[data.soundTypesIndexed].name,
                                    static_cast<uint16_t>(data.soundTypesIndexed));
}

ServerProgramData::RegisteredSound const* findSound(std::string const& name) {
    int index = findSoundType(name);
    return index < 0 ? nullptr : &LUA_pd->registeredSounds[static_cast<size_t>(index)];
}

// Pitch and volume from server code made valid for a packet, with one error line for the call
// however many of them are not finite.
void checkPitchAndVolume(float& pitch, float& volume, float loudest, std::string const& soundType) {
    bool badPitch = !std::isfinite(pitch), badVolume = !std::isfinite(volume);
    if (badPitch || badVolume)
        error("Sound " + escapeForLog(soundType) + " was given a " +
              (badPitch && badVolume ? "pitch and volume" : badPitch ? "pitch" : "volume") +
              " that is not a number, using 1");
    pitch = badPitch ? 1.0f : std::clamp(pitch, lowestPitch, highestPitch);
    volume = badVolume ? 1.0f : std::clamp(volume, 0.0f, loudest);
}

bool finitePosition(glm::vec3 const& position, std::string const& soundType) {
    if (std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z))
        return true;
    error("Sound " + escapeForLog(soundType) + " was given a position that is not a number, not played");
    return false;
}

void broadcast(std::string const& packet, network::PacketChannel channel) {
    if (LUA_server)
        LUA_server->broadcast(packet.data(), static_cast<unsigned>(packet.size()), channel);
}

std::string loopStartPacket(ServerProgramData::ActiveSoundLoop const& loop, uint32_t objectId) {
    network::SoundLoopMessage message;
    message.subtype = network::SoundLoopMessage::start;
    message.loopID = loop.loopID;
    message.soundType = loop.soundType;
    message.loopPitch = loop.pitch;
    message.volume = loop.volume;
    message.location.kind = loop.locationKind;
    message.location.position = loop.position;
    message.location.objectId = objectId;
    return message.write();
}

// The id of the object a loop follows, false when it has gone.
bool loopObjectId(ServerProgramData::ActiveSoundLoop const& loop, uint32_t& id) {
    id = 0;
    if (loop.locationKind == SoundLocationWire::dynamic) {
        auto dynamic = loop.dynamic.lock();
        if (!dynamic)
            return false;
        id = dynamic->getID();
    } else if (loop.locationKind == SoundLocationWire::vehicle) {
        auto vehicle = loop.vehicle.lock();
        if (!vehicle)
            return false;
        id = vehicle->getID();
    }
    return true;
}

// Ids are handed out in increasing order and loops are kept in start order, so the list is
// sorted by id.
std::vector<ServerProgramData::ActiveSoundLoop>::iterator findLoop(uint32_t loopID) {
    auto& loops = LUA_pd->activeSoundLoops;
    auto found = std::lower_bound(
        loops.begin(), loops.end(), loopID,
        [](ServerProgramData::ActiveSoundLoop const& loop, uint32_t id) { return loop.loopID < id; });
    return found != loops.end() && found->loopID == loopID ? found : loops.end();
}

LogLineLimiter loopLimitLog;

void playOneShot(std::string const& soundType, float pitch, float volume, uint8_t kind, glm::vec3 const& position,
                 uint32_t objectId) {
    if (!LUA_pd || !LUA_server)
        return;
    int index = findSoundType(soundType);
    if (index < 0)
        return;
    if (kind == SoundLocationWire::point && !finitePosition(position, soundType))
        return;
    checkPitchAndVolume(pitch, volume, 1.0f, soundType);
    broadcastOneShot(static_cast<uint16_t>(index), pitch, volume, kind, position, objectId);
}

bool startChecked(std::string const& soundType, uint8_t kind, glm::vec3 const& position,
                  std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume, int32_t& id) {
    if (!LUA_pd || !LUA_server)
        return false;
    int index = findSoundType(soundType);
    if (index < 0)
        return false;
    if (kind == SoundLocationWire::point && !finitePosition(position, soundType))
        return false;
    checkPitchAndVolume(pitch, volume, 2.0f, soundType);
    std::optional<uint32_t> loopID =
        startSoundLoop(static_cast<uint16_t>(index), kind, position, nullptr, vehicle, pitch, volume);
    if (!loopID)
        return false;
    id = static_cast<int32_t>(*loopID);
    return true;
}

std::string normalisedMusicName(std::string const& name) {
    std::string text = lowercase(name);
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

} // namespace

int findSoundType(std::string const& name) {
    if (!LUA_pd)
        return -1;
    catchUpIndex(*LUA_pd);
    auto found = LUA_pd->soundTypeIndex.find(name);
    return found == LUA_pd->soundTypeIndex.end() ? -1 : found->second;
}

bool soundTypeExists(std::string const& name) { return findSoundType(name) >= 0; }

bool isMusicSoundType(std::string const& name) {
    auto const* sound = findSound(name);
    return sound && sound->isMusic;
}

std::string findMusicByName(std::string const& name) {
    if (!LUA_pd)
        return {};
    std::string wanted = normalisedMusicName(name);
    if (wanted.empty())
        return {};
    for (auto const& sound : LUA_pd->registeredSounds)
        if (sound.isMusic && normalisedMusicName(sound.name) == wanted)
            return sound.name;
    return {};
}

uint16_t addSoundType(ServerProgramData::RegisteredSound const& sound) {
    auto& sounds = LUA_pd->registeredSounds;
    sounds.push_back(sound);
    auto index = static_cast<uint16_t>(sounds.size() - 1);
    network::SoundTypeMessage message{index, sound.isMusic, sound.name, sound.filePath, sound.fullVolumeDistance};
    broadcast(message.write(), network::PacketChannel::handshake);
    return index;
}

void broadcastOneShot(uint16_t soundType, float pitch, float volume, uint8_t locationKind, glm::vec3 const& position,
                      uint32_t objectId) {
    network::OneShotSoundMessage message;
    message.soundType = soundType;
    message.pitch = pitch;
    message.volume = volume;
    message.location = {locationKind, position, objectId};
    broadcast(message.write(), network::PacketChannel::controls);
}

void playSoundAt(std::string const& soundType, glm::vec3 const& position, float pitch, float volume) {
    playOneShot(soundType, pitch, volume, SoundLocationWire::point, position, 0);
}

void playSoundOn(std::string const& soundType, std::shared_ptr<simulation::Dynamic> const& dynamic, float pitch,
                 float volume) {
    if (dynamic)
        playOneShot(soundType, pitch, volume, SoundLocationWire::dynamic, {}, dynamic->getID());
}

void playSoundOnVehicle(std::string const& soundType, std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch,
                        float volume) {
    if (vehicle)
        playOneShot(soundType, pitch, volume, SoundLocationWire::vehicle, {}, vehicle->getID());
}

void playSoundFor(network::JoinedClient const* client, std::string const& soundType, float pitch, float volume) {
    int index = client ? findSoundType(soundType) : -1;
    if (index < 0)
        return;
    network::OneShotSoundMessage message;
    message.soundType = static_cast<uint16_t>(index);
    message.pitch = pitch;
    message.volume = volume;
    std::string packet = message.write();
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::controls);
}

bool startSoundLoopAt(std::string const& soundType, glm::vec3 const& position, float pitch, float volume,
                      int32_t& id) {
    return startChecked(soundType, SoundLocationWire::point, position, nullptr, pitch, volume, id);
}

bool startSoundLoopOnVehicle(std::string const& soundType, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                             float pitch, float volume, int32_t& id) {
    return vehicle && startChecked(soundType, SoundLocationWire::vehicle, {}, vehicle, pitch, volume, id);
}

std::optional<uint32_t> startSoundLoop(uint16_t soundType, uint8_t locationKind, glm::vec3 const& position,
                                       std::shared_ptr<simulation::Dynamic> const& dynamic,
                                       std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume) {
    auto& loops = LUA_pd->activeSoundLoops;
    // A look through the whole list once per so many starts as it holds: each start pays a
    // bounded share of it, however many loops play.
    if (++LUA_pd->soundLoopStartsSinceForget >= loops.size() / 64)
        forgetEndedSoundLoops(*LUA_pd);
    if (loops.size() >= maxSoundLoops) {
        double const now = getTicksMS();
        std::string const summary = loopLimitLog.takeSummary(now);
        if (!summary.empty())
            error("Sound loops refused: " + summary);
        if (loopLimitLog.allow(now))
            error("Too many sound loops playing (" + std::to_string(maxSoundLoops) +
                  "), not starting another; stop one with stopSoundLoop first");
        return std::nullopt;
    }
    ServerProgramData::ActiveSoundLoop loop;
    loop.loopID = LUA_pd->nextSoundLoopID++;
    loop.soundType = soundType;
    loop.locationKind = locationKind;
    if (locationKind == SoundLocationWire::point)
        loop.position = position;
    uint32_t objectId = 0;
    if (locationKind == SoundLocationWire::dynamic && dynamic) {
        loop.dynamic = dynamic;
        objectId = dynamic->getID();
    } else if (locationKind == SoundLocationWire::vehicle && vehicle) {
        loop.vehicle = vehicle;
        objectId = vehicle->getID();
    }
    loop.pitch = pitch;
    loop.volume = volume;
    loops.push_back(loop);
    broadcast(loopStartPacket(loop, objectId), network::PacketChannel::events);
    return loop.loopID;
}

void stopSoundLoopByID(uint32_t loopID) {
    if (!LUA_pd || !LUA_server)
        return;
    auto loop = findLoop(loopID);
    if (loop == LUA_pd->activeSoundLoops.end())
        return;
    LUA_pd->activeSoundLoops.erase(loop);
    network::SoundLoopMessage message;
    message.subtype = network::SoundLoopMessage::stop;
    message.loopID = loopID;
    broadcast(message.write(), network::PacketChannel::events);
}

void setSoundLoopPitchByID(uint32_t loopID, float pitch) {
    if (!LUA_pd || !LUA_server)
        return;
    auto loop = findLoop(loopID);
    if (loop == LUA_pd->activeSoundLoops.end())
        return;
    float valid = std::isfinite(pitch) ? std::clamp(pitch, lowestPitch, highestPitch) : 1.0f;
    if (valid == loop->pitch)
        return;
    loop->pitch = valid;
    network::SoundLoopMessage message;
    message.subtype = network::SoundLoopMessage::pitch;
    message.loopID = loopID;
    message.loopPitch = valid;
    broadcast(message.write(), network::PacketChannel::events);
}

bool isSoundLoopPlaying(uint32_t loopID) {
    if (!LUA_pd)
        return false;
    auto loop = findLoop(loopID);
    uint32_t objectId = 0;
    return loop != LUA_pd->activeSoundLoops.end() && loopObjectId(*loop, objectId);
}

void forgetEndedSoundLoops(ServerProgramData& data) {
    data.soundLoopStartsSinceForget = 0;
    auto& loops = data.activeSoundLoops;
    loops.erase(std::remove_if(loops.begin(), loops.end(),
                               [](ServerProgramData::ActiveSoundLoop const& loop) {
                                   uint32_t id = 0;
                                   return !loopObjectId(loop, id);
                               }),
                loops.end());
}

void sendSoundTypes(ServerProgramData const* data, network::JoinedClient const* client) {
    if (!data || !client)
        return;
    auto const& sounds = data->registeredSounds;
    for (size_t index = 0; index < sounds.size() && index < 65535; index++) {
        auto const& sound = sounds[index];
        network::SoundTypeMessage message{static_cast<uint16_t>(index), sound.isMusic, sound.name, sound.filePath,
                                          sound.fullVolumeDistance};
        std::string packet = message.write();
        client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::handshake);
    }
}

void sendSoundState(ServerProgramData const* data, network::JoinedClient const* client) {
    if (!data || !client)
        return;
    for (auto const& loop : data->activeSoundLoops) {
        uint32_t objectId = 0;
        if (!loopObjectId(loop, objectId))
            continue;
        std::string packet = loopStartPacket(loop, objectId);
        client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    }
    if (data->audioEffect != "auto") {
        std::string packet = makeAudioEffectPacket(data->audioEffect);
        client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    }
}

std::string makeAudioEffectPacket(std::string const& preset) { return network::AudioEffectMessage{preset}.write(); }

} // namespace qvl::server
