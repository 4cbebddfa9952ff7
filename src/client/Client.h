#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "client/packets/HeldServerPacket.h"
#include "core/LogLineLimiter.h"
#include "network/EnetHost.h"
#include "network/NetworkThread.h"
#include "network/PacketChannel.h"

namespace qvl::client {

// The client's ENet endpoint: one host with one peer, the server. Every received packet becomes
// the held packet of its type and is applied once its class says it can be. Main thread only.
//
// The game's connections to servers elsewhere (and the test bot's) are serviced on a network
// thread of their own (`NetworkThread`), which owns the host and its peer from the start of the
// connection to the destructor: the frame takes the events it received, in order, and hands it
// what it sends, so a slow or stalled frame never holds up the server's window or lets the
// connection time out. A connection serviced by its caller (to a server ticking on the same
// thread: a hosted game, the menu demo; tests that step server and client in turn) is serviced
// whenever the caller asks, on the caller's thread, and `host` and `serverPeer` are the caller's.
class Client {
public:
    enum class Servicing { byCaller, onOwnThread };
    // How long the server may leave a reliable packet unacknowledged before a connection on its
    // own thread counts as lost (ENet's longest timeout; its default of 30 s stays for one serviced
    // by its caller, whose frames may be long).
    static constexpr unsigned lostAfterMs = 15000;
    static constexpr unsigned connectWaitMs = 5000;
    static constexpr unsigned connectSliceMs = 20;
    static constexpr unsigned disconnectWaitMs = 1500;
    // The largest packet a server sends is the player list: 2 bytes and 255 entries of 11 bytes
    // and two 255-byte texts with their length bytes, 133,367 bytes. ENet would take 32 MiB from a
    // server by default; anything above this limit is never delivered (and a server that insists
    // on one loses the connection to ENet's timeout).
    static constexpr size_t maxServerPacketBytes = 160 * 1024;
    // What ENet may hold for the application before it is taken (by the network thread at once,
    // or by a caller's step).
    static constexpr size_t maxWaitingBytes = 1024 * 1024;
    // The most held packets one network step applies or gives up; far more than a server sends
    // a frame while it keeps to its budgets.
    static constexpr size_t mostFinishedPerStep = 4096;
    // The most packets held at once: beyond them a step takes no more events, which wait in the
    // network thread's bounded queue (or in ENet), so that a server cannot grow the held list
    // faster than the steps work it off. A million-brick world is seventeen thousand packets.
    static constexpr size_t mostHeldPackets = 65536;

    // Connects to `address` (a host name or a numeric address) on `port`, waiting at most 5000 ms.
    // With `pump` the wait runs in 20 ms slices and calls `pump` after each slice that brought no
    // connection (the client's own hosted server ticks there). Check `connected` afterwards;
    // failures log "enet_host_create failed", "enet_host_connect failed" or "Could not connect!".
    // A numeric `from` address makes the connection from that local address (test players on one
    // machine that should count as different machines: 127.0.0.2 and so on), else the system picks.
    Client(std::string const& address, unsigned port, unsigned holdTimeMs, std::function<void()> pump,
           std::string const& from = {}, Servicing servicing = Servicing::byCaller);
    // Starts connecting and returns at once, so that the frames go on while the server is
    // awaited: `pollConnection` finishes the connection, or gives up on it after 5000 ms. Serviced
    // on its own thread.
    struct InFrames {};
    Client(std::string const& address, unsigned port, unsigned holdTimeMs, InFrames);
    // Says goodbye (code 0) when still connected, waiting up to 1500 ms for the answer. With a
    // goodbye pump the wait runs in 20 ms slices and calls it after each, so a server hosted on
    // the same thread sees the goodbye and answers it.
    // The network thread, if any, is stopped first: the goodbye is the destructor's own.
    ~Client();
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    // Queues a packet to the server and hands it to ENet; one that ENet refuses is destroyed.
    void send(_ENetPacket* packet, network::PacketChannel channel);
    // The same with a packet made from the bytes with the channel's flags.
    void send(char const* data, unsigned length, network::PacketChannel channel);
    // Hands ENet's queued packets to the network now, rather than at the next frame's step (on
    // its own thread a connection sends at once anyway).
    void flush();
    // Asks for a disconnection once everything sent so far is acknowledged.
    void disconnectLater();

    // The next event of the connection, in the order ENet reported them (a received packet is
    // the caller's to destroy), waiting up to `waitMs` for one: 1 with an event, 0 without,
    // below 0 when ENet failed.
    int nextEvent(ENetEvent& event, unsigned waitMs = 0);
    // What is known of the connection: round trip, loss, bytes, when the server was last heard
    // from and whether everything sent is acknowledged.
    network::NetworkThread::Status status() const;
    // Milliseconds since anything (a packet, an acknowledgement, a ping) came from the server.
    double silentMs() const;
    // The server's address, set when the connection was started.
    ENetAddress serverAddress{};
    // The address the host's socket is bound to; false when it cannot be read.
    bool localAddress(ENetAddress& address) const;

    // A connection started in frames: services it without waiting. Connected once the server
    // answered; failed (logging "Could not connect!") when it could not be started or 5000 ms
    // passed without an answer; waiting meanwhile.
    enum class Connecting { waiting, connected, failed };
    Connecting pollConnection();

    // One event: the disconnect code (0 becomes 1000) for a disconnection, else 0.
    int handleEvent(ENetEvent& event);
    // The network step of one frame: takes the connection's events (up to `mostHeldPackets`
    // held), then tries the held packets. 1000
    // when not connected, the disconnect code when the server disconnected (after trying the
    // packets that came before it once more), else 0.
    int run(ClientProgramData const& programData, Simulation& simulation, ExecutableArguments const& arguments);
    // Tries the held packets once, oldest first; drops the applied ones and the expired ones.
    // A step finishes with at most `mostFinishedPerStep` packets and leaves the rest, untried,
    // for the next: a server that floods the client costs it a few frames, not one long one.
    // The error lines this causes (expired packets, the handlers' own) are limited per server.
    void tryApplyHeldPackets(ClientProgramData const& programData, Simulation& simulation,
                             ExecutableArguments const& arguments);

    // Kibibytes received (sent) since the previous measurement, measured at most once a second.
    float getIncoming();
    float getOutgoing();

    network::EnetHost host;
    ENetPeer* serverPeer = nullptr;
    unsigned holdTimeMs = 0;
    bool connected = false;
    bool connectionLost = false;
    std::vector<std::unique_ptr<HeldServerPacket>> heldPackets;
    // The join data has arrived and been applied. It ends, ahead of the object types, with the
    // server's word on players' own images (53, subtype 0) on the handshake channel; that word
    // also comes with the acceptance, but ahead of the content offer list (49), which the channel
    // keeps in order. A server without object types sends nothing after it, so without this a
    // client told to expect no types would never know that its loading is over.
    bool joinDataEnded = false;
    // The lines that packets from the server cause: a hostile server can send millions.
    LogLineLimiter packetLines;
    float lastIncomingCheck = 0;
    float lastOutgoingCheck = 0;
    float incomingKiB = 0;
    float outgoingKiB = 0;
    // The held packet that closes the join data, until it is applied; compared, never followed.
    HeldServerPacket const* joinDataEnd = nullptr;
    bool offerListSeen = false;
    // Called while the destructor waits for the goodbye's answer; empty for none. Whatever it
    // reaches must outlive this connection.
    std::function<void()> goodbyePump;

private:
    // Makes the host and asks ENet for the connection; false, with the error logged, when it
    // cannot be started.
    bool beginConnecting(std::string const& address, unsigned port, std::string const& from);
    // Drops the connection being made and logs "Could not connect!".
    void giveUpConnecting();

    // Totals of a connection serviced by its caller, as the network thread counts them.
    void countTraffic();

    bool connecting = false;   // a connection started in frames that is not made yet
    double connectStartMs = 0; // getTicksMS() when it was started
    Servicing servicing = Servicing::byCaller;
    uint64_t receivedTotal = 0, sentTotal = 0;       // bytes, for a connection serviced by its caller
    uint64_t receivedMeasured = 0, sentMeasured = 0; // the totals at the last measurements
    size_t refusedSendsLogged = 0, serviceFailuresLogged = 0;
    // Last: stopped and joined first, before anything it may touch goes.
    std::unique_ptr<network::NetworkThread> thread;
};

} // namespace qvl::client
