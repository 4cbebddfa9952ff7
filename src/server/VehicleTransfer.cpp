/*
 * Lets players download a vehicle as a file and upload one to be placed in the world. A save
 * request looks the vehicle up and sends its file back in pieces. An upload arrives as many
 * packets, each repeating the same head; the pieces gather on the player's record, and only the
 * completed file goes through the checks for waiting time, body and distance before it is loaded.
 * Refusals that are explained appear as a center print, while malformed packets are dropped
 * silently.
 */
#include "server/VehicleTransfer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/UploadPieces.h"
#include "server/VehicleOperations.h"
#include "simulation/ObjHolder.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// One leading byte, the upload id (4), the flags (1), total (4), offset (4) and three placement
// coordinates (12): 26 in all. The piece itself follows.
constexpr size_t vehicleUploadHeadBytes = 26;
constexpr uint32_t vehicleSaveGapMs = 999;
constexpr uint32_t vehicleUploadGapMs = 4999;
constexpr float maxPlacingDistance = 140.0f;

void refuseVehicleFile(network::JoinedClient* client, std::string const& text) {
    client->sendCenterPrint(text, 3000, 1.0f, 0.4f, 0.4f);
}

} // namespace

void vehicleSaveRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                        ServerProgramData const* pd) {
    // More than 4 bytes means at least 5: the leading byte and a 32-bit id.
    if (!client || !client->clientData || !pd || !packet || packet->dataLength <= 4)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    ClientData& player = *ClientData::of(client->clientData);
    ByteReader in(packet->data + 1, packet->dataLength - 1);
    uint32_t id = in.readU32();
    std::shared_ptr<vehicles::Vehicle> vehicle = pd->vehicles ? pd->vehicles->find(id) : nullptr;
    if (!vehicle) {
        refuseVehicleFile(client, "That vehicle is gone.");
        return;
    }
    // A vehicle made of bricks has -1 here; any other value is a model.
    if (vehicle->modelTypeId != -1) {
        refuseVehicleFile(client, "That vehicle is a model, not bricks, so it can't be saved.");
        return;
    }
    uint32_t now = serverTicksMS();
    // Checked after the refusals above, so they don't use up the wait. The unsigned difference
    // stays right when the clock wraps.
    if (now - player.lastVehicleSaveMs <= vehicleSaveGapMs)
        return;
    player.lastVehicleSaveMs = now;
    sendInPieces(*client, wireId(ServerPacketId::vehicleSaveData), id, server::makeVehicleSaveFile(pd, *vehicle));
}

void vehicleUpload(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                   ServerProgramData const* pd) {
    if (!client || !client->clientData || !packet || packet->dataLength < vehicleUploadHeadBytes)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    ByteReader in(packet->data + 1, packet->dataLength - 1);
    uint32_t uploadId = in.readU32();
    // Only the lowest bit counts; the others are ignored.
    bool asVehicle = (in.readU8() & 1) != 0;
    uint32_t total = in.readU32();
    uint32_t offset = in.readU32();
    glm::ivec3 placement;
    placement.x = in.readI32();
    placement.y = in.readI32();
    placement.z = in.readI32();
    // One comparison covers both ends: a total of 0 wraps to 4294967295 and is refused, while
    // exactly 8388608 gives 8388607 and passes.
    if (total - 1u > maxVehicleUploadBytes - 1u)
        return;
    // A view into the packet, not a copy, so it must not be kept beyond this call.
    std::string_view piece(reinterpret_cast<char const*>(packet->data) + vehicleUploadHeadBytes,
                           packet->dataLength - vehicleUploadHeadBytes);
    std::optional<std::string> file = takeUploadPiece(pd, client, player->vehicleUploadBytes,
                                                      player->vehicleUploadSerial, uploadId, total, offset, piece);
    // No file yet, so the checks below run once per finished upload and not for each piece.
    if (!file)
        return;
    std::string bytes = std::move(*file);

    uint32_t now = serverTicksMS();
    // A file that comes too soon is discarded here and has to be uploaded again.
    if (player->lastVehicleUploadMs != 0 && now - player->lastVehicleUploadMs <= vehicleUploadGapMs) {
        refuseVehicleFile(client, "Wait a moment before loading another vehicle.");
        return;
    }
    if (player->controllers.empty() || !player->controllers.front().target.lock()) {
        refuseVehicleFile(client, "You need a player to load a vehicle.");
        return;
    }
    // Measured from the body on the server: the camera position is whatever the client says.
    glm::vec3 point(static_cast<float>(placement.x), static_cast<float>(placement.y) * 0.4f,
                    static_cast<float>(placement.z));
    // placement.y counts plates of 0.4 units, so (10, 5, 20) is tested as the point (10, 2, 20).
    // Anything below height 0 gets the same refusal as a distant spot.
    if (placement.y < 0 || !player->bodyReaches(point, maxPlacingDistance)) {
        refuseVehicleFile(client, "That's too far away to place a vehicle.");
        return;
    }
    // 0 stands for no load yet; one made at tick 0 is kept as tick 1.
    player->lastVehicleUploadMs = std::max(now, 1u);
    std::string message;
    bool loaded = server::loadVehicleSave(pd, player.get(), bytes, placement, asVehicle, message, nullptr);
    // A message can come with success too: it is shown in white then, and in red after a failure.
    if (!message.empty())
        client->sendCenterPrint(message, 4000, 1.0f, loaded ? 1.0f : 0.4f, loaded ? 1.0f : 0.4f);
    if (loaded)
        playSoundFor(pd, client, "ProcessComplete", 1.0f, 1.0f);
}

} // namespace qvl::server
