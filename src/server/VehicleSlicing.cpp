/*
 * Turns the planted bricks inside a box into a vehicle at a player's request. sliceRequest checks
 * the packet, the order of the corners and the player's waiting time, then hands an inclusive box
 * to sliceVehicle. That copies the bricks, gives buildVehicle a callback that asks the scripts,
 * removes the originals once a vehicle exists and then announces it. The outcome comes back as a
 * vehicle or null plus a message; null with an empty message means the player is told nothing.
 */
#include "server/VehicleSlicing.h"

#include <algorithm>

#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/VehicleOperations.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// Both limits are differences between inclusive corners: min 0 and max 63 give 63 and pass as 64
// studs, while max 64 is refused.
constexpr uint32_t maxSliceWidth = 63;   // studs across, less one
constexpr uint32_t maxSliceHeight = 159; // plates, less one

// Differences of 32-bit values taken as unsigned: a max below its min is a huge box.
bool boxTooBig(glm::ivec3 const& min, glm::ivec3 const& max) {
    // Unsigned subtraction is defined for every pair of corners, where a signed difference could
    // overflow.
    auto span = [](int low, int high) { return static_cast<uint32_t>(high) - static_cast<uint32_t>(low); };
    return span(min.x, max.x) > maxSliceWidth || span(min.z, max.z) > maxSliceWidth ||
           span(min.y, max.y) > maxSliceHeight;
}

} // namespace

std::shared_ptr<vehicles::Vehicle> sliceVehicle(server::ServerProgramData const* pd, server::ClientData* client,
                                                glm::ivec3 const& min, glm::ivec3 const& max, std::string& message) {
    LogScope scope("sliceVehicle");
    if (!pd || !pd->vehicles || !pd->bricks) {
        message = "Vehicles can't be made right now.";
        return nullptr;
    }
    bricks::BrickHolder& store = *pd->bricks;
    if (store.locked) {
        message = "Building is locked right now.";
        return nullptr;
    }
    if (boxTooBig(min, max)) {
        message = "That box is too big to slice.";
        return nullptr;
    }
    // Copies and ids are kept instead of pointers, because a listener may remove bricks before
    // they are looked up again.
    std::vector<bricks::Brick> taken;
    std::vector<uint32_t> ids;
    store.forEachInBox(min, max, [&](bricks::Brick* brick) {
        taken.push_back(*brick);
        ids.push_back(brick->id);
    });
    if (taken.empty()) {
        message = "There are no bricks in that box.";
        return nullptr;
    }
    // Given to buildVehicle as its consent test. Without a player or scripts nobody is asked and
    // the answer is yes.
    auto check = [&]() {
        if (!client || !client->client || !pd->lua || !pd->scripts)
            return true;
        bool vetoed = false;
        {
            server::ScriptEvents::Result result =
                pd->scripts->raise("ClientSliceBricks", server::ScriptValue::player(client->client),
                                   server::ScriptValue::whole(static_cast<int64_t>(taken.size())));
            // A listener refuses by returning two values with nil as the second; one that ends in
            // an error refuses too.
            vetoed = result.how() == server::ScriptEvents::Outcome::failed ||
                     (result.ran() && result.count() == 2 && result.isNil(2));
        }
        if (vetoed) {
            message.clear();
            return false;
        }
        // The listener may itself have removed some of these bricks, and a vehicle made from the
        // copies would bring them back.
        for (uint32_t id : ids)
            if (!store.find(id)) {
                message = "Some of those bricks were removed.";
                return false;
            }
        return true;
    };
    auto vehicle = buildVehicle(pd, client, taken, message, check);
    if (!vehicle)
        return nullptr;
    // The originals go only after the build succeeded, so the refusals above leave them standing.
    // An id that no longer finds a brick is skipped.
    for (uint32_t id : ids)
        if (bricks::Brick* planted = store.find(id))
            store.remove(planted, false);
    if (!announceVehicle(pd, vehicle, client)) {
        message.clear();
        return nullptr;
    }
    return vehicle;
}

namespace {

// One leading byte and six 32-bit corners: 1 + 6 * 4 = 25.
constexpr size_t sliceRequestBytes = 25;
constexpr uint32_t sliceGapMs = 999;

} // namespace

void sliceRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                  ServerProgramData const* pd) {
    if (!client || !client->clientData || !packet || packet->dataLength < sliceRequestBytes)
        return;
    // Owning copies held until the end, so that both objects outlive whatever the listeners do
    // during the slice.
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    ByteReader reader(packet->data + 1, packet->dataLength - 1);
    int32_t corners[6];
    for (auto& corner : corners)
        corner = reader.readI32();
    // Each second corner lies past the first; compared in 64 bits so that no corner overflows.
    for (int axis = 0; axis < 3; axis++)
        if (int64_t{corners[axis]} > int64_t{corners[axis + 3]} - 1)
            return;
    uint32_t now = serverTicksMS();
    // 0 stands for no slice yet, so that neither the clock's first second nor its wrap keeps a
    // player who never sliced waiting; a slice made at tick 0 is kept as tick 1.
    if (player->lastSliceMs != 0 && now - player->lastSliceMs <= sliceGapMs) {
        client->sendCenterPrint("Wait a moment before slicing again.", 2000, 1.0f, 0.4f, 0.4f);
        return;
    }
    // Stamped before the slice is tried, so a failed or vetoed one starts the wait as well.
    player->lastSliceMs = std::max(now, 1u);
    glm::ivec3 min(corners[0], corners[1], corners[2]);
    // sliceVehicle takes its max as inside the box: corners 0 and 64 become 0 to 63. The axis
    // check above ensures that subtracting one can't overflow.
    glm::ivec3 max(corners[3] - 1, corners[4] - 1, corners[5] - 1);
    std::string message;
    if (server::sliceVehicle(pd, player.get(), min, max, message))
        client->sendCenterPrint("Right click the vehicle to drive it.", 3000, 1.0f, 1.0f, 1.0f);
    else if (!message.empty())
        client->sendCenterPrint(message, 4000, 1.0f, 0.4f, 0.4f);
}

} // namespace qvl::server
