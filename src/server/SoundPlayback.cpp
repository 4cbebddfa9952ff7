/*
 * Turns calls by sound name into packets for the players and keeps track of the sounds that loop.
 * For broadcasts, a call by name is checked first: the name becomes an index, a point must be
 * finite, and pitch and volume are clamped; broadcastOneShot and startSoundLoop take values
 * already checked. A loop leaves a record in activeSoundLoops, which the calls by id look up and
 * from which sendSoundState replays it to a player that finished loading. These records, the id
 * counter and the name index change even through a const server pointer.
 */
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

// A pitch of 0 or less goes out as 0.05, and one of 20 as 10.
constexpr float lowestPitch = 0.05f, highestPitch = 10.0f;

// Indexes the sound types appended since the last lookup; the first of a name keeps its entry.
void catchUpIndex(ServerProgramData const& data) {
    // Lookups bring the index up to date, not addSoundType, so several appended types are taken in
    // together by the next lookup.
    auto const& sounds = data.registeredSounds;
    // Types travel as 16-bit indexes, so entries from 65535 on are never indexed; sendSoundTypes
    // stops at the same count.
    size_t end = std::min<size_t>(sounds.size(), 65535);
    // emplace leaves an existing key alone: with one name at 3 and again at 8, the lookup keeps
    // giving 3.
    for (; data.soundTypesIndexed < end; data.soundTypesIndexed++)
        data.soundTypeIndex.emplace(sounds[data.soundTypesIndexed].name, static_cast<uint16_t>(data.soundTypesIndexed));
}

ServerProgramData::RegisteredSound const* findSound(ServerProgramData const* pd, std::string const& name) {
    int index = findSoundType(pd, name);
    return index < 0 ? nullptr : &pd->registeredSounds[static_cast<size_t>(index)];
}

// Pitch and volume from server code made valid for a packet, with one error line for the call
// however many of them are not finite.
void checkPitchAndVolume(float& pitch, float& volume, float loudest, std::string const& soundType) {
    // Tested before the clamp, because no comparison with NaN puts it out of range and std::clamp
    // would let it through.
    bool badPitch = !std::isfinite(pitch), badVolume = !std::isfinite(volume);
    if (badPitch || badVolume)
        error("Sound " + escapeForLog(soundType) + " was given a " +
              (badPitch && badVolume ? "pitch and volume"
               : badPitch            ? "pitch"
                                     : "volume") +
              " that is not a number, using 1");
    // `loudest` is 1 for one-shots and 2 for loops: a volume of 1.5 leaves playSoundAt as 1 and
    // startSoundLoopAt as 1.5.
    pitch = badPitch ? 1.0f : std::clamp(pitch, lowestPitch, highestPitch);
    volume = badVolume ? 1.0f : std::clamp(volume, 0.0f, loudest);
}

bool finitePosition(glm::vec3 const& position, std::string const& soundType) {
    if (std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z))
        return true;
    error("Sound " + escapeForLog(soundType) + " was given a position that is not a number, not played");
    return false;
}

void broadcast(ServerProgramData const* pd, std::string const& packet, network::PacketChannel channel) {
    if (pd && pd->endpoint)
        pd->endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), channel);
}

// Serves both the first broadcast of a loop and its replay to a later player. The caller finds the
// object id, because the record holds only a weak pointer that may no longer lead to an object.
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
    // A loop at a point follows nothing: it gets id 0 and counts as present, so it lasts until it
    // is stopped.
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
template <typename Data>
auto findLoop(Data* pd, uint32_t loopID) {
    // lower_bound gives the first id not below the wanted one, which may belong to another loop:
    // among 4, 7 and 9 a search for 5 lands on 7, and the equality test turns that into the end
    // iterator.
    auto& loops = pd->activeSoundLoops;
    auto found =
        std::lower_bound(loops.begin(), loops.end(), loopID,
                         [](ServerProgramData::ActiveSoundLoop const& loop, uint32_t id) { return loop.loopID < id; });
    return found != loops.end() && found->loopID == loopID ? found : loops.end();
}

// One limiter for the whole program, so refused starts on every server share what it lets through.
LogLineLimiter loopLimitLog;

void playOneShot(ServerProgramData const* pd, std::string const& soundType, float pitch, float volume, uint8_t kind,
                 glm::vec3 const& position, uint32_t objectId) {
    if (!pd || !pd->endpoint)
        return;
    // The endpoint is tested before this, so a call with nobody to send to writes no error line
    // either.
    int index = findSoundType(pd, soundType);
    if (index < 0)
        return;
    if (kind == SoundLocationWire::point && !finitePosition(position, soundType))
        return;
    checkPitchAndVolume(pitch, volume, 1.0f, soundType);
    broadcastOneShot(pd, static_cast<uint16_t>(index), pitch, volume, kind, position, objectId);
}

// Serves the point and vehicle kinds only, with no dynamic passed on. `id` is written only when a
// loop starts; on false the caller's value stays as it was.
bool startChecked(ServerProgramData const* pd, std::string const& soundType, uint8_t kind, glm::vec3 const& position,
                  std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume, int32_t& id) {
    if (!pd || !pd->endpoint)
        return false;
    int index = findSoundType(pd, soundType);
    if (index < 0)
        return false;
    if (kind == SoundLocationWire::point && !finitePosition(position, soundType))
        return false;
    checkPitchAndVolume(pitch, volume, 2.0f, soundType);
    std::optional<uint32_t> loopID =
        startSoundLoop(pd, static_cast<uint16_t>(index), kind, position, nullptr, vehicle, pitch, volume);
    if (!loopID)
        return false;
    id = static_cast<int32_t>(*loopID);
    return true;
}

// "My_Song" and "my song" both become "my song"; nothing else is evened out, so a doubled blank
// still makes a different name.
std::string normalisedMusicName(std::string const& name) {
    std::string text = lowercase(name);
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

} // namespace

int findSoundType(ServerProgramData const* pd, std::string const& name) {
    if (!pd)
        return -1;
    catchUpIndex(*pd);
    auto found = pd->soundTypeIndex.find(name);
    return found == pd->soundTypeIndex.end() ? -1 : found->second;
}

bool soundTypeExists(ServerProgramData const* pd, std::string const& name) { return findSoundType(pd, name) >= 0; }

bool isMusicSoundType(ServerProgramData const* pd, std::string const& name) {
    auto const* sound = findSound(pd, name);
    return sound && sound->isMusic;
}

std::string findMusicByName(ServerProgramData const* pd, std::string const& name) {
    if (!pd)
        return {};
    std::string wanted = normalisedMusicName(name);
    if (wanted.empty())
        return {};
    // Gives back the registered spelling, as findSoundType compares byte for byte and would not
    // find the wanted one. Of two names that normalise alike, the first registered wins.
    for (auto const& sound : pd->registeredSounds)
        if (sound.isMusic && normalisedMusicName(sound.name) == wanted)
            return sound.name;
    return {};
}

uint16_t addSoundType(ServerProgramData* pd, ServerProgramData::RegisteredSound const& sound) {
    auto& sounds = pd->registeredSounds;
    sounds.push_back(sound);
    auto index = static_cast<uint16_t>(sounds.size() - 1);
    network::SoundTypeMessage message{index, sound.isMusic, sound.name, sound.filePath, sound.fullVolumeDistance};
    broadcast(pd, message.write(), network::PacketChannel::handshake);
    return index;
}

void broadcastOneShot(ServerProgramData const* pd, uint16_t soundType, float pitch, float volume, uint8_t locationKind,
                      glm::vec3 const& position, uint32_t objectId) {
    network::OneShotSoundMessage message;
    message.soundType = soundType;
    message.pitch = pitch;
    message.volume = volume;
    message.location = {locationKind, position, objectId};
    broadcast(pd, message.write(), network::PacketChannel::controls);
}

void playSoundAt(ServerProgramData const* pd, std::string const& soundType, glm::vec3 const& position, float pitch,
                 float volume) {
    playOneShot(pd, soundType, pitch, volume, SoundLocationWire::point, position, 0);
}

void playSoundOn(ServerProgramData const* pd, std::string const& soundType,
                 std::shared_ptr<simulation::Dynamic> const& dynamic, float pitch, float volume) {
    if (dynamic)
        playOneShot(pd, soundType, pitch, volume, SoundLocationWire::dynamic, {}, dynamic->getID());
}

void playSoundOnVehicle(ServerProgramData const* pd, std::string const& soundType,
                        std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume) {
    if (vehicle)
        playOneShot(pd, soundType, pitch, volume, SoundLocationWire::vehicle, {}, vehicle->getID());
}

void playSoundFor(ServerProgramData const* pd, network::JoinedClient const* client, std::string const& soundType,
                  float pitch, float volume) {
    // A null client and an unknown name end in the same test. No location is set and nothing is
    // clamped, so the caller must pass valid values, as takeUploadPiece does with 1 and 1.
    int index = client ? findSoundType(pd, soundType) : -1;
    if (index < 0)
        return;
    network::OneShotSoundMessage message;
    message.soundType = static_cast<uint16_t>(index);
    message.pitch = pitch;
    message.volume = volume;
    std::string packet = message.write();
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::controls);
}

bool startSoundLoopAt(ServerProgramData const* pd, std::string const& soundType, glm::vec3 const& position, float pitch,
                      float volume, int32_t& id) {
    return startChecked(pd, soundType, SoundLocationWire::point, position, nullptr, pitch, volume, id);
}

bool startSoundLoopOnVehicle(ServerProgramData const* pd, std::string const& soundType,
                             std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume,
                             int32_t& id) {
    // The null test has to come first: startChecked would start a loop of the vehicle kind with
    // nothing to follow.
    return vehicle && startChecked(pd, soundType, SoundLocationWire::vehicle, {}, vehicle, pitch, volume, id);
}

std::optional<uint32_t> startSoundLoop(ServerProgramData const* pd, uint16_t soundType, uint8_t locationKind,
                                       glm::vec3 const& position, std::shared_ptr<simulation::Dynamic> const& dynamic,
                                       std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume) {
    // `pd` must not be null here; startChecked tests it for the named forms. With 640 records
    // every tenth start looks through them all, 64 records for each start; below 128 records every
    // start does.
    auto& loops = pd->activeSoundLoops;
    // A look through the whole list once per so many starts as it holds: each start pays a
    // bounded share of it, however many loops play.
    if (++pd->soundLoopStartsSinceForget >= loops.size() / 64)
        forgetEndedSoundLoops(*pd);
    // Tested after the clearing above, so that loops whose object has gone can make room first.
    // Refused starts count toward the next look as well: at 4096 records it comes with every 64th
    // call.
    if (loops.size() >= maxSoundLoops) {
        double const now = getTicksMS();
        std::string const summary = loopLimitLog.takeSummary(now);
        if (!summary.empty())
            error("Sound loops refused: " + summary);
        // The limiter only thins out the log; the start is refused either way.
        if (loopLimitLog.allow(now))
            error("Too many sound loops playing (" + std::to_string(maxSoundLoops) +
                  "), not starting another; stop one with stopSoundLoop first");
        return std::nullopt;
    }
    ServerProgramData::ActiveSoundLoop loop;
    // Only a loop that really starts takes an id. Growing ids appended at the end keep the list
    // sorted for findLoop.
    loop.loopID = pd->nextSoundLoopID++;
    loop.soundType = soundType;
    loop.locationKind = locationKind;
    if (locationKind == SoundLocationWire::point)
        loop.position = position;
    // The record must not keep the object alive, or loopObjectId could never notice that it has
    // gone.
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
    broadcast(pd, loopStartPacket(loop, objectId), network::PacketChannel::events);
    return loop.loopID;
}

void stopSoundLoopByID(ServerProgramData const* pd, uint32_t loopID) {
    if (!pd || !pd->endpoint)
        return;
    auto loop = findLoop(pd, loopID);
    if (loop == pd->activeSoundLoops.end())
        return;
    pd->activeSoundLoops.erase(loop);
    network::SoundLoopMessage message;
    message.subtype = network::SoundLoopMessage::stop;
    message.loopID = loopID;
    broadcast(pd, message.write(), network::PacketChannel::events);
}

void setSoundLoopPitchByID(ServerProgramData const* pd, uint32_t loopID, float pitch) {
    if (!pd || !pd->endpoint)
        return;
    auto loop = findLoop(pd, loopID);
    if (loop == pd->activeSoundLoops.end())
        return;
    // The same limits as at the start of a loop, but a value that is not finite writes no error
    // line.
    float valid = std::isfinite(pitch) ? std::clamp(pitch, lowestPitch, highestPitch) : 1.0f;
    // Compared after clamping: on a loop already at 10, a request for 50 becomes 10 too and sends
    // nothing.
    if (valid == loop->pitch)
        return;
    // Kept in the record so that sendSoundState gives a later player the current pitch and not the
    // first one.
    loop->pitch = valid;
    network::SoundLoopMessage message;
    message.subtype = network::SoundLoopMessage::pitch;
    message.loopID = loopID;
    message.loopPitch = valid;
    broadcast(pd, message.write(), network::PacketChannel::events);
}

bool isSoundLoopPlaying(ServerProgramData const* pd, uint32_t loopID) {
    if (!pd)
        return false;
    auto loop = findLoop(pd, loopID);
    uint32_t objectId = 0;
    // A record can outlast its object until forgetEndedSoundLoops runs, so being in the list is
    // not enough.
    return loop != pd->activeSoundLoops.end() && loopObjectId(*loop, objectId);
}

void forgetEndedSoundLoops(ServerProgramData const& data) {
    data.soundLoopStartsSinceForget = 0;
    auto& loops = data.activeSoundLoops;
    // remove_if keeps the order of what stays, which the binary search in findLoop depends on.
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
