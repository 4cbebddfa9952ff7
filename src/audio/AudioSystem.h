#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "audio/OpenAl.h"
#include "audio/SoundLoader.h"
#include "audio/SoundLocation.h"

class btRigidBody;

namespace qvl::audio {

// The client's one sound engine, on OpenAL with EFX: the server's sound types played once or as
// loops, interface sounds, rain and thunder, reverb from the listener's surroundings, Doppler,
// muffling behind walls and under water, and the voice sources of voice chat. All sources are made
// once at construction. Without an audio device it stays not `ready` and every call returns at
// once. Main thread only; the server's sound files are decoded on its loader's thread.
class AudioSystem {
public:
    // The device to play on and the attributes its context needs. The game opens the default
    // device; tests open OpenAL Soft's loopback device and render on demand.
    struct OutputDevice {
        ALCdevice* device = nullptr;
        std::vector<ALCint> contextAttributes; // empty: none
    };
    using DeviceOpener = std::function<OutputDevice()>;
    static OutputDevice openDefaultDevice();

    // One decoded file, shared by every sound type that names it.
    struct SoundFileBuffer {
        std::string file;    // the path opened, as the loader was asked
        bool loading = true; // queued or being decoded
        bool noRoom = false; // refused for the total: a later type may try again
        AlBuffer buffer;     // 0 while loading and when the file could not be loaded
        size_t samples = 0;  // counted against soundTypeSampleLimit
    };
    struct SoundType {
        std::string name;
        std::string path;
        bool music = false;
        float fullVolumeDistance = 5;
        std::shared_ptr<SoundFileBuffer> file; // null when the file is refused without loading
        ALuint buffer() const { return file ? file->buffer.get() : 0; }
        bool loading() const { return file && file->loading; }
    };
    // A one-shot asked for while its file was still loading: it plays once the file is ready.
    struct WaitingSound {
        int soundType = -1;
        SoundLocation location;
        float pitch = 1;
        float volume = 1;
        float waitedMs = 0;
    };
    struct Occlusion {
        float target = 0;
        float smoothed = 0;
        float timer = 0;
        float lastGain = -1;
        float lastGainHF = -1;
    };
    struct Loop {
        unsigned id = 0;
        int soundType = -1;
        SoundLocation location;
        float pitch = 1;
        float volume = 1;
        int slot = -1;
        int sampleOffset = 0;
    };
    struct Motion {
        glm::vec3 lastPosition{0.0f};
        glm::vec3 velocity{0.0f};
        float elapsed = 0;
        bool started = false;
    };
    struct AmbientLoop {
        std::string path;
        AlSource source;
        AlBuffer buffer;
        bool loadFailed = false;
        bool playing = false;
        float level = 0;
        float gainScale = 1;
        float lastGain = -1;
        float lastGainHF = -1;
    };
    using OcclusionQuery =
        std::function<float(glm::vec3 const& listener, glm::vec3 const& source, btRigidBody const* body)>;

    static constexpr int generalCount = 64;
    static constexpr int loopSourceCount = 16;
    static constexpr int voiceCount = 8;
    // Loops a server may keep at once: many more than play, few enough that a server starting
    // loops without end cannot fill the client's memory.
    static constexpr size_t maxLoops = 4096;
    // Samples the current server's sound files may hold together (128 MiB: twelve minutes of
    // 44.1 kHz stereo), each distinct file counted once however many types name it: sound effects
    // and a song or two fit, and a server offering hours of music cannot fill the player's memory.
    static constexpr size_t defaultSoundTypeSampleLimit = size_t(1) << 26;
    // One-shots kept while their file loads, and how long one may wait before it is dropped.
    static constexpr size_t maxWaitingSounds = 32;
    static constexpr float maxSoundWaitMs = 2000;

    explicit AudioSystem(DeviceOpener opener = openDefaultDevice);
    ~AudioSystem();
    AudioSystem(AudioSystem const&) = delete;
    AudioSystem& operator=(AudioSystem const&) = delete;

    // The sound types (packet 19) and one-shots (packet 20) of the server; interface sounds. A
    // type's file is decoded on the loader's thread; `update` uploads it once it is ready.
    void addSoundType(int index, std::string const& name, std::string const& path, bool music,
                      float fullVolumeDistance);
    int findSound(std::string const& name) const;
    // Takes the files the loader finished: uploads them, logs for their types, plays what waited.
    void collectLoadedSounds();
    // Waits for every queued file and collects it (tools and tests that need sounds at once).
    void finishLoadingSounds();
    size_t soundTypeSamples() const { return loader.heldSamples(); }
    void playSound(int soundType, SoundLocation const& location, float pitch, float volume);
    void playSound(std::string const& name, SoundLocation const& location, float pitch, float volume);
    void playGameSound(std::string const& path, float pitch, float volume);
    void setVolumes(float master, float music);
    void setMuted(bool on);
    // Leaving a server: its sound types, loops and sounds go, the interface sounds stay.
    void clear();
    int pickGeneralSource();
    void placeSource(ALuint source, SoundLocation const& location);

    // Reverb: "auto", "none" (also "", "default", "normal") or a preset name, in any case.
    void setReverb(std::string const& name);
    void setListenerSpace(float roomSize, float enclosure);
    void applyReverb(EFXEAXREVERBPROPERTIES const& properties);
    void connectReverb(bool connect);
    void updateReverbConnection();
    void setEnvironmentOptions(int reverbQuality, int occlusionQuality);

    // The frame: listener, Doppler, occlusion, rain and
    // thunder, reverb, loops and voices. dt in ms.
    void update(glm::vec3 const& listener, glm::vec3 const& forward, std::optional<glm::vec3> const& velocity,
                float dt);
    glm::vec3 trackVelocity(Motion& motion, glm::vec3 const& position, float dt);
    glm::vec3 dopplerVelocity(SoundLocation const& location) const;
    void startOcclusion(ALuint source, Occlusion& occlusion, SoundLocation const& location);
    void updateOcclusion(ALuint source, Occlusion& occlusion, SoundLocation const& location, float dt);
    void applyDirectFilter(ALuint source, Occlusion& occlusion);
    void updateAmbientLoop(AmbientLoop& loop);
    void updateRain(float dt);
    void stopAmbientLoop(AmbientLoop& loop, bool pause);

    // Server loops (packet 21). False, starting nothing, for a new id once maxLoops run.
    bool startLoop(unsigned id, int soundType, SoundLocation const& location, float pitch, float volume);
    void stopLoop(unsigned id);
    void setLoopPitch(unsigned id, float pitch);
    void stopLoopSource(Loop& loop, bool keepOffset);

    // Voice sources for voice chat: -1 when none is free or there is no sound.
    int openVoice(SoundLocation const& location);
    void queueVoice(int slot, int16_t const* samples, int count, int sampleRate);
    void moveVoice(int slot, SoundLocation const& location);
    void closeVoice(int slot);
    int queuedVoiceBuffers(int slot) const;
    void recycleVoiceBuffers(ALuint source);
    void setVoiceVolume(float volume);

    ALCdevice* getDevice() const { return device.get(); }

private:
    void updateLoops(float dt);
    void updateVoices(float dt);
    void occlusionStep(ALuint source, Occlusion& occlusion, SoundLocation const& location, float dt);
    void automaticReverbStep(float dt);
    void startGeneral(int slot, ALuint buffer, float distance, float pitch, float volume,
                      SoundLocation const& location);
    void dropTypeBuffer(int index);
    void playWaitingSounds(float dt);

    AlDevice device;
    AlContext context;

public:
    bool ready = false;
    bool hasSpatialize = false;
    // Effect objects before the sources and buffers so that they are deleted after them.
    AlEffect reverbEffect;
    AlSlot reverbSlot;
    AlFilter lowPassFilter;
    std::map<std::string, AlBuffer> gameSounds;
    std::vector<AlBuffer> voiceBuffers;
    std::vector<SoundType> soundTypes;
    size_t soundTypeSampleLimit = defaultSoundTypeSampleLimit;
    // The files of the current server's types by the path
    // opened; an entry lives while a type uses it.
    std::map<std::string, std::weak_ptr<SoundFileBuffer>> soundFiles;
    std::vector<WaitingSound> waitingSounds;
    std::array<AlSource, generalCount> generalSources;
    std::array<SoundLocation, generalCount> generalLocations;
    std::array<Occlusion, generalCount> generalOcclusion;
    int lastGeneralSource = 0;
    std::vector<Loop> loops;
    std::array<AlSource, loopSourceCount> loopSources;
    std::array<bool, loopSourceCount> loopSourceUsed{};
    std::array<Occlusion, loopSourceCount> loopOcclusion;
    std::array<AlSource, voiceCount> voiceSources;
    std::array<bool, voiceCount> voiceSourceUsed{};
    std::array<SoundLocation, voiceCount> voiceLocations;
    std::array<Occlusion, voiceCount> voiceOcclusion;
    std::vector<ALuint> freeVoiceBuffers;
    float voiceVolume = 1;
    std::set<unsigned> earlyStoppedLoops;
    float musicVolume = 0.5f;
    float masterVolume = 0.5f;
    bool muted = false;
    bool hasEaxReverb = false;
    bool reverbConnected = false;
    int reverbMode = 0; // 0 automatic, 1 preset, 2 none
    EFXEAXREVERBPROPERTIES currentReverb{};
    float reverbApplyTimer = 0;
    int reverbApplications = 0; // how often the effect was loaded, for tests and statistics
    bool autoReverb = true;
    bool occlusionEnabled = true;
    float occlusionIntervalMs = 150;
    OcclusionQuery occlusionQuery;
    float roomSize = 40;
    float enclosure = 0;
    bool underwater = false;
    float underwaterBlend = 0;
    glm::vec3 listenerPosition{0.0f};
    Motion listenerMotion;
    glm::vec3 listenerVelocity{0.0f};
    AmbientLoop rain;
    AmbientLoop thunder;
    float rainExposure = 1;
    float rainExposureTarget = 1;

private:
    struct LoopKey {
        float distance; // squared, 0 without a place
        size_t index;
    };
    std::vector<LoopKey> loopOrder; // reused by the per-frame sort
    std::vector<Loop> loopScratch;  // likewise
    SoundLoader loader;             // declared last, so its thread ends first
};

} // namespace qvl::audio
