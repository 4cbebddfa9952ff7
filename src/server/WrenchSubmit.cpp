/*
 * Applies a player's answer to the brick wrench dialog. Once the id matches the open dialog, the
 * whole record is parsed and each submitted attachment is compared with what the brick has now:
 * unknown names and parts that do not suit the brick's type are cleared or put back. Collision,
 * name and the filtered attachments are then written to the brick, in that order.
 */
#include "server/EmitterTypes.h"
#include "server/WrenchRequests.h"

#include <memory>
#include <string>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/SpecialBrickType.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/BrickAttachmentObjects.h"
#include "server/BrickVehicleSpawns.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleSpawns.h"
#include "simulation/DynamicType.h"
#include "tools/WrenchRecord.h"

namespace qvl::server {

namespace {

// One leading byte, four bytes of brick id and at least two more; this only guards the early
// reads, and the record's own read decides whether the rest is complete.
constexpr size_t shortestRequest = 7;
constexpr unsigned lockedMessageMs = 2000;

// A name the server does not know stays only when the brick already had exactly that name.
void keepKnownOrCurrent(std::string& submitted, std::string const& current, bool known) {
    // An empty name passes untouched, which lets a player take a setting away.
    if (!submitted.empty() && !known && submitted != current)
        submitted.clear();
}

// An item type with an empty uiName does not match, so a player cannot newly choose it by sending
// its scriptName.
bool isShownItemType(ServerProgramData const& pd, std::string const& name) {
    for (auto const& type : pd.dynamicTypes)
        if (type && type->isItem && !type->uiName.empty() && type->scriptName == name)
            return true;
    return false;
}

} // namespace

void wrenchSubmit(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                  ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || !pd->bricks || packet->dataLength < shortestRequest)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;

    ByteReader in(packet->data + 1, packet->dataLength - 1);
    tools::WrenchRecord record;
    // Read ahead of the rest, so an answer to a dialog that is not open is dropped before the full
    // record is parsed.
    record.brickId = in.readU32();
    if (player->wrenchedBrickId == -1 || static_cast<int32_t>(record.brickId) != player->wrenchedBrickId)
        return;
    // Used up here, so even an answer that fails to parse closes the dialog and a repeat is
    // ignored.
    player->wrenchedBrickId = -1;
    bricks::Brick* brick = pd->bricks->find(record.brickId);
    if (!brick)
        return;
    // Back to the id, because the record reads itself from its first field.
    in.seek(0);
    if (record.read(in) != tools::WrenchRecord::Read::ok)
        return;

    bricks::BrickAttachments& submitted = record.attachments;
    // Stands in for a brick without attachments, so the comparisons below need no null checks.
    // Otherwise `current` refers to the brick's own data, which is why setBrickAttachments comes
    // last.
    bricks::BrickAttachments const none;
    bricks::BrickAttachments const& current = brick->attachments() ? *brick->attachments() : none;

    keepKnownOrCurrent(submitted.musicSound, current.musicSound, isMusicSoundType(pd, submitted.musicSound));
    keepKnownOrCurrent(submitted.emitterType, current.emitterType,
                       server::emitterTypeExists(pd, submitted.emitterType));

    // Special types are numbered from 1 in the brick: type 3 looks up index 2, and type 0 has no
    // special type.
    bricks::SpecialBrickType const* special = brick->type == 0 ? nullptr : pd->brickTypes.getSpecial(brick->type - 1);
    uint8_t part = special ? special->vehiclePart : 0;
    // Only part 1 takes wheel settings from the player; other bricks keep what they had, whatever
    // was sent.
    if (part != 1) {
        submitted.hasWheel = current.hasWheel;
        submitted.wheel = current.wheel;
    }
    // Only part 2 takes steering, horn and headlight from the player; for the others the current
    // values overwrite the submitted ones.
    if (part == 2) {
        keepKnownOrCurrent(submitted.hornSound, current.hornSound, soundTypeExists(pd, submitted.hornSound));
    } else {
        submitted.hasSteering = current.hasSteering;
        submitted.steering = current.steering;
        submitted.hasHorn = current.hasHorn;
        submitted.hornSound = current.hornSound;
        submitted.vehicleHeadlight = current.vehicleHeadlight;
    }

    // A vehicle spawn brick keeps its current vehicle for a name the server does not have;
    // any other brick cannot take one from a player.
    if (!brickIsVehicleSpawn(pd, brick) ||
        (!submitted.vehicleSpawn.empty() && !server::vehicleSpawnExists(pd, submitted.vehicleSpawn)))
        submitted.vehicleSpawn = current.vehicleSpawn;

    // The type list is searched only when the name changed, so an item already on the brick stays
    // even if its type is not shown.
    if (!submitted.itemSpawn.empty() && submitted.itemSpawn != current.itemSpawn &&
        !isShownItemType(*pd, submitted.itemSpawn))
        submitted.itemSpawn.clear();

    // Tested for a change first, so a locked server complains only when collision would really
    // differ. The lock stops nothing else here: name and attachments are still applied.
    if (record.colliding != brick->colliding) {
        if (pd->bricks->locked)
            keep->sendCenterPrint("Building is locked right now, so collision can't change", lockedMessageMs, 1.0f,
                                  0.4f, 0.4f);
        else
            pd->bricks->setColliding(brick, record.colliding);
    }
    pd->bricks->setName(brick, record.name);
    setBrickAttachments(pd, brick, submitted);
}

} // namespace qvl::server
