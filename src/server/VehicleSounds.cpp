/*
 * Keeps a vehicle's music loop and headlight in step with the settings stored on it. The vehicle
 * holds the ids of its running loop and its light, with -1 for none, and each setter uses those
 * ids to stop or reuse what is there before it makes something new. Changing the headlight's
 * settings goes through the same on/off switch that turns it on or off later, and that switch
 * reads the settings from the vehicle, so they must be stored first.
 */
#include <algorithm>
#include <cmath>

#include "bricks/BrickAttachments.h"
#include "core/Logger.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "simulation/BulletGlm.h"
#include "simulation/Light.h"
#include "simulation/ObjHolder.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr size_t maxNameBytes = 255;

// NaN would pass through std::clamp unchanged, so it is caught first. Infinity also gives the
// fallback, not the nearer bound: as a volume, 3 becomes 2 but infinity becomes 1.
float finiteOr(float value, float fallback, float low, float high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

std::shared_ptr<vehicles::Vehicle> sharedVehicle(vehicles::Vehicle& vehicle) {
    if (!vehicle.self)
        return nullptr;
    // The aliasing constructor shares ownership with `self` while pointing at the vehicle; a
    // second, independent owner would delete it twice.
    return std::shared_ptr<vehicles::Vehicle>(vehicle.self, &vehicle);
}

// The headlight's settings onto its light, which is fixed to the vehicle.
void applyHeadlight(simulation::Light& light, vehicles::Vehicle const& vehicle,
                    std::shared_ptr<vehicles::Vehicle> const& shared) {
    bricks::BrickAttachments const& record = vehicle.headlight;
    light.setColor(record.color);
    light.setBrightness(record.brightness);
    light.setFlicker(record.flicker);
    light.setCoronaWidth(record.coronaWidth);
    light.setConeAngle(record.coneAngle);
    light.setDirection(record.direction);
    light.setSpin(record.spin);
    light.setBlink(record.blinkSpeed, record.blinkStrength);
    light.setShadows(record.shadows);
    // The anchor is in the vehicle's own frame, the same point that setVehicleHeadlightOn turns
    // into a world position for a new light.
    light.attachToVehicle(shared, vehicle.frontCentre + record.offset);
}

} // namespace

void setVehicleMusic(server::ServerProgramData const* pd, vehicles::Vehicle& vehicle, std::string const& name,
                     float volume, float pitch) {
    // The old loop is stopped while its id is still known; once overwritten, nothing here could
    // stop it.
    if (vehicle.musicLoopId != -1)
        server::stopSoundLoopByID(pd, vehicle.musicLoopId);
    vehicle.musicLoopId = -1;
    // The name, volume and pitch are stored even when no loop starts below, and the id then stays
    // -1. An empty name is how music is switched off.
    vehicle.music = name.substr(0, std::min(name.size(), maxNameBytes));
    vehicle.musicVolume = finiteOr(volume, 1.0f, 0.0f, 2.0f);
    vehicle.musicPitch = finiteOr(pitch, 1.0f, 0.05f, 10.0f);
    auto shared = sharedVehicle(vehicle);
    int32_t loop = -1;
    if (!vehicle.music.empty() && shared &&
        server::startSoundLoopOnVehicle(pd, vehicle.music, shared, vehicle.musicPitch, vehicle.musicVolume, loop))
        vehicle.musicLoopId = loop;
}

// Gives an empty name when no "Honk" sound is registered.
std::string defaultVehicleHorn(server::ServerProgramData const* pd) {
    return server::soundTypeExists(pd, "Honk") ? "Honk" : std::string();
}

void setVehicleHeadlight(server::ServerProgramData const* pd, vehicles::Vehicle& vehicle,
                         bricks::BrickAttachments const& record) {
    // Working on a copy leaves the caller's record untouched and also allows passing in the
    // vehicle's own headlight.
    bricks::BrickAttachments copy(record);
    copy.clampValues();
    // The headlight is the light block: the parts that would play, spawn or roll something are
    // switched off in the copy (the horn and headlight flags say nothing there and stay).
    copy.musicSound.clear();
    copy.emitterType.clear();
    copy.hasWheel = false;
    copy.hasSteering = false;
    vehicle.headlight = copy;
    // Set here because the switch below flags an update only when the light goes on or off, not
    // when just its settings change.
    vehicle.needsUpdate = true;
    setVehicleHeadlightOn(pd, vehicle, copy.hasLight, false);
}

void setVehicleHeadlightOn(server::ServerProgramData const* pd, vehicles::Vehicle& vehicle, bool on, bool withSound) {
    auto shared = sharedVehicle(vehicle);
    if (!pd || !pd->lights || !shared)
        return;
    std::shared_ptr<simulation::Light> light;
    if (vehicle.headlightLightId != -1) {
        light = pd->lights->find(static_cast<uint32_t>(vehicle.headlightLightId));
        // The stored id may lead to a light that now belongs elsewhere. It is then treated as
        // none: switching on makes a new light, switching off merely forgets the id.
        if (light && light->vehicleId != static_cast<int32_t>(vehicle.getID()))
            light.reset();
    }
    bool lit = false;
    if (light) {
        if (on && vehicle.headlight.hasLight) {
            // A light that already burns takes the new settings in place, without a sound.
            applyHeadlight(*light, vehicle, shared);
            lit = true;
        } else {
            pd->lights->destroy(light);
            if (withSound)
                server::playSoundOnVehicle(pd, "LightOff", shared, 1.0f, 1.0f);
            vehicle.headlightLightId = -1;
        }
    } else if (!on || !vehicle.headlight.hasLight) {
        vehicle.headlightLightId = -1;
    } else {
        glm::vec3 anchor = vehicle.frontCentre + vehicle.headlight.offset;
        glm::vec3 at = anchor;
        // The light is created in world space, so the anchor goes through the body's transform;
        // without a body it is used as it is.
        if (btRigidBody const* body = vehicle.getBody())
            at = simulation::toGlm(body->getWorldTransform() * simulation::toBullet(anchor));
        bricks::BrickAttachments const& record = vehicle.headlight;
        auto made = pd->lights->create(at, record.color, record.brightness, record.flicker, record.coronaWidth);
        vehicle.headlightLightId = static_cast<int32_t>(made->getID());
        if (withSound)
            server::playSoundOnVehicle(pd, "LightOn", shared, 1.0f, 1.0f);
        applyHeadlight(*made, vehicle, shared);
        lit = true;
    }
    // Compares with what really happened, not with `on`: asking for light from a headlight without
    // hasLight leaves `lit` false.
    if (lit != vehicle.headlightOn) {
        vehicle.headlightOn = lit;
        vehicle.needsUpdate = true;
    }
}

} // namespace qvl::server
