/*
 * Writes a vehicle out as brick save bytes and loads such bytes back into the world. Saving works
 * on copies of the body and wheel bricks, refreshes the steering brick's attachments from the live
 * vehicle and hands the copies to the brick writer. Loading gathers the bricks in a local list,
 * moves them to the wanted position, sets their owner and asks the scripts, all before it builds
 * or plants anything. After that it either builds and announces one vehicle or plants the bricks
 * one by one, which may succeed in part.
 */
#include <cstdint>
#include <limits>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "network/JoinedClient.h"
#include "saves/BrickSaves.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/VehicleOperations.h"
#include "simulation/ObjHolder.h"
#include "vehicles/Vehicle.h"
#include "vehicles/VehiclePlacement.h"

namespace qvl::server {

namespace {

// A vehicle file never holds more bricks than a vehicle may have, so a reader keeps at most
// this many copies however long the file is.
constexpr size_t maxFileBricks = 10024;

bool isSteering(bricks::Brick const& brick, bricks::BrickTypes const& types) {
    // Brick types count from 1 here, so type 1 looks up entry 0. Type 0 has to leave early, or the
    // lookup would be asked for entry -1.
    if (brick.type == 0)
        return false;
    bricks::SpecialBrickType const* special = types.getSpecial(static_cast<int>(brick.type) - 1);
    return special && special->vehiclePart == 2;
}

// The steering brick carries the vehicle's music, horn and headlight as they are now.
void storeVehicleSettings(bricks::Brick& brick, vehicles::Vehicle const& vehicle) {
    // The settings go into a fresh record that replaces the old one, so anything else that holds
    // the old record keeps its values.
    auto old = brick.attachments();
    auto record = old ? std::make_shared<bricks::BrickAttachments>(*old) : std::make_shared<bricks::BrickAttachments>();
    record->musicSound = vehicle.music;
    record->musicVolume = vehicle.musicVolume;
    record->musicPitch = vehicle.musicPitch;
    record->hasHorn = true;
    record->hornSound = vehicle.horn;
    // A light on the vehicle overwrites the record's light. Without one, a light is cleared when
    // the record marks it as the vehicle headlight, and a light without that mark stays as it was.
    if (vehicle.headlight.hasLight) {
        record->vehicleHeadlight = true;
        record->copyLight(vehicle.headlight);
    } else if (record->vehicleHeadlight) {
        record->hasLight = false;
        record->resetLight();
        record->vehicleHeadlight = false;
    }
    if (record->getFlags() == 0 && record->getExtraFlags() == 0)
        brick.attachments() = nullptr;
    else
        brick.attachments() = std::move(record);
}

bool fitsInt(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

} // namespace

// Without `pd` there are no brick types to recognise the steering brick by, so the bricks are
// written with the attachments they already have.
std::string makeVehicleSaveFile(server::ServerProgramData const* pd, vehicles::Vehicle const& vehicle) {
    std::vector<bricks::Brick> copies;
    copies.reserve(vehicle.bricks.size() + vehicle.wheelBricks.size());
    copies.insert(copies.end(), vehicle.bricks.begin(), vehicle.bricks.end());
    copies.insert(copies.end(), vehicle.wheelBricks.begin(), vehicle.wheelBricks.end());
    if (pd)
        for (auto& brick : copies)
            if (isSteering(brick, pd->brickTypes))
                storeVehicleSettings(brick, vehicle);
    // These pointers lead into `copies`, so they are taken once that vector is complete: growing
    // it afterwards could move the bricks and leave the pointers dangling.
    std::vector<bricks::Brick const*> list;
    list.reserve(copies.size());
    for (auto const& brick : copies)
        list.push_back(&brick);
    ByteWriter writer;
    saves::writeQvlBricks(writer, list, pd ? &pd->brickTypes : nullptr, pd ? &pd->printTypes : nullptr, true, nullptr);
    return writer.take();
}

bool loadVehicleSave(server::ServerProgramData const* pd, server::ClientData* client, std::string const& bytes,
                     glm::ivec3 const& position, bool asVehicle, std::string& message,
                     std::shared_ptr<vehicles::Vehicle>* out) {
    LogScope scope("loadVehicleSave");
    // Both stores are required whatever `asVehicle` says, so either kind of load is refused when
    // one of them is absent.
    if (!pd || !pd->vehicles || !pd->bricks) {
        message = "Vehicles can't be loaded right now.";
        return false;
    }
    std::vector<bricks::Brick> kept;
    size_t counted = 0;
    // Bricks past the limit are counted but not kept. A save of 10025 bricks leaves 10024 in
    // `kept` and 10025 in `counted`, and the test below then refuses the whole save instead of
    // loading a cut one.
    auto result = saves::readQvlBricks(
        bytes, &pd->brickTypes, &pd->printTypes,
        [&](bricks::Brick& brick) {
            if (++counted <= maxFileBricks)
                kept.push_back(brick);
        },
        nullptr);
    if (!result.versionKnown) {
        message = "That isn't a Quorvale save.";
        return false;
    }
    if (counted > maxFileBricks) {
        message = "That save has more bricks than a vehicle can.";
        return false;
    }
    if (!kept.empty()) {
        glm::i64vec3 offset = vehicles::placementOffset(kept, position);
        // A position from a player may lie anywhere in 32 bits: bricks it would carry out of
        // range are left behind.
        std::vector<bricks::Brick> placed;
        placed.reserve(kept.size());
        // The offset is 64 bits wide, so it is tested before the casts narrow it. With an x offset
        // of 3000000000 no brick is placed, and the load ends at the empty list test below.
        if (fitsInt(offset.x) && fitsInt(offset.y) && fitsInt(offset.z))
            for (auto& brick : kept)
                if (saves::offsetBrick(brick, static_cast<int>(offset.x), static_cast<int>(offset.y),
                                       static_cast<int>(offset.z)))
                    placed.push_back(std::move(brick));
        kept = std::move(placed);
    }
    if (kept.empty()) {
        message = "That save has no bricks this server can load.";
        return false;
    }
    // Holding the connection by shared pointer keeps it alive while listeners run. Without a
    // client the owner is -1 and no event is raised.
    std::shared_ptr<network::JoinedClient> connection = client ? client->client : nullptr;
    int32_t owner = connection ? static_cast<int32_t>(connection->netId) : -1;
    for (auto& brick : kept)
        brick.owner = owner;
    if (connection && pd->lua && pd->scripts) {
        bool vetoed = false;
        {
            server::ScriptEvents::Result result = pd->scripts->raise(
                "ClientLoadVehicle", server::ScriptValue::player(connection),
                server::ScriptValue::whole(static_cast<int64_t>(kept.size())), server::ScriptValue::boolean(asVehicle));
            // A listener that failed vetoes the load, and so does a run that gives three values
            // with nil at index 2.
            vetoed = result.how() == server::ScriptEvents::Outcome::failed ||
                     (result.ran() && result.count() == 3 && result.isNil(2));
        }
        if (vetoed) {
            message.clear();
            return false;
        }
    }
    // The text starts with a space because both branches append it to a finished sentence.
    std::string leftOut = result.skippedMissingType >= 1
                              ? " " + std::to_string(result.skippedMissingType) +
                                    " bricks of types this server doesn't have were left out."
                              : std::string();
    if (asVehicle) {
        std::string built;
        auto vehicle = buildVehicle(pd, client, kept, built, {});
        if (!vehicle) {
            message = built;
            return false;
        }
        // When a listener removed the new vehicle the load counts as failed: `out` stays untouched
        // and the message is empty.
        if (!announceVehicle(pd, vehicle, client)) {
            message.clear();
            return false;
        }
        if (out)
            *out = vehicle;
        message = "Loaded a vehicle with " + std::to_string(vehicle->bricks.size()) + " bricks." + leftOut;
        return true;
    }
    bricks::BrickHolder& store = *pd->bricks;
    // Tested after the event, so a lock that a listener sets still stops the planting.
    if (store.locked) {
        message = "Building is locked right now.";
        return false;
    }
    size_t added = 0, refused = 0;
    for (auto const& brick : kept) {
        // A refused brick doesn't stop the rest. If 3 of 10 are refused, the message reports 7
        // loaded and 3 in the way, and the result is true; if all are refused, it is false with
        // the counts still in the message.
        bricks::Brick* planted = store.add(brick);
        if (!planted) {
            refused++;
            continue;
        }
        added++;
        if (client)
            client->plantedBricks.push_back(planted->id);
    }
    message = "Loaded " + std::to_string(added) + " bricks.";
    if (refused > 0)
        message += " " + std::to_string(refused) + " were in the way of other bricks.";
    message += leftOut;
    return added > 0;
}

} // namespace qvl::server
