/*
 * Makes splash and wake rings where vehicles and dynamics meet the water. Once a frame
 * makeWaterRipples advances the existing rings, then measures the box, speed and local water
 * height of the objects and passes them to ripple, which decides whether a ring is due. What must
 * survive between frames lives on the objects themselves and is changed through the references in
 * RippleState.
 */
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "graphics/Model.h"
#include "render/WaterRipples.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/WaterSurface.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

constexpr float leaveHeight = 0.5f; // a bobbing object counts as out only this far above the water
constexpr float splashDecay = 0.5f;
constexpr float wakeDecay = 1.2f;

// One object's ripple state through one frame.
struct RippleState {
    bool& inWater;
    bool& seen;
    float& travelled;
};

// With wind the surface has waves and is sampled at the object's own place; in still air the flat
// level is enough.
float heightAt(simulation::WaterSurface const& water, float x, float z) {
    return water.windStrength > 0 ? water.waveHeightAt(x, z) : water.level;
}

// Splash and wake rings for an object whose box spans bottom..top around (x, z). `entrySize` is
// the size of an entry ring, `speed` the speed a wake is measured with.
void ripple(render::WaterRipples& ripples, RippleState state, glm::vec2 centre, float bottom, float top, float height,
            float size, float entrySize, float verticalSpeed, float speed, float frameMs) {
    // Entering and leaving use different limits, so bobbing does not flicker. With water at 10, an
    // object enters once its bottom is below 10, is still in at 10.3 and is out at 10.6.
    bool inWater = state.inWater ? !(bottom - height > leaveHeight) : height > bottom;
    // The first sight just records the state: an object that appears already in the water makes no
    // splash.
    if (!state.seen) {
        state.inWater = inWater;
        state.seen = true;
        state.travelled = 0;
        return;
    }
    if (inWater != state.inWater) {
        state.inWater = inWater;
        float v = std::fabs(verticalSpeed);
        if (v > 1) {
            // A crossing at speed 6 gives strength 0.4 on entry and 0.2 on exit; from 15 up it
            // stays at 1. Slow crossings add no ring but still flip the state.
            float k = std::clamp(v / 15.0f, 0.2f, 1.0f);
            if (inWater)
                ripples.add(centre, k, entrySize, splashDecay);
            else
                ripples.add(centre, k / 2, size, splashDecay);
        }
        state.travelled = 0;
        return;
    }
    // A fully submerged object leaves no wake. At speed 10 and 16 ms a frame it gains 0.16 a
    // frame, so with size 2 a ring comes after 19 frames, past the limit of 3.
    if (inWater && top > height) {
        if (speed > 1)
            state.travelled += frameMs * speed / 1000.0f;
        if (state.travelled > std::max(1.5f * size, 2.0f)) {
            ripples.add(centre, std::clamp(speed / 30.0f, 0.1f, 0.35f), size, wakeDecay);
            state.travelled = 0;
        }
    }
}

} // namespace

void LoopClient::makeWaterRipples(float frameMs) {
    render::WaterRipples& ripples = data.waterRipples;
    ripples.update(frameMs / 1000.0f);
    bool water = simulation.waterEnabled;
    simulation::WaterSurface surface = waterSurface();

    if (water && simulation.vehicles) {
        for (auto const& vehicle : simulation.vehicles->objects) {
            btRigidBody* body = vehicle->getBody();
            if (!body || !vehicle->hasDrawnTransform)
                continue;
            btVector3 low, high;
            body->getAabb(low, high);
            glm::vec2 centre((low.x() + high.x()) / 2, (low.z() + high.z()) / 2);
            float size = std::max(high.x() - low.x(), high.z() - low.z()) / 2;
            btVector3 velocity = simulation::toBullet(vehicle->netVelocity);
            // Horizontal speed alone, so a bobbing vehicle does not build up a wake.
            float speed = std::sqrt(velocity.x() * velocity.x() + velocity.z() * velocity.z());
            ripple(ripples, {vehicle->rippleInWater, vehicle->rippleSeen, vehicle->rippleTravelled}, centre, low.y(),
                   high.y(), heightAt(surface, centre.x, centre.y), size, 2 * size, velocity.y(), speed, frameMs);
        }
    }

    if (!simulation.dynamics)
        return;
    for (auto const& dynamic : simulation.dynamics->objects) {
        if (!water || !dynamic->smoothedValid || !dynamic->isInWorld()) {
            dynamic->rippleWasInWater = false; // not seen: its next frame in the water makes no splash
            continue;
        }
        btVector3 low, high;
        dynamic->getBody()->getAabb(low, high);
        float halfHeight = (high.y() - low.y()) / 2;
        glm::vec3 offset(0.0f);
        if (dynamic->type->model)
            offset = dynamic->type->model->collisionCenter * dynamic->type->model->scale * dynamic->scale;
        // The box is centred on the smoothed, drawn position, with the model's collision centre
        // scaled and turned along; the physics body gives just the extents and velocity.
        glm::vec3 middle = dynamic->smoothedPosition + dynamic->smoothedRotation * offset;
        float size = std::max(high.x() - low.x(), high.z() - low.z()) / 2;
        btVector3 velocity = dynamic->getVelocity();
        glm::vec2 centre(middle.x, middle.z);
        // The dynamic keeps its seen mark in rippleWasInWater and the distance in rippleTime.
        ripple(ripples, {dynamic->rippleInWater, dynamic->rippleWasInWater, dynamic->rippleTime}, centre,
               middle.y - halfHeight, middle.y + halfHeight, heightAt(surface, centre.x, centre.y), size, size,
               velocity.y(), velocity.length(), frameMs);
    }
}

} // namespace qvl::client
