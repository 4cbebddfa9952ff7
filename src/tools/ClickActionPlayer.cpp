/*
 * Plays the steps of the current action against the caller's clock as sounds, item animations,
 * emitters and lights. setAction works out how many starts are allowed, onClick spends one and
 * adds a playback, and update moves the playbacks on. Sounds and animations happen at once in
 * runStep, but an emitter or light becomes a running effect, which update feeds to the particle
 * system and addLights hands to the renderer until its end time. Both place effects by the last
 * known transform, so they follow the item.
 */
#include "tools/ClickActionPlayer.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioSystem.h"
#include "audio/SoundLocation.h"
#include "render/ParticleSystem.h"
#include "simulation/Item.h"

namespace qvl::tools {

namespace {

// runStep passes this to the item in place of the step value 255.
constexpr int kickMotion = simulation::Item::kickAnimation;

} // namespace

ClickAction ClickActionPlayer::noAction() {
    ClickAction none;
    none.itemId = ClickAction::noItem;
    return none;
}

void ClickActionPlayer::setAction(ClickAction const& next) {
    uint32_t oldItem = action.itemId;
    action = next;
    // The same item sent again gives back one start: the server counts the one that prompted it.
    startsMade = next.itemId == oldItem ? std::max(startsMade - 1, 0) : 0;
    // With a repeatLimit of 2 and two starts made, one is left; the same item sent again lowers
    // startsMade to 1 and so leaves two. A different item begins with all three.
    startsLeft = std::max(static_cast<int32_t>(action.repeatLimit) + 1 - startsMade, 0);
}

// The start counts stay as they are, but a later setAction for a real item sees a changed item id
// and counts from zero.
void ClickActionPlayer::clear() { action = noAction(); }

void ClickActionPlayer::onClick(unsigned itemId, double nowMs, audio::AudioSystem* audio,
                                std::shared_ptr<simulation::Item> const& item) {
    // Set before the checks because update reads it for every playback, whether or not this click
    // starts one.
    held = true;
    if (action.itemId == ClickAction::noItem || action.steps.empty() || itemId != action.itemId)
        return;
    // lastStartMs also moves with the repeats made in update, so clicks and repeats share one
    // minimum gap. It begins far in the past to let the first click through.
    if (action.repeatMs != 0 && nowMs - lastStartMs < action.repeatMs)
        return;
    if (startsLeft <= 0)
        return;
    startsLeft--;
    startsMade++;
    lastStartMs = nowMs;
    Playback playback;
    playback.serial = action.serial;
    playback.startMs = nowMs;
    playback.repeatsLeft = action.repeatMs != 0 ? action.repeatLimit : 0;
    playbacks.push_back(playback);
    // The steps due at once play in this frame; their particles appear from the next one.
    update(nowMs, audio, nullptr, item, position, rotation, hasTransform);
}

void ClickActionPlayer::onRelease() {
    held = false;
    for (Playback& playback : playbacks)
        playback.repeatsLeft = 0;
}

void ClickActionPlayer::update(double nowMs, audio::AudioSystem* audio, render::ParticleSystem* particles,
                               std::shared_ptr<simulation::Item> const& item, glm::vec3 const& newPosition,
                               glm::quat const& newRotation, bool haveTransform) {
    if (haveTransform) {
        position = newPosition;
        rotation = newRotation;
        hasTransform = true;
    }
    // Entries that stay are moved down over finished ones, in their old order. Each playback is
    // worked on as a copy, so its changes last only through the write back at the end of the loop.
    size_t kept = 0;
    for (size_t i = 0; i < playbacks.size(); i++) {
        Playback playback = playbacks[i];
        bool done = false;
        // nextStep indexes the current action's steps, so a playback started under another serial
        // must not advance.
        if (playback.serial == action.serial) {
            // The first step not yet due ends the loop, so a step listed after a later one waits
            // for it. A slow frame can run several: started at 1000 with steps at 0, 30 and 90, a
            // frame at 1040 plays the first two.
            while (playback.nextStep < action.steps.size()) {
                ClickActionStep const& step = action.steps[playback.nextStep];
                double due = step.atMs + playback.startMs;
                if (due > nowMs)
                    break;
                runStep(step, due, audio, item);
                playback.nextStep++;
            }
            if (playback.nextStep >= action.steps.size()) {
                if (held && action.repeatMs != 0 && playback.repeatsLeft > 0 && startsLeft > 0 &&
                    nowMs >= playback.startMs + action.repeatMs) {
                    playback.repeatsLeft--;
                    playback.nextStep = 0;
                    // Moves by the interval instead of to nowMs, so late frames don't add up: from
                    // 1000 with a repeat of 200, a frame at 1215 sets the start to 1200. The steps
                    // of the new round run from the next update.
                    playback.startMs += action.repeatMs;
                    startsMade++;
                    startsLeft--;
                    lastStartMs = playback.startMs;
                } else {
                    done = true;
                }
            }
        }
        if (!done)
            playbacks[kept++] = playback;
    }
    playbacks.resize(kept);

    // Comes after the playbacks, so an emitter made in this call can already emit in it when
    // particles are given.
    kept = 0;
    for (size_t i = 0; i < effects.size(); i++) {
        RunningEffect& effect = effects[i];
        if (nowMs >= effect.endMs)
            continue;
        if (!effect.isLight && particles && hasTransform)
            particles->emit(effect.clock, effect.emitterType, position + rotation * effect.offset, rotation,
                            glm::vec3(0.0f), nowMs, glm::vec4(1.0f), nullptr, effect.scale);
        if (kept != i)
            effects[kept] = effect;
        kept++;
    }
    effects.resize(kept);
}

void ClickActionPlayer::runStep(ClickActionStep const& step, double dueMs, audio::AudioSystem* audio,
                                std::shared_ptr<simulation::Item> const& item) {
    switch (step.kind) {
    case ClickActionStep::sound:
        if (!audio)
            return;
        if (item)
            audio->playSound(step.soundType, audio::SoundLocation::on(item), step.pitch, step.volume);
        else
            audio->playSound(step.soundType, hasTransform ? audio::SoundLocation::at(position) : audio::SoundLocation(),
                             step.pitch, step.volume);
        return;
    case ClickActionStep::animation:
        if (item)
            item->startClientAnimation(
                step.animationIndex == ClickActionStep::kickAnimation ? kickMotion : step.animationIndex, false);
        return;
    default: {
        RunningEffect effect;
        effect.isLight = step.kind == ClickActionStep::light;
        // Counted from the due time, not the frame that ran the step: due at 1000 for 500 ms, it
        // ends at 1500 even if run at 1016.
        effect.endMs = step.durationMs + dueMs;
        effect.offset = step.offset;
        effect.emitterType = step.emitterType;
        effect.scale = step.scale;
        effect.color = step.color;
        effect.brightness = step.brightness;
        effect.coronaWidth = step.coronaWidth;
        if (effect.isLight) {
            // Ids count down from firstLightId to 1 and then wrap, so neither 0 nor the default
            // 0xffffffff is handed out.
            effect.lightId = nextLightId;
            nextLightId = nextLightId <= 1 ? firstLightId : nextLightId - 1;
        }
        effects.push_back(effect);
        return;
    }
    }
}

void ClickActionPlayer::addLights(std::vector<render::PointLightSource>& lights) const {
    if (!hasTransform)
        return;
    for (RunningEffect const& effect : effects) {
        // Expired effects are removed only in update, so call that first in a frame or a finished
        // light is added once more.
        if (!effect.isLight)
            continue;
        render::PointLightSource light;
        light.id = effect.lightId;
        light.position = position + rotation * effect.offset;
        light.color = effect.color;
        light.brightness = effect.brightness;
        light.coronaWidth = effect.coronaWidth;
        // A brightness of 2 reaches sqrt(50 * 2) = 10 units, and one of -30 reaches 30.
        light.range = effect.brightness < 0 ? -effect.brightness : std::sqrt(50.0f * effect.brightness);
        light.direction = glm::vec3(0.0f, -1.0f, 0.0f);
        // Lies below every possible cosine, which runs from -1 to 1.
        light.coneCosine = -2.0f;
        light.castsShadows = true;
        lights.push_back(light);
    }
}

} // namespace qvl::tools
