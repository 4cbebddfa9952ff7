// The tick's upkeep of ropes, emitters and lights: each goes when what holds it goes.
#include "bricks/BrickHolder.h"
#include "server/LoopServer.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// An attachment with an id whose object reference is missing or expired.
template <typename T>
bool attachmentGone(int32_t id, std::weak_ptr<T> const& object) {
    return id != -1 && object.expired();
}

} // namespace

void LoopServer::updateRopes() {
    if (!state.ropes)
        return;
    auto& ropes = state.ropes->objects;
    simulation::Rope::FindVehicle findVehicle = simulation::lookupIn<simulation::VehicleAnchor>(state.vehicles);
    // From the last to the first, so that a removal leaves the rest of the walk in place.
    for (size_t i = ropes.size(); i-- > 0;) {
        std::shared_ptr<simulation::Rope> rope = ropes[i];
        if (rope->isAnchorGone(state.bricks))
            state.ropes->destroy(rope);
        else
            rope->updatePhysics(state.dynamics, findVehicle);
    }
}

void LoopServer::updateLights() {
    if (!state.lights)
        return;
    auto& lights = state.lights->objects;
    for (size_t i = lights.size(); i-- > 0;) {
        std::shared_ptr<simulation::Light> light = lights[i];
        if (attachmentGone(light->holderId, light->holder) || attachmentGone(light->vehicleId, light->vehicle) ||
            attachmentGone(light->dynamicId, light->attachedDynamic))
            state.lights->destroy(light);
    }
}

void LoopServer::updateEmitters() {
    if (!state.emitters)
        return;
    uint32_t now = serverTicksMS();
    auto& emitters = state.emitters->objects;
    for (size_t i = emitters.size(); i-- > 0;) {
        std::shared_ptr<simulation::Emitter> emitter = emitters[i];
        using simulation::Emitter;
        bool expired = false;
        // Emitters on bricks and vehicles stay as long as what carries them.
        if (emitter->attachKind != Emitter::attachBrick && emitter->attachKind != Emitter::attachVehicle &&
            emitter->emitterType < state.emitterTypes.size()) {
            float lifetime = state.emitterTypes[emitter->emitterType].lifetimeMS;
            expired = lifetime > 0 && static_cast<float>(now - emitter->creationTime) > lifetime;
        }
        bool gone = (emitter->attachKind == Emitter::attachDynamic && emitter->attachedDynamic.expired()) ||
                    (emitter->attachKind == Emitter::attachVehicle && emitter->vehicle.expired()) ||
                    (emitter->brickId != 0xffffffffu && state.bricks && !state.bricks->find(emitter->brickId));
        if (expired || gone)
            state.emitters->destroy(emitter);
    }
}

} // namespace qvl::server
