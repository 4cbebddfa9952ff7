#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <enet/enet.h>

#include "core/LogLineLimiter.h"
#include "core/ProtocolIds.h"
#include "network/EnetHost.h"
#include "network/JoinedClient.h"
#include "network/PacketChannel.h"
#include "network/RequestTable.h"

namespace qvl {
struct loggerLine;
}

namespace qvl::network {

// The server's ENet endpoint: the host on the game port, one JoinedClient per connection, the
// dispatch of every client request by the request table, the join challenge of every new
// connection, and the sends that reach all players. Main (tick) thread only.
class Server {
public:
    // The handler of a request type: the server layer fills the table at its start
    // (server/RequestHandlers.h) with its handlers bound to its own state. A type given none
    // ignores its requests (ignoreRequestForNow).
    void setRequestHandler(RequestId type, RequestHandler handler);
    // The clean-up of an ended connection, while its record is still in the list: given by the
    // server layer, which knows the player's state; with none, only the record goes.
    using DisconnectHandler = std::function<void(JoinedClient* client, Server* server)>;
    void setDisconnectHandler(DisconnectHandler handler) { disconnectHandler = std::move(handler); }

    // Players at once. Connections that have not asked to join yet take none of their slots:
    // they share a few more, and when those are taken a new one replaces one of them that
    // stalled, so that connections that never join (from however many addresses) cannot keep a
    // real join out. One still within its time to answer the challenge is replaced only when
    // the unjoined would take more than the players' free places and the share. The host has a
    // few ENet peers past both, for connections being made or let go and so that a connection
    // past them can still be told the server is full instead of timing out; when every peer is
    // taken a new connection request replaces the oldest of those.
    static constexpr size_t maxPlayers = 32;
    static constexpr size_t joiningShare = 8;
    static constexpr size_t sparePeers = 8;
    static constexpr size_t maxPeers = maxPlayers + joiningShare + sparePeers;
    static constexpr unsigned char challengePacketType = wireId(ServerPacketId::joinChallenge);

    // What one tick may spend on the network; what is left waits for the next tick, so a flood
    // slows the flooder's own requests, never the tick.
    static constexpr double networkBudgetMs = 8.0;
    // A connection that has not been accepted (or sent to the master server) this long after
    // connecting is dropped: a slot is not held by someone who never joins.
    static constexpr double joinDeadlineMs = 5000.0;
    // A connection that has not asked to join this long after its challenge has stalled: the
    // round trip of a challenge takes far less, even with a lost datagram resent.
    static constexpr double stallMs = 2000.0;
    // Connections from one address that have not joined yet; one more is refused. Connection
    // requests from an address with this many and more (half-open ones too) are not answered.
    static constexpr size_t maxUnjoinedPerAddress = 8;
    static constexpr size_t maxOpeningPerAddress = 12;
    // A connection request whose answer was never acknowledged is given up this soon, and a
    // dropped connection that does not acknowledge its disconnect is let go this soon.
    static constexpr unsigned halfOpenTimeoutMs = 3000;
    static constexpr unsigned leaveTimeoutMs = 2000;
    // A client never sends a request of a type outside the table: a connection that sent this
    // many is dropped.
    static constexpr uint32_t invalidRequestLimit = 1000;

    // Received bytes one peer may have waiting for the tick: a few of the largest requests.
    static constexpr size_t largestWaitingBytes = 4 * largestRequestBytes;

    // Who may connect: anyone who reaches the port, or only programs on this machine (a server
    // that is not open to other players, the menu demo's): it listens on 127.0.0.1 alone and
    // answers connection requests from 127.0.0.1 alone, so neither another machine nor another
    // loopback address (which the tests take for another machine) can join it.
    enum class Reach { everyone, thisMachine };
    // Listens on `port` of every address, or of the loopback address. When ENet cannot make the
    // host (the port is in use, say) it logs "Could not
    // create Enet server!" and `valid` stays false.
    explicit Server(int port, Reach reach = Reach::everyone);
    // Kicks every client with 1001 and gives ENet up to a second to send the disconnects.
    virtual ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // Handles the queued ENet events for up to networkBudgetMs: connections (challenged with
    // packet 51, or refused when the server or the address has no room), requests (dispatched,
    // then destroyed) and disconnections (cleaned up, record removed). Reads the socket until it
    // is empty or the budget is spent, and drops connections past their join deadline.
    void run();
    // Between ticks: first sends what the tick queued, then reads the datagrams that arrive
    // until `untilMs` (getTicksMS) into ENet's queues and acknowledges them, so that a stream of
    // junk datagrams cannot fill the socket's buffer and crowd out the players' own. Events wait
    // for the tick, with one exception when `answerFileResumes` is set: a joining player's request
    // for the next batch of its files (request 32) that is the next thing the player sent is
    // answered as it comes, at most `resumesBetweenTicks` a wake, and the pieces go out at once.
    // Answered only at the tick, a transfer would move one batch a tick whatever the connection
    // could carry.
    void receiveUntil(double untilMs, bool answerFileResumes = false);
    static constexpr unsigned char fileResumeType = wireId(RequestId::serverFileResume);
    static constexpr int resumesBetweenTicks = 4;
    // Hands one request to the handler of its type; types outside 1 to 34 and empty packets are
    // logged as invalid and dropped. A request whose join stage (RequestRow::needs) the
    // connection has not reached is dropped before its handler: the connection's first such
    // request is logged, the later ones are not. Does not destroy the packet.
    void switchPacketType(JoinedClient* client, _ENetPacket* packet);

    // Sends one made packet to every client whose join data was sent, and takes it over; one
    // that no peer took is destroyed. Virtual so that tests can capture what would be sent.
    virtual void broadcast(_ENetPacket* packet, PacketChannel channel) const;
    // The same with a packet made from the bytes with the channel's flags.
    void broadcast(char const* data, unsigned length, PacketChannel channel) const;
    // Packet 6 to every player (text cut to 255 bytes).
    void broadcastChat(std::string text) const;
    // Packet 8 with the log line to every client logged in to the eval console. A line longer
    // than a packet's 255 bytes goes in pieces of at most that, one after the other (at most
    // mostConsolePieces of them; a longer line ends with "...").
    void updateAdminConsoles(loggerLine const& line) const;
    static constexpr size_t mostConsolePieces = 64;

    virtual size_t getNumClients() const;
    std::shared_ptr<JoinedClient> getClientByNetId(unsigned netId) const;
    std::shared_ptr<JoinedClient> getClientByIndex(unsigned index) const;

    ENetAddress address{};
    EnetHost host;
    bool valid = false;
    // Why the port could not be opened, when `valid` is false after construction.
    std::string startProblem;
    uint32_t nextNetId = 0;
    std::vector<std::shared_ptr<JoinedClient>> clients;
    std::string identity; // the name the master server lists this server under; empty when unlisted
    // The join challenge's nonce: 16 random bytes as 32 hex characters, empty when the secure
    // random generator fails. Replaceable so that a failing generator can be tested.
    std::function<std::string()> makeNonce;
    // Sees every request of a connection before its dispatch; empty in the game. Tests use it
    // to tell which requests arrived, whatever their handlers do with them.
    std::function<void(JoinedClient const&, _ENetPacket const&)> requestSeen;
    // Before its acceptance a client sends its join request, an appearance and a paint choice:
    // a connection that sent this many requests and is still not accepted is dropped. Tests of
    // what a bot sends raise it.
    uint32_t requestsBeforeJoinLimit = 64;
    // The local port of the client that hosts this server in its own process (0 for none): its
    // connection is the hosting player's (JoinedClient::isLocal).
    uint16_t hostingClientPort = 0;

protected:
    // An endpoint without a host, for tests that capture what would be sent.
    Server();

private:
    void handleConnection(ENetEvent& event);
    // Why a new connection gets no record: the players' slots or its address's are taken.
    char const* noRoomFor(ENetPeer const* peer) const;
    // Makes room for one more connection that has not joined: when joiningShare of them are
    // there, one that stalled is let go at once, its peer freed (one still on its way only when
    // there are more than the places hold): of those, the oldest from the address that has had
    // most connections end without joining lately, so that an address that comes back each time
    // it is let go makes room for others rather than taking a real join's place.
    void makeRoomToJoin();
    // Not asked to join within stallMs, and no request waiting to be handled.
    static bool hasStalled(JoinedClient const& client, double nowMS);
    // Counts a connection from the address that ended without joining.
    void countUnjoinedEnd(enet_uint32 address, double nowMS);
    uint32_t recentUnjoinedEnds(enet_uint32 address, double nowMS) const;
    struct RecentEnds {
        double windowStartMs = 0;
        uint32_t count = 0;
    };
    // Those counts in windows of unjoinedWindowMs, for at most mostAddressesCounted addresses
    // (past that the windows that ended are forgotten, then all).
    static constexpr double unjoinedWindowMs = 30000.0;
    static constexpr size_t mostAddressesCounted = 4096;
    std::unordered_map<enet_uint32, RecentEnds> unjoinedEnds;
    // The clean-up of an ended connection: the disconnect handler, then its record.
    void forgetClient(std::shared_ptr<JoinedClient> client);
    // Answers the joining players' requests for their next batch of files that wait at the head
    // of their queues (receiveUntil); true when one was answered.
    bool answerWaitingFileResumes();
    // Handles the events that came, for at most networkBudgetMs from `start`.
    void receiveEvents(double start);
    // Drops connections past their join deadline and gives up half-open ones early.
    void expireUnjoined(double nowMS);
    // Disconnects `peer` with `reason`, letting it go without its acknowledgement after
    // leaveTimeoutMs.
    static void dropPeer(ENetPeer* peer, KickReason reason);
    void countInvalidRequest(JoinedClient& client);
    // Counts a request of a connection that is not accepted yet; false (and the connection
    // dropped) past requestsBeforeJoinLimit.
    bool takeRequestBeforeJoin(JoinedClient& client);
    double serviceStartMs = 0;
    LogLineLimiter refusalLog; // the lines of refused connections, for the whole server
    // "Someone connected from" lines: a flood of connections that come and go writes a few, then
    // a count.
    LogLineLimiter connectionLog{20};
    LogLineLimiter serviceErrorLog; // ENet's failed calls, which oversized junk datagrams cause
    void handleDisconnection(ENetEvent& event);
    // A request that came before its join stage: logged once for the connection.
    static void refuseEarlyRequest(JoinedClient& client, RequestRow const& row);
    std::array<RequestHandler, requestIdCount> handlers; // at index type - 1; empty until given
    DisconnectHandler disconnectHandler;
};

} // namespace qvl::network
