/*
 * Answers a player's wrench click by casting a ray from the submitted origin and opening a dialog
 * for the vehicle or brick it meets. Script listeners are asked first and can refuse; since they
 * may also remove the target, it is looked up again by id afterwards. For a vehicle,
 * openVehicleWrenchDialog sends the current settings and records the id that vehicleWrenchSubmit
 * later requires.
 */
#include "core/ProtocolIds.h"
#include "server/WrenchRequests.h"

#include <cmath>
#include <memory>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/BrickDialogs.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// One leading byte and six four-byte floats, origin then direction: 1 + 6 * 4 = 25.
constexpr size_t requestBytes = 25;
constexpr float reach = 100.0f;
// Anything shorter is too close to zero to be normalised into a usable direction.
constexpr float shortestDirection = 0.0001f;

// Whether the listeners of an event fired with the player's table and the target's refused it.
// A listener that raised refuses as well: a broken permission script must not open every brick.
bool listenersRefuse(ScriptEvents::Result const& result) {
    if (!result.ran())
        return true;
    // With two values back, nil in the second place is a refusal; any other count lets the request
    // through.
    return result.count() == 2 && result.isNil(2);
}

} // namespace

void openVehicleWrenchDialog(ClientData& player, vehicles::Vehicle const& vehicle) {
    if (!player.client)
        return;
    // The headlight's record carrying the vehicle's music and, in its seat part, the horn.
    bricks::BrickAttachments record = vehicle.headlight;
    record.musicSound = vehicle.music;
    record.musicVolume = vehicle.musicVolume;
    record.musicPitch = vehicle.musicPitch;
    // Set even when the horn's name is empty, so the record is marked as having a horn either way.
    record.hasHorn = true;
    record.hornSound = vehicle.horn;
    std::vector<unsigned char> parts;
    record.write(parts);
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::openVehicleWrench));
    out.writeU32(vehicle.getID());
    out.writeU32(static_cast<uint32_t>(vehicle.bricks.size()));
    out.writeI32(vehicle.headlightLightId);
    out.writeBytes(parts.data(), parts.size());
    player.client->send(out.data().data(), static_cast<unsigned>(out.size()), network::PacketChannel::events);
    // vehicleWrenchSubmit accepts only this id and then resets it to -1. Opening the dialog on
    // another vehicle replaces it, and an answer for the earlier one is ignored.
    player.wrenchedVehicleId = static_cast<int32_t>(vehicle.getID());
}

void wrenchRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                   ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength < requestBytes || !pd->world)
        return;
    // Both owning pointers are held for the whole call, so the records outlive a listener that
    // drops the player.
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;

    ByteReader in(packet->data + 1, packet->dataLength - 1);
    glm::vec3 origin, direction;
    for (int axis = 0; axis < 3; axis++)
        origin[axis] = in.readF32();
    for (int axis = 0; axis < 3; axis++)
        direction[axis] = in.readF32();
    // Must come before the length test: a length that is not a number compares false with the
    // minimum and would pass it.
    for (int axis = 0; axis < 3; axis++)
        if (!std::isfinite(origin[axis]) || !std::isfinite(direction[axis]))
            return;
    if (glm::length(direction) < shortestDirection)
        return;
    direction = glm::normalize(direction);

    // The ray may start inside the player's own body, which would otherwise be the first thing
    // hit.
    btRigidBody* ignore = player->controlledDynamics.empty() || !player->controlledDynamics.front()
                              ? nullptr
                              : player->controlledDynamics.front()->getBody();
    btVector3 point, normal;
    int part = -1;
    // The direction has length 1 by now, so the ray ends 100 units from the origin.
    btCollisionObject* body =
        pd->world->doRaycast(simulation::toBullet(origin), simulation::toBullet(origin + direction * reach), ignore,
                             point, normal, nullptr, part);
    if (!body)
        return;
    // Without a script host no listener can be asked, so no dialog opens.
    if (!pd->lua || !pd->scripts)
        return;

    if (std::shared_ptr<vehicles::Vehicle> vehicle = vehicles::vehicleFromBody(body)) {
        // Taken before the pointer is moved into the event's value, because the vehicle is found
        // again by this id.
        uint32_t id = vehicle->getID();
        ScriptValue target =
            pd->vehicles ? ScriptValue::ofVehicle(pd->vehicles, std::move(vehicle)) : ScriptValue::nil();
        // Drops the local ownership in the case where nothing was moved, so this pointer does not
        // keep the vehicle alive while listeners run.
        vehicle.reset();
        bool refused =
            listenersRefuse(pd->scripts->raise("ClientWrenchVehicle", ScriptValue::player(keep), std::move(target)));
        if (refused || !pd->vehicles)
            return;
        // A listener may have removed it.
        if (std::shared_ptr<vehicles::Vehicle> still = pd->vehicles->find(id))
            openVehicleWrenchDialog(*player, *still);
        return;
    }

    bricks::Brick* hit = pd->bricks ? bricks::BrickHolder::brickHit(body, part) : nullptr;
    if (!hit)
        return;
    // Copied before the event; a listener may remove the brick, so the raw pointer is not used
    // after it.
    uint32_t id = hit->id;
    bricks::Brick* target = nullptr;
    {
        ScriptEvents::Result result =
            pd->scripts->raise("ClientWrenchBrick", ScriptValue::player(keep), ScriptValue::ofBrick(pd->bricks, hit));
        if (!listenersRefuse(result)) {
            if (result.count() == 2)
                target = result.brick(2, *pd->bricks); // a listener may name another brick
            else
                target = pd->bricks->find(id);
        }
    }
    // Null when the listeners refused or the brick is no longer there.
    if (target)
        openWrenchDialog(pd, *player, *target);
}

} // namespace qvl::server
