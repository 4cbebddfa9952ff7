#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "network/EnetHost.h"
#include "network/JoinedClient.h"
#include "network/PacketChannel.h"

struct lua_State;

namespace qvl {
struct loggerLine;
}
namespace qvl::lua {
class EventManager;
}

namespace qvl::network {

// The server's ENet endpoint: the host on the game port, one JoinedClient per connection, the
// dispatch of every client request by the request table, the join challenge of every new
// connection, and the sends that reach all players. Main (tick) thread only.
class Server {
public:
    static constexpr size_t maxPeers = 32;
    static constexpr unsigned char challengePacketType = 51;

    // Listens on every address on `port`. When ENet cannot make the host (the port is in use,
    // say) it logs "Could not create Enet server!" and `valid` stays false.
    explicit Server(int port);
    // Kicks every client with 1001 and gives ENet up to a second to send the disconnects.
    virtual ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // Handles every queued ENet event: connections (challenged with packet 51), requests
    // (dispatched, then destroyed) and disconnections (cleaned up, record removed).
    void run(void const* programData, lua_State* L, lua::EventManager* events);
    // Hands one request to the handler of its type; types outside 1 to 34 and empty packets are
    // logged as invalid and dropped. Does not destroy the packet.
    void switchPacketType(JoinedClient* client, _ENetPacket* packet, void const* programData);

    // Sends one made packet to every client whose join data was sent, and takes it over; one
    // that no peer took is destroyed. Virtual so that tests can capture what would be sent.
    virtual void broadcast(_ENetPacket* packet, PacketChannel channel) const;
    // The same with a packet made from the bytes with the channel's flags.
    void broadcast(char const* data, unsigned length, PacketChannel channel) const;
    // Packet 6 to every player (text cut to 255 bytes).
    void broadcastChat(std::string text) const;
    // Packet 8 with the log line to every client logged in to the eval console.
    void updateAdminConsoles(loggerLine const& line) const;

    virtual size_t getNumClients() const;
    std::shared_ptr<JoinedClient> getClientByNetId(unsigned netId) const;
    std::shared_ptr<JoinedClient> getClientByIndex(unsigned index) const;

    ENetAddress address{};
    EnetHost host;
    bool valid = false;
    uint32_t nextNetId = 0;
    std::vector<std::shared_ptr<JoinedClient>> clients;
    std::string identity; // the name the master server lists this server under; empty when unlisted
    // The join challenge's nonce: 16 random bytes as 32 hex characters, empty when the secure
    // random generator fails. Replaceable so that a failing generator can be tested.
    std::function<std::string()> makeNonce;
    // Called with every received request before it is dispatched (empty: nothing is called),
    // so that tests can see what reached the server whatever the handler did with it.
    std::function<void(JoinedClient const& client, _ENetPacket const& packet)> watchRequests;

protected:
    // An endpoint without a host, for tests that capture what would be sent.
    Server();

private:
    void handleConnection(ENetEvent& event, void const* programData);
    void handleDisconnection(ENetEvent& event, void const* programData, lua_State* L, lua::EventManager* events);
};

} // namespace qvl::network
