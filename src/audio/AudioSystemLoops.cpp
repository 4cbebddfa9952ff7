// The server's sound loops (only the 16 nearest hold sources) and the voice sources of voice chat.
#include "audio/AudioSystem.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/Logger.h"

namespace qvl::audio {

namespace {

// Keeps the list of loops apart from the small pool of OpenAL sources that play them. startLoop,
// stopLoop and setLoopPitch edit the list as requests come; updateLoops then sorts it by distance,
// takes sources from far loops and hands them to near ones, so a new loop is silent until that
// runs. A voice holds its source from openVoice to closeVoice, and queueVoice streams samples
// through buffers that recycleVoiceBuffers returns to a shared free list. In both halves a slot
// indexes the source arrays, and a loop without a source has slot -1.
float loopPitch(float pitch) { return std::isfinite(pitch) ? std::clamp(pitch, 0.05f, 10.0f) : 1.0f; }
// NaN has to be caught before the clamp, which would let it through. A volume of 3 becomes 2, NaN
// becomes 1.
float loopVolume(float volume) { return std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f; }

} // namespace

bool AudioSystem::startLoop(unsigned id, int soundType, SoundLocation const& location, float pitch, float volume) {
    // One early stop cancels one start: after stop 7, the first start of 7 is swallowed here and a
    // second one plays.
    if (earlyStoppedLoops.erase(id))
        return true; // its stop came first
    auto same = std::find_if(loops.begin(), loops.end(), [id](Loop const& loop) { return loop.id == id; });
    if (same != loops.end()) {
        // A running id is replaced and begins again from its first sample. Its slot must be
        // released before the erase, or loopSourceUsed would stay set with no loop owning it.
        // Replacing also works when the list is full, as the limit is checked only for new ids.
        stopLoopSource(*same, false);
        loops.erase(same);
    } else if (loops.size() >= maxLoops) {
        return false;
    }
    Loop loop;
    loop.id = id;
    loop.soundType = soundType;
    loop.location = location;
    // The result is ignored here; updateLoops removes the loop if following fails there.
    loop.location.follow();
    loop.pitch = loopPitch(pitch);
    loop.volume = loopVolume(volume);
    loops.push_back(std::move(loop));
    return true;
}

void AudioSystem::stopLoop(unsigned id) {
    auto found = std::find_if(loops.begin(), loops.end(), [id](Loop const& loop) { return loop.id == id; });
    if (found == loops.end()) {
        // A start arriving later is dropped; ids the server never starts stay bounded.
        if (earlyStoppedLoops.size() < maxLoops)
            earlyStoppedLoops.insert(id);
        return;
    }
    stopLoopSource(*found, false);
    loops.erase(found);
}

void AudioSystem::setLoopPitch(unsigned id, float pitch) {
    auto found = std::find_if(loops.begin(), loops.end(), [id](Loop const& loop) { return loop.id == id; });
    if (found == loops.end())
        return;
    found->pitch = loopPitch(pitch);
    // A loop without a source only stores the pitch, and updateLoops sets it when the loop gets
    // one.
    if (ready && found->slot >= 0)
        alSourcef(loopSources[found->slot].get(), AL_PITCH, found->pitch);
}

// Gives the loop's slot back to the pool but leaves the loop in the list; the caller erases it if
// it is to end. Does nothing for a loop that holds no source.
void AudioSystem::stopLoopSource(Loop& loop, bool keepOffset) {
    if (loop.slot < 0)
        return;
    ALuint source = loopSources[loop.slot].get();
    loop.sampleOffset = 0;
    if (ready) {
        if (keepOffset) {
            ALint offset = 0;
            // The offset has to be read before the stop, since a stopped source no longer reports
            // where it was playing.
            alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
            loop.sampleOffset = offset;
        }
        alSourceStop(source);
        // OpenAL refuses to delete a buffer that is still attached to a source, so an idle source
        // must not hold one.
        alSourcei(source, AL_BUFFER, 0);
    }
    loopSourceUsed[loop.slot] = false;
    loop.slot = -1;
}

void AudioSystem::updateLoops(float dt) {
    // Loops whose object is gone end here, keeping the others' order.
    auto gone = std::remove_if(loops.begin(), loops.end(), [this](Loop& loop) {
        if (loop.location.follow())
            return false;
        // The slot is freed inside the predicate because remove_if may overwrite this entry
        // afterwards.
        stopLoopSource(loop, false);
        return true;
    });
    loops.erase(gone, loops.end());

    // A stable sort by distance through reused lists: O(n log n) however the loops moved, and no
    // allocation once the lists have grown to the number of loops.
    loopOrder.clear();
    for (size_t i = 0; i < loops.size(); i++) {
        Loop const& loop = loops[i];
        // Only kinds 1 and 2 are measured from the listener. With the listener at the origin, a
        // loop at (3, 4, 0) gets the key 25; a loop of another kind gets 0 and so is among the
        // first to receive a source.
        bool placed = loop.location.kind == 1 || loop.location.kind == 2;
        glm::vec3 d = loop.location.position - listenerPosition;
        float key = placed ? glm::dot(d, d) : 0.0f;
        // A NaN key would break the strict ordering std::sort relies on.
        loopOrder.push_back({std::isfinite(key) ? key : 0.0f, i});
    }
    // The index breaks ties, so equally distant loops keep their order and do not trade sources
    // from frame to frame.
    std::sort(loopOrder.begin(), loopOrder.end(), [](LoopKey const& a, LoopKey const& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
    });
    loopScratch.clear();
    for (LoopKey const& key : loopOrder)
        loopScratch.push_back(std::move(loops[key.index]));
    loops.swap(loopScratch);
    // Far loops let go first so that the pass below finds their slots free. With 20 loops, those
    // at 16 to 19 lose their sources, keeping the offset to go on from when they come near again.
    for (size_t i = loopSourceCount; i < loops.size(); i++)
        if (loops[i].slot >= 0)
            stopLoopSource(loops[i], true);

    size_t nearest = std::min<size_t>(loops.size(), loopSourceCount);
    for (size_t i = 0; i < nearest; i++) {
        Loop& loop = loops[i];
        if (loop.slot < 0) {
            if (loop.soundType < 0 || static_cast<size_t>(loop.soundType) >= soundTypes.size())
                continue;
            SoundType const& type = soundTypes[static_cast<size_t>(loop.soundType)];
            // The loop stays listed and is tried again at the next update, so it starts by itself
            // once its file is loaded.
            if (!type.buffer())
                continue;
            auto free = std::find(loopSourceUsed.begin(), loopSourceUsed.end(), false);
            if (free == loopSourceUsed.end())
                continue;
            int slot = static_cast<int>(free - loopSourceUsed.begin());
            loopSourceUsed[slot] = true;
            loop.slot = slot;
            ALuint source = loopSources[slot].get();
            alSourcei(source, AL_BUFFER, static_cast<ALint>(type.buffer()));
            alSourcef(source, AL_REFERENCE_DISTANCE, type.fullVolumeDistance);
            alSourcei(source, AL_LOOPING, AL_TRUE);
            alSourcef(source, AL_PITCH, loop.pitch);
            // A loop of volume 0.8 with musicVolume 0.5 gets a gain of 0.4.
            alSourcef(source, AL_GAIN, loop.volume * musicVolume);
            placeSource(source, loop.location);
            startOcclusion(source, loopOcclusion[slot], loop.location);
            // Set after the buffer it refers to and before the play call, which then starts from
            // it: 0 for a new loop, the saved position for one that had lost its source.
            alSourcei(source, AL_SAMPLE_OFFSET, loop.sampleOffset);
            alSourcePlay(source);
        } else {
            ALuint source = loopSources[loop.slot].get();
            if (loop.location.kind == 1 || loop.location.kind == 2) {
                glm::vec3 p = loop.location.position;
                alSource3f(source, AL_POSITION, p.x, p.y, p.z);
                glm::vec3 v = dopplerVelocity(loop.location);
                alSource3f(source, AL_VELOCITY, v.x, v.y, v.z);
            }
            updateOcclusion(source, loopOcclusion[loop.slot], loop.location, dt);
        }
    }
}

// OpenAL only lets processed buffers be unqueued. Stopping a source marks its whole queue
// processed, which is why openVoice and closeVoice stop it before calling this and get every
// buffer back.
void AudioSystem::recycleVoiceBuffers(ALuint source) {
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        if (buffer)
            freeVoiceBuffers.push_back(buffer);
    }
}

int AudioSystem::openVoice(SoundLocation const& location) {
    if (!ready)
        return -1;
    auto free = std::find(voiceSourceUsed.begin(), voiceSourceUsed.end(), false);
    if (free == voiceSourceUsed.end())
        return -1;
    int slot = static_cast<int>(free - voiceSourceUsed.begin());
    voiceSourceUsed[slot] = true;
    ALuint source = voiceSources[slot].get();
    alSourceStop(source);
    // Must come before the buffer is set to 0, which empties the queue without telling which
    // buffers were in it.
    recycleVoiceBuffers(source);
    alSourcei(source, AL_BUFFER, 0);
    alSourcef(source, AL_GAIN, voiceVolume);
    voiceLocations[slot] = location;
    voiceLocations[slot].follow();
    placeSource(source, voiceLocations[slot]);
    startOcclusion(source, voiceOcclusion[slot], voiceLocations[slot]);
    return slot;
}

void AudioSystem::queueVoice(int slot, int16_t const* samples, int count, int sampleRate) {
    if (!ready || slot < 0 || slot >= voiceCount || !voiceSourceUsed[slot] || count <= 0 || !samples || sampleRate <= 0)
        return;
    ALuint source = voiceSources[slot].get();
    // Played buffers are collected first so that this block can reuse one instead of making
    // another.
    recycleVoiceBuffers(source);
    ALuint buffer = 0;
    if (!freeVoiceBuffers.empty()) {
        buffer = freeVoiceBuffers.back();
        freeVoiceBuffers.pop_back();
    } else {
        alGenBuffers(1, &buffer);
        if (!buffer) {
            error("OpenAL couldn't make a buffer for voice chat");
            return;
        }
        // voiceBuffers keeps the buffer for good, while freeVoiceBuffers only lists the names not
        // queued at the moment.
        voiceBuffers.emplace_back(buffer);
    }
    // The size is in bytes: 960 samples make 1920. Mono matters, as OpenAL does not normally place
    // stereo buffers in space.
    alBufferData(buffer, AL_FORMAT_MONO16, samples, static_cast<ALsizei>(count * sizeof(int16_t)), sampleRate);
    alSourceQueueBuffers(source, 1, &buffer);
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // A source that ran out of samples has stopped and needs starting again. Playing one that
    // still runs would throw it back to the start of its queue.
    if (state != AL_PLAYING)
        alSourcePlay(source);
}

// Counts the buffers not yet played to the end: 5 queued with 2 processed gives 3.
int AudioSystem::queuedVoiceBuffers(int slot) const {
    if (!ready || slot < 0 || slot >= voiceCount || !voiceSourceUsed[slot])
        return 0;
    ALint queued = 0, processed = 0;
    alGetSourcei(voiceSources[slot].get(), AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(voiceSources[slot].get(), AL_BUFFERS_PROCESSED, &processed);
    return queued - processed;
}

void AudioSystem::moveVoice(int slot, SoundLocation const& location) {
    if (!ready || slot < 0 || slot >= voiceCount || !voiceSourceUsed[slot])
        return;
    voiceLocations[slot] = location;
    voiceLocations[slot].follow();
    placeSource(voiceSources[slot].get(), voiceLocations[slot]);
}

void AudioSystem::closeVoice(int slot) {
    if (!ready || slot < 0 || slot >= voiceCount || !voiceSourceUsed[slot])
        return;
    ALuint source = voiceSources[slot].get();
    alSourceStop(source);
    recycleVoiceBuffers(source);
    alSourcei(source, AL_BUFFER, 0);
    voiceSourceUsed[slot] = false;
    voiceLocations[slot] = SoundLocation();
}

// The value is kept even without a device, and openVoice gives it to voices opened later.
void AudioSystem::setVoiceVolume(float volume) {
    voiceVolume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
    if (!ready)
        return;
    for (int slot = 0; slot < voiceCount; slot++)
        if (voiceSourceUsed[slot])
            alSourcef(voiceSources[slot].get(), AL_GAIN, voiceVolume);
}

void AudioSystem::updateVoices(float dt) {
    for (int slot = 0; slot < voiceCount; slot++) {
        if (!voiceSourceUsed[slot])
            continue;
        ALuint source = voiceSources[slot].get();
        SoundLocation& location = voiceLocations[slot];
        // When following fails, the voice keeps its last position and stays open until closeVoice,
        // whereas a loop would end.
        if (location.kind == 2 && location.follow())
            alSource3f(source, AL_POSITION, location.position.x, location.position.y, location.position.z);
        glm::vec3 v = dopplerVelocity(location);
        alSource3f(source, AL_VELOCITY, v.x, v.y, v.z);
        updateOcclusion(source, voiceOcclusion[slot], location, dt);
    }
}

} // namespace qvl::audio
