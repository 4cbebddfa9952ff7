#pragma once

// The OpenAL headers with the extension functions declared (OpenAL Soft exports EFX, loopback
// and the others directly), and owners for the library's handles and names. Every audio file
// includes OpenAL through this header, so the prototypes are there whatever is included first.
#ifndef AL_ALEXT_PROTOTYPES
#define AL_ALEXT_PROTOTYPES
#endif
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>

#include <utility>
#include <vector>

namespace qvl::audio {

// One OpenAL name (a buffer, source, effect, slot or filter) deleted with its owner.
template <void (*Delete)(ALsizei, ALuint const*)>
class AlName {
public:
    AlName() = default;
    explicit AlName(ALuint id) : id(id) {}
    ~AlName() { reset(); }
    AlName(AlName&& other) noexcept : id(std::exchange(other.id, 0)) {}
    AlName& operator=(AlName&& other) noexcept {
        if (this != &other) {
            reset();
            id = std::exchange(other.id, 0);
        }
        return *this;
    }
    AlName(AlName const&) = delete;
    AlName& operator=(AlName const&) = delete;

    ALuint get() const { return id; }
    explicit operator bool() const { return id != 0; }
    void reset(ALuint replacement = 0) {
        if (id)
            Delete(1, &id);
        id = replacement;
    }
    ALuint release() { return std::exchange(id, 0); }

private:
    ALuint id = 0;
};

inline void deleteAlBuffers(ALsizei n, ALuint const* ids) { alDeleteBuffers(n, ids); }
inline void deleteAlSources(ALsizei n, ALuint const* ids) { alDeleteSources(n, ids); }
inline void deleteAlEffects(ALsizei n, ALuint const* ids) { alDeleteEffects(n, ids); }
inline void deleteAlSlots(ALsizei n, ALuint const* ids) { alDeleteAuxiliaryEffectSlots(n, ids); }
inline void deleteAlFilters(ALsizei n, ALuint const* ids) { alDeleteFilters(n, ids); }

using AlBuffer = AlName<deleteAlBuffers>;
using AlSource = AlName<deleteAlSources>;
using AlEffect = AlName<deleteAlEffects>;
using AlSlot = AlName<deleteAlSlots>;
using AlFilter = AlName<deleteAlFilters>;

// A device handle closed with its owner (playback or loopback).
class AlDevice {
public:
    AlDevice() = default;
    explicit AlDevice(ALCdevice* device) : device(device) {}
    ~AlDevice() {
        if (device)
            alcCloseDevice(device);
    }
    AlDevice(AlDevice&& other) noexcept : device(std::exchange(other.device, nullptr)) {}
    AlDevice& operator=(AlDevice&& other) noexcept {
        std::swap(device, other.device);
        return *this;
    }
    ALCdevice* get() const { return device; }

private:
    ALCdevice* device = nullptr;
};

// A context destroyed with its owner, no longer current first.
class AlContext {
public:
    AlContext() = default;
    explicit AlContext(ALCcontext* context) : context(context) {}
    ~AlContext() {
        if (!context)
            return;
        if (alcGetCurrentContext() == context)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    AlContext(AlContext&& other) noexcept : context(std::exchange(other.context, nullptr)) {}
    AlContext& operator=(AlContext&& other) noexcept {
        std::swap(context, other.context);
        return *this;
    }
    ALCcontext* get() const { return context; }

private:
    ALCcontext* context = nullptr;
};

// Uploads 16-bit samples (one or two channels) into a new buffer; 0 when OpenAL made none or
// refused the data (the error state is left for the caller to report).
ALuint makeAlBuffer(int16_t const* samples, size_t count, int channels, int sampleRate);

} // namespace qvl::audio
