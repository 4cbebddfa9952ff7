#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "render/PointLightSource.h"
#include "simulation/EmitterClock.h"
#include "tools/ClickAction.h"

namespace qvl::audio {
class AudioSystem;
}
namespace qvl::render {
class ParticleSystem;
}
namespace qvl::simulation {
class Item;
}

namespace qvl::tools {

// Plays the click action of the held item the moment the player clicks: its sounds, item
// animations, particle emitters and lights at their times, repeated while the button is held,
// and never started more often than the server allows (repeatLimit + 1 starts per action sent).
// Times are milliseconds on the clock the caller passes (the particle clock, else SDL's ticks).
class ClickActionPlayer {
public:
    struct Playback {
        uint32_t serial = 0; // the action it was started under; it stops when that changes
        double startMs = 0;
        uint32_t nextStep = 0;
        int32_t repeatsLeft = 0;
    };
    // An emitter or light that an action step made, alive until `endMs`.
    struct RunningEffect {
        bool isLight = false;
        double endMs = 0;
        glm::vec3 offset{0.0f};
        uint16_t emitterType = 0;
        simulation::EmitterClock clock;
        float scale = 1;
        glm::vec3 color{1.0f};
        float brightness = 0;
        float coronaWidth = 0;
        uint32_t lightId = 0xffffffffu;
    };
    static constexpr uint32_t firstLightId = 0xfffffffeu;

    void setAction(ClickAction const& next);
    // No action: running playbacks stop advancing, effects run out at their end times.
    void clear();
    void onClick(unsigned itemId, double nowMs, audio::AudioSystem* audio,
                 std::shared_ptr<simulation::Item> const& item);
    // The button went up: running playbacks finish their steps but do not repeat.
    void onRelease();
    // Once a frame; `haveTransform` when the held item is
    // there and drawn at `position`, `rotation`.
    void update(double nowMs, audio::AudioSystem* audio, render::ParticleSystem* particles,
                std::shared_ptr<simulation::Item> const& item, glm::vec3 const& position, glm::quat const& rotation,
                bool haveTransform);
    // Appends the lights of running light steps (nothing before a transform was ever given).
    void addLights(std::vector<render::PointLightSource>& lights) const;

    ClickAction action = noAction();
    std::vector<Playback> playbacks;
    uint32_t nextLightId = firstLightId;
    std::vector<RunningEffect> effects;
    bool held = false;
    double lastStartMs = -1000000;
    int32_t startsLeft = 0;
    int32_t startsMade = 0;
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool hasTransform = false;

private:
    static ClickAction noAction();
    void runStep(ClickActionStep const& step, double dueMs, audio::AudioSystem* audio,
                 std::shared_ptr<simulation::Item> const& item);
};

} // namespace qvl::tools
