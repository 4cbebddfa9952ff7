/*
 * Feeds the particle system for one frame: first the emitters, then the dirt thrown up by skidding
 * wheels, and last the step that advances the particles. Each emitter is brought to a world
 * position, rotation and velocity through the object it is attached to, then tested for age and
 * range, and may be given a point to aim at. Every source has its own clock, which goes to emit
 * when it produces particles and to skipEmission when it does not. Objects named by id are looked
 * up through weak caches kept in the emitter, so the registries are searched only when a cache no
 * longer fits.
 */
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>

#include <SDL2/SDL.h>
#include <glm/gtc/quaternion.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "graphics/Model.h"
#include "render/Camera.h"
#include "render/ParticleSystem.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

// glm takes w first, so this is no rotation at all.
glm::quat const identity(1.0f, 0.0f, 0.0f, 0.0f);

// The object an emitter names, through its cached reference while that still is the one.
template <typename T>
std::shared_ptr<T> resolve(simulation::ObjHolder<T> const* registry, int32_t id, std::weak_ptr<T>& cache) {
    std::shared_ptr<T> found = cache.lock();
    // The id is compared again because the emitter may have been pointed at another object since
    // the cache was filled.
    if (found && found->getID() == static_cast<uint32_t>(id))
        return found;
    found = registry ? registry->find(static_cast<uint32_t>(id)) : nullptr;
    // A failed lookup empties the cache, so the registry is searched again on the next call. The
    // reference is weak and does not keep a removed object alive.
    cache = found;
    return found;
}

// The first vehicle of the list with that id, through the cache while it still is that one.
std::shared_ptr<vehicles::Vehicle> resolveVehicle(simulation::ObjHolder<vehicles::Vehicle> const* registry, int32_t id,
                                                  std::weak_ptr<simulation::VehicleAnchor>& cache) {
    // The cache is typed on the anchor, not on the vehicle, so it has to be turned back into a
    // vehicle before its id can be read.
    std::shared_ptr<vehicles::Vehicle> found = vehicles::Vehicle::of(cache);
    if (found && found->getID() == static_cast<uint32_t>(id))
        return found;
    found = nullptr;
    if (registry)
        for (auto const& vehicle : registry->objects)
            if (vehicle->getID() == static_cast<uint32_t>(id)) {
                found = vehicle;
                break;
            }
    cache = found;
    return found;
}

} // namespace

void LoopClient::updateParticles() {
    render::ParticleSystem* particles = data.particleSystem.get();
    render::Camera const* camera = simulation.camera.get();
    if (!particles || !camera)
        return;
    // Read once, so that all sources and the final update share the same moment.
    double now = own.frameClockMs;
    glm::vec3 eyePoint = camera->getPosition();
    float fogEnd = std::min(simulation.fogEnd, data.drawDistance);
    // Sources slightly beyond the fog still emit, but none beyond the draw distance. With a draw
    // distance of 1000, fog ending at 300 gives a range of 364 and fog ending at 980 gives 1000.
    float range = std::min(data.drawDistance, fogEnd + 64);
    simulation::PhysicsWorld const* physics = data.physicsWorld.get();
    std::shared_ptr<simulation::Dynamic> cameraTarget = camera->target.lock();

    if (simulation.emitters) {
        uint32_t ticks = SDL_GetTicks();
        for (auto const& held : simulation.emitters->objects) {
            std::shared_ptr<simulation::Emitter> emitter = held; // kept while it is handled
            glm::vec3 position = emitter->position;
            glm::quat rotation = identity;
            glm::vec3 velocity(0.0f);
            if (emitter->attachKind == simulation::Emitter::attachDynamic) {
                auto dynamic = resolve(simulation.dynamics.get(), emitter->attachedId, emitter->attachedDynamic);
                // The emitter stays in the list while its object cannot be found, and the lookup
                // is repeated next frame.
                if (!dynamic) {
                    render::ParticleSystem::skipEmission(emitter->emissionClock, position, rotation, now);
                    continue;
                }
                rotation = dynamic->getMeshRotation(emitter->meshIndex);
                // On an attached emitter the stored position is an offset in the mesh's own space,
                // so it is turned with the mesh before being added. With the mesh turned 90
                // degrees about y, (0, 0, -1) becomes (-1, 0, 0).
                position = dynamic->getMeshCenter(emitter->meshIndex) + rotation * emitter->position;
                velocity = simulation::toGlm(dynamic->getVelocity());
            } else if (emitter->attachKind == simulation::Emitter::attachVehicle) {
                auto vehicle = resolveVehicle(simulation.vehicles.get(), emitter->attachedId, emitter->vehicle);
                if (!vehicle) {
                    render::ParticleSystem::skipEmission(emitter->emissionClock, position, rotation, now);
                    continue;
                }
                // The pose as drawn is used, so the particles stay with the vehicle seen on
                // screen.
                rotation = vehicle->drawnRotation;
                position = vehicle->drawnPosition + rotation * emitter->position;
                velocity = vehicle->netVelocity;
            }
            // Free emitters and those on dynamics run out; the age is a modular difference so
            // that an emitter older than this client's uptime still ends on time.
            simulation::EmitterTypeData const* type = particles->getEmitterType(emitter->emitterType);
            // A lifetime of 0 or less means no end. Across the wrap of the tick counter, a start
            // of 4294966296 and a tick of 500 still give an age of 1796 - 296 = 1500.
            if (type && emitter->attachKind != simulation::Emitter::attachBrick &&
                emitter->attachKind != simulation::Emitter::attachVehicle && type->lifetimeMS > 0 &&
                ticks - static_cast<uint32_t>(emitter->startTime) > static_cast<uint32_t>(type->lifetimeMS)) {
                render::ParticleSystem::skipEmission(emitter->emissionClock, position, rotation, now);
                continue;
            }
            // This has to follow the attachment step, since before it the position of an attached
            // emitter is only an offset.
            if (glm::distance(eyePoint, position) > range) {
                render::ParticleSystem::skipEmission(emitter->emissionClock, position, rotation, now);
                continue;
            }
            glm::vec3 aimPoint(0.0f);
            bool aiming = false;
            // An id of -1 means no aim. If the dynamic or the physics world is absent, the emitter
            // still emits, just without an aim point.
            if (emitter->aimDynamicId != -1) {
                auto aim = resolve(simulation.dynamics.get(), emitter->aimDynamicId, emitter->cachedAimDynamic);
                if (aim && physics) {
                    glm::vec3 at = aim->smoothedValid ? aim->smoothedPosition : simulation::toGlm(aim->getPosition());
                    glm::vec3 head(0.0f);
                    if (aim->type->model)
                        head = aim->type->model->eyeOffset * aim->type->model->scale * aim->scale;
                    glm::vec3 eye = at + aim->smoothedRotation * head;
                    glm::vec3 direction =
                        aim->aimValid ? aim->aimDirection : aim->smoothedRotation * glm::vec3(0, 0, -1);
                    float reach = emitter->aimRange;
                    glm::vec3 start = eye;
                    // When the camera follows the aiming dynamic, the ray runs from the camera
                    // along its view, so it ends on what the player looks at. The reach grows by
                    // the gap between camera and head: a range of 100 seen from 10 away becomes
                    // 110.
                    if (cameraTarget == aim) {
                        reach += glm::distance(eyePoint, eye);
                        start = eyePoint;
                        direction = camera->getDirection();
                    }
                    // Normalizing a zero vector would give NaN, so such a direction leaves the
                    // emitter without an aim point.
                    if (glm::length(direction) >= 0.0001f) {
                        glm::vec3 end = start + glm::normalize(direction) * reach;
                        btVector3 hit, normal;
                        aiming = true;
                        // The aim point is where the ray hits, or its far end when nothing is in
                        // the way.
                        aimPoint = physics->doRaycast(simulation::toBullet(start), simulation::toBullet(end),
                                                      aim->getBody(), hit, normal, nullptr)
                                       ? simulation::toGlm(hit)
                                       : end;
                    }
                }
            }
            glm::vec4 tint = glm::vec4(emitter->colour) / 255.0f;
            particles->emit(emitter->emissionClock, emitter->emitterType, position, rotation, velocity, now, tint,
                            aiming ? &aimPoint : nullptr, emitter->scale);
        }
    }

    // Wheel dirt needs the physics world for the ray that finds the ground.
    if (simulation.vehicles && physics) {
        for (auto const& vehicle : simulation.vehicles->objects) {
            glm::vec3 velocity = vehicle->netVelocity;
            for (size_t index = 0; index < vehicle->wheels.size(); index++) {
                auto& wheel = vehicle->wheels[index];
                // Column 3 of the wheel's matrix is its translation, that is, the middle of the
                // wheel.
                glm::vec3 hub(vehicle->getDrawnWheelTransform(static_cast<int>(index))[3]);
                glm::vec3 ground = hub - glm::vec3(0, wheel.radius, 0);
                if (!wheel.skidding || vehicle->dirtEmitterType == vehicles::Vehicle::noDirt ||
                    glm::distance(eyePoint, ground) > range) {
                    render::ParticleSystem::skipEmission(wheel.dirtClock, ground, identity, now);
                    continue;
                }
                // Brown, kept along with the wheel's lowest point unless the ray below finds a
                // brick.
                glm::vec4 colour(0.42f, 0.28f, 0.14f, 1.0f);
                glm::vec3 at = ground;
                btVector3 hit, normal;
                int part = -1;
                // The ray goes one unit past the tyre, so a radius of 1.5 searches 2.5 down and
                // still meets ground just below the wheel.
                btCollisionObject* body = physics->doRaycast(
                    simulation::toBullet(hub), simulation::toBullet(hub - glm::vec3(0, wheel.radius + 1, 0)),
                    vehicle->getBody(), hit, normal, nullptr, part);
                if (body && body->getUserIndex() == simulation::bodyKindBrick) {
                    at = simulation::toGlm(hit);
                    if (bricks::Brick const* brick = bricks::BrickHolder::brickHit(body, part))
                        colour = glm::vec4(glm::vec3(brick->color) / 255.0f * 0.7f, 1.0f);
                }
                particles->emit(wheel.dirtClock, vehicle->dirtEmitterType, at, identity, velocity, now, colour, nullptr,
                                1.0f);
            }
        }
    }

    // Runs after all emission, so this frame's new particles are part of the same update.
    particles->update(now, eyePoint, fogEnd);
}

} // namespace qvl::client
