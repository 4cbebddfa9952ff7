#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "audio/SoundLocation.h"

class btRigidBody;
struct ALCdevice_struct;
struct ALCcontext_struct;

namespace qvl::audio {

// The sound engine: the output device, the sound types the server registers, the loops it starts
// and the listener's surroundings (under water, rain, sky exposure, the room's reverb).
//
// Least form: it opens the default OpenAL output device (none is fine: then it is not open) and
// keeps everything it is given, but decodes and plays nothing. Main thread only.
class AudioSystem {
public:
    // One sound type as the server registered it.
    struct SoundType {
        std::string name;
        std::string path;
        bool music = false;
        float fullVolumeDistance = 0;
    };
    // One sound the engine was asked to play by name (the newest last).
    struct PlayedSound {
        std::string name;
        SoundLocation location;
        float pitch = 1;
        float volume = 1;
    };
    static constexpr size_t maxPlayedSounds = 64;
    // Running loops a server may keep at once: more than a mixer plays, few enough that a server
    // starting loops without end cannot fill the client's memory.
    static constexpr size_t maxLoops = 256;
    // One sound the engine was asked to play once by index (the newest last).
    struct OneShot {
        int soundType = 0;
        SoundLocation location;
        float pitch = 1;
        float volume = 1;
    };
    // One running loop, by the server's loop id.
    struct Loop {
        int soundType = 0;
        SoundLocation location;
        float pitch = 1;
        float volume = 1;
    };
    // Measures how much lies between two points (0 nothing); the client installs one that asks
    // its physics world, ignoring the given body and its own.
    using RayCallback = std::function<float(glm::vec3 const& from, glm::vec3 const& to, btRigidBody const* ignored)>;

    AudioSystem();
    ~AudioSystem();
    AudioSystem(AudioSystem const&) = delete;
    AudioSystem& operator=(AudioSystem const&) = delete;

    void setVolumes(float master, float music);
    void setMuted(bool on) { muted = on; }
    void setEnvironmentOptions(int reverb, int occlusion);
    void setVoiceVolume(float volume) { voiceVolume = volume; }
    // A server's preset by name; an empty name returns to the automatic reverb.
    void setReverb(std::string const& preset);
    // The size and openness of the space around the listener, as the acoustic probe measured it.
    void setListenerSpace(float size, float openness);

    // Keeps a type at its index (replacing an earlier one there).
    void addSoundType(int index, std::string const& name, std::string const& path, bool music, float fullVolumeDistance);
    // By index or by name (the first type of that name); nothing when there is no such type. A
    // sound played by name is kept in `playedSounds`.
    void playSound(int soundType, SoundLocation const& location, float pitch, float volume);
    void playSound(std::string const& typeName, SoundLocation const& location, float pitch, float volume);
    void playGameSound(std::string const& path, float pitch, float volume);
    // Starts (or restarts) a loop. False, starting nothing, for a new id once maxLoops run.
    bool startLoop(unsigned loopId, int soundType, SoundLocation const& location, float pitch, float volume);
    // Ends the loop; an id the engine does not know is fine (it is still recorded).
    void stopLoop(unsigned loopId);
    void setLoopPitch(unsigned loopId, float pitch);

    void update(glm::vec3 const& position, glm::vec3 const& direction, std::optional<glm::vec3> const& velocity,
                float milliseconds);
    // Leaving a game: the server's sound types, loops and preset go, and so does the weather.
    void clear();

    bool isOpen() const { return context != nullptr; }
    // The four states that allow reverb measured from the surroundings.
    bool hasReverbEffect() const { return isOpen(); }
    bool automaticReverb() const { return reverbPreset.empty(); }
    bool environmentReverbOn() const { return reverbQuality > 0; }

    float masterVolume = 1;
    float musicVolume = 1;
    bool muted = false;
    int reverbQuality = 0;
    int occlusionQuality = 0;
    float voiceVolume = 1;
    std::string reverbPreset; // empty: automatic
    float listenerSize = 0;
    float listenerOpenness = 1;
    bool underwater = false;
    float rainVolume = 0;      // the rain loop, 0 to 1
    float heavyRainVolume = 0; // the heavy-rain loop, 0 to 1
    float skyExposure = 0;     // how much open sky the listener has above, 0 to 1
    RayCallback rayCallback = [](glm::vec3 const&, glm::vec3 const&, btRigidBody const*) { return 0.0f; };
    std::map<int, SoundType> soundTypes;
    std::map<unsigned, Loop> loops;
    std::vector<PlayedSound> playedSounds; // at most maxPlayedSounds, the oldest dropped first
    std::vector<OneShot> oneShots;         // by index; at most maxPlayedSounds, the oldest dropped first
    std::vector<unsigned> stoppedLoops;    // ids asked to stop; at most maxPlayedSounds, the oldest dropped first
    glm::vec3 listenerPosition{0.0f};
    glm::vec3 listenerDirection{0.0f, 0.0f, -1.0f};
    std::optional<glm::vec3> listenerVelocity;

private:
    ALCdevice_struct* device = nullptr;
    ALCcontext_struct* context = nullptr;
};

} // namespace qvl::audio
