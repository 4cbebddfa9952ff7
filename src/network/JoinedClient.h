#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/LogLineLimiter.h"
#include "core/ProtocolIds.h"
#include "network/AcceptedPlayer.h"
#include "network/EnetPacket.h"
#include "network/PacketChannel.h"
#include "simulation/CursorOwner.h"

struct _ENetEvent;
struct _ENetPacket;
struct _ENetPeer;

namespace qvl::network {

// The server's record of one ENet connection, from the connection event to the disconnection
// event, and the operations through which the server talks to that one player. The server's
// list holds it (and `self` keeps it alive while connected); only the tick thread uses it.
// A record without a peer (kicked, disconnected, or made without a connection) sends nothing.
class JoinedClient : public simulation::CursorOwner {
public:
    static constexpr unsigned char chatPacketType = wireId(ServerPacketId::chatMessage);
    static constexpr unsigned char consoleLinePacketType = wireId(ServerPacketId::consoleLine);
    static constexpr unsigned char centerPrintPacketType = wireId(ServerPacketId::centerPrint);
    static constexpr unsigned char bottomPrintPacketType = wireId(ServerPacketId::bottomPrint);
    static constexpr unsigned char vignettePacketType = wireId(ServerPacketId::vignette);
    static constexpr unsigned maxPrintMs = 60000;
    static constexpr unsigned char appearanceRequestType = wireId(RequestId::appearanceChoice);
    static constexpr unsigned char paintRequestType = wireId(RequestId::paintChoice);

    // A record with no connection: it sends nothing. For code that needs a player's record
    // before (or without) a connection, such as tests.
    JoinedClient() = default;
    // From a connection event: fills `address` with the peer's numeric address (never a name
    // lookup, which could stall the tick) and `port` with its port, sets `isLocal` when this is
    // the connection of the client that hosts the server (`hostingClientPort`, 0 for none),
    // and links the peer's user data to this record.
    JoinedClient(_ENetEvent& event, unsigned netId, uint16_t hostingClientPort = 0);
    // With the peer still set, asks it to disconnect after its queued packets with code 1000.
    virtual ~JoinedClient();
    JoinedClient(JoinedClient const&) = delete;
    JoinedClient& operator=(JoinedClient const&) = delete;

    // Makes a packet of the bytes with the channel's flags and sends it, when the peer is
    // connected; otherwise makes nothing.
    void send(char const* data, unsigned length, PacketChannel channel) const;
    // Queues the packet when the peer is connected. It never destroys the packet, since the same
    // packet may go to several players: a caller that made it for this one player destroys it
    // when no peer took it (the EnetPacket overload does that). A refusal by ENet logs
    // "enet_peer_send failed". Virtual so that tests can capture what would be sent.
    virtual void send(_ENetPacket* packet, PacketChannel channel) const;
    // Sends a packet made for this one player; it is destroyed here when the peer did not queue it.
    void send(EnetPacket packet, PacketChannel channel) const;
    // Offers a packet to the peer without taking it over: true when the peer queued it.
    // Server::broadcast offers one packet to several players with it.
    bool trySend(_ENetPacket* packet, PacketChannel channel) const;

    // Packet 6 on channel 2; text past 255 bytes is cut.
    void sendChat(std::string text) const;
    // Packet 14 (or 55 with `bottom`), reliable, unsent: display time at most 60000 ms, text
    // cut to 255 bytes. Null when ENet cannot make it.
    static _ENetPacket* makeCenterPrintPacket(std::string text, unsigned durationMs, float red, float green, float blue,
                                              bool bottom);
    void sendCenterPrint(std::string text, unsigned durationMs, float red, float green, float blue) const;
    void sendBottomPrint(std::string text, unsigned durationMs, float red, float green, float blue) const;
    // Packet 44 (vignette; bytes in core/ProtocolIds.h) on channel 2.
    void sendVignette(float red, float green, float blue, float alpha, float strength, unsigned durationMs) const;
    // Asks the peer to disconnect after its queued packets with the reason; forgets the peer in
    // any case, so later sends do nothing and destruction sends no second disconnect.
    void kick(KickReason reason);
    // The disconnection event: forgets the peer and unlinks the peer's user data, so that a
    // record that outlives its connection never reaches an ENet peer slot reused by another.
    void detachPeer();
    // Keeps a copy of a whole request that came before the player's ClientData (an appearance
    // or paint choice while the master server is asked), one per request type: a newer one
    // replaces the kept one. The join replays them once the ClientData exists.
    void keepEarlyRequest(unsigned char const* data, size_t length);

    // Whether a connection from that address and port is the hosting client's own: the client
    // that runs the server in its process connects from 127.0.0.1 and names its local port.
    // Any other peer, also one from 127.0.0.1, is not. False when `hostingClientPort` is 0.
    static bool isHostingClient(std::string const& address, uint16_t port, uint16_t hostingClientPort);

    // Writes a line about a bad or ignored request of this connection through `error` (or
    // `debug`), as long as its LogLineLimiter lets it: a flood of bad requests costs a few lines
    // and a count, not a line each.
    void logRequestProblem(std::string const& line, bool isError = true);
    // The count of lines held back, once the connection has ended.
    void logHeldRequestProblems();

    uint32_t netId = 0;
    _ENetPeer* peer = nullptr;
    std::string address; // the peer's address in numeric form; empty when it cannot be written
    uint16_t port = 0;   // the peer's UDP port
    // The connection of the client that hosts this server in its own process (see
    // isHostingClient); never set on a dedicated server.
    bool isLocal = false;
    AcceptedPlayer* clientData = nullptr; // the player's state once accepted; owned by the server's list
    glm::vec3 relevancePoint{0.0f};
    bool hasRelevancePoint = false;
    int32_t updateBudget = 0;
    uint32_t updateBytesSent = 0;       // update bytes (id codes and records) sent since the tick began
    std::shared_ptr<JoinedClient> self; // set while the record is in the server's list
    bool admin = false;                 // logged in to the eval console
    bool joinDataSent = false;          // from then on broadcasts and replication reach the player
    bool finishedLoading = false;       // request 2 was handled: the world was sent once
    std::string name;                   // empty until the join is accepted
    std::string joinNonce;
    std::string joinIdentity;
    bool awaitingMaster = false;
    uint32_t masterAskedAt = 0;
    std::string pendingName;
    std::vector<std::string> earlyRequests;
    int32_t accountId = 0;
    // What one connection may cost the server: when it connected (getTicksMS), how many
    // requests of types outside the table it sent, and the limit on its lines in the log.
    double connectedAtMs = 0;
    uint32_t invalidRequests = 0;
    uint32_t requestsBeforeJoin = 0; // requests sent before it was accepted
    bool earlyRequestLogged = false; // a request before its join stage was logged (Server::switchPacketType)
    LogLineLimiter requestLog;

private:
    void sendPrint(std::string text, unsigned durationMs, float red, float green, float blue, bool bottom) const;
};

} // namespace qvl::network
