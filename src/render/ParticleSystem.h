#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "simulation/EmitterClock.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/ParticleTypeData.h"

namespace qvl::graphics {
class ShaderManager;
class Texture;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// The client's particle system: keeps the particle and emitter types the server defines (packet
// 26), emits particles at their exact due times whatever the frame rate (each caller keeps an
// EmitterClock per emitting thing), moves them in closed form from their start state and draws
// them as camera-facing instanced quads, back to front where a type asks for it.
//
// Main thread only. Made with a texture manager it needs the render context current and draws;
// made without one (null) it only emits and moves particles and makes no OpenGL objects, which
// is how tests and benchmarks that need no picture use it.
class ParticleSystem {
public:
    struct Particle {
        glm::vec3 position{0.0f}; // at birth
        glm::vec3 velocity{0.0f}; // at birth, units per second
        double birthMS = 0.0;
        float lifetimeMS = 1.0f; // at least 1
        glm::vec4 color{1.0f};   // multiplies the type's colour keys
        float scale = 1.0f;      // multiplies the type's size keys and its gravity
    };

    struct ParticleTypeSlot {
        bool defined = false;
        simulation::ParticleTypeData data;
        graphics::Texture* texture = nullptr; // one reference held, null when none
        std::vector<Particle> particles;
        int32_t firstInstance = 0;
        int32_t drawnCount = 0;
    };

    struct EmitterTypeSlot {
        bool defined = false;
        simulation::EmitterTypeData data;
    };

    // One drawn particle as the "particle" program reads it (attribute locations 0, 1 and 2).
    struct Instance {
        glm::vec4 positionSize;
        glm::vec4 color;
        float angle; // radians
    };

    // A system seeded from the system's random device.
    explicit ParticleSystem(std::shared_ptr<graphics::TextureManager> textures = nullptr);
    // The same with a given seed, so that tests see the same particles every run.
    ParticleSystem(std::shared_ptr<graphics::TextureManager> textures, uint32_t seed);
    ~ParticleSystem();
    ParticleSystem(ParticleSystem const&) = delete;
    ParticleSystem& operator=(ParticleSystem const&) = delete;

    // A monotonic clock in milliseconds, the time base of birth times.
    static double getNowMS();

    // Negative values count as 0 (emission pauses; the clocks keep time).
    void setMaxParticles(int maximum);
    // Defines or redefines a type; the table grows as needed and the copy is clamped. A particle
    // type's texture must lie inside the game folder (otherwise logged, drawn untextured); its
    // live particles stay and take on the new values.
    void setParticleType(unsigned short id, simulation::ParticleTypeData const& type);
    void setEmitterType(unsigned short id, simulation::EmitterTypeData const& type);

    // Null when no type was defined under that id.
    simulation::ParticleTypeData const* getParticleType(unsigned short id) const;
    simulation::EmitterTypeData const* getEmitterType(unsigned short id) const;

    // Emits the particles due since the clock's last call, along the path the emitter moved
    // (not when it jumped 32 units or more), at most 512 a call. An unknown emitter type, or
    // one without particle types, emits nothing and only advances the clock. `target`, when
    // not null, aims the particles at that point and ends their lives there.
    void emit(simulation::EmitterClock& clock, unsigned short emitterType, glm::vec3 const& position,
              glm::quat const& rotation, glm::vec3 const& velocity, double nowMS, glm::vec4 const& colour,
              glm::vec3 const* target, float scale);
    // Advances the clock without emitting, so that an emitter that must not emit for a while
    // does not burst when it resumes.
    static void skipEmission(simulation::EmitterClock& clock, glm::vec3 const& position, glm::quat const& rotation,
                             double nowMS);

    // Drops dead particles, moves the rest to `nowMS`, culls those beyond `cullDistance` from
    // the camera, sorts the types that ask for it back to front and uploads the instances.
    void update(double nowMS, glm::vec3 const& camera, float cullDistance);
    // Draws the last update's instances: additive types first, then alpha-blended ones.
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders, glm::mat4 const* lightSpaceMatrices);
    // Forgets every type, particle and instance and gives back the textures.
    void clear();
    // "N alive, M drawn".
    std::string getStats() const;

    // randomRange of the emission rules: `low` when the range is empty, else one draw.
    float randomRange(float low, float high);

    std::vector<ParticleTypeSlot> particleTypes;
    std::vector<EmitterTypeSlot> emitterTypes;
    std::shared_ptr<graphics::TextureManager> textures;
    uint32_t maxParticles = 20000;
    uint32_t liveCount = 0;
    uint32_t drawnCount = 0;
    std::vector<Instance> instances;
    uint32_t vertexArray = 0;
    uint32_t instanceBuffer = 0;
    uint64_t bufferCapacity = 0; // in floats
    std::mt19937 random;

private:
    struct Visible {
        float distanceSquared;
        Instance instance;
    };
    std::vector<Visible> visible; // scratch, reused every update
};

static_assert(sizeof(ParticleSystem::Instance) == 36);

} // namespace qvl::render
