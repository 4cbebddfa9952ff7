#include "tools/CustomDecalSharing.h"

#include "core/Logger.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"

namespace qvl::tools {

namespace {

constexpr unsigned char customDecalPacketType = 53;
constexpr unsigned char allowedSubtype = 0;

} // namespace

void sendCustomDecalsAllowed(server::ServerProgramData const* data, network::JoinedClient* client) {
    char const packet[] = {char(customDecalPacketType), char(allowedSubtype), char(data->customDecalsAllowed ? 1 : 0)};
    client->send(packet, sizeof(packet), network::PacketChannel::handshake);
}

void sendCustomDecals(server::ServerProgramData const* data, network::JoinedClient* client) {
    sendCustomDecalsAllowed(data, client);
}

void forgetCustomDecals(network::Server const*, server::ClientData& player) {
    for (auto& image : player.ownImages)
        image = {};
}

void sendCustomDecalToEveryone(network::Server const*, server::ClientData const& player, CustomDecalSlot slot) {
    if (player.ownImages[static_cast<size_t>(slot)].imageId == 0)
        return;
    // The image packets come with the uploads; until then no player holds an image.
}

void setCustomDecalsAllowed(network::Server const* server, server::ServerProgramData* data, bool allowed) {
    if (data->customDecalsAllowed == allowed)
        return;
    data->customDecalsAllowed = allowed;
    char const packet[] = {char(customDecalPacketType), char(allowedSubtype), char(allowed ? 1 : 0)};
    if (server)
        for (auto const& client : server->clients)
            client->send(packet, sizeof(packet), network::PacketChannel::events);
    if (!allowed)
        for (auto const& player : data->clients)
            for (auto& image : player->ownImages)
                image = {};
    info(std::string("Custom faces and shirts are now ") + (allowed ? "allowed" : "not allowed"));
}

} // namespace qvl::tools
