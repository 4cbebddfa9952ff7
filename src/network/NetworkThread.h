#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <enet/enet.h>

namespace qvl::network {

// Services one client's ENet host on a thread of its own, so that the connection is received,
// acknowledged and kept alive at the network's pace however long the frame that reads it takes.
// A client serviced once a frame made the server's reliable window wait a frame for every
// acknowledgement (a world took minutes at a frame a second), and a frame longer than ENet's
// timeout lost the connection.
//
// From the constructor until the destructor returns only this thread touches the host and its
// peers (ENet is not thread-safe): the owner takes whole events from a locked queue, oldest
// first, and hands its packets to another; neither call ever waits for the network.
class NetworkThread {
public:
    // The packet bytes the incoming queue may hold. Beyond them the thread leaves what arrives
    // in ENet, which holds a little more (its waiting-data limit in bytes, and about
    // mostHeldByEnet packets, since packets of no bytes never reach a byte limit) and then stops
    // reading the socket, so acknowledging nothing more: a server that sends far
    // faster than the frame takes (a hostile one) loses the connection to its own timeout rather
    // than filling the client's memory. The server's window bounds only what is in flight, not
    // what waits here: it streams a joining player's world as fast as the thread acknowledges,
    // so a long frame during the join finds the whole world queued (a million bricks came as
    // 23 MB), and the limit holds five such worlds.
    static constexpr size_t mostQueuedBytes = 128u * 1024 * 1024;
    // What one queued event costs besides its packet's bytes (the packet's record, the queue's
    // entry, the allocator's share): a flood of tiny packets is bounded too.
    static constexpr size_t eventCostBytes = 128;
    // The packets ENet may hold for the peer while the queue is full, and what one pass over the
    // socket reads beyond them.
    static constexpr size_t mostHeldByEnet = 4096;
    // How long the thread sleeps without news from the socket or its owner; ENet's own timers
    // (resends, pings every 500 ms, timeouts) need far less.
    static constexpr int idleWaitMs = 5;

    // What the thread saw of the connection, for the owner's displays and waits.
    struct Status {
        uint32_t roundTripTime = 0, roundTripTimeVariance = 0, packetLoss = 0;
        uint64_t receivedBytes = 0, sentBytes = 0; // in all, since the thread started
        double lastHeardMs = 0;                    // getTicksMS() when anything last arrived from the server
        // Nothing of the owner's is waiting to be sent or to be acknowledged.
        bool delivered = true;
        size_t refusedSends = 0;    // packets ENet would not take, in all
        size_t serviceFailures = 0; // enet_host_service errors, in all
    };

    // Starts servicing `host`, whose one peer `peer` is connected or connecting. `queueBytes` is
    // the incoming queue's limit (tests lower it).
    NetworkThread(ENetHost* host, ENetPeer* peer, size_t queueBytes = mostQueuedBytes);
    // Hands what the owner sent and has not yet been given to ENet, stops the thread and joins
    // it: the host is the owner's again. Events still queued are dropped.
    ~NetworkThread();
    NetworkThread(NetworkThread const&) = delete;
    NetworkThread& operator=(NetworkThread const&) = delete;

    // The oldest queued event; its packet, if any, is the caller's now. False when none waits.
    bool take(ENetEvent& event);
    // The same, waiting up to `ms` for one.
    bool waitFor(ENetEvent& event, unsigned ms);
    // Queues a packet (owned by the thread from now) for the peer on `channel`, sent at once.
    void send(ENetPacket* packet, uint8_t channel);
    // Queues a disconnection that ENet makes once everything sent before it is acknowledged.
    void disconnectLater(uint32_t data);
    Status status() const;
    // The bytes now queued for the owner, as the limit counts them.
    size_t queuedBytes() const;
    // The most packets that ENet held for the peer, as the thread last counted them while the
    // queue was full.
    size_t mostHeldSeen() const;
    // What an event counts against the limit.
    static size_t cost(ENetEvent const& event) {
        return eventCostBytes + (event.packet ? event.packet->dataLength : 0);
    }

private:
    struct Outgoing {
        ENetPacket* packet = nullptr; // null: disconnect later with `data`
        uint8_t channel = 0;
        uint32_t data = 0;
    };

    void serve();
    // Gives ENet the owner's packets; true when there were any.
    bool handOver();
    // Services the host once, queueing its events while the queue has room.
    void service();
    void publish();
    void wake();
    void sleep();

    ENetHost* const host;
    ENetPeer* const peer;
    size_t const queueLimit;
    int wakeFd = -1;

    mutable std::mutex lock;
    std::condition_variable arrived;
    std::deque<ENetEvent> incoming;
    size_t incomingBytes = 0;
    size_t mostHeld = 0;
    std::deque<Outgoing> outgoing;
    Status shown;
    bool stopping = false;

    // The thread's own.
    uint32_t lastReceiveTime = 0;
    Status counted;

    std::thread thread; // last: started once everything above is made
};

} // namespace qvl::network
