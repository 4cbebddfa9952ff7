/*
 * Relays players' own face and shirt images: an upload is checked, kept still packed in its
 * sender's ClientData and passed on as those same bytes. It goes through the send limit and the
 * unpack check, then gets a new id, is sent out and worn, and last its predecessor's id is
 * withdrawn. An imageId of 0 marks an empty slot, which the senders skip. A player's uploads,
 * removals and resends for a changed name share one list of send times, and a resend that finds no
 * turn waits in ownImageResendHeld for a later call.
 */
#include "server/CustomDecalSharing.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ApplyAppearance.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"

namespace qvl::server {

namespace {

constexpr unsigned char allowedSubtype = 0;
constexpr unsigned char dataSubtype = 1;
constexpr unsigned char removedSubtype = 2;
constexpr size_t uploadHeaderBytes = 4;

using Slot = tools::CustomDecal::Slot;

std::string const& fallbackName(ClientData const& player, Slot slot) {
    return slot == Slot::face ? player.appearance.face : player.appearance.shirt;
}

void sendAllowedFlag(network::JoinedClient const& client, bool allowed, network::PacketChannel channel) {
    char const packet[] = {char(customDecalPacketType), char(allowedSubtype), char(allowed ? 1 : 0)};
    client.send(packet, sizeof(packet), channel);
}

void wearDecals(network::Server const* server, ClientData const& player) {
    // The body is held weakly, so a player without one is passed over here, and the lock keeps an
    // existing one alive during the call.
    if (auto body = player.appearanceBody.lock())
        server::applyWornDecals(server, player, body);
}

// Takes one of the player's sends of the window; false when the window has none left.
bool takeSendTurn(ClientData& player, uint32_t now) {
    std::vector<uint32_t>& times = player.ownImageUploadTimes;
    // Unsigned subtraction gives the right age even when the tick counter wraps: a stamp of
    // 4294967290 seen at 10 is 16 ms old. A stamp exactly 30000 ms old still counts.
    std::erase_if(times, [now](uint32_t stamp) { return now - stamp > customDecalUploadWindowMs; });
    if (times.size() >= customDecalUploadsPerWindow)
        return false;
    // Only a granted turn is recorded, so a held resend that asks every tick doesn't push its own
    // turn further away.
    times.push_back(now);
    return true;
}

} // namespace

// Reads the slot as it is now, so a late resend carries the current name and image. The header is
// ten bytes plus the name, fifteen for a name of five bytes, and the packed image fills the rest
// of the packet without a length of its own. The slot should hold an image; callers test imageId
// first.
ENetPacket* makeDataPacket(ClientData const& player, Slot slot, bool own, network::PacketChannel channel) {
    ClientData::OwnImage const& image = player.ownImages[slot];
    std::string const& fallback = fallbackName(player, slot);
    // The cut also keeps the length within the single byte that announces it.
    size_t const nameBytes = std::min(fallback.size(), maxCustomDecalFallbackBytes);
    ByteWriter header;
    header.writeU8(customDecalPacketType);
    header.writeU8(dataSubtype);
    header.writeU32(image.imageId);
    header.writeU8(own ? 1 : 0);
    header.writeU8(static_cast<uint8_t>(nameBytes));
    header.writeBytes(fallback.data(), nameBytes);
    header.writeU8(image.width);
    header.writeU8(image.height);
    // The image is copied once, straight into the packet.
    ENetPacket* packet =
        enet_packet_create(nullptr, header.size() + image.bytes.size(), network::packetFlagsFor(channel));
    // Created without source data, the packet has its space but no contents yet, so both parts
    // must be copied in before it is sent.
    if (packet) {
        std::memcpy(packet->data, header.data().data(), header.size());
        std::memcpy(packet->data + header.size(), image.bytes.data(), image.bytes.size());
    }
    return packet;
}

void sendCustomDecalsAllowed(ServerProgramData const* data, network::JoinedClient* client) {
    if (data && client)
        sendAllowedFlag(*client, data->customDecalsAllowed, network::PacketChannel::handshake);
}

void sendCustomDecals(ServerProgramData const* data, network::JoinedClient* client) {
    if (!data || !client)
        return;
    // The flag goes out ahead of the images on the same channel, so the player knows the setting
    // before the first image arrives.
    sendCustomDecalsAllowed(data, client);
    for (auto const& player : data->clients)
        for (Slot slot : {Slot::face, Slot::shirt})
            if (player && player->ownImages[slot].imageId != 0) {
                bool own = player->client.get() == client;
                client->send(network::EnetPacket(makeDataPacket(*player, slot, own, network::PacketChannel::handshake)),
                             network::PacketChannel::handshake);
            }
}

void sendCustomDecalToEveryone(network::Server const* server, ClientData const& player, Slot slot) {
    if (!server || player.ownImages[slot].imageId == 0)
        return;
    // One packet with own = 0 serves all the other players, which saves a copy of the image for
    // each. The owner's differs in that byte and is built separately.
    network::EnetPacket shared(makeDataPacket(player, slot, false, network::PacketChannel::events));
    for (auto const& client : server->clients) {
        // A player still without join data is skipped, because sendCustomDecals gives them the
        // stored images later.
        if (!client || !client->joinDataSent)
            continue;
        if (client.get() == player.client.get())
            client->send(network::EnetPacket(makeDataPacket(player, slot, true, network::PacketChannel::events)),
                         network::PacketChannel::events);
        else if (shared)
            client->trySend(shared.get(), network::PacketChannel::events);
    }
    shared.settle();
}

void resendOwnImage(network::Server const* server, ClientData& player, Slot slot, uint32_t now) {
    if (player.ownImages[slot].imageId == 0)
        return;
    // The flag is rewritten on each attempt: set when no turn is left, cleared when the image goes
    // out. Several name changes while it is held therefore end in one send with the last name.
    player.ownImageResendHeld[slot] = !takeSendTurn(player, now);
    if (!player.ownImageResendHeld[slot])
        sendCustomDecalToEveryone(server, player, slot);
}

void resendHeldOwnImages(network::Server const* server, ClientData& player, uint32_t now) {
    // Face is tried first, so when a single turn has come free the shirt stays held for a later
    // tick.
    for (Slot slot : {Slot::face, Slot::shirt})
        if (player.ownImageResendHeld[slot])
            resendOwnImage(server, player, slot, now);
}

void broadcastCustomDecalRemoved(network::Server const* server, uint32_t id) {
    if (!server)
        return;
    ByteWriter writer;
    writer.writeU8(customDecalPacketType);
    writer.writeU8(removedSubtype);
    writer.writeU32(id);
    server->broadcast(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::events);
}

void forgetCustomDecal(network::Server const* server, ClientData& player, Slot slot) {
    ClientData::OwnImage& image = player.ownImages[slot];
    if (image.imageId == 0)
        return;
    // The id is copied before the slot is cleared, since the removal packet still needs it. The
    // slot must be empty before the body is dressed again, so that the removed image is not found
    // there.
    uint32_t const id = image.imageId;
    image = {};
    player.ownImageResendHeld[slot] = false;
    wearDecals(server, player);
    broadcastCustomDecalRemoved(server, id);
}

void forgetCustomDecals(network::Server const* server, ClientData& player) {
    forgetCustomDecal(server, player, Slot::face);
    forgetCustomDecal(server, player, Slot::shirt);
}

void setCustomDecalsAllowed(network::Server const* server, ServerProgramData* data, bool allowed) {
    if (!data || data->customDecalsAllowed == allowed)
        return;
    // Stored before the images are dropped, so customDecalUpload already refuses new ones. Without
    // a server the flag still changes and the images are still forgotten, only without packets.
    data->customDecalsAllowed = allowed;
    if (server)
        for (auto const& client : server->clients)
            if (client)
                sendAllowedFlag(*client, allowed, network::PacketChannel::events);
    if (!allowed)
        for (auto const& player : data->clients)
            if (player)
                forgetCustomDecals(server, *player);
    info(std::string("Custom faces and shirts are now ") + (allowed ? "allowed" : "not allowed"));
}

void customDecalUpload(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                       ServerProgramData const* pd) {
    if (!client || !packet || !pd || !client->clientData || !pd->customDecalsAllowed)
        return;
    // The length is tested first, so the four header bytes exist before any is read. The slot byte
    // is bounded here because it is cast to Slot and used as an index below.
    if (packet->dataLength < uploadHeaderBytes || packet->data[1] > Slot::shirt)
        return;
    ClientData& player = *ClientData::of(client->clientData);
    // Removals and images that fail to unpack count too: each costs the others a broadcast or
    // an inflate.
    if (!takeSendTurn(player, serverTicksMS())) {
        client->logRequestProblem(escapeForLog(client->name) +
                                  " sent too many face and shirt images too quickly, ignoring one");
        return;
    }

    auto const slot = static_cast<Slot>(packet->data[1]);
    unsigned const width = packet->data[2];
    unsigned const height = packet->data[3];
    // One zero dimension is enough, and bytes after the header are then ignored. The removal has
    // already used up a turn.
    if (width == 0 || height == 0) {
        forgetCustomDecal(server, player, slot);
        return;
    }
    unsigned char const* packed = packet->data + uploadHeaderBytes;
    size_t const packedBytes = packet->dataLength - uploadHeaderBytes;
    // Checked before the slot is touched, so a bad upload leaves the player's earlier image in
    // place.
    if (!tools::CustomDecal::unpacks(packed, packedBytes, width, height)) {
        client->logRequestProblem(escapeForLog(client->name) + " sent a face or shirt image that didn't unpack to " +
                                  std::to_string(width) + "x" + std::to_string(height));
        return;
    }
    ClientData::OwnImage& image = player.ownImages[slot];
    uint32_t const oldId = image.imageId;
    // After 4294967295 is handed out the counter wraps to 0 and is moved on to 1.
    image.imageId = pd->nextCustomDecalId++;
    if (pd->nextCustomDecalId == 0) // never 0, which means no image
        pd->nextCustomDecalId = 1;
    image.width = static_cast<uint8_t>(width);
    image.height = static_cast<uint8_t>(height);
    image.bytes.assign(reinterpret_cast<char const*>(packed), packedBytes);
    player.ownImageResendHeld[slot] = false; // the new image carries the current name
    // The order matters when an image is replaced. With 7 giving way to 12, players get image 12,
    // then the body is dressed with it, and only then is 7 withdrawn, so the body isn't left
    // naming an image that is already gone.
    sendCustomDecalToEveryone(server, player, slot);
    wearDecals(server, player);
    if (oldId != 0)
        broadcastCustomDecalRemoved(server, oldId);
}

} // namespace qvl::server
