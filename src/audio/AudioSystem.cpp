/*
 * Plays sounds through OpenAL from fixed pools of sources. A sound type, registered by index,
 * points to a file entry shared by the types that name the same file; a loader decodes the file
 * and collectLoadedSounds uploads the result to an OpenAL buffer. A sound asked for before that
 * waits in a queue until playWaitingSounds starts or drops it, so both calls have to come
 * regularly. Without a device, ready stays false and playing does nothing, though volumes are
 * still remembered.
 */
#include "audio/AudioSystem.h"

#include <algorithm>
#include <cmath>

#include "audio/ReverbPresets.h"
#include "audio/SoundFile.h"
#include "core/ContentPath.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::audio {

namespace {

// std::clamp lets NaN through to OpenAL; a value that is no number becomes `fallback`.
float clampFinite(float value, float low, float high, float fallback) {
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, low, high);
}

float clampPitch(float pitch) { return clampFinite(pitch, 0.05f, 10.0f, 1.0f); }

std::string alErrorText(ALenum code) { return "OpenAL error " + std::to_string(code); }

} // namespace

// count is the number of 16-bit values over all channels, not of frames: one second of stereo at
// 44100 Hz is 88200 values, or 176400 bytes. The caller owns the returned buffer and gets it even
// when the upload failed, so callers clear the OpenAL error first and check it afterwards.
ALuint makeAlBuffer(int16_t const* samples, size_t count, int channels, int sampleRate) {
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (!buffer)
        return 0;
    alBufferData(buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, samples,
                 static_cast<ALsizei>(count * sizeof(int16_t)), sampleRate);
    return buffer;
}

AudioSystem::OutputDevice AudioSystem::openDefaultDevice() { return {alcOpenDevice(nullptr), {}}; }

// A failure to get a device, a context or the sources puts back what was made and returns with
// ready still false, which leaves a silent but usable object. Missing reverb or filter support is
// no such failure: sound goes on without it.
AudioSystem::AudioSystem(DeviceOpener opener) {
    LogScope scope("AudioSystem::AudioSystem");
    currentReverb = reverbForSpace(40, 0);
    rain.path = "Assets/music/rain.mp3";
    rain.gainScale = 1;
    thunder.path = "Assets/music/thunder.mp3";
    thunder.gainScale = 2.5f;

    OutputDevice output = opener ? opener() : OutputDevice{};
    device = AlDevice(output.device);
    if (!device.get()) {
        error("Could not open an audio device, there won't be any sound");
        return;
    }
    if (!output.contextAttributes.empty() && output.contextAttributes.back() != 0)
        output.contextAttributes.push_back(0);
    ALCcontext* made =
        alcCreateContext(device.get(), output.contextAttributes.empty() ? nullptr : output.contextAttributes.data());
    if (!made || !alcMakeContextCurrent(made)) {
        error("Could not create an OpenAL context, there won't be any sound");
        if (made)
            alcDestroyContext(made);
        device = AlDevice();
        return;
    }
    context = AlContext(made);

    // Clears any older error, so that the single check after all sources are made speaks for them
    // alone.
    alGetError();
    auto makeSource = [](AlSource& source) {
        ALuint id = 0;
        alGenSources(1, &id);
        source.reset(id);
    };
    for (auto& source : generalSources)
        makeSource(source);
    for (auto& source : loopSources)
        makeSource(source);
    for (auto& source : voiceSources)
        makeSource(source);
    makeSource(rain.source);
    makeSource(thunder.source);
    if (ALenum code = alGetError(); code != AL_NO_ERROR) {
        error(alErrorText(code) + " creating sources, there won't be any sound");
        // One failed source gives up all of them. Sources go while their context is still current,
        // then the context, then the device it was made on.
        for (auto& source : generalSources)
            source.reset();
        for (auto& source : loopSources)
            source.reset();
        for (auto& source : voiceSources)
            source.reset();
        rain.source.reset();
        thunder.source.reset();
        context = {};
        device = AlDevice();
        return;
    }

    hasSpatialize = alIsExtensionPresent("AL_SOFT_source_spatialize") == AL_TRUE;
    // Gain is (distance / reference) to the power of minus rolloff, and does not rise inside the
    // reference distance. With reference 5 and rolloff 1.66, a sound has full gain up to 5 units
    // and about 0.32 of it at 10.
    alDistanceModel(AL_EXPONENT_DISTANCE_CLAMPED);
    for (auto& source : generalSources) {
        alSourcef(source.get(), AL_REFERENCE_DISTANCE, 5);
        alSourcef(source.get(), AL_ROLLOFF_FACTOR, 1.66f);
    }
    for (auto& source : loopSources) {
        alSourcef(source.get(), AL_REFERENCE_DISTANCE, 5);
        alSourcef(source.get(), AL_ROLLOFF_FACTOR, 1.66f);
        alSourcef(source.get(), AL_MAX_GAIN, 2);
    }
    for (auto& source : voiceSources) {
        alSourcef(source.get(), AL_REFERENCE_DISTANCE, 10);
        alSourcef(source.get(), AL_ROLLOFF_FACTOR, 1.66f);
        alSourcei(source.get(), AL_LOOPING, AL_FALSE);
    }
    for (AmbientLoop* ambient : {&rain, &thunder}) {
        ALuint id = ambient->source.get();
        // Raises the cap to 2.5 for thunder, whose gain could otherwise not pass 1. The relative
        // position and rolloff 0 below keep the loop equally loud wherever the listener goes.
        alSourcef(id, AL_MAX_GAIN, std::max(1.0f, ambient->gainScale));
        alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(id, AL_POSITION, 0, 0, 0);
        alSourcef(id, AL_ROLLOFF_FACTOR, 0);
        alSourcei(id, AL_LOOPING, AL_TRUE);
    }
    alDopplerFactor(1);
    alSpeedOfSound(343);

    if (alcIsExtensionPresent(device.get(), "ALC_EXT_EFX")) {
        alGetError();
        ALuint effect = 0, slot = 0;
        alGenEffects(1, &effect);
        alGenAuxiliaryEffectSlots(1, &slot);
        reverbEffect.reset(effect);
        reverbSlot.reset(slot);
        hasEaxReverb = alGetEnumValue("AL_EFFECT_EAXREVERB") != 0;
        if (ALenum code = alGetError(); code != AL_NO_ERROR) {
            error(alErrorText(code) + " creating reverb, reverb won't do anything");
            reverbSlot.reset();
            reverbEffect.reset();
        }
        ALuint filter = 0;
        alGenFilters(1, &filter);
        lowPassFilter.reset(filter);
        if (filter)
            alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
        if (ALenum code = alGetError(); code != AL_NO_ERROR) {
            error(alErrorText(code) + " creating a low-pass filter, sounds won't be muffled");
            lowPassFilter.reset();
        }
        auto absorb = [](AlSource const& source) { alSourcef(source.get(), AL_AIR_ABSORPTION_FACTOR, 1.5f); };
        std::for_each(generalSources.begin(), generalSources.end(), absorb);
        std::for_each(loopSources.begin(), loopSources.end(), absorb);
        std::for_each(voiceSources.begin(), voiceSources.end(), absorb);
    } else {
        info("OpenAL implementation has no EFX, reverb and muffling won't do anything");
    }

    char const* name = alcGetString(device.get(), ALC_DEVICE_SPECIFIER);
    info(std::string("Audio started on ") + (name ? name : "unknown device"));
    ready = true;
    alListenerf(AL_GAIN, muted ? 0.0f : masterVolume);
    applyReverb(currentReverb);
    updateReverbConnection();
}

AudioSystem::~AudioSystem() {
    if (!ready)
        return;
    alcMakeContextCurrent(context.get());
    clear();
    // OpenAL refuses to delete a buffer or effect slot that a source still uses, so each source
    // lets go of them before the members are destroyed.
    auto release = [&](AlSource const& source) {
        alSourceStop(source.get());
        alSourcei(source.get(), AL_BUFFER, 0);
        alSourcei(source.get(), AL_DIRECT_FILTER, AL_FILTER_NULL);
        alSource3i(source.get(), AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
    };
    std::for_each(generalSources.begin(), generalSources.end(), release);
    std::for_each(loopSources.begin(), loopSources.end(), release);
    std::for_each(voiceSources.begin(), voiceSources.end(), release);
    release(rain.source);
    release(thunder.source);
    // The members delete sources, then buffers, filter, slot and effect, then the context.
}

// Registers or replaces the type at a fixed index; index 5 in a list of 3 grows it to 6 and leaves
// 3 and 4 as default types. An unchanged name, path and music flag keeps the file and updates just
// the distance. Otherwise the old file is let go, and the new one is shared with another type or
// requested from the loader.
void AudioSystem::addSoundType(int index, std::string const& name, std::string const& path, bool music,
                               float fullVolumeDistance) {
    LogScope scope("AudioSystem::addSoundType");
    if (index < 0)
        return;
    size_t at = static_cast<size_t>(index);
    if (at >= soundTypes.size())
        soundTypes.resize(at + 1);
    SoundType& type = soundTypes[at];
    if (type.name == name && type.path == path && type.music == music) {
        type.fullVolumeDistance = fullVolumeDistance;
        if (ready && type.buffer()) {
            // Sources playing the type take its new distance; nothing is reloaded.
            for (int i = 0; i < generalCount; i++) {
                ALint attached = 0;
                alGetSourcei(generalSources[i].get(), AL_BUFFER, &attached);
                if (static_cast<ALuint>(attached) == type.buffer())
                    alSourcef(generalSources[i].get(), AL_REFERENCE_DISTANCE, fullVolumeDistance);
            }
        }
        return;
    }
    if (type.file)
        dropTypeBuffer(index);
    type.name = name;
    type.path = path;
    type.music = music;
    type.fullVolumeDistance = fullVolumeDistance;
    if (!ready)
        return;
    if (!isPathInsideGameFolder(path)) {
        error("Not loading sound " + escapeForLog(name) +
              ", its file isn't inside the game folder: " + escapeForLog(path));
        return;
    }
    // Types naming one file share its decoding and its buffer, loaded or still loading.
    std::string file = contentPath(path);
    if (auto known = soundFiles.find(file); known != soundFiles.end()) {
        // An entry refused for lack of room is not shared: the type asks the loader again under a
        // new entry, as room may have been freed since. An entry that failed to decode is shared
        // as it is, without a retry.
        if (auto shared = known->second.lock(); shared && !shared->noRoom) {
            type.file = std::move(shared);
            if (!type.file->loading && type.file->buffer)
                debug("Loaded sound " + escapeForLog(name) + " from " + escapeForLog(path));
            return;
        }
    }
    type.file = std::make_shared<SoundFileBuffer>();
    type.file->file = file;
    // The map holds weak pointers, so it does not keep an entry alive. The key must be the path
    // given to the loader, because collectLoadedSounds looks entries up by the result's path.
    soundFiles[file] = type.file;
    loader.request(file, soundTypeSampleLimit);
}

// Turns finished decodings into OpenAL buffers. The loader keeps count of the samples handed out,
// and a result's share must go back just once: here if the result is unwanted or its upload fails,
// or later in dropTypeBuffer, which reads entry->samples.
void AudioSystem::collectLoadedSounds() {
    if (!ready)
        return;
    LogScope scope("AudioSystem::collectLoadedSounds");
    for (SoundLoader::Result& result : loader.takeFinished()) {
        auto known = soundFiles.find(result.path);
        std::shared_ptr<SoundFileBuffer> entry = known == soundFiles.end() ? nullptr : known->second.lock();
        bool current = result.generation == loader.currentGeneration();
        // A file dropped and asked for again while loading may have two results under way: the
        // first fills the new entry, and a second finds it no longer loading and is thrown away.
        // Results of an older generation go without touching the count.
        if (!entry || !entry->loading || !current) {
            // No type wants it any more: what it counted goes back.
            if (current && result.sound.ok())
                loader.release(result.sound.samples.size());
            continue;
        }
        entry->loading = false;
        entry->noRoom = result.sound.noRoom;
        if (!result.sound.problem.empty())
            error(result.sound.problem);
        bool uploaded = false;
        if (result.sound.ok()) {
            alGetError();
            DecodedSound const& sound = result.sound;
            entry->buffer.reset(
                makeAlBuffer(sound.samples.data(), sound.samples.size(), sound.channels, sound.sampleRate));
            if (ALenum code = alGetError(); code != AL_NO_ERROR || !entry->buffer) {
                error(alErrorText(code) + " loading sound " + escapeForLog(result.path));
                entry->buffer.reset();
                loader.release(sound.samples.size());
            } else {
                entry->samples = sound.samples.size();
                uploaded = true;
            }
        }
        for (SoundType const& type : soundTypes) {
            if (type.file != entry)
                continue;
            if (uploaded)
                debug("Loaded sound " + escapeForLog(type.name) + " from " + escapeForLog(type.path));
            else if (result.sound.noRoom)
                error("Not loading sound " + escapeForLog(type.name) +
                      ", the server's sounds already take all the memory sounds may have");
        }
    }
}

// Blocks until the loader is idle. Sounds in the queue still wait for the next playWaitingSounds.
void AudioSystem::finishLoadingSounds() {
    loader.waitIdle();
    collectLoadedSounds();
}

// Moves sounds whose type is still loading to the front of the list and starts or drops the rest.
// With five waiting and two still loading, kept ends at 2 and the list shrinks to those two, in
// their old order.
void AudioSystem::playWaitingSounds(float dt) {
    size_t kept = 0;
    for (WaitingSound& waiting : waitingSounds) {
        waiting.waitedMs += dt;
        bool known = waiting.soundType >= 0 && static_cast<size_t>(waiting.soundType) < soundTypes.size();
        SoundType const* type = known ? &soundTypes[static_cast<size_t>(waiting.soundType)] : nullptr;
        if (type && type->loading() && waiting.waitedMs <= maxSoundWaitMs) {
            waitingSounds[kept++] = std::move(waiting);
            continue;
        }
        // Getting here within the time limit means the type is no longer loading, so playSound
        // cannot append to waitingSounds, which could invalidate this loop.
        if (type && type->buffer() && waiting.waitedMs <= maxSoundWaitMs)
            playSound(waiting.soundType, waiting.location, waiting.pitch, waiting.volume);
    }
    waitingSounds.resize(kept);
}

// Sends the type's loops back to wait for a source and lets go of its file. The last type to let
// go of a file stops what plays its buffer, gives its samples back and deletes it.
void AudioSystem::dropTypeBuffer(int index) {
    SoundType& type = soundTypes[static_cast<size_t>(index)];
    if (ready) {
        for (Loop& loop : loops)
            if (loop.soundType == index)
                stopLoopSource(loop, false);
    }
    // Taking the pointer out of the type first lets use_count tell who else holds the file: 2
    // means one other type still does, 1 that this was the last. The weak pointer in soundFiles is
    // not counted.
    std::shared_ptr<SoundFileBuffer> file = std::move(type.file);
    type.file.reset();
    if (!file || file.use_count() > 1)
        return;
    if (ready && file->buffer) {
        for (auto& source : generalSources) {
            ALint attached = 0;
            alGetSourcei(source.get(), AL_BUFFER, &attached);
            if (static_cast<ALuint>(attached) == file->buffer.get()) {
                alSourceStop(source.get());
                alSourcei(source.get(), AL_BUFFER, 0);
            }
        }
    }
    loader.release(file->samples);
    // Copied, because the reset destroys the entry that holds the string. The map item goes only
    // if it has expired: after a refused load it may already point to a newer entry for the same
    // file.
    std::string key = file->file;
    file.reset(); // deletes the buffer
    if (auto known = soundFiles.find(key); known != soundFiles.end() && known->second.expired())
        soundFiles.erase(known);
}

int AudioSystem::findSound(std::string const& name) const {
    for (size_t i = 0; i < soundTypes.size(); i++)
        if (soundTypes[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Searches the ring from the slot after the last one started: after slot 3 it tries 4 and so on,
// and 3 itself last. If all are playing, the slot after the last is returned, and startGeneral
// cuts its sound off.
int AudioSystem::pickGeneralSource() {
    for (int step = 1; step <= generalCount; step++) {
        int slot = (lastGeneralSource + step) % generalCount;
        ALint state = 0;
        alGetSourcei(generalSources[slot].get(), AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING)
            return slot;
    }
    return (lastGeneralSource + 1) % generalCount;
}

void AudioSystem::startGeneral(int slot, ALuint buffer, float distance, float pitch, float volume,
                               SoundLocation const& location) {
    ALuint source = generalSources[slot].get();
    // OpenAL rejects a new buffer on a playing source, so the old sound is stopped first. The
    // source still has its previous sound's settings, so distance, pitch, gain and place are set
    // again before it plays.
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcef(source, AL_REFERENCE_DISTANCE, distance);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcef(source, AL_PITCH, clampPitch(pitch));
    alSourcef(source, AL_GAIN, clampFinite(volume, 0.0f, 1.0f, 1.0f));
    generalLocations[slot] = location;
    generalLocations[slot].follow();
    placeSource(source, generalLocations[slot]);
    startOcclusion(source, generalOcclusion[slot], generalLocations[slot]);
    alSourcePlay(source);
    lastGeneralSource = slot;
}

void AudioSystem::playSound(int soundType, SoundLocation const& location, float pitch, float volume) {
    if (!ready || soundType < 0 || static_cast<size_t>(soundType) >= soundTypes.size())
        return;
    SoundType const& type = soundTypes[static_cast<size_t>(soundType)];
    if (type.loading()) {
        // A full queue drops the new sound rather than an older one.
        if (waitingSounds.size() < maxWaitingSounds)
            waitingSounds.push_back({soundType, location, pitch, volume, 0});
        return;
    }
    if (!type.buffer())
        return;
    alGetError();
    startGeneral(pickGeneralSource(), type.buffer(), type.fullVolumeDistance, pitch, volume, location);
    if (ALenum code = alGetError(); code != AL_NO_ERROR)
        error(alErrorText(code) + " playing sound " + escapeForLog(type.name));
}

void AudioSystem::playSound(std::string const& name, SoundLocation const& location, float pitch, float volume) {
    int index = findSound(name);
    if (index >= 0)
        playSound(index, location, pitch, volume);
}

// Decodes the file on the calling thread at first use and keeps it in gameSounds, apart from the
// sound types and the loader's count; clear leaves it there.
void AudioSystem::playGameSound(std::string const& path, float pitch, float volume) {
    if (!ready)
        return;
    auto found = gameSounds.find(path);
    if (found == gameSounds.end()) {
        AlBuffer buffer;
        std::vector<int16_t> samples;
        int channels = 0, rate = 0;
        if (decodeSoundFile(path, samples, channels, rate)) {
            alGetError();
            buffer.reset(makeAlBuffer(samples.data(), samples.size(), channels, rate));
            if (ALenum code = alGetError(); code != AL_NO_ERROR || !buffer) {
                error(alErrorText(code) + " loading " + path);
                buffer.reset();
            }
        } else {
            error("Couldn't load the sound " + path);
        }
        // A failed load is stored as an empty buffer, so later calls for the path stay silent
        // without decoding or logging again.
        found = gameSounds.emplace(path, std::move(buffer)).first;
    }
    if (!found->second)
        return;
    alGetError();
    startGeneral(pickGeneralSource(), found->second.get(), 5, pitch, volume, SoundLocation());
    if (ALenum code = alGetError(); code != AL_NO_ERROR)
        error(alErrorText(code) + " playing " + path);
}

// Kinds 1 and 2 have a place in the world; others sit on the listener, at relative position 0.
// Sources are reused for both, so each case sets everything. Where supported, spatializing is
// forced on for placed sounds, stereo ones included, and off for the rest.
void AudioSystem::placeSource(ALuint source, SoundLocation const& location) {
    bool placed = location.kind == 1 || location.kind == 2;
    alSourcei(source, AL_SOURCE_RELATIVE, placed ? AL_FALSE : AL_TRUE);
    if (placed)
        alSource3f(source, AL_POSITION, location.position.x, location.position.y, location.position.z);
    else
        alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    if (hasSpatialize)
        alSourcei(source, AL_SOURCE_SPATIALIZE_SOFT, placed ? AL_TRUE : AL_FALSE);
}

// Values that are not finite become 0.5, and both are stored even without a device. A loop of
// volume 0.8 at music 0.5 gets gain 0.4, and the listener's gain applies master on top.
void AudioSystem::setVolumes(float master, float music) {
    musicVolume = clampFinite(music, 0.0f, 1.0f, 0.5f);
    masterVolume = clampFinite(master, 0.0f, 1.0f, 0.5f);
    if (!ready)
        return;
    alListenerf(AL_GAIN, muted ? 0.0f : masterVolume);
    for (Loop const& loop : loops)
        if (loop.slot >= 0)
            alSourcef(loopSources[loop.slot].get(), AL_GAIN, loop.volume * musicVolume);
}

// Only the listener's gain changes, so sources play on unheard and masterVolume is kept for
// unmuting.
void AudioSystem::setMuted(bool on) {
    if (on == muted)
        return;
    muted = on;
    if (ready)
        alListenerf(AL_GAIN, muted ? 0.0f : masterVolume);
}

// Empties the system but keeps the sources, the context and gameSounds, so new types can be added
// at once. Decodings still under way then find no entry in soundFiles, and collectLoadedSounds
// drops them.
void AudioSystem::clear() {
    earlyStoppedLoops.clear();
    for (Loop& loop : loops)
        stopLoopSource(loop, false);
    loops.clear();
    reverbMode = 0;
    if (ready) {
        for (int i = 0; i < generalCount; i++) {
            alSourceStop(generalSources[i].get());
            alSourcei(generalSources[i].get(), AL_BUFFER, 0);
            generalLocations[i] = SoundLocation();
        }
        for (int slot = 0; slot < voiceCount; slot++)
            closeVoice(slot);
        rain.level = 0;
        thunder.level = 0;
        stopAmbientLoop(rain, false);
        stopAmbientLoop(thunder, false);
        updateReverbConnection();
    }
    waitingSounds.clear();
    soundTypes.clear(); // deletes their buffers, now attached to no source
    soundFiles.clear();
    loader.reset();
}

} // namespace qvl::audio
