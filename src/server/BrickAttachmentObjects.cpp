/*
 * Keeps the world objects of a brick in step with its attachments record. The record carries both
 * the wanted settings and the ids of the objects made for them, with -1 for none, and each update
 * step compares the two and then makes, changes or destroys. setBrickAttachments swaps in a new
 * record and hands it to updateBrickAttachments, while removal empties the settings and runs the
 * same update, so that creation and clean-up share one path.
 */
#include "server/BrickAttachmentObjects.h"

#include <memory>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "server/BrickVehicleSpawns.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleSpawns.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"

namespace qvl::server {

using bricks::Brick;
using bricks::BrickAttachments;

namespace {

// Starts, keeps or stops the brick's loop. A playing loop is never altered here, so a caller that
// changes the sound, volume or pitch must stop it and set the id to -1 first, as
// setBrickAttachments does.
void updateMusic(ServerProgramData const* pd, BrickAttachments& record, glm::vec3 const& centre) {
    if (record.musicSound.empty()) {
        if (record.soundLoopId != -1)
            stopSoundLoopByID(pd, record.soundLoopId);
        record.soundLoopId = -1;
        return;
    }
    // A loop that still plays is left alone; one that ended by itself starts again.
    if (record.soundLoopId != -1 && isSoundLoopPlaying(pd, record.soundLoopId))
        return;
    int32_t id = -1;
    // A failed start leaves -1, so the next update tries again.
    record.soundLoopId =
        startSoundLoopAt(pd, record.musicSound, centre, record.musicPitch, record.musicVolume, id) ? id : -1;
}

// Unlike music, an existing light is changed in place and keeps its id. The id in the record may
// be stale, so it is looked up each time and a missing light counts as none.
void updateLight(ServerProgramData const* pd, BrickAttachments& record, glm::vec3 const& centre) {
    auto* lights = pd->lights;
    if (!lights)
        return;
    std::shared_ptr<simulation::Light> light =
        record.lightId == -1 ? nullptr : lights->find(static_cast<uint32_t>(record.lightId));
    if (!record.hasLight) {
        if (light)
            lights->destroy(light);
        record.lightId = -1;
        return;
    }
    glm::vec3 position = centre + record.offset;
    if (light) {
        light->setPosition(position);
        light->setColor(record.color);
        light->setBrightness(record.brightness);
        light->setFlicker(record.flicker);
        light->setCoronaWidth(record.coronaWidth);
    } else {
        // Made anew also when a script destroyed the brick's light: it comes back with a new id.
        light = lights->create(position, record.color, record.brightness, record.flicker, record.coronaWidth);
        record.lightId = static_cast<int32_t>(light->getID());
    }
    // These settings are not among the arguments of create, so they are set here for new and
    // existing lights alike.
    light->setConeAngle(record.coneAngle);
    light->setDirection(record.direction);
    light->setSpin(record.spin);
    light->setBlink(record.blinkSpeed, record.blinkStrength);
    light->setShadows(record.shadows);
}

// Keeps an emitter that is still on this brick and of the wanted type. Otherwise the id is
// forgotten and a new emitter is made if a type is set.
void updateEmitter(ServerProgramData const* pd, Brick const& brick, BrickAttachments& record, glm::vec3 const& centre) {
    auto* emitters = pd->emitters;
    if (!emitters)
        return;
    std::shared_ptr<simulation::Emitter> emitter =
        record.emitterId == -1 ? nullptr : emitters->find(static_cast<uint32_t>(record.emitterId));
    if (emitter) {
        // Both the kind of attachment and the brick id must match, since a script may have put the
        // emitter on something else or on another brick.
        bool onThisBrick = emitter->attachKind == simulation::Emitter::attachBrick && emitter->brickId == brick.id;
        if (onThisBrick && !record.emitterType.empty() &&
            server::getEmitterTypeName(pd, *emitter) == record.emitterType)
            return;
        // One a script moved elsewhere is the script's now.
        if (onThisBrick)
            emitters->destroy(emitter);
    }
    record.emitterId = -1;
    if (record.emitterType.empty())
        return;
    auto made = server::spawnEmitterAt(pd, record.emitterType, centre);
    if (!made)
        return;
    // Spawning only places the emitter at the centre. The attachment is what lets the next update
    // recognise it as this brick's own.
    made->attachToBrick(brick.id, centre);
    if (server::emitterTypeUsesEmitterColors(pd, *made))
        made->setColor(brick.color);
    record.emitterId = static_cast<int32_t>(made->getID());
}

bool musicChanged(BrickAttachments const& before, BrickAttachments const& after) {
    // Compared exactly; a NaN counts as a change.
    return before.musicSound != after.musicSound || !(before.musicVolume == after.musicVolume) ||
           !(before.musicPitch == after.musicPitch);
}

} // namespace

namespace {

// What a save holds of a brick's extras: nothing without them.
std::vector<unsigned char> savedExtras(std::shared_ptr<BrickAttachments> const& record) {
    // These bytes serve as a comparison key: two records that would be saved alike count as equal.
    std::vector<unsigned char> bytes;
    if (record)
        record->write(bytes);
    return bytes;
}

} // namespace

void setBrickAttachments(ServerProgramData const* pd, Brick* brick, BrickAttachments const& attachments) {
    if (!pd || !brick)
        return;
    // Taken before anything changes, because the old record is replaced below and the end of the
    // function needs its saved form to tell whether the brick really changed.
    std::vector<unsigned char> before = savedExtras(brick->attachments());
    auto record = std::make_shared<BrickAttachments>(attachments);
    record->clampValues();
    // The ids in the caller's copy may belong to another brick's objects, so they are all cleared,
    // and only those of this brick's old record are taken over.
    record->soundLoopId = -1;
    record->lightId = -1;
    record->emitterId = -1;
    record->vehicleId = -1;
    record->displayItemId = -1;
    record->respawnTime = 0;
    if (auto const& old = brick->attachments()) {
        record->soundLoopId = old->soundLoopId;
        record->lightId = old->lightId;
        record->emitterId = old->emitterId;
        record->vehicleId = old->vehicleId;
        record->displayItemId = old->displayItemId;
        if (old->vehicleSpawn != record->vehicleSpawn) {
            // The vehicle is looked up while the brick still has its old record, which holds the
            // vehicle's id. After the swap below that id would be lost.
            server::destroyVehicle(pd, getBrickSpawnedVehicle(pd, brick));
            record->vehicleId = -1;
        } else {
            // The respawn time goes on running only for the same vehicle spawn. A changed one
            // starts from 0.
            record->respawnTime = old->respawnTime;
        }
        // updateMusic leaves a playing loop alone, so a new volume, for example, is heard only if
        // the old loop is stopped here and started again there.
        if (musicChanged(*old, *record) && record->soundLoopId != -1) {
            stopSoundLoopByID(pd, record->soundLoopId);
            record->soundLoopId = -1;
        }
    }
    // The id is copied because the pointer may no longer be valid after the update.
    uint32_t id = brick->id;
    brick->attachments() = record;
    updateBrickAttachments(pd, brick);
    // The vehicle spawn's script may have removed the brick or given it another record.
    if (pd && pd->bricks)
        brick = pd->bricks->find(id);
    // The record is dropped only if it is still the one installed here, so one set by the script
    // meanwhile survives. This waits until after the update, which needs the record to destroy
    // unwanted objects.
    if (brick && brick->attachments() == record && record->getFlags() == 0 && record->getExtraFlags() == 0)
        brick->attachments().reset();
    // Setting the same values again leaves the saved bytes equal and does not count as a change to
    // the build.
    if (brick && pd && pd->bricks && savedExtras(brick->attachments()) != before)
        pd->bricks->countChange();
}

void updateBrickAttachments(ServerProgramData const* pd, Brick* brick) {
    if (!pd || !brick || !brick->attachments())
        return;
    // Held here: the vehicle step runs a script that may remove the brick and free its record.
    std::shared_ptr<BrickAttachments> record = brick->attachments();
    // Worked out once, before any script can run, and shared by the music, light and emitter
    // steps.
    glm::vec3 centre = brick->center();
    updateMusic(pd, *record, centre);
    updateLight(pd, *record, centre);
    updateEmitter(pd, *brick, *record, centre);
    updateBrickDisplayItem(pd, brick);
    // Last, because its script may free the brick, and no step after it may touch the pointer.
    updateBrickSpawnedVehicle(pd, brick);
}

void removeBrickAttachments(ServerProgramData const* pd, Brick* brick) {
    if (!pd || !brick || !brick->attachments())
        return;
    BrickAttachments& record = *brick->attachments();
    // With these settings empty, each update step takes its clean-up branch. The ids must stay
    // until then, as they are how the objects are found.
    record.musicSound.clear();
    record.hasLight = false;
    record.emitterType.clear();
    record.itemSpawn.clear();
    record.vehicleSpawn.clear();
    updateBrickAttachments(pd, brick);
}

} // namespace qvl::server
