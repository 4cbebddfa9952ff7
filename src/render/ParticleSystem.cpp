/*
 * Turns emitter clocks into particles and particles into instanced draws. emit appends each
 * newborn to the list of its particle type, storing only its state at birth. update removes the
 * expired ones, computes where the others are now and packs the visible ones into one instance
 * array, with a contiguous range per type. render draws those ranges from the uploaded buffer, so
 * it shows whatever the last update produced. The live count ties the steps together: emit raises
 * it and stops creating at the maximum, and update recounts it, which makes room again.
 */
#include "render/ParticleSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>

#include <GL/glew.h>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/TextureLocations.h"
#include "graphics/TextureManager.h"

namespace qvl::render {

namespace {

constexpr int maxEmissionsPerCall = 512;
constexpr float interpolationLimit = 32.0f;
// An instance is 36 bytes, which makes 9 floats.
constexpr size_t floatsPerInstance = sizeof(ParticleSystem::Instance) / sizeof(float);

// Spherical interpolation through the shorter arc, blending linearly when the two are nearly
// equal (where the sine of the angle would divide by almost nothing).
glm::quat slerpShort(glm::quat const& from, glm::quat to, float f) {
    float cosine = glm::dot(from, to);
    // A quaternion and its negation are the same rotation; a negative dot product means the other
    // sign gives the shorter arc.
    if (cosine < 0.0f) {
        to = -to;
        cosine = -cosine;
    }
    // This also catches a cosine that rounding has pushed above 1, for which acos would return
    // NaN.
    if (cosine > 1.0f - std::numeric_limits<float>::epsilon())
        return glm::normalize(glm::quat(from.w + (to.w - from.w) * f, from.x + (to.x - from.x) * f,
                                        from.y + (to.y - from.y) * f, from.z + (to.z - from.z) * f));
    float angle = std::acos(cosine);
    float sine = std::sin(angle);
    float a = std::sin((1.0f - f) * angle) / sine;
    float b = std::sin(f * angle) / sine;
    return glm::quat(from.w * a + to.w * b, from.x * a + to.x * b, from.y * a + to.y * b, from.z * a + to.z * b);
}

// The shortest-arc rotation turning +y into `direction` (unit length); 180 degrees about -x for
// straight down.
glm::quat rotationFromUp(glm::vec3 const& direction) {
    glm::vec3 const up(0.0f, 1.0f, 0.0f);
    float cosine = glm::dot(up, direction);
    // Straight down, both the cross product and 1 + cosine are almost zero, so normalizing below
    // would have no usable length.
    if (cosine < -1.0f + 1e-6f)
        return glm::angleAxis(glm::pi<float>(), glm::vec3(-1.0f, 0.0f, 0.0f));
    glm::vec3 axis = glm::cross(up, direction);
    // Normalizing (1 + cosine, axis) gives the half-angle quaternion without trigonometry. For +x
    // the cosine is 0 and the axis is (0,0,-1), which yields 90 degrees about -z.
    return glm::normalize(glm::quat(1.0f + cosine, axis.x, axis.y, axis.z));
}

// Solves motion under constant acceleration g with drag r proportional to speed, for t in seconds.
// Without drag the drag formula would divide by zero, so the plain parabola is used. With p0 = 0,
// v0 = 10, g = 0 and r = 2, the position after one second is about 4.32 and it approaches 5.
float axisPosition(float p0, float v0, float g, float r, float t) {
    if (r < 0.0001f)
        return p0 + v0 * t + 0.5f * g * t * t;
    float terminal = g / r;
    return p0 + terminal * t + (v0 - terminal) * (1.0f - std::exp(-r * t)) / r;
}

} // namespace

ParticleSystem::ParticleSystem(std::shared_ptr<graphics::TextureManager> textureManager)
    : ParticleSystem(std::move(textureManager), std::random_device()()) {}

ParticleSystem::ParticleSystem(std::shared_ptr<graphics::TextureManager> textureManager, uint32_t seed)
    : textures(std::move(textureManager)), random(seed) {
    // Tests the member, as the parameter has been moved from. Returning here leaves both object
    // names at 0, which update, render and the destructor check.
    if (!textures)
        return;
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &instanceBuffer);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    for (GLuint location = 0; location < 3; location++) {
        glEnableVertexAttribArray(location);
        // A divisor of 1 advances the attribute once per instance, so all four corners of a quad
        // read the same values. The attribute pointers are set in render, since their offsets
        // depend on the type being drawn.
        glVertexAttribDivisor(location, 1);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

ParticleSystem::~ParticleSystem() {
    // Gives the textures back while the texture manager is still held by this object.
    clear();
    if (instanceBuffer)
        glDeleteBuffers(1, &instanceBuffer);
    if (vertexArray)
        glDeleteVertexArrays(1, &vertexArray);
}

double ParticleSystem::getNowMS() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e6;
}

// The clamp comes before the cast, which would turn -1 into the largest unsigned value. Lowering
// the maximum kills no live particle; it only stops emit from adding more.
void ParticleSystem::setMaxParticles(int maximum) { maxParticles = static_cast<uint32_t>(std::max(0, maximum)); }

void ParticleSystem::setParticleType(unsigned short id, simulation::ParticleTypeData const& type) {
    LogScope scope("ParticleSystem::setParticleType");
    // The id is the index: id 5 in an empty table creates six slots, five of them undefined.
    // Growing may move the slots, so pointers from getParticleType do not survive it.
    if (id >= particleTypes.size())
        particleTypes.resize(static_cast<size_t>(id) + 1);
    ParticleTypeSlot& slot = particleTypes[id];
    // The texture is loaded again only if the path changed or the slot is new, so redefining other
    // values keeps the current one.
    if (!slot.defined || slot.data.texture != type.texture) {
        graphics::Texture* texture = nullptr;
        if (!type.texture.empty()) {
            if (isPathInsideGameFolder(type.texture)) {
                texture = textures ? textures->createTexture(type.texture, true) : nullptr;
                if (texture) {
                    texture->setFilter(GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR);
                    texture->setWrapping(GL_CLAMP_TO_EDGE);
                }
            } else {
                error("Not loading the texture for particle type " + escapeForLog(type.name) +
                      ", its file isn't inside the game folder: " + escapeForLog(type.texture));
            }
        }
        // The old texture is released even if the new one was refused or failed to load, which
        // leaves the type untextured.
        if (slot.texture)
            slot.texture->markForCleanup();
        slot.texture = texture;
    }
    slot.data = type;
    slot.data.clampValues();
    slot.defined = true;
}

void ParticleSystem::setEmitterType(unsigned short id, simulation::EmitterTypeData const& type) {
    if (id >= emitterTypes.size())
        emitterTypes.resize(static_cast<size_t>(id) + 1);
    EmitterTypeSlot& slot = emitterTypes[id];
    slot.data = type;
    slot.data.clampValues();
    slot.defined = true;
}

simulation::ParticleTypeData const* ParticleSystem::getParticleType(unsigned short id) const {
    return id < particleTypes.size() && particleTypes[id].defined ? &particleTypes[id].data : nullptr;
}

simulation::EmitterTypeData const* ParticleSystem::getEmitterType(unsigned short id) const {
    return id < emitterTypes.size() && emitterTypes[id].defined ? &emitterTypes[id].data : nullptr;
}

float ParticleSystem::randomRange(float low, float high) {
    // An empty range uses up no random number, so whether a variance is zero affects the later
    // draws of a seeded run.
    if (low >= high)
        return low;
    float u = static_cast<float>(static_cast<double>(random()) / 4294967296.0);
    // Converting to float can round up: the largest draw, 4294967295, divided by 2^32 becomes
    // exactly 1. It is pulled back to the nearest float below 1.
    if (u >= 1.0f)
        u = std::nextafter(1.0f, 0.0f);
    return low + (high - low) * u;
}

void ParticleSystem::skipEmission(simulation::EmitterClock& clock, glm::vec3 const& position, glm::quat const& rotation,
                                  double now) {
    if (!clock.started) {
        clock.started = true;
        clock.startMS = now;
    }
    // An overdue emission moves up to now while a future one keeps its time: at 1000, a due time
    // of 900 becomes 1000 and 1050 stays.
    clock.nextEmissionMS = std::max(now, clock.nextEmissionMS);
    clock.lastUpdateMS = now;
    clock.lastPosition = position;
    clock.lastRotation = rotation;
}

void ParticleSystem::emit(simulation::EmitterClock& clock, unsigned short emitterType, glm::vec3 const& position,
                          glm::quat const& rotation, glm::vec3 const& velocity, double now, glm::vec4 const& colour,
                          glm::vec3 const* target, float scale) {
    if (emitterType >= emitterTypes.size() || !emitterTypes[emitterType].defined ||
        emitterTypes[emitterType].data.particles.empty()) {
        skipEmission(clock, position, rotation, now);
        return;
    }
    simulation::EmitterTypeData const& type = emitterTypes[emitterType].data;
    if (!clock.started) {
        clock.started = true;
        // On the first call the first particle is due at once. The elapsed time is then 0, which
        // turns interpolation off and avoids dividing by it below.
        clock.startMS = clock.nextEmissionMS = clock.lastUpdateMS = now;
        clock.lastPosition = position;
        clock.lastRotation = rotation;
    }
    double dt = now - clock.lastUpdateMS;
    bool interpolate = dt > 0.0 && glm::length(position - clock.lastPosition) < interpolationLimit;

    // Walks through the due times, not the frames: with the next emission at 1004, a steady period
    // of 10 and now at 1030, particles are born at 1004, 1014 and 1024, and 1034 is left for a
    // later call.
    for (int i = 0; i < maxEmissionsPerCall && clock.nextEmissionMS <= now; i++) {
        double birth = clock.nextEmissionMS;
        float period = type.ejectionPeriodMS + randomRange(-type.periodVarianceMS, type.periodVarianceMS);
        // The variance can bring the period to zero or below; the floor of 1 ms makes sure the
        // clock moves forward.
        clock.nextEmissionMS = birth + (period > 1.0f ? period : 1.0f);
        // The clock has already advanced, so births that find the system full are dropped and not
        // made up later.
        if (liveCount >= maxParticles)
            continue;

        glm::vec3 where = position;
        glm::quat turn = rotation;
        if (interpolate) {
            // The fraction of the frame at which the birth fell: 1014 between 1000 and 1030 gives
            // about 0.47. Particles are thereby spread along the path instead of bunching at its
            // end.
            float f = static_cast<float>(std::clamp((birth - clock.lastUpdateMS) / dt, 0.0, 1.0));
            where = clock.lastPosition * (1.0f - f) + position * f;
            turn = slerpShort(clock.lastRotation, rotation, f);
        }

        // The reference angle turns with the emitter's age: 90 degrees per second after 5 seconds
        // gives 450, wrapped to 90. Wrapping in double before the cast keeps precision for
        // emitters that run long.
        float phi = static_cast<float>(std::fmod((birth - clock.startMS) * type.phiReferenceVel / 1000.0, 360.0)) +
                    randomRange(0.0f, type.phiVariance);
        float theta = randomRange(type.thetaMin, type.thetaMax);
        phi = glm::radians(phi);
        theta = glm::radians(theta);
        // Theta is measured from +y: 0 points straight up, and 90 with phi 0 points along +x.
        glm::vec3 local(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
        glm::vec3 direction = turn * local;

        size_t choice = 0;
        if (type.particles.size() > 1)
            choice = std::uniform_int_distribution<size_t>(0, type.particles.size() - 1)(random);
        uint16_t particleId = type.particles[choice];
        // An emitter may name a particle type that has not been defined; that birth is used up
        // without a particle.
        if (particleId >= particleTypes.size() || !particleTypes[particleId].defined)
            continue;
        ParticleTypeSlot& slot = particleTypes[particleId];

        float speed = (type.ejectionVelocity + randomRange(-type.velocityVariance, type.velocityVariance)) * scale;
        float offset = type.ejectionOffset * scale;
        // Kept at 1 ms or more because update divides the age by it.
        float life = std::max(1.0f, slot.data.lifetimeMS +
                                        randomRange(-slot.data.lifetimeVarianceMS, slot.data.lifetimeVarianceMS));

        if (target) {
            glm::vec3 towards = *target - where;
            float distance = glm::length(towards);
            if (distance > 0.001f) {
                glm::vec3 aim = towards / distance;
                // The emission cone is placed around the line to the target, replacing the
                // emitter's own rotation.
                direction = rotationFromUp(aim) * local;
                float along = glm::dot(aim, direction) * speed;
                if (along > 0.001f) {
                    // Estimates the arrival time from the speed towards the target: distance 10,
                    // offset 1 and speed 3 give 3000 ms. That shortens a life of 5000 but leaves
                    // one of 2000 alone. An offset reaching past the target gives a negative time,
                    // hence the floor of 1.
                    float t = (distance - offset) / along * 1000.0f;
                    life = t < 1.0f ? 1.0f : std::min(life, t);
                }
            }
        }

        Particle particle;
        particle.position = where + direction * offset;
        particle.velocity = direction * speed + slot.data.inheritedVelFactor * velocity;
        // The due time is stored, not the current time, so update already shows a particle born
        // earlier in the frame partly along its way.
        particle.birthMS = birth;
        particle.lifetimeMS = life;
        particle.color = colour;
        particle.scale = scale;
        slot.particles.push_back(particle);
        liveCount++;
    }
    // Still being behind means the per-call limit was reached. The remaining backlog is dropped,
    // and emission resumes one period from now.
    if (clock.nextEmissionMS <= now)
        clock.nextEmissionMS = now + type.ejectionPeriodMS;
    clock.lastUpdateMS = now;
    clock.lastPosition = position;
    clock.lastRotation = rotation;
}

void ParticleSystem::update(double now, glm::vec3 const& camera, float cullDistance) {
    instances.clear();
    liveCount = 0;
    drawnCount = 0;
    for (ParticleTypeSlot& slot : particleTypes) {
        // Recorded before this type adds anything, so it marks the start of the type's range in
        // the shared array.
        slot.firstInstance = static_cast<int32_t>(instances.size());
        slot.drawnCount = 0;
        // Runs for undefined slots too, and guarantees that age divided by lifetime stays below 1
        // for the survivors.
        std::erase_if(slot.particles,
                      [now](Particle const& particle) { return now - particle.birthMS >= particle.lifetimeMS; });
        liveCount += static_cast<uint32_t>(slot.particles.size());
        if (!slot.defined || slot.particles.empty())
            continue;

        simulation::ParticleTypeData const& data = slot.data;
        visible.clear();
        for (Particle const& particle : slot.particles) {
            // A birth time later than now counts as age 0.
            double age = std::max(0.0, now - particle.birthMS);
            float t = static_cast<float>(age / 1000.0);
            glm::vec4 colour;
            float size;
            data.getKeys(static_cast<float>(age / particle.lifetimeMS), colour, size);
            colour *= particle.color;
            size *= particle.scale;
            if (size <= 0.0f || colour.a <= 0.0f)
                continue;
            glm::vec3 position;
            // Each position is computed afresh from the birth state, so no error builds up over
            // frames and the path does not depend on the frame rate.
            for (int k = 0; k < 3; k++)
                position[k] = axisPosition(particle.position[k], particle.velocity[k], data.gravity[k] * particle.scale,
                                           data.drag[k], t);
            glm::vec3 offset = position - camera;
            float distanceSquared = glm::dot(offset, offset);
            // The size is added so that a large particle centred just outside the limit is kept: a
            // limit of 100 and a size of 2 reach 102. Comparing squares avoids a square root.
            float reach = cullDistance + size;
            if (distanceSquared > reach * reach)
                continue;
            // The spin is in degrees per second and is stored as radians: 90 for 2 seconds gives
            // pi.
            visible.push_back(
                {distanceSquared, {glm::vec4(position, size), colour, t * data.spinSpeed * glm::pi<float>() / 180.0f}});
        }
        // Sorting covers one type at a time; between types the order in the table decides.
        if (data.needsSorting)
            std::sort(visible.begin(), visible.end(),
                      [](Visible const& a, Visible const& b) { return a.distanceSquared > b.distanceSquared; });
        for (Visible const& entry : visible)
            instances.push_back(entry.instance);
        slot.drawnCount = static_cast<int32_t>(visible.size());
        drawnCount += static_cast<uint32_t>(slot.drawnCount);
    }

    if (instances.empty() || !instanceBuffer)
        return;
    uint64_t needed = instances.size() * floatsPerInstance;
    glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    if (bufferCapacity < needed) {
        // Doubling the need avoids reallocating for each small increase: 100 instances need 900
        // floats and get 1800, enough for 200. The null data pointer only allocates; the upload
        // follows.
        bufferCapacity = needed * 2;
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bufferCapacity * sizeof(float)), nullptr,
                     GL_DYNAMIC_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(instances.size() * sizeof(Instance)), instances.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void ParticleSystem::render(std::shared_ptr<graphics::ShaderManager> const& shaders,
                            glm::mat4 const* lightSpaceMatrices) {
    graphics::Program* program = shaders ? shaders->particle : nullptr;
    if (drawnCount == 0 || !vertexArray || !program || !program->compiled)
        return;
    program->use(true);
    GLint additive = program->getUniformLocation("additive");
    GLint useTexture = program->getUniformLocation("useTexture");
    GLint lit = program->getUniformLocation("lit");
    if (lightSpaceMatrices)
        graphics::UniformMatArray("lightSpaceMatricies", program, lightSpaceMatrices, 3);

    glDisable(GL_CULL_FACE);
    // Particles write no depth, so a near one cannot hide those drawn after it.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBindVertexArray(vertexArray);
    // glVertexAttribPointer captures the buffer bound at the time of the call, and the vertex
    // array does not bring this binding back by itself.
    glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    GLsizei const stride = sizeof(Instance);
    for (int pass = 0; pass < 2; pass++) {
        bool blended = pass == 1;
        // The additive pass adds to what is already there, so order within it does not matter; the
        // second pass covers what lies behind in proportion to alpha.
        glBlendFunc(GL_SRC_ALPHA, blended ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE);
        glUniform1i(additive, blended ? 0 : 1);
        for (ParticleTypeSlot const& slot : particleTypes) {
            if (slot.drawnCount <= 0 || slot.data.useInvAlpha != blended)
                continue;
            glUniform1i(useTexture, slot.texture ? 1 : 0);
            glUniform1i(lit, slot.data.lit ? 1 : 0);
            if (slot.texture)
                slot.texture->bind(graphics::ParticleTexture);
            // The attribute pointers are moved to the start of the type's range: first instance 10
            // begins at byte 360.
            auto base = static_cast<size_t>(slot.firstInstance) * sizeof(Instance);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void const*>(base));
            glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<void const*>(base + offsetof(Instance, color)));
            glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<void const*>(base + offsetof(Instance, angle)));
            glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, slot.drawnCount);
        }
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Sets fixed values instead of restoring saved ones, so the caller gets culling and depth
    // writes on and blending off, whatever was set before.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

void ParticleSystem::clear() {
    // The slots hold the texture references, so these are given back before the table is emptied.
    // The vertex array and buffer stay, and new types can be defined afterwards.
    for (ParticleTypeSlot& slot : particleTypes)
        if (slot.texture)
            slot.texture->markForCleanup();
    particleTypes.clear();
    emitterTypes.clear();
    instances.clear();
    liveCount = 0;
    drawnCount = 0;
}

std::string ParticleSystem::getStats() const {
    return std::to_string(liveCount) + " alive, " + std::to_string(drawnCount) + " drawn";
}

} // namespace qvl::render
