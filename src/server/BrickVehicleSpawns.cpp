#include "server/BrickVehicleSpawns.h"

#include <cmath>
#include <utility>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/SpecialBrickType.h"
#include "core/Logger.h"
#include "graphics/Model.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSpawns.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

using bricks::Brick;

namespace {

constexpr double respawnCheckPeriodMs = 1000;
constexpr double failedSpawnRetryMs = 10000;
// A vehicle stands this far above its spawn brick's top when it is made.
constexpr float spawnHeight = 3.0f;
// The bottom of a displayed item's box floats this far above its brick.
constexpr float displayClearance = 0.5f;

VehicleSpawner& spawner() {
    static VehicleSpawner current = server::spawnRegisteredVehicle;
    return current;
}

// The height of an item's origin over the top of its brick, so that the bottom of its scaled
// collision box floats displayClearance above it.
float displayHeight(simulation::DynamicType const& type) {
    if (!type.model)
        return displayClearance;
    float scale = type.model->scale.y;
    return type.model->collisionHalfExtents.y * scale + displayClearance - scale * type.model->collisionCenter.y;
}

// A spawn brick whose vehicle is gone and whose respawn time has come.
bool needsVehicle(ServerProgramData const* pd, Brick const& brick, double now) {
    auto const& record = brick.attachments();
    return record && !record->vehicleSpawn.empty() && !getBrickSpawnedVehicle(pd, &brick) && record->respawnTime <= now;
}

} // namespace

std::shared_ptr<simulation::DynamicType> itemTypeNamed(ServerProgramData const* pd, std::string const& scriptName) {
    if (!pd)
        return nullptr;
    for (auto const& type : pd->dynamicTypes)
        if (type && type->isItem && type->scriptName == scriptName)
            return type;
    return nullptr;
}

glm::vec3 brickTop(Brick const& brick) {
    return {brick.x + brick.xExtent() * 0.5f, bricks::plateHeight * static_cast<float>(brick.y + brick.height),
            brick.z + brick.zExtent() * 0.5f};
}

std::shared_ptr<vehicles::Vehicle> getBrickSpawnedVehicle(ServerProgramData const* pd, Brick const* brick) {
    if (!brick || !pd || !pd->vehicles || !brick->attachments() || brick->attachments()->vehicleId == -1)
        return nullptr;
    auto vehicle = pd->vehicles->find(static_cast<uint32_t>(brick->attachments()->vehicleId));
    if (!vehicle || vehicle->spawnBrickId != static_cast<int64_t>(brick->id))
        return nullptr;
    return vehicle;
}

std::shared_ptr<simulation::Dynamic> getBrickDisplayItem(ServerProgramData const* pd, Brick const* brick) {
    if (!brick || !pd || !pd->dynamics || !brick->attachments() || brick->attachments()->displayItemId == -1)
        return nullptr;
    auto dynamic = pd->dynamics->find(static_cast<uint32_t>(brick->attachments()->displayItemId));
    if (!dynamic || dynamic->getKind() != 1)
        return nullptr;
    auto item = std::dynamic_pointer_cast<simulation::Item>(dynamic);
    if (!item || !item->isDisplay || item->displayBrickId != brick->id)
        return nullptr;
    return dynamic;
}

bool brickIsVehicleSpawn(ServerProgramData const* pd, Brick const* brick) {
    if (!pd || !brick || brick->type == 0)
        return false;
    bricks::SpecialBrickType const* type = pd->brickTypes.getSpecial(static_cast<int>(brick->type) - 1);
    return type && type->vehicleSpawn;
}

void updateBrickDisplayItem(ServerProgramData const* pd, Brick* brick) {
    if (!pd || !pd->dynamics || !brick || !brick->attachments())
        return;
    auto& dynamics = *pd->dynamics;
    auto& record = *brick->attachments();
    std::shared_ptr<simulation::Dynamic> current = getBrickDisplayItem(pd, brick);
    if (current && !record.itemSpawn.empty() && current->type && current->type->scriptName == record.itemSpawn)
        return;
    if (current)
        dynamics.destroy(current);
    record.displayItemId = -1;
    if (record.itemSpawn.empty())
        return;
    auto type = itemTypeNamed(pd, record.itemSpawn);
    if (!type) {
        error("Brick " + std::to_string(brick->id) + " offers an item of type " + record.itemSpawn +
              ", which isn't an item type here, see newItemType");
        return;
    }
    glm::vec3 at = brickTop(*brick) + glm::vec3(0.0f, displayHeight(*type), 0.0f);
    auto item = dynamics.createDerived<simulation::Item>(pd->world, type, btVector3(at.x, at.y, at.z),
                                                         btQuaternion::getIdentity());
    item->makeDisplay(brick->id);
    record.displayItemId = static_cast<int32_t>(item->getID());
}

void updateBrickSpawnedVehicle(ServerProgramData const* pd, Brick* brick) {
    if (!pd || !pd->vehicles || !brick || !brick->attachments())
        return;
    if (brick->attachments()->vehicleSpawn.empty())
        pd->vehicleSpawnBricks.erase(brick->id);
    else
        pd->vehicleSpawnBricks.insert(brick->id);
    auto current = getBrickSpawnedVehicle(pd, brick);
    if (current && !brick->attachments()->vehicleSpawn.empty())
        return;
    server::destroyVehicle(pd, current);
    brick->attachments()->vehicleId = -1;
    if (!brick->attachments()->vehicleSpawn.empty())
        spawnBrickVehicle(pd, brick);
}

void spawnBrickVehicle(ServerProgramData const* pd, Brick* brick) {
    if (!pd || !brick || !brick->attachments() || brick->attachments()->vehicleSpawn.empty())
        return;
    // The spawn's script may remove the brick (or every brick): the record, the id and a copy
    // of the brick for the spawner outlive it, and the brick is looked up again afterwards.
    std::shared_ptr<bricks::BrickAttachments> record = brick->attachments();
    uint32_t id = brick->id;
    Brick const spawnBrick = *brick;
    std::shared_ptr<vehicles::Vehicle> vehicle =
        spawner()(pd, record->vehicleSpawn, brickTop(spawnBrick) + glm::vec3(0.0f, spawnHeight, 0.0f), &spawnBrick);
    Brick* after = pd && pd->bricks ? pd->bricks->find(id) : brick;
    if (!after || after->attachments() != record) {
        // The brick went, or took other attachments: nothing would ever own this vehicle.
        server::destroyVehicle(pd, vehicle);
        return;
    }
    double now = simulation::simulationNow();
    record->vehicleId = vehicle ? static_cast<int32_t>(vehicle->getID()) : -1;
    record->respawnTime = vehicle ? now : now + failedSpawnRetryMs;
}

void respawnBrickVehicles(ServerProgramData const* pd, double& lastCheck) {
    if (!pd || !pd->bricks || !pd->vehicles)
        return;
    double now = simulation::simulationNow();
    if (now - lastCheck < respawnCheckPeriodMs)
        return;
    lastCheck = std::floor(now);
    bricks::BrickHolder const& store = *pd->bricks;
    // A copy: spawn scripts may plant and remove spawn bricks meanwhile. Ids that name no brick,
    // or one that spawns nothing any more, leave the index.
    std::vector<uint32_t> const spawnIds(pd->vehicleSpawnBricks.begin(), pd->vehicleSpawnBricks.end());
    for (uint32_t id : spawnIds) {
        if (pd->bricks != &store)
            return;
        Brick* brick = store.find(id);
        if (!brick || !brick->attachments() || brick->attachments()->vehicleSpawn.empty()) {
            pd->vehicleSpawnBricks.erase(id);
            continue;
        }
        if (needsVehicle(pd, *brick, now))
            spawnBrickVehicle(pd, brick);
    }
}

void repaintBrickVehicle(ServerProgramData const* pd, Brick* brick) {
    if (!pd || !pd->vehicles || !brick)
        return;
    auto vehicle = getBrickSpawnedVehicle(pd, brick);
    if (!vehicle || !vehicle->paintFollowsSpawnBrick)
        return;
    // The vehicle's paint is always opaque: a see-through brick must not make its car vanish.
    glm::vec4 paint(glm::vec3(brick->color) / 255.0f, 1.0f);
    server::setVehiclePaint(pd, *vehicle, paint, true);
}

ScopedVehicleSpawner::ScopedVehicleSpawner(VehicleSpawner replacement) : previous(std::move(spawner())) {
    spawner() = std::move(replacement);
}

ScopedVehicleSpawner::~ScopedVehicleSpawner() { spawner() = std::move(previous); }

} // namespace qvl::server
