/*
 * Applies a player's answer to the vehicle wrench dialog. The answer counts only while its id
 * matches the one kept in the player's state, and that id is used up before anything is changed.
 * Attachments are then read from the packet and clamped, sound names are checked against the known
 * types, and music, horn and headlight are updated one after another.
 */
#include "server/WrenchRequests.h"

#include <memory>

#include "bricks/BrickAttachments.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "simulation/ObjHolder.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// One leading byte, four bytes of vehicle id and at least one byte of attachments: 1 + 4 + 1 = 6.
constexpr size_t shortestVehicleWrenchRequest = 6;

} // namespace

void vehicleWrenchSubmit(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                         ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength < shortestVehicleWrenchRequest)
        return;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    ByteReader in(packet->data + 1, packet->dataLength - 1);
    uint32_t id = in.readU32();
    if (player->wrenchedVehicleId == -1 || static_cast<int32_t>(id) != player->wrenchedVehicleId)
        return;
    // Cleared before the lookup and the parsing, so each dialog gets one answer even when this one
    // fails further down.
    player->wrenchedVehicleId = -1;
    std::shared_ptr<vehicles::Vehicle> vehicle = pd->vehicles ? pd->vehicles->find(id) : nullptr;
    if (!vehicle)
        return;
    bricks::BrickAttachments submitted;
    // Counted from the start of the packet, unlike the reader above: 1 leading byte + 4 id bytes.
    size_t position = 5;
    if (!submitted.read(packet->data, packet->dataLength, position))
        return;
    submitted.clampValues();

    // An unknown music name survives only if the vehicle already has it; otherwise it becomes
    // empty.
    if (!submitted.musicSound.empty() && !isMusicSoundType(pd, submitted.musicSound) &&
        submitted.musicSound != vehicle->music)
        submitted.musicSound.clear();
    // The same music again is left playing rather than restarted.
    if (submitted.musicSound != vehicle->music || submitted.musicVolume != vehicle->musicVolume ||
        submitted.musicPitch != vehicle->musicPitch)
        server::setVehicleMusic(pd, *vehicle, submitted.musicSound, submitted.musicVolume, submitted.musicPitch);

    // An empty name takes the horn away, while an unknown one leaves the current horn in place.
    if (submitted.hasHorn && (submitted.hornSound.empty() || soundTypeExists(pd, submitted.hornSound)))
        vehicle->horn = submitted.hornSound;

    // Also runs when only the vehicle has a light, so that a submission without one still reaches
    // it.
    if (submitted.hasLight || vehicle->headlight.hasLight)
        server::setVehicleHeadlight(pd, *vehicle, submitted);
}

} // namespace qvl::server
