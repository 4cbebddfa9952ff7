#pragma once

#include <cstdint>

#include "core/ProtocolIds.h"
#include "network/PacketChannel.h"
#include "tools/CustomDecal.h"

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ClientData;
class ServerProgramData;

// The server's half of players' own face and shirt images: it keeps each player's packed face
// and shirt, gives every accepted image a new server-wide id, passes it to every player as
// packet 53 and puts its custom name on the player's body. Nothing is stored on disk.

constexpr unsigned char customDecalPacketType = wireId(ServerPacketId::customDecalUpdate);
// The longest fallback decal name sent with an image.
constexpr size_t maxCustomDecalFallbackBytes = 64;
// Uploads (removals and refused images too) one player may send within the window, and
// resends of a held image for a new fallback name, each of which costs every player the image.
constexpr uint32_t customDecalUploadsPerWindow = 10;
constexpr uint32_t customDecalUploadWindowMs = 30000;

// Handler of request 33 (customDecalUpload; bytes in core/ProtocolIds.h); a width or height of 0
// removes the slot's image.
void customDecalUpload(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                       ServerProgramData const* pd);
// Packet 53 subtype 1 with the player's image in that slot and the appearance's face or shirt
// name (its first 64 bytes) as the fallback; reliable for the channel. Null when ENet cannot
// make it.
_ENetPacket* makeDataPacket(ClientData const& player, tools::CustomDecal::Slot slot, bool own,
                            network::PacketChannel channel);
// Packet 53 subtype 0 with the stored flag, to one player on channel 0.
void sendCustomDecalsAllowed(ServerProgramData const* data, network::JoinedClient* client);
// The join data's part: the allowed flag, then every player's face and shirt image on channel 0,
// in the player list's order, own = 1 for the receiver's own.
void sendCustomDecals(ServerProgramData const* data, network::JoinedClient* client);
// The player's image in that slot to every player with join data on channel 2 (the owner's copy
// marked own); nothing when the slot is empty.
void sendCustomDecalToEveryone(network::Server const* server, ClientData const& player, tools::CustomDecal::Slot slot);
// The image in that slot to everyone again because its fallback name changed, as one of the
// player's sends of the window; when the window has none left it is held until it has
// (resendHeldOwnImages). Nothing when the slot is empty.
void resendOwnImage(network::Server const* server, ClientData& player, tools::CustomDecal::Slot slot, uint32_t now);
// Sends the held resends whose turn has come; called every tick.
void resendHeldOwnImages(network::Server const* server, ClientData& player, uint32_t now);
// Packet 53 subtype 2 to every player on channel 2.
void broadcastCustomDecalRemoved(network::Server const* server, uint32_t id);
// Clears the slot, shows the chosen face or shirt on the body again and tells everyone the
// image is gone; nothing when the slot is empty.
void forgetCustomDecal(network::Server const* server, ClientData& player, tools::CustomDecal::Slot slot);
// Face, then shirt: a leaving player's images.
void forgetCustomDecals(network::Server const* server, ClientData& player);
// Nothing when the flag is unchanged. Otherwise stores it, sends subtype 0 with it to every
// connected player on channel 2, forgets every player's images when switching off, and logs
// "Custom faces and shirts are now allowed" (or "not allowed").
void setCustomDecalsAllowed(network::Server const* server, ServerProgramData* data, bool allowed);

} // namespace qvl::server
