/*
 * Pushes dynamics about in water and makes the sounds of bodies crossing its surface. For each
 * body, playWaterSounds hands a world box, a velocity and the body's own stored state to
 * checkWaterCrossing, which updates that state and describes the crossing; play then turns the
 * description into a sound and perhaps bubbles. The in-water flag and last sound time live on the
 * dynamic or vehicle, so they carry over from one call to the next.
 */
#include "server/WaterEffects.h"

#include <algorithm>
#include <cmath>

#include "server/EmitterTypes.h"
#include "server/LoopServer.h"
#include "server/MovementRequests.h"
#include "server/SoundPlayback.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/Item.h"
#include "simulation/WaterSurface.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr uint32_t soundGapMs = 699;
// Keeps a body that bobs at the surface from switching between in and out on every small wave.
constexpr float leaveMargin = 0.5f;
constexpr float audibleSpeed = 6.0f;

// A float uniformly from [0, 1) out of 32 random bits.
float unitFloat(std::mt19937& random) {
    // The largest draws, such as 4294967295, round up to 1.0 as a float; the next line brings them
    // back below 1.
    float u = static_cast<float>(static_cast<double>(random()) * (1.0 / 4294967296.0));
    return u < 1.0f ? u : std::nextafter(1.0f, 0.0f);
}

void play(ServerProgramData const& pd, WaterCrossing const& crossing) {
    if (!crossing.sound)
        return;
    playSoundAt(&pd, crossing.sound, crossing.position, crossing.pitch, crossing.volume);
    if (crossing.bubbles)
        server::spawnEmitterAt(&pd, "playerBubbleEmitter", crossing.position);
}

// The kind is tested first because the cast is valid only for an item.
bool isDisplayItem(simulation::Dynamic const& dynamic) {
    return dynamic.getKind() == 1 && static_cast<simulation::Item const&>(dynamic).isDisplay;
}

} // namespace

std::mt19937& waterSoundGenerator() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

WaterCrossing checkWaterCrossing(btVector3 const& boxMin, btVector3 const& boxMax, glm::vec3 const& velocity,
                                 simulation::WaterSurface const& water, bool& inWater, uint32_t& lastSoundMs,
                                 uint32_t now, std::mt19937& random) {
    WaterCrossing crossing;
    float cx = (boxMin.x() + boxMax.x()) / 2, cz = (boxMin.z() + boxMax.z()) / 2;
    float height = water.enabled && water.windStrength > 0 ? water.waveHeightAt(cx, cz) : water.level;
    bool entering = !inWater;
    // With the water at 10, a box bottom below 10 enters and one above 10.5 leaves; at 10.2 either
    // state stays as it is. The negated comparisons make a height that is not a number change
    // nothing.
    if (inWater ? !(boxMin.y() > height + leaveMargin) : !(height > boxMin.y()))
        return crossing;
    // Stored before the gap and speed tests, so a silent crossing still counts and is not reported
    // again on a later call.
    inWater = entering;
    // Unsigned subtraction keeps the gap right when the millisecond clock wraps round to zero.
    if (now - lastSoundMs <= soundGapMs)
        return crossing;

    float diagonal = (boxMax - boxMin).length();
    // A diagonal of 5 gives 1.3 - 0.3 = 1.0; from about 11.7 upwards the factor stays at 0.6.
    float size = std::clamp(1.3f - 0.06f * diagonal, 0.6f, 1.3f);
    // Drawn before the speed is tested, so a crossing too slow to be heard uses up a random number
    // too.
    float pitch = (0.9f + 0.2f * unitFloat(random)) * size;
    if (entering && velocity.y < -audibleSpeed) {
        crossing.sound = "Splash";
        crossing.bubbles = true;
        // Falling at 20 gives 14 / 40 + 0.3 = 0.65; full volume is reached at 34.
        crossing.volume = std::clamp((-velocity.y - audibleSpeed) / 40.0f + 0.3f, 0.3f, 1.0f);
    } else if (!entering && velocity.y > audibleSpeed) {
        crossing.sound = "ExitWater";
        // Rising at 18 gives 12 / 60 + 0.2 = 0.4; the cap of 0.7 is reached at 36.
        crossing.volume = std::clamp((velocity.y - audibleSpeed) / 60.0f + 0.2f, 0.2f, 0.7f);
    } else {
        return crossing;
    }
    crossing.position = glm::vec3(cx, height, cz);
    crossing.pitch = pitch;
    // Reached only when there is a sound, so silent crossings do not start a new gap.
    lastSoundMs = now;
    return crossing;
}

void LoopServer::applyWaterForces(float elapsedMs) {
    if (!state.hasWater || !state.dynamics)
        return;
    simulation::WaterSurface water = serverWater(state);
    for (auto const& dynamic : state.dynamics->objects) {
        // A body on a player's cursor follows the cursor, not the waves.
        if (dynamic->isSnappedToLiveClient() || !dynamic->isInWorld() || isDisplayItem(*dynamic))
            continue;
        dynamic->applyWaterForces(water, elapsedMs);
    }
}

void LoopServer::playWaterSounds() {
    simulation::WaterSurface water = serverWater(state);
    uint32_t now = serverTicksMS();
    std::mt19937& random = waterSoundGenerator();
    btVector3 boxMin, boxMax;
    // Spawning bubbles adds emitters only, so walking the dynamics' own list is safe.
    if (state.dynamics)
        for (auto const& dynamic : state.dynamics->objects) {
            // Resetting the flag makes a body that returns to the world below the surface count as
            // entering again.
            if (!state.hasWater || !dynamic->isInWorld() || !dynamic->body) {
                dynamic->waterSoundInWater = false;
                continue;
            }
            dynamic->getBody()->getAabb(boxMin, boxMax);
            play(state, checkWaterCrossing(boxMin, boxMax, simulation::toGlm(dynamic->getVelocity()), water,
                                           dynamic->waterSoundInWater, dynamic->waterSoundTime, now, random));
        }
    if (state.vehicles)
        for (auto const& vehicle : state.vehicles->objects) {
            // Vehicles with wheels get no crossing sound from this check.
            if (!state.hasWater || !vehicle->body || !vehicle->wheels.empty()) {
                vehicle->inWater = false;
                continue;
            }
            vehicle->body->getAabb(boxMin, boxMax);
            play(state, checkWaterCrossing(boxMin, boxMax, simulation::toGlm(vehicle->body->getLinearVelocity()), water,
                                           vehicle->inWater, vehicle->lastWaterSoundMs, now, random));
        }
}

} // namespace qvl::server
