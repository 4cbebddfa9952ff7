#include "network/Server.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ByteReader.h"
#include "core/Crypto.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "network/EnetPacket.h"
#include "network/RequestTable.h"

namespace qvl::network {

namespace {

std::string randomNonce() { return randomHex(16); }

// Why ENet could not open the UDP port: a plain socket bound to the same port gets the system's
// reason, which ENet does not hand on.
std::string portProblem(int port) {
    std::string const udp = "UDP port " + std::to_string(port);
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0)
        return std::string("no UDP socket could be made: ") + std::strerror(errno);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    where.sin_port = htons(static_cast<uint16_t>(port));
    int result = bind(probe, reinterpret_cast<sockaddr const*>(&where), sizeof(where));
    int reason = errno;
    close(probe);
    if (result == 0)
        return udp + " could be opened again just now, so try once more";
    if (reason == EADDRINUSE)
        return udp + " is in use by another program (another server?); stop it, or set hosting/port to another port";
    if (reason == EACCES)
        return "this user may not open " + udp;
    return udp + " could not be opened: " + std::strerror(reason);
}

// The connections of `host` from `address` that have not joined: half-open ones, ones still
// connecting or leaving, and connected ones whose record has no name yet.
size_t openingFrom(ENetHost const* host, enet_uint32 address) {
    size_t count = 0;
    for (size_t i = 0; i < host->peerCount; i++) {
        ENetPeer const& peer = host->peers[i];
        if (peer.state == ENET_PEER_STATE_DISCONNECTED || peer.address.host != address)
            continue;
        auto const* record = static_cast<JoinedClient const*>(peer.data);
        count += !record || record->name.empty();
    }
    return count;
}

// Looks at every datagram before ENet does: a connection request from an address that already
// has maxOpeningPerAddress connections that have not joined gets no answer, so that one address
// cannot hold every peer slot with requests it never completes (it need not even be its own).
// A request that is answered finds a free peer (freeAPassingPeer).
int screenConnectionRequests(ENetHost* host, ENetEvent*) {
    size_t const length = host->receivedDataLength;
    enet_uint8 const* data = host->receivedData;
    if (length < 2)
        return 0;
    enet_uint16 const header = static_cast<enet_uint16>((data[0] << 8) | data[1]);
    if ((header & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID)
        return 0;
    size_t const commandAt = (header & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    if (length <= commandAt || (data[commandAt] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
        return 0;
    // A host bound to the loopback address serves this machine only.
    if (host->address.host != ENET_HOST_ANY && host->receivedAddress.host != host->address.host)
        return 1;
    if (openingFrom(host, host->receivedAddress.host) >= Server::maxOpeningPerAddress)
        return 1;
    freeAPassingPeer(host);
    return 0;
}

bool socketHasData(ENetHost const* host) {
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    return enet_socket_wait(host->socket, &condition, 0) == 0 && (condition & ENET_SOCKET_WAIT_RECEIVE) != 0;
}

} // namespace

Server::Server() : makeNonce(randomNonce) {}

Server::Server(int port, Reach reach) : makeNonce(randomNonce) {
    LogScope scope("Server::Server");
    address.host = reach == Reach::everyone ? ENET_HOST_ANY : htonl(INADDR_LOOPBACK);
    address.port = static_cast<enet_uint16>(port);
    host.reset(enet_host_create(&address, maxPeers, packetChannelCount, 0, 0));
    if (!host) {
        startProblem = portProblem(port);
        error("Could not create Enet server!");
        error("Could not start a server on port " + std::to_string(port) + ": " + startProblem);
        return;
    }
    limitIncoming(host.get(), largestRequestBytes, largestWaitingBytes);
    host->intercept = screenConnectionRequests;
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

void Server::run() {
    LogScope scope("Server::run");
    if (!valid)
        return;
    double const start = getTicksMS();
    receiveEvents(start);
    // Judged after reading: after a long pause (a slow frame of a hosted game, a starved server)
    // a join request that came meanwhile waits in the socket, and its sender is no idle peer.
    expireUnjoined(getTicksMS());
}

void Server::receiveEvents(double start) {
    while (getTicksMS() - start < networkBudgetMs) {
        ENetEvent event;
        int result = enet_host_service(host.get(), &event, 0);
        if (result < 0) {
            // ENet fails the call on a datagram larger than its buffer, after reading it: only junk
            // is that large, and the datagrams behind it wait in the socket like any others.
            double const now = getTicksMS();
            std::string const summary = serviceErrorLog.takeSummary(now);
            if (!summary.empty())
                error("enet_host_service errors: " + summary);
            if (serviceErrorLog.allow(now))
                error("enet_host_service error");
            continue;
        }
        if (result == 0) {
            // One service call reads a bounded number of datagrams; when they made no event
            // (junk, acknowledgements) more may wait in the socket.
            if (socketHasData(host.get()))
                continue;
            return;
        }
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            handleConnection(event);
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            EnetPacket packet(event.packet); // handlers never keep a request
            if (auto* client = static_cast<JoinedClient*>(event.peer->data)) {
                if (requestSeen)
                    requestSeen(*client, *packet.get());
                if (takeRequestBeforeJoin(*client))
                    switchPacketType(client, packet.get());
            } else
                error("Got packet that had no JoinedClient pointer!");
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            handleDisconnection(event);
            break;
        default:
            break;
        }
    }
}

void Server::receiveUntil(double untilMs, bool answerFileResumes) {
    if (!valid)
        return;
    if (answerFileResumes)
        answerWaitingFileResumes();
    // What the tick queued (the players' updates, relayed chat) leaves now: ENet sends only when
    // serviced, and in a gap with no datagram coming in it would wait for the next tick.
    enet_host_flush(host.get());
    while (true) {
        double const left = untilMs - getTicksMS();
        if (left <= 0)
            return;
        // Whole milliseconds, rounded up: a wait of 0 would return at once and make the last
        // fraction of a millisecond a busy loop.
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        if (enet_socket_wait(host->socket, &condition, static_cast<enet_uint32>(std::ceil(left))) != 0)
            return;
        // No event is handed out: what the datagrams bring waits in ENet's queues for the tick.
        // A failed call read an oversized datagram (Server::run); the wait goes on.
        if (!(condition & ENET_SOCKET_WAIT_RECEIVE))
            continue;
        enet_host_service(host.get(), nullptr, 0);
        if (answerFileResumes && answerWaitingFileResumes())
            enet_host_flush(host.get());
    }
}

bool Server::answerWaitingFileResumes() {
    bool answered = false;
    // The handlers may drop a client; the list is walked by index and each record kept alive.
    for (size_t index = 0; index < clients.size(); index++) {
        std::shared_ptr<JoinedClient> client = clients[index];
        if (!client || client->joinDataSent || !client->clientData)
            continue;
        for (int taken = 0; taken < resumesBetweenTicks; taken++) {
            ENetPeer* peer = client->peer;
            if (!peer || peer->state != ENET_PEER_STATE_CONNECTED || enet_list_empty(&peer->dispatchedCommands))
                break;
            // Only when it is the very next request: the player's requests keep their order.
            auto const* next = reinterpret_cast<ENetIncomingCommand const*>(enet_list_front(&peer->dispatchedCommands));
            if (!next->packet || next->packet->dataLength < 1 || next->packet->data[0] != fileResumeType)
                break;
            enet_uint8 channel = 0;
            EnetPacket packet(enet_peer_receive(peer, &channel));
            if (!packet.get())
                break;
            if (requestSeen)
                requestSeen(*client, *packet.get());
            switchPacketType(client.get(), packet.get());
            answered = true;
        }
    }
    return answered;
}

void Server::expireUnjoined(double nowMS) {
    for (size_t i = 0; i < host->peerCount; i++) {
        ENetPeer& peer = host->peers[i];
        if (peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && peer.timeoutMaximum != halfOpenTimeoutMs)
            enet_peer_timeout(&peer, ENET_PEER_TIMEOUT_LIMIT, halfOpenTimeoutMs, halfOpenTimeoutMs);
    }
    for (auto const& client : clients) {
        if (!client->peer || !client->name.empty() || client->awaitingMaster || client->clientData ||
            nowMS - client->connectedAtMs <= joinDeadlineMs)
            continue;
        if (refusalLog.allow(nowMS))
            info("Client " + client->address + " did not join within " + std::to_string(int(joinDeadlineMs / 1000)) +
                 " seconds, disconnecting it");
        ENetPeer* peer = client->peer;
        client->kick(KickReason::joinRefused);
        dropPeer(peer, KickReason::joinRefused);
    }
}

void Server::dropPeer(ENetPeer* peer, KickReason reason) {
    if (!peer)
        return;
    if (peer->state == ENET_PEER_STATE_CONNECTED)
        enet_peer_disconnect(peer, static_cast<enet_uint32>(reason));
    enet_peer_timeout(peer, ENET_PEER_TIMEOUT_LIMIT, leaveTimeoutMs, leaveTimeoutMs);
}

namespace {

// A connection that has asked to join (its join may wait for the master server) or joined.
bool takesPlayerSlot(JoinedClient const& client) {
    return !client.name.empty() || client.clientData || client.awaitingMaster;
}

} // namespace

char const* Server::noRoomFor(ENetPeer const* peer) const {
    size_t players = 0;
    size_t unjoinedHere = 0;
    for (auto const& client : clients) {
        if (!client->peer)
            continue;
        if (takesPlayerSlot(*client))
            players++;
        else
            unjoinedHere += client->peer->address.host == peer->address.host;
    }
    if (players >= maxPlayers)
        return "the server is full";
    if (unjoinedHere >= maxUnjoinedPerAddress)
        return "its address has too many connections that have not joined";
    return nullptr;
}

void Server::countUnjoinedEnd(enet_uint32 address, double nowMS) {
    if (unjoinedEnds.size() >= mostAddressesCounted && !unjoinedEnds.contains(address)) {
        std::erase_if(unjoinedEnds,
                      [nowMS](auto const& entry) { return nowMS - entry.second.windowStartMs > unjoinedWindowMs; });
        if (unjoinedEnds.size() >= mostAddressesCounted)
            unjoinedEnds.clear();
    }
    RecentEnds& recent = unjoinedEnds[address];
    if (recent.count == 0 || nowMS - recent.windowStartMs > unjoinedWindowMs)
        recent = {nowMS, 0};
    recent.count++;
}

uint32_t Server::recentUnjoinedEnds(enet_uint32 address, double nowMS) const {
    auto found = unjoinedEnds.find(address);
    return found == unjoinedEnds.end() || nowMS - found->second.windowStartMs > unjoinedWindowMs ? 0
                                                                                                 : found->second.count;
}

bool Server::hasStalled(JoinedClient const& client, double nowMS) {
    // A request that came but waits for the tick's budget is progress too.
    return nowMS - client.connectedAtMs > stallMs && client.peer && enet_list_empty(&client.peer->dispatchedCommands);
}

void Server::makeRoomToJoin() {
    double const now = getTicksMS();
    size_t players = 0;
    size_t joining = 0;
    // The one to let go: one that stalled before one that may still be on its way, then the
    // one whose address has had most connections end without joining lately, then the oldest
    // (the list is in connection order).
    std::shared_ptr<JoinedClient> chosen;
    bool chosenStalled = false;
    uint32_t chosenCount = 0;
    for (auto const& client : clients) {
        if (!client->peer)
            continue;
        if (takesPlayerSlot(*client)) {
            players++;
            continue;
        }
        joining++;
        bool const stalled = hasStalled(*client, now);
        uint32_t const count = recentUnjoinedEnds(client->peer->address.host, now);
        if (!chosen || stalled > chosenStalled || (stalled == chosenStalled && count > chosenCount)) {
            chosen = client;
            chosenStalled = stalled;
            chosenCount = count;
        }
    }
    if (joining < joiningShare || !chosen)
        return;
    // Every connection waits at least its challenge's round trip before it asks to join, so a
    // crowd arriving at once has many waiting: while the players' places and the share hold
    // them all, only one that stalled makes room.
    if (!chosenStalled && players + joining < maxPlayers + joiningShare)
        return;
    if (refusalLog.allow(now))
        info("Client " + chosen->address + " had not joined when others came, disconnecting it");
    // Let go at once, peer and record, so that the share never waits for a peer that does not
    // acknowledge its disconnect.
    ENetPeer* peer = chosen->peer;
    countUnjoinedEnd(peer->address.host, now);
    chosen->detachPeer();
    disconnectPeerNow(peer, static_cast<enet_uint32>(KickReason::joinRefused));
    forgetClient(chosen);
}

void Server::handleConnection(ENetEvent& event) {
    // A connection that was half open ran on short timeouts; from here on ENet's own hold.
    enet_peer_timeout(event.peer, 0, 0, 0);
    char const* why = noRoomFor(event.peer);
    if (!why)
        makeRoomToJoin();
    if (why) {
        // No record: the peer is told why and let go, and its disconnection finds nothing.
        char text[64] = {};
        enet_address_get_host_ip(&event.peer->address, text, sizeof(text));
        std::string const summary = refusalLog.takeSummary(getTicksMS());
        if (!summary.empty())
            info("Refused connections: " + summary);
        if (refusalLog.allow(getTicksMS()))
            info(std::string("Refused a connection from ") + text + ": " + why);
        event.peer->data = nullptr;
        dropPeer(event.peer, KickReason::serverFull);
        return;
    }
    auto client = std::make_shared<JoinedClient>(event, nextNetId, hostingClientPort);
    double const now = getTicksMS();
    if (std::string const summary = connectionLog.takeSummary(now); !summary.empty())
        info("Connections: " + summary);
    if (connectionLog.allow(now))
        info("Someone connected from " + client->address);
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

void Server::handleDisconnection(ENetEvent& event) {
    auto* record = static_cast<JoinedClient*>(event.peer->data);
    // Unlink first: ENet may hand this peer slot to the next connection, which must never be
    // reached through this record.
    event.peer->data = nullptr;
    auto entry = std::find_if(clients.begin(), clients.end(),
                              [record](std::shared_ptr<JoinedClient> const& client) { return client.get() == record; });
    if (!record || entry == clients.end())
        return;
    if (!takesPlayerSlot(**entry))
        countUnjoinedEnd(event.peer->address.host, getTicksMS());
    forgetClient(*entry);
}

void Server::forgetClient(std::shared_ptr<JoinedClient> client) {
    client->detachPeer();
    client->logHeldRequestProblems();
    if (disconnectHandler)
        disconnectHandler(client.get(), this);
    client->self.reset();
    clients.erase(std::find(clients.begin(), clients.end(), client));
}

void Server::setRequestHandler(RequestId type, RequestHandler handler) {
    unsigned const index = wireId(type) - 1u;
    if (index >= handlers.size() || !handler) {
        error("setRequestHandler: no request type " + std::to_string(wireId(type)) + " or no handler");
        return;
    }
    handlers[index] = std::move(handler);
}

void Server::switchPacketType(JoinedClient* client, ENetPacket* packet) {
    if (packet->dataLength == 0) {
        client->logRequestProblem("Invalid empty packet from client");
        countInvalidRequest(*client);
        return;
    }
    unsigned type = packet->data[0];
    if (RequestRow const* row = findRequest(type)) {
        if (!hasReached(*client, row->needs)) {
            refuseEarlyRequest(*client, *row);
            return;
        }
        if (RequestHandler const& handler = handlers[type - 1])
            handler(client, this, packet);
        else
            ignoreRequestForNow(client, this, packet);
        return;
    }
    client->logRequestProblem("Invalid packet from client " + std::to_string(type));
    countInvalidRequest(*client);
}

void Server::refuseEarlyRequest(JoinedClient& client, RequestRow const& row) {
    // A client that sends one request too early likely sends more (its loop runs ahead of the
    // join): the first tells what happened, the rest would only fill the log.
    if (client.earlyRequestLogged)
        return;
    client.earlyRequestLogged = true;
    char const* stage = row.needs == RequestNeeds::joinDataSent ? "it was sent the join data" : "its join was accepted";
    client.logRequestProblem("Client " + client.address + " sent request " + std::to_string(row.type) + " (" +
                             row.name + ") before " + stage + ", dropping it and any more it sends too early");
}

bool Server::takeRequestBeforeJoin(JoinedClient& client) {
    if (!client.name.empty() || client.clientData)
        return true;
    if (++client.requestsBeforeJoin <= requestsBeforeJoinLimit)
        return true;
    if (client.peer) {
        error("Client " + client.address + " sent " + std::to_string(requestsBeforeJoinLimit) +
              " requests without joining, disconnecting it");
        ENetPeer* peer = client.peer;
        client.kick(KickReason::joinRefused);
        dropPeer(peer, KickReason::joinRefused);
    }
    return false;
}

void Server::countInvalidRequest(JoinedClient& client) {
    if (++client.invalidRequests != invalidRequestLimit || !client.peer)
        return;
    error("Client " + client.address + " sent " + std::to_string(invalidRequestLimit) +
          " requests of no known type, disconnecting it");
    ENetPeer* peer = client.peer;
    client.kick(KickReason::ordinary);
    dropPeer(peer, KickReason::ordinary);
}

void Server::broadcast(ENetPacket* raw, PacketChannel channel) const {
    EnetPacket packet(raw);
    if (!packet)
        return;
    bool everyoneJoined = std::all_of(clients.begin(), clients.end(),
                                      [](std::shared_ptr<JoinedClient> const& client) { return client->joinDataSent; });
    if (host && everyoneJoined) {
        // ENet queues it for every connected peer and destroys it when none took it.
        AnySizeSends anySize(host.get());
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
    if (std::none_of(clients.begin(), clients.end(), [](auto const& client) { return client->admin; }))
        return;
    constexpr size_t pieceBytes = 255;
    std::string_view rest = line.text;
    for (size_t piece = 0; piece == 0 || (!rest.empty() && piece < mostConsolePieces); piece++) {
        std::string text(rest.substr(0, pieceBytes));
        // A piece ends before a character that it would cut in two.
        if (text.size() < rest.size())
            for (size_t end = text.size(); end > pieceBytes - 4; end--)
                if ((static_cast<unsigned char>(rest[end]) & 0xc0) != 0x80) {
                    text.resize(end);
                    break;
                }
        rest.remove_prefix(text.size());
        if (!rest.empty() && piece + 1 == mostConsolePieces)
            text = text.substr(0, pieceBytes - 3) + "...";
        ByteWriter writer;
        writer.writeU8(JoinedClient::consoleLinePacketType);
        writer.writeU8(static_cast<uint8_t>((line.isError ? 1 : 0) | (line.isDebug ? 2 : 0)));
        writer.writeShortString(text);
        for (auto const& client : clients)
            if (client->admin)
                client->send(EnetPacket::make(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE),
                             PacketChannel::events);
    }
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
