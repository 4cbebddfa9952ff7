#include "audio/AudioSystem.h"

#include <AL/al.h>
#include <AL/alc.h>

#include "core/Logger.h"

namespace qvl::audio {

AudioSystem::AudioSystem() {
    device = alcOpenDevice(nullptr);
    if (!device) {
        error("Couldn't open a sound device, the game will be silent");
        return;
    }
    context = alcCreateContext(device, nullptr);
    if (!context || !alcMakeContextCurrent(context)) {
        error("Couldn't start sound on the sound device, the game will be silent");
        if (context)
            alcDestroyContext(context);
        context = nullptr;
        alcCloseDevice(device);
        device = nullptr;
    }
}

AudioSystem::~AudioSystem() {
    if (context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    if (device)
        alcCloseDevice(device);
}

void AudioSystem::setVolumes(float master, float music) {
    masterVolume = master;
    musicVolume = music;
    if (isOpen())
        alListenerf(AL_GAIN, muted ? 0.0f : master);
}

void AudioSystem::setEnvironmentOptions(int reverb, int occlusion) {
    reverbQuality = reverb;
    occlusionQuality = occlusion;
}

void AudioSystem::setReverb(std::string const& preset) {
    // Which presets exist, and reporting the others, belongs to the sound engine proper.
    reverbPreset = preset;
}

void AudioSystem::setListenerSpace(float size, float openness) {
    listenerSize = size;
    listenerOpenness = openness;
}

void AudioSystem::addSoundType(int index, std::string const& name, std::string const& path, bool music,
                               float fullVolumeDistance) {
    soundTypes[index] = {name, path, music, fullVolumeDistance};
}

namespace {
// The records of what the engine was asked are kept short: the newest count.
template <typename T>
void keepRecent(std::vector<T>& list, T&& entry) {
    if (list.size() >= AudioSystem::maxPlayedSounds)
        list.erase(list.begin());
    list.push_back(std::move(entry));
}
} // namespace

void AudioSystem::playSound(int soundType, SoundLocation const& location, float pitch, float volume) {
    keepRecent(oneShots, OneShot{soundType, location, pitch, volume});
}

void AudioSystem::playSound(std::string const& typeName, SoundLocation const& location, float pitch, float volume) {
    for (auto const& [index, type] : soundTypes) {
        if (type.name == typeName) {
            keepRecent(playedSounds, PlayedSound{typeName, location, pitch, volume});
            playSound(index, location, pitch, volume);
            return;
        }
    }
}

void AudioSystem::playGameSound(std::string const&, float, float) {}

bool AudioSystem::startLoop(unsigned loopId, int soundType, SoundLocation const& location, float pitch, float volume) {
    if (loops.size() >= maxLoops && !loops.contains(loopId))
        return false;
    loops[loopId] = {soundType, location, pitch, volume};
    return true;
}

void AudioSystem::stopLoop(unsigned loopId) {
    loops.erase(loopId);
    keepRecent(stoppedLoops, unsigned(loopId));
}

void AudioSystem::setLoopPitch(unsigned loopId, float pitch) {
    if (auto found = loops.find(loopId); found != loops.end())
        found->second.pitch = pitch;
}

void AudioSystem::update(glm::vec3 const& position, glm::vec3 const& direction,
                         std::optional<glm::vec3> const& velocity, float) {
    listenerPosition = position;
    listenerDirection = direction;
    listenerVelocity = velocity;
}

void AudioSystem::clear() {
    soundTypes.clear();
    loops.clear();
    oneShots.clear();
    stoppedLoops.clear();
    reverbPreset.clear();
    underwater = false;
    rainVolume = 0;
    heavyRainVolume = 0;
    skyExposure = 0;
}

} // namespace qvl::audio
