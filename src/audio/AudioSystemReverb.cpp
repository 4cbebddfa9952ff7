// The reverb modes of the sound engine: automatic (from the measured space), a server's preset,
// or none.
#include "audio/AudioSystem.h"

#include <cmath>

#include "audio/ReverbPresets.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::audio {

// Chooses one of three reverb modes and writes its parameters into a single OpenAL effect, whose
// slot the general, loop and voice sources share. A preset is loaded at once by setReverb, while
// in automatic mode automaticReverbStep moves currentReverb bit by bit towards a target made from
// the space that setListenerSpace stored. applyReverb fills the effect; connectReverb opens or
// cuts the sources' sends to it. An unknown name leaves mode and sound as they were.
void AudioSystem::setReverb(std::string const& name) {
    LogScope scope("AudioSystem::setReverb");
    if (!ready)
        return;
    std::string lower = lowercase(name);
    if (lower == "auto") {
        reverbMode = 0;
        // currentReverb is left as it is, so the automatic steps blend on from the last preset
        // instead of jumping.
        connectReverb(autoReverb);
        return;
    }
    if (lower.empty() || lower == "none" || lower == "default" || lower == "normal") {
        reverbMode = 2;
        connectReverb(false);
        return;
    }
    // Looked up into a local, so a failed lookup cannot disturb currentReverb.
    EFXEAXREVERBPROPERTIES preset;
    if (!getReverbPreset(lower, preset)) {
        error("Unknown reverb preset " + escapeForLog(name));
        return;
    }
    reverbMode = 1;
    currentReverb = preset;
    // Clears an older error, so the check below does not blame this preset for it.
    alGetError();
    // A preset has to be loaded here, because automaticReverbStep returns early in this mode.
    applyReverb(currentReverb);
    updateReverbConnection();
    if (ALenum code = alGetError(); code != AL_NO_ERROR)
        error("OpenAL error " + std::to_string(code) + " setting reverb preset " + escapeForLog(name));
}

// Each value is checked alone, and one that is not finite leaves the previous measurement in
// place. The automatic mode picks them up at its next step.
void AudioSystem::setListenerSpace(float size, float closed) {
    if (std::isfinite(size))
        roomSize = size;
    if (std::isfinite(closed))
        enclosure = closed;
}

void AudioSystem::applyReverb(EFXEAXREVERBPROPERTIES const& r) {
    if (!reverbEffect || !reverbSlot)
        return;
    ALuint effect = reverbEffect.get();
    reverbApplications++;
    if (hasEaxReverb) {
        // The type goes first: setting it resets the parameters to their defaults and decides
        // which ones the effect accepts.
        alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        alEffectf(effect, AL_EAXREVERB_DENSITY, r.flDensity);
        alEffectf(effect, AL_EAXREVERB_DIFFUSION, r.flDiffusion);
        alEffectf(effect, AL_EAXREVERB_GAIN, r.flGain);
        alEffectf(effect, AL_EAXREVERB_GAINHF, r.flGainHF);
        alEffectf(effect, AL_EAXREVERB_GAINLF, r.flGainLF);
        alEffectf(effect, AL_EAXREVERB_DECAY_TIME, r.flDecayTime);
        alEffectf(effect, AL_EAXREVERB_DECAY_HFRATIO, r.flDecayHFRatio);
        alEffectf(effect, AL_EAXREVERB_DECAY_LFRATIO, r.flDecayLFRatio);
        alEffectf(effect, AL_EAXREVERB_REFLECTIONS_GAIN, r.flReflectionsGain);
        alEffectf(effect, AL_EAXREVERB_REFLECTIONS_DELAY, r.flReflectionsDelay);
        alEffectfv(effect, AL_EAXREVERB_REFLECTIONS_PAN, r.flReflectionsPan);
        alEffectf(effect, AL_EAXREVERB_LATE_REVERB_GAIN, r.flLateReverbGain);
        alEffectf(effect, AL_EAXREVERB_LATE_REVERB_DELAY, r.flLateReverbDelay);
        alEffectfv(effect, AL_EAXREVERB_LATE_REVERB_PAN, r.flLateReverbPan);
        alEffectf(effect, AL_EAXREVERB_ECHO_TIME, r.flEchoTime);
        alEffectf(effect, AL_EAXREVERB_ECHO_DEPTH, r.flEchoDepth);
        alEffectf(effect, AL_EAXREVERB_MODULATION_TIME, r.flModulationTime);
        alEffectf(effect, AL_EAXREVERB_MODULATION_DEPTH, r.flModulationDepth);
        alEffectf(effect, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, r.flAirAbsorptionGainHF);
        alEffectf(effect, AL_EAXREVERB_HFREFERENCE, r.flHFReference);
        alEffectf(effect, AL_EAXREVERB_LFREFERENCE, r.flLFReference);
        alEffectf(effect, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, r.flRoomRolloffFactor);
        alEffecti(effect, AL_EAXREVERB_DECAY_HFLIMIT, r.iDecayHFLimit);
    } else {
        // The standard reverb has no low-frequency, panning, echo, modulation or
        // reference-frequency parameters, so those fields of the preset are left out.
        alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
        alEffectf(effect, AL_REVERB_DENSITY, r.flDensity);
        alEffectf(effect, AL_REVERB_DIFFUSION, r.flDiffusion);
        alEffectf(effect, AL_REVERB_GAIN, r.flGain);
        alEffectf(effect, AL_REVERB_GAINHF, r.flGainHF);
        alEffectf(effect, AL_REVERB_DECAY_TIME, r.flDecayTime);
        alEffectf(effect, AL_REVERB_DECAY_HFRATIO, r.flDecayHFRatio);
        alEffectf(effect, AL_REVERB_REFLECTIONS_GAIN, r.flReflectionsGain);
        alEffectf(effect, AL_REVERB_REFLECTIONS_DELAY, r.flReflectionsDelay);
        alEffectf(effect, AL_REVERB_LATE_REVERB_GAIN, r.flLateReverbGain);
        alEffectf(effect, AL_REVERB_LATE_REVERB_DELAY, r.flLateReverbDelay);
        alEffectf(effect, AL_REVERB_AIR_ABSORPTION_GAINHF, r.flAirAbsorptionGainHF);
        alEffectf(effect, AL_REVERB_ROOM_ROLLOFF_FACTOR, r.flRoomRolloffFactor);
        alEffecti(effect, AL_REVERB_DECAY_HFLIMIT, r.iDecayHFLimit);
    }
    // Attaching again is what makes the slot take the effect's new values.
    alAuxiliaryEffectSloti(reverbSlot.get(), AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
}

// Sets send 0 of every source in the three pools, idle ones included, so a source started later
// already has the right routing. Rain and thunder are not touched.
void AudioSystem::connectReverb(bool connect) {
    if (!reverbSlot)
        return;
    reverbConnected = connect;
    ALint slot = connect ? static_cast<ALint>(reverbSlot.get()) : AL_EFFECTSLOT_NULL;
    auto send = [&](AlSource const& source, Occlusion& occlusion) {
        alSource3i(source.get(), AL_AUXILIARY_SEND_FILTER, slot, 0, AL_FILTER_NULL);
        // Back to the starting value of -1, which no real gain equals, so the remembered gain does
        // not count as current.
        occlusion.lastGain = -1;
    };
    for (int i = 0; i < generalCount; i++)
        send(generalSources[i], generalOcclusion[i]);
    for (int i = 0; i < loopSourceCount; i++)
        send(loopSources[i], loopOcclusion[i]);
    for (int i = 0; i < voiceCount; i++)
        send(voiceSources[i], voiceOcclusion[i]);
}

// A preset is connected whatever autoReverb says; mode 2 never is.
void AudioSystem::updateReverbConnection() { connectReverb(reverbMode == 1 || (reverbMode == 0 && autoReverb)); }

void AudioSystem::automaticReverbStep(float dt) {
    if (!ready || !reverbSlot || reverbMode != 0 || !autoReverb)
        return;
    EFXEAXREVERBPROPERTIES target = reverbForSpace(roomSize, enclosure);
    // Water is mixed into the target rather than the current values, so going under is smoothed
    // like a change of room.
    blendReverb(target, underwaterReverb(), underwaterBlend);
    // The exponential makes the speed independent of the frame rate: a 16 ms frame covers about 4%
    // of the remaining way, and 400 ms about 63%.
    blendReverb(currentReverb, target, 1.0f - std::exp(-dt / 400.0f));
    reverbApplyTimer += dt;
    // Blending runs at each step, but loading the effect takes many OpenAL calls and is held back.
    // With 16 ms frames the timer reaches 64 on the fourth, so every fourth frame loads it.
    if (reverbApplyTimer >= 50) {
        reverbApplyTimer = 0;
        applyReverb(currentReverb);
    }
}

void AudioSystem::setEnvironmentOptions(int reverbQuality, int occlusionQuality) {
    autoReverb = reverbQuality > 0;
    occlusionEnabled = occlusionQuality > 0;
    static constexpr float intervalsMS[] = {250, 150, 100};
    // The clamp keeps the index inside the table: quality 0 or 1 gives 250 ms, 2 gives 150, and 3
    // or more gives 100.
    occlusionIntervalMs = intervalsMS[std::clamp(occlusionQuality, 1, 3) - 1];
    // Reconnects at once, so switching automatic reverb off silences it without waiting for
    // setReverb.
    if (ready)
        updateReverbConnection();
}

} // namespace qvl::audio
