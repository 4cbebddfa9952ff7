#include "network/Server.h"

#include <algorithm>

#include "core/ByteReader.h"
#include "core/Crypto.h"
#include "core/Logger.h"
#include "lua/LuaObjectCache.h"
#include "network/EnetPacket.h"
#include "network/RequestTable.h"
#include "network/handleDisconnect.h"
#include "server/ServerProgramData.h"

namespace qvl::network {

namespace {

std::string randomNonce() { return randomHex(16); }

} // namespace

Server::Server() : makeNonce(randomNonce) {}

Server::Server(int port) : makeNonce(randomNonce) {
    LogScope scope("Server::Server");
    address.host = ENET_HOST_ANY;
    address.port = static_cast<enet_uint16>(port);
    host.reset(enet_host_create(&address, maxPeers, packetChannelCount, 0, 0));
    if (!host) {
        error("Could not create Enet server!");
        return;
    }
    valid = true;
}

Server::~Server() {
    if (!valid) {
        for (auto const& client : clients)
            client->self.reset();
        return;
    }
    for (auto const& client : clients)
        client->kick(KickReason::serverShutDown);
    // Let ENet send the queued packets and the disconnects; what arrives is not handled.
    for (int pass = 0; pass < 10; pass++) {
        ENetEvent event;
        if (enet_host_service(host.get(), &event, 100) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            EnetPacket dropped(event.packet);
    }
    // A kick waits for the peer to acknowledge what was sent before it; a peer that was not
    // serviced in the window would otherwise see the host vanish and time out with 1000 rather
    // than learn that the server shut down. Tell every peer still there at once.
    for (size_t i = 0; i < host->peerCount; i++)
        enet_peer_disconnect(&host->peers[i], static_cast<enet_uint32>(KickReason::serverShutDown));
    enet_host_flush(host.get());
    host.reset();
    // No disconnection event will come for them now: let the records go with the list.
    for (auto const& client : clients)
        client->self.reset();
}

void Server::run(void const* programData, lua_State* L, lua::EventManager* events) {
    LogScope scope("Server::run");
    if (!valid)
        return;
    while (true) {
        ENetEvent event;
        int result = enet_host_service(host.get(), &event, 0);
        if (result < 0) {
            error("enet_host_service error");
            return;
        }
        if (result == 0)
            return;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            handleConnection(event, programData);
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            EnetPacket packet(event.packet); // handlers never keep a request
            if (auto* client = static_cast<JoinedClient*>(event.peer->data)) {
                if (requestSeen)
                    requestSeen(*client, *packet.get());
                switchPacketType(client, packet.get(), programData);
            }
            else
                error("Got packet that had no JoinedClient pointer!");
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            handleDisconnection(event, programData, L, events);
            break;
        default:
            break;
        }
    }
}

void Server::handleConnection(ENetEvent& event, void const* programData) {
    auto const* pd = static_cast<server::ServerProgramData const*>(programData);
    auto client = std::make_shared<JoinedClient>(event, nextNetId, pd ? pd->hostingClientPort : 0);
    clients.push_back(client);
    client->self = client;
    nextNetId++;
    client->joinNonce = makeNonce ? makeNonce() : std::string();
    if (client->joinNonce.empty()) {
        // An empty nonce would let a captured account proof be replayed: refuse instead.
        error("Could not make a join challenge for " + client->address +
              ": the secure random generator failed, refusing the connection");
        client->kick(KickReason::joinRefused);
        return;
    }
    client->joinIdentity = identity.empty() ? client->address + ":" + std::to_string(address.port) : identity;

    ByteWriter writer;
    writer.writeU8(challengePacketType);
    writer.writeShortString(client->joinIdentity);
    writer.writeShortString(client->joinNonce);
    client->send(writer.data().data(), static_cast<unsigned>(writer.size()), PacketChannel::handshake);
}

void Server::handleDisconnection(ENetEvent& event, void const* programData, lua_State* L,
                                 lua::EventManager* events) {
    auto* record = static_cast<JoinedClient*>(event.peer->data);
    // Unlink first: ENet may hand this peer slot to the next connection, which must never be
    // reached through this record.
    event.peer->data = nullptr;
    auto entry = std::find_if(clients.begin(), clients.end(),
                              [record](std::shared_ptr<JoinedClient> const& client) { return client.get() == record; });
    if (!record || entry == clients.end())
        return;
    std::shared_ptr<JoinedClient> client = *entry;
    client->detachPeer();
    handleDisconnect(client.get(), this, programData, L, events);
    lua::forgetLuaObject(L, simulation::SimObjectType::client, client->netId);
    client->self.reset();
    clients.erase(std::find(clients.begin(), clients.end(), client));
}

void Server::switchPacketType(JoinedClient* client, ENetPacket* packet, void const* programData) {
    if (packet->dataLength == 0) {
        error("Invalid empty packet from client");
        return;
    }
    unsigned type = packet->data[0];
    if (RequestRow const* row = findRequest(type)) {
        row->handler(client, this, packet, programData);
        return;
    }
    error("Invalid packet from client " + std::to_string(type));
}

void Server::broadcast(ENetPacket* raw, PacketChannel channel) const {
    EnetPacket packet(raw);
    if (!packet)
        return;
    bool everyoneJoined = std::all_of(clients.begin(), clients.end(),
                                      [](std::shared_ptr<JoinedClient> const& client) { return client->joinDataSent; });
    if (host && everyoneJoined) {
        // ENet queues it for every connected peer and destroys it when none took it.
        enet_host_broadcast(host.get(), static_cast<enet_uint8>(channel), packet.release());
        return;
    }
    for (auto const& client : clients)
        if (client->joinDataSent)
            client->trySend(packet.get(), channel);
}

void Server::broadcast(char const* data, unsigned length, PacketChannel channel) const {
    EnetPacket packet = EnetPacket::make(data, length, packetFlagsFor(channel));
    if (!packet) {
        LogScope scope("Server::broadcast");
        error("enet_packet_create failed");
        return;
    }
    broadcast(packet.release(), channel);
}

void Server::broadcastChat(std::string text) const {
    ByteWriter writer;
    writer.writeU8(JoinedClient::chatPacketType);
    writer.writeShortString(text);
    broadcast(writer.data().data(), static_cast<unsigned>(writer.size()), PacketChannel::events);
}

void Server::updateAdminConsoles(loggerLine const& line) const {
    ByteWriter writer;
    writer.writeU8(JoinedClient::consoleLinePacketType);
    writer.writeU8(static_cast<uint8_t>((line.isError ? 1 : 0) | (line.isDebug ? 2 : 0)));
    writer.writeShortString(line.text);
    for (auto const& client : clients)
        if (client->admin)
            client->send(EnetPacket::make(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE),
                         PacketChannel::events);
}

size_t Server::getNumClients() const { return clients.size(); }

std::shared_ptr<JoinedClient> Server::getClientByNetId(unsigned netId) const {
    for (auto const& client : clients)
        if (client->netId == netId)
            return client;
    return nullptr;
}

std::shared_ptr<JoinedClient> Server::getClientByIndex(unsigned index) const {
    return index < clients.size() ? clients[index] : nullptr;
}

} // namespace qvl::network
