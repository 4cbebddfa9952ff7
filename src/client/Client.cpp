/*
 * Connects to a server over ENet, holds the packets it sends and applies them to the simulation.
 * Both constructors start with beginConnecting; one waits for the outcome, the other leaves it to
 * pollConnection. Each call of run pulls events through nextEvent, lets handleEvent turn packets
 * into held ones, and has tryApplyHeldPackets try these from the oldest until they apply or
 * expire. The host is serviced either by this object or by a network thread, and while `thread` is
 * set, events, sends and status go through it.
 */
#include "client/Client.h"

#include "client/packets/ServerPacketTable.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "core/StringFunctions.h"
#include "network/EnetHost.h"
#include "network/EnetPacket.h"

namespace qvl::client {

namespace {

// Measures the bytes a total grew by since the last measurement, at most once a second.
float measure(uint64_t total, uint64_t& measured, float& lastCheck, float& kib) {
    // `measured` and `lastCheck` belong to the caller, one pair per direction. A total that went
    // from 1024 to 3072 gives 2.0; calls within the same second return the previous result.
    float now = static_cast<float>(getTicksMS());
    if (now - lastCheck > 1000.0f) {
        kib = static_cast<float>(total - measured) / 1024.0f;
        lastCheck = now;
        measured = total;
    }
    return kib;
}

constexpr unsigned char ownImagesAllowedSubtype = 0;

// While it lives, error lines go through the limiter (and are dropped beyond it): the packet
// handlers log through the one global error function and cannot know which server they serve.
class LimitedErrors {
public:
    // Swaps the global error function for one that asks the limiter first. The replacement
    // captures `this`, which is why the object can be neither copied nor assigned.
    explicit LimitedErrors(LogLineLimiter& limiter) : limiter(limiter), previous(error) {
        error = [this](std::string const& text) {
            if (this->limiter.allow(getTicksMS()))
                previous(text);
        };
    }
    // Puts back the function found at construction, so nested instances must end in the reverse
    // order of their creation.
    ~LimitedErrors() { error = previous; }
    LimitedErrors(LimitedErrors const&) = delete;
    LimitedErrors& operator=(LimitedErrors const&) = delete;

private:
    LogLineLimiter& limiter;
    std::function<void(std::string const&)> previous;
};

} // namespace

// Blocks until the connection stands or is given up. With a pump the wait is cut into slices and
// the pump runs between them; without one there is a single wait of the full time. The outcome is
// left in `connected`.
Client::Client(std::string const& address, unsigned port, unsigned holdTime, std::function<void()> pump,
               std::string const& from, Servicing servicing)
    : holdTimeMs(holdTime), servicing(servicing) {
    LogScope scope("Client::Client");
    // beginConnecting has already logged the reason, so giveUpConnecting is not needed here.
    if (!beginConnecting(address, port, from))
        return;
    unsigned waited = 0;
    while (true) {
        ENetEvent event;
        int result = nextEvent(event, pump ? connectSliceMs : connectWaitMs);
        if (result > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
            info("Connection made!");
            connected = true;
            return;
        }
        if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            network::EnetPacket dropped(event.packet);
        if (result < 0 || !pump)
            break;
        pump();
        waited += connectSliceMs;
        if (waited > connectWaitMs - 1)
            break;
    }
    giveUpConnecting();
}

// Returns without waiting for the server. If the start fails, `connecting` stays false and
// pollConnection answers failed from its first call.
Client::Client(std::string const& address, unsigned port, unsigned holdTime, InFrames)
    : holdTimeMs(holdTime), servicing(Servicing::onOwnThread) {
    LogScope scope("Client::Client");
    connecting = beginConnecting(address, port, {});
    connectStartMs = getTicksMS();
}

// Creates the host, starts the connection attempt and, for Servicing::onOwnThread, hands both to a
// network thread. False means that the reason has been logged.
bool Client::beginConnecting(std::string const& address, unsigned port, std::string const& from) {
    ENetAddress local{};
    // An empty `from` leaves the local address to the system. Otherwise it must be a numeric
    // address, since this call does no name lookup.
    bool const bound = !from.empty() && enet_address_set_host_ip(&local, from.c_str()) == 0;
    if (!from.empty() && !bound) {
        error("Not a numeric local address: " + escapeForLog(from));
        return false;
    }
    host.reset(enet_host_create(bound ? &local : nullptr, 1, network::packetChannelCount, 0, 0));
    if (!host) {
        error("enet_host_create failed");
        return false;
    }
    // Set before the connection starts and before a thread takes over the host, so the limits hold
    // from the first packet.
    network::limitIncoming(host.get(), maxServerPacketBytes, maxWaitingBytes);
    ENetAddress target{};
    target.port = static_cast<enet_uint16>(port);
    // The port is checked in its full width, because the 16-bit cast above would turn 65537 into
    // port 1.
    if (port > 65535 || enet_address_set_host(&target, address.c_str()) != 0) {
        error("Could not connect!");
        return false;
    }
    serverPeer = enet_host_connect(host.get(), &target, network::packetChannelCount, 0);
    if (!serverPeer) {
        error("enet_host_connect failed");
        return false;
    }
    serverAddress = target;
    if (servicing == Servicing::onOwnThread) {
        // A server that vanished is given up on within this, not ENet's half a minute.
        enet_peer_timeout(serverPeer, 0, 0, lostAfterMs);
        // Last step on purpose of order: from here the thread services host and peer, so the
        // timeout has to be set before it.
        thread = std::make_unique<network::NetworkThread>(host.get(), serverPeer);
    }
    return true;
}

// The thread ends first because it services the peer that is reset next. With serverPeer null,
// later sends return without doing anything.
void Client::giveUpConnecting() {
    thread.reset();
    enet_peer_reset(serverPeer);
    serverPeer = nullptr;
    error("Could not connect!");
}

// Called repeatedly after the constructor that does not wait. Once it has answered connected or
// failed, later calls give the same answer without reading events.
Client::Connecting Client::pollConnection() {
    if (connected)
        return Connecting::connected;
    if (!connecting)
        return Connecting::failed;
    LogScope scope("Client::pollConnection");
    ENetEvent event;
    int result;
    while ((result = nextEvent(event)) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            info("Connection made!");
            connecting = false;
            connected = true;
            return Connecting::connected;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            network::EnetPacket dropped(event.packet);
    }
    // Tested after the waiting events are read, so a connection that has already come in wins over
    // an elapsed time limit.
    if (result < 0 || getTicksMS() - connectStartMs >= connectWaitMs) {
        connecting = false;
        giveUpConnecting();
        return Connecting::failed;
    }
    return Connecting::waiting;
}

Client::~Client() {
    // The host is this thread's again from here.
    thread.reset();
    // Only a standing connection is closed with a goodbye; a lost one has nobody left to
    // acknowledge it.
    if (connected && !connectionLost && serverPeer) {
        enet_peer_disconnect(serverPeer, 0);
        // Packets that arrive meanwhile are dropped; the wait ends with the acknowledgement.
        unsigned slice = goodbyePump ? connectSliceMs : disconnectWaitMs;
        // Without a pump the slice is the whole wait, so the loop runs once. With one, the pump
        // runs after each slice.
        for (unsigned waited = 0; waited < disconnectWaitMs; waited += slice) {
            ENetEvent event;
            int result = enet_host_service(host.get(), &event, slice);
            if (result > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT) {
                info("Server acknowledged disconnect");
                break;
            }
            if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                network::EnetPacket dropped(event.packet);
            if (result < 0)
                break;
            if (goodbyePump)
                goodbyePump();
        }
    }
    // Also covers a server that never acknowledged: the reset drops the peer locally without
    // waiting further.
    if (connected && serverPeer)
        enet_peer_reset(serverPeer);
    heldPackets.clear();
    host.reset();
}

// Takes over `raw` at once, so the caller must not use it afterwards, even when there is no server
// to send to.
void Client::send(ENetPacket* raw, network::PacketChannel channel) {
    network::EnetPacket packet(raw);
    if (!packet || !serverPeer)
        return;
    if (thread) {
        // No result comes back here: sends the thread could not make are counted in its status,
        // and run logs them.
        thread->send(packet.release(), static_cast<enet_uint8>(channel));
        return;
    }
    if (enet_peer_send(serverPeer, static_cast<enet_uint8>(channel), packet.get()) != 0) {
        LogScope scope("Client::send");
        error("enet_peer_send failed");
    }
}

void Client::send(char const* data, unsigned length, network::PacketChannel channel) {
    network::EnetPacket packet = network::EnetPacket::make(data, length, network::packetFlagsFor(channel));
    if (!packet) {
        LogScope scope("Client::send");
        error("enet_packet_create failed");
        return;
    }
    send(packet.release(), channel);
}

// Returns 0 to carry on, or the code with which the connection ended. Packets are only queued
// here, not applied.
int Client::handleEvent(ENetEvent& event) {
    switch (event.type) {
    case ENET_EVENT_TYPE_DISCONNECT: {
        connectionLost = true;
        // run takes 0 as "carry on", so a disconnect that brings no code is reported as
        // KickReason::ordinary.
        int code = event.data == 0 ? static_cast<int>(network::KickReason::ordinary) : static_cast<int>(event.data);
        info("Lost connection with server! Code: " + std::to_string(code));
        return code;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
        network::EnetPacket packet(event.packet);
        LimitedErrors limited(packetLines);
        if (packet.bytes().empty()) {
            error("Invalid empty packet received from server.");
            return 0;
        }
        unsigned type = packet.bytes()[0];
        // No held packet is made for an unknown type. When one is made it takes over the ENet
        // packet, so the wrapper has to let go of it.
        if (auto held = makeHeldServerPacket(holdTimeMs, packet.get())) {
            packet.release();
            auto bytes = held->bytes();
            // Finds the end of the join data: on the handshake channel, the first
            // customDecalUpdate with subtype 0 after the server's file list. The size test comes
            // before bytes[1] is read, and the last two conditions keep later packets of that kind
            // from taking its place.
            if (event.channelID == static_cast<enet_uint8>(network::PacketChannel::handshake)) {
                if (type == wireId(ServerPacketId::serverFileList))
                    offerListSeen = true;
                else if (offerListSeen && type == wireId(ServerPacketId::customDecalUpdate) && bytes.size() >= 2 &&
                         bytes[1] == ownImagesAllowedSubtype && !joinDataEnded && !joinDataEnd)
                    joinDataEnd = held.get();
            }
            // Moving the pointer into the list leaves the packet object where it is, so
            // joinDataEnd stays valid.
            heldPackets.push_back(std::move(held));
        } else {
            error("Invalid packet type " + std::to_string(type) + " received from server.");
        }
        return 0;
    }
    case ENET_EVENT_TYPE_CONNECT:
        error("Got some kind of double connection from server!");
        return 0;
    default:
        return 0;
    }
}

// One step of the client: log what the thread reports, take in events, apply held packets. Returns
// 0 while the connection goes on, otherwise the code to end with.
int Client::run(ClientProgramData const& programData, Simulation& simulation, ExecutableArguments const& arguments) {
    LogScope scope("Client::run");
    if (!connected)
        return static_cast<int>(network::KickReason::ordinary);
    // What came in is applied in the frame it came in: tried only in the next frame, the world a
    // client drawing a frame a second shows would be a second older than it need be.
    if (thread) {
        // What the thread could not do, told here (it does not log), within the server's lines.
        LimitedErrors limited(packetLines);
        network::NetworkThread::Status const seen = thread->status();
        // The status counts from the start, so only the difference is new: 5 refused with 3
        // already logged gives "(2 times)".
        if (seen.refusedSends > refusedSendsLogged) {
            LogScope sending("Client::send");
            error("enet_peer_send failed" +
                  (seen.refusedSends - refusedSendsLogged > 1
                       ? " (" + std::to_string(seen.refusedSends - refusedSendsLogged) + " times)"
                       : std::string()));
            refusedSendsLogged = seen.refusedSends;
        }
        if (seen.serviceFailures > serviceFailuresLogged) {
            error("enet_host_service failed");
            serviceFailuresLogged = seen.serviceFailures;
        }
    }
    // A full list stops the intake; further events wait until held packets have been applied or
    // have expired.
    while (heldPackets.size() < mostHeldPackets) {
        ENetEvent event;
        int result = nextEvent(event);
        // Comes up only without a thread, because nextEvent never returns a negative result with
        // one.
        if (result < 0) {
            error("enet_host_server failed");
            break;
        }
        if (result == 0)
            break;
        if (int code = handleEvent(event)) {
            // What the server sent before it hung up is applied before the end is acted on: a
            // refused join arrives with its disconnect, and only the refusal says why.
            tryApplyHeldPackets(programData, simulation, arguments);
            return code;
        }
    }
    if (heldPackets.size() > 5)
        debug(std::to_string(heldPackets.size()) + " held packets");
    tryApplyHeldPackets(programData, simulation, arguments);
    return 0;
}

// With a thread this does nothing, since the host is then the thread's to service.
void Client::flush() {
    if (host && !thread)
        enet_host_flush(host.get());
}

// ENet sends the packets already queued before it disconnects, unlike the plain disconnect in the
// destructor.
void Client::disconnectLater() {
    if (thread)
        thread->disconnectLater(0);
    else if (serverPeer)
        enet_peer_disconnect_later(serverPeer, 0);
}

// Follows enet_host_service: positive with an event filled in, 0 for none in time, negative for a
// failure or no host.
int Client::nextEvent(ENetEvent& event, unsigned waitMs) {
    if (thread)
        return thread->waitFor(event, waitMs) ? 1 : 0;
    if (!host)
        return -1;
    return enet_host_service(host.get(), &event, waitMs);
}

network::NetworkThread::Status Client::status() const {
    if (thread)
        return thread->status();
    network::NetworkThread::Status seen;
    if (!serverPeer)
        return seen;
    seen.roundTripTime = serverPeer->roundTripTime;
    seen.roundTripTimeVariance = serverPeer->roundTripTimeVariance;
    seen.packetLoss = serverPeer->packetLoss;
    // Adds what ENet has counted since countTraffic last emptied its counters, so the sum is right
    // before and after such a call.
    seen.receivedBytes = receivedTotal + (host ? host->totalReceivedData : 0);
    seen.sentBytes = sentTotal + (host ? host->totalSentData : 0);
    // Moves the time from ENet's clock to getTicksMS by way of its age: last heard at 4800 with
    // ENet at 5000 is 200 ms ago, so 8800 when getTicksMS gives 9000.
    seen.lastHeardMs = getTicksMS() - static_cast<double>(enet_time_get() - serverPeer->lastReceiveTime);
    // True when nothing is queued to go out and no reliable command still waits for its
    // acknowledgement.
    seen.delivered =
        enet_list_empty(&serverPeer->outgoingCommands) && enet_list_empty(&serverPeer->sentReliableCommands);
    return seen;
}

double Client::silentMs() const { return getTicksMS() - status().lastHeardMs; }

bool Client::localAddress(ENetAddress& address) const {
    // The socket is made with the host and never changes: reading it does not touch ENet.
    return host && enet_socket_get_address(host->socket, &address) == 0;
}

// ENet's counters are 32 bits wide and would wrap, so they are added to the running totals and
// zeroed. With a thread the host's counters are left alone.
void Client::countTraffic() {
    if (thread || !host)
        return;
    receivedTotal += host->totalReceivedData;
    sentTotal += host->totalSentData;
    host->totalReceivedData = 0;
    host->totalSentData = 0;
}

void Client::tryApplyHeldPackets(ClientProgramData const& programData, Simulation& simulation,
                                 ExecutableArguments const& arguments) {
    // Logged before the limiter is put in place below, so the summary of the limiter is not itself
    // held back.
    std::string held = packetLines.takeSummary(getTicksMS());
    if (!held.empty())
        error("Server packets: " + held);
    LimitedErrors limited(packetLines);
    // One pass, oldest first, closing up the list behind it: a packet finished with leaves no
    // gap for the ones behind it to shift through one at a time. Once the step has finished its
    // share of packets, the rest keep their places untried until the next step, which starts
    // again from the oldest, so the order in which packets apply is the arrival order as before.
    size_t const count = heldPackets.size();
    // `kept` is the next slot to fill. If B of A, B, C, D is finished, A stays, C moves to slot 1,
    // D to slot 2, and three remain. Packets that cannot apply yet do not count towards
    // `finished`.
    size_t kept = 0, finished = 0, index = 0;
    for (; index < count && finished < mostFinishedPerStep; index++) {
        std::unique_ptr<HeldServerPacket>& held = heldPackets[index];
        bool done = held->applyPacket(programData, simulation, arguments);
        // Expiry is looked at only after a failed attempt, so even an overdue packet gets one last
        // try.
        if (!done && held->expired(HeldServerPacket::clock())) {
            error("Discarding held packet that expired without being applied");
            done = true;
        }
        if (done) {
            // Compared before the reset below, while the address still belongs to a living packet.
            if (held.get() == joinDataEnd) {
                joinDataEnd = nullptr;
                joinDataEnded = true;
            }
            held.reset();
            finished++;
        } else if (kept++ != index) {
            // Reached only once a gap exists; `kept` was already raised in the condition, hence
            // the - 1.
            heldPackets[kept - 1] = std::move(held);
        }
    }
    for (; index < count; index++, kept++)
        if (kept != index)
            heldPackets[kept] = std::move(heldPackets[index]);
    // The slots cut off here are empty: their packets were finished or moved forward.
    heldPackets.resize(kept);
}

// Without a host the last measured value is returned again.
float Client::getIncoming() {
    countTraffic();
    return host ? measure(status().receivedBytes, receivedMeasured, lastIncomingCheck, incomingKiB) : incomingKiB;
}

// Has its own measuring state, so asking for one direction does not restart the other's second.
float Client::getOutgoing() {
    countTraffic();
    return host ? measure(status().sentBytes, sentMeasured, lastOutgoingCheck, outgoingKiB) : outgoingKiB;
}

} // namespace qvl::client
