// The sound engine's frame: listener, Doppler, occlusion and the ambient rain and thunder.
#include "audio/AudioSystem.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "audio/SoundFile.h"
#include "core/Logger.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::audio {

namespace {

// Fraction of the remaining gap to close in a step of dt, with dt and tau both in milliseconds.
// Two steps of 10 end where one of 20 does, so smoothing doesn't depend on the frame rate. A dt of
// 0 gives 0, and dt equal to tau gives about 0.63.
float ease(float dt, float tau) { return 1.0f - std::exp(-dt / tau); }

glm::vec3 toGlm(btVector3 const& v) { return {v.x(), v.y(), v.z()}; }

} // namespace

// Runs once per frame with dt in milliseconds. The listener's position and velocity and the
// underwater blend are stored before the sources are visited, because Doppler, occlusion and the
// filters read them.
void AudioSystem::update(glm::vec3 const& listener, glm::vec3 const& forward, std::optional<glm::vec3> const& velocity,
                         float dt) {
    if (!ready)
        return;
    // A NaN would stick in the running sums, such as underwaterBlend; with 0 the eased values just
    // hold still for this frame.
    if (!std::isfinite(dt) || dt < 0)
        dt = 0;
    collectLoadedSounds();
    playWaitingSounds(dt);
    listenerPosition = listener;
    alListener3f(AL_POSITION, listener.x, listener.y, listener.z);
    // Called even when the caller supplies a velocity, so the tracker's last position stays
    // current and a later frame without one doesn't measure a jump.
    glm::vec3 tracked = trackVelocity(listenerMotion, listener, dt);
    listenerVelocity = velocity ? *velocity : tracked;
    // The listener is reported at rest because dopplerVelocity already puts the relative movement
    // into the source's velocity; sending it here too would count it twice.
    alListener3f(AL_VELOCITY, 0, 0, 0);

    glm::vec3 at(0.0f, 0.0f, -1.0f), up(0.0f, 1.0f, 0.0f);
    if (glm::length(forward) > 0.0001f) {
        at = glm::normalize(forward);
        glm::vec3 side = glm::cross(at, glm::vec3(0.0f, 1.0f, 0.0f));
        // Looking straight up or down leaves no sideways direction to cross with, so -Z, which is
        // perpendicular to both, serves as up.
        up = glm::length(side) > 0.0001f ? glm::normalize(glm::cross(side, at)) : glm::vec3(0.0f, 0.0f, -1.0f);
    }
    float orientation[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
    alListenerfv(AL_ORIENTATION, orientation);

    // A full fade takes 250 ms either way; a 50 ms frame moves the blend by 0.2.
    underwaterBlend = std::clamp(underwaterBlend + (underwater ? dt : -dt) / 250.0f, 0.0f, 1.0f);
    updateRain(dt);
    automaticReverbStep(dt);

    for (int i = 0; i < generalCount; i++) {
        ALuint source = generalSources[i].get();
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        SoundLocation& location = generalLocations[i];
        if (state != AL_PLAYING) {
            if (location.kind != 0)
                location = SoundLocation();
            continue;
        }
        // follow() comes first because Doppler and occlusion below both read location.position.
        if (location.kind == 2 && location.follow())
            alSource3f(source, AL_POSITION, location.position.x, location.position.y, location.position.z);
        glm::vec3 doppler = location.kind == 0 ? glm::vec3(0.0f) : dopplerVelocity(location);
        alSource3f(source, AL_VELOCITY, doppler.x, doppler.y, doppler.z);
        occlusionStep(source, generalOcclusion[i], location, dt);
    }
    updateLoops(dt);
    updateVoices(dt);
    // One check covers the whole frame, so the code tells that some call failed, not which one.
    if (ALenum code = alGetError(); code != AL_NO_ERROR)
        error("OpenAL error " + std::to_string(code) + " updating audio");
}

// While rain plays, the exposure glides with a 500 ms time constant. While it is silent the
// exposure snaps, so the next rain starts at the right level. Thunder shares the same exposure.
void AudioSystem::updateRain(float dt) {
    if (rain.playing)
        rainExposure += (rainExposureTarget - rainExposure) * ease(dt, 500);
    else
        rainExposure = rainExposureTarget;
    updateAmbientLoop(rain);
    updateAmbientLoop(thunder);
}

glm::vec3 AudioSystem::trackVelocity(Motion& motion, glm::vec3 const& position, float dt) {
    if (!motion.started) {
        motion.lastPosition = position;
        motion.elapsed = 0;
        motion.started = true;
        return motion.velocity;
    }
    motion.elapsed += dt;
    // Measures over at least 50 ms, since dividing by a tiny or zero dt would magnify jitter. With
    // 16 ms frames the fourth call, at 64 ms, takes the next measurement; until then lastPosition
    // stays put and the old velocity is returned.
    if (motion.elapsed < 50)
        return motion.velocity;
    float elapsed = motion.elapsed;
    glm::vec3 raw = (position - motion.lastPosition) / (elapsed / 1000.0f);
    motion.lastPosition = position;
    motion.elapsed = 0;
    // Speeds are in units per second: 10 units in 64 ms is about 156 and counts as a jump. Summing
    // the components catches a NaN or infinity in any one of them.
    if (glm::length(raw) > 150 || !std::isfinite(raw.x + raw.y + raw.z))
        motion.velocity = glm::vec3(0.0f); // a teleport, not a movement
    else
        motion.velocity += (raw - motion.velocity) * ease(elapsed, 100);
    return motion.velocity;
}

// Returns only the part of the relative velocity along the line from source to listener, faded out
// at low speed. A source that doesn't move still gets a velocity when the listener does.
glm::vec3 AudioSystem::dopplerVelocity(SoundLocation const& location) const {
    if (location.kind == 0)
        return glm::vec3(0.0f);
    glm::vec3 d = listenerPosition - location.position;
    float length = glm::length(d);
    // Written as a negation so that a NaN length leaves here too, along with a source sitting on
    // the listener, where no direction exists.
    if (!(length >= 0.001f))
        return glm::vec3(0.0f);
    glm::vec3 n = d / length;
    glm::vec3 moving(0.0f);
    if (location.kind == 2) {
        auto vehicle = location.vehicle.lock();
        auto dynamic = location.dynamic.lock();
        std::shared_ptr<vehicles::Vehicle> seat;
        if (!vehicle && dynamic)
            seat = std::dynamic_pointer_cast<vehicles::Vehicle>(dynamic->seatVehicle.lock());
        if (vehicle)
            moving = toGlm(vehicle->getVelocity());
        else if (seat)
            moving = toGlm(seat->getVelocity());
        else if (btRigidBody* body = location.body())
            moving = toGlm(body->getLinearVelocity());
    }
    // n points from the source to the listener, so r is positive while the two approach each
    // other.
    float r = glm::dot(moving - listenerVelocity, n);
    // A smooth step: no Doppler up to 12 units per second, full from 30. At 21, a is 0.5 and the
    // weight 0.25 * 2 = 0.5, giving a velocity of 10.5.
    float a = (std::fabs(r) - 12.0f) / 18.0f;
    float weight = a < 0 ? 0.0f : (a > 1 ? 1.0f : a * a * (3 - 2 * a));
    glm::vec3 result = n * r * weight;
    return std::isfinite(result.x + result.y + result.z) ? result : glm::vec3(0.0f);
}

// The query runs only once per occlusionIntervalMs, while the smoothing runs on each call and
// hides the steps between answers.
void AudioSystem::occlusionStep(ALuint source, Occlusion& occlusion, SoundLocation const& location, float dt) {
    bool placed = location.kind == 1 || location.kind == 2;
    if (occlusionEnabled && occlusionQuery && placed) {
        occlusion.timer += dt;
        if (occlusion.timer >= occlusionIntervalMs) {
            occlusion.timer = 0;
            occlusion.target =
                std::clamp(occlusionQuery(listenerPosition, location.position, location.body()), 0.0f, 1.0f);
        }
    } else {
        // An unplaced sound, or occlusion being switched off, fades back to clear through the same
        // smoothing instead of jumping.
        occlusion.target = 0;
    }
    occlusion.smoothed += (occlusion.target - occlusion.smoothed) * ease(dt, 80);
    // std::clamp passes a NaN through, so a bad query answer reaches this point and is dropped
    // here.
    if (!std::isfinite(occlusion.smoothed))
        occlusion.smoothed = 0;
    applyDirectFilter(source, occlusion);
}

void AudioSystem::updateOcclusion(ALuint source, Occlusion& occlusion, SoundLocation const& location, float dt) {
    occlusionStep(source, occlusion, location, dt);
}

// Sets target and smoothed together, so a sound that starts behind a wall is muffled from its
// first sample rather than fading into it.
void AudioSystem::startOcclusion(ALuint source, Occlusion& occlusion, SoundLocation const& location) {
    occlusion = Occlusion();
    if (occlusionEnabled && occlusionQuery && (location.kind == 1 || location.kind == 2)) {
        float value = occlusionQuery(listenerPosition, location.position, location.body());
        occlusion.target = occlusion.smoothed = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    }
    applyDirectFilter(source, occlusion);
}

void AudioSystem::applyDirectFilter(ALuint source, Occlusion& occlusion) {
    if (!lowPassFilter)
        return;
    float s = occlusion.smoothed, u = underwaterBlend;
    // Occlusion and water multiply. Full occlusion alone gives gain 0.25 and high-frequency gain
    // 0.05; under water as well they become 0.175 and 0.005.
    float gain = (1 - 0.75f * s) * (1 - 0.3f * u);
    float gainHF = (1 - 0.95f * s) * (1 - 0.9f * u);
    // Compares with the values last sent, not the last computed, so a slow drift adds up until it
    // is sent.
    if (std::fabs(gain - occlusion.lastGain) < 0.003f && std::fabs(gainHF - occlusion.lastGainHF) < 0.003f)
        return;
    // One filter object serves all sources: attaching it copies its current settings into the
    // source. The gains must therefore be set before attaching, and a later change needs attaching
    // again.
    ALuint filter = lowPassFilter.get();
    alFilterf(filter, AL_LOWPASS_GAIN, gain);
    alFilterf(filter, AL_LOWPASS_GAINHF, gainHF);
    alSourcei(source, AL_DIRECT_FILTER, static_cast<ALint>(filter));
    if (reverbConnected)
        alSource3i(source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(reverbSlot.get()), 0,
                   static_cast<ALint>(filter));
    occlusion.lastGain = gain;
    occlusion.lastGainHF = gainHF;
}

// Decodes the file the first time the loop has a level above 0. At level 0 it pauses rather than
// stops, so the loop resumes where it left off.
void AudioSystem::updateAmbientLoop(AmbientLoop& loop) {
    ALuint source = loop.source.get();
    if (!(loop.level > 0)) {
        if (loop.playing)
            alSourcePause(source);
        loop.playing = false;
        return;
    }
    if (!loop.buffer) {
        // Keeps a bad file from being decoded and logged again each frame.
        if (loop.loadFailed)
            return;
        std::vector<int16_t> samples;
        int channels = 0, rate = 0;
        if (!decodeSoundFile(loop.path, samples, channels, rate)) {
            error("Couldn't load the sound " + loop.path);
            loop.loadFailed = true;
            return;
        }
        // Clears any older error, so the check below speaks only of this upload.
        alGetError();
        loop.buffer.reset(makeAlBuffer(samples.data(), samples.size(), channels, rate));
        if (loop.buffer)
            alSourcei(source, AL_BUFFER, static_cast<ALint>(loop.buffer.get()));
        if (ALenum code = alGetError(); code != AL_NO_ERROR || !loop.buffer) {
            error("OpenAL error " + std::to_string(code) + " loading the sound " + loop.path);
            // Detached first, because OpenAL won't delete a buffer that a source still holds.
            alSourcei(source, AL_BUFFER, 0);
            loop.buffer.reset();
            loop.loadFailed = true;
            return;
        }
    }
    bool wasPlaying = loop.playing;
    if (!loop.playing) {
        alSourcePlay(source);
        loop.playing = true;
    }
    // The square root lifts small exposures: at 0.25, open is 0.5 and the factor 0.06 + 0.5 =
    // 0.56. Full shelter still leaves 0.12.
    float x = std::clamp(rainExposure, 0.0f, 1.0f);
    float open = std::sqrt(x);
    alSourcef(source, AL_GAIN, std::min(loop.level, 1.0f) * loop.gainScale * musicVolume * ((1 - open) * 0.12f + open));
    if (!lowPassFilter)
        return;
    float u = underwaterBlend;
    float gain = 1 - 0.3f * u;
    float gainHF = ((1 - x) * 0.08f + x) * (1 - 0.9f * u);
    // wasPlaying was read before the start above, so a loop that has just started gets its filter
    // whatever the last gains were.
    if (wasPlaying && std::fabs(gain - loop.lastGain) < 0.003f && std::fabs(gainHF - loop.lastGainHF) < 0.003f)
        return;
    alFilterf(lowPassFilter.get(), AL_LOWPASS_GAIN, gain);
    alFilterf(lowPassFilter.get(), AL_LOWPASS_GAINHF, gainHF);
    alSourcei(source, AL_DIRECT_FILTER, static_cast<ALint>(lowPassFilter.get()));
    loop.lastGain = gain;
    loop.lastGainHF = gainHF;
}

void AudioSystem::stopAmbientLoop(AmbientLoop& loop, bool pause) {
    if (!loop.playing)
        return;
    if (pause)
        alSourcePause(loop.source.get());
    else
        alSourceStop(loop.source.get());
    loop.playing = false;
}

} // namespace qvl::audio
