#include "network/NetworkThread.h"

#include <algorithm>
#include <chrono>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/GlobalStartup.h"
#include "network/EnetPacket.h"

namespace qvl::network {

NetworkThread::NetworkThread(ENetHost* host, ENetPeer* peer, size_t queueBytes)
    : host(host), peer(peer), queueLimit(queueBytes) {
    // Without the wake-up descriptor the thread still sends within its idle wait.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    lastReceiveTime = peer ? peer->lastReceiveTime : 0;
    counted.lastHeardMs = getTicksMS();
    shown = counted;
    thread = std::thread([this] { serve(); });
}

NetworkThread::~NetworkThread() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake();
    thread.join();
    for (ENetEvent const& event : incoming)
        EnetPacket dropped(event.packet);
    for (Outgoing const& left : outgoing)
        EnetPacket dropped(left.packet);
    if (wakeFd >= 0)
        close(wakeFd);
}

bool NetworkThread::take(ENetEvent& event) {
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (incoming.empty())
            return false;
        wasFull = incomingBytes >= queueLimit;
        event = incoming.front();
        incoming.pop_front();
        incomingBytes -= cost(event);
    }
    // A thread that left packets in ENet for want of room takes them now.
    if (wasFull)
        wake();
    return true;
}

bool NetworkThread::waitFor(ENetEvent& event, unsigned ms) {
    {
        std::unique_lock<std::mutex> guard(lock);
        arrived.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !incoming.empty(); });
    }
    return take(event);
}

void NetworkThread::send(ENetPacket* packet, uint8_t channel) {
    {
        std::lock_guard<std::mutex> guard(lock);
        outgoing.push_back({packet, channel, 0});
    }
    wake();
}

void NetworkThread::disconnectLater(uint32_t data) {
    {
        std::lock_guard<std::mutex> guard(lock);
        outgoing.push_back({nullptr, 0, data});
    }
    wake();
}

NetworkThread::Status NetworkThread::status() const {
    std::lock_guard<std::mutex> guard(lock);
    Status now = shown;
    now.delivered = now.delivered && outgoing.empty();
    return now;
}

size_t NetworkThread::queuedBytes() const {
    std::lock_guard<std::mutex> guard(lock);
    return incomingBytes;
}

size_t NetworkThread::mostHeldSeen() const {
    std::lock_guard<std::mutex> guard(lock);
    return mostHeld;
}

namespace {

// The packets ENet holds for the peer, received but not yet handed out, counted up to `most`
// (twice the limit, so that the count shows how far past it ENet got).
size_t heldByEnet(ENetPeer* peer, size_t most) {
    size_t count = 0;
    for (ENetListIterator at = enet_list_begin(&peer->dispatchedCommands);
         at != enet_list_end(&peer->dispatchedCommands) && count < most; at = enet_list_next(at))
        count++;
    return count;
}

} // namespace

void NetworkThread::serve() {
    while (true) {
        bool stop = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = stopping;
        }
        // Asked to stop, the thread still hands over and sends what the owner sent before.
        handOver();
        service();
        publish();
        if (stop)
            return;
        sleep();
    }
}

bool NetworkThread::handOver() {
    std::deque<Outgoing> sending;
    {
        std::lock_guard<std::mutex> guard(lock);
        sending.swap(outgoing);
        if (!sending.empty())
            shown.delivered = false;
    }
    for (Outgoing const& item : sending) {
        if (!item.packet) {
            enet_peer_disconnect_later(peer, item.data);
            continue;
        }
        EnetPacket packet(item.packet); // destroyed here unless ENet took it
        if (enet_peer_send(peer, item.channel, packet.get()) != 0)
            counted.refusedSends++;
    }
    return !sending.empty();
}

void NetworkThread::service() {
    while (true) {
        bool room = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            room = incomingBytes < queueLimit;
        }
        if (!room) {
            // ENet keeps what arrives up to its waiting-data limit, but packets of no bytes never
            // reach a limit in bytes: past a count of them the socket is left unread, and only
            // what this side sends goes out.
            size_t const held = heldByEnet(peer, 2 * mostHeldByEnet);
            {
                std::lock_guard<std::mutex> guard(lock);
                mostHeld = std::max(mostHeld, held);
            }
            if (held >= mostHeldByEnet) {
                enet_host_flush(host);
                return;
            }
        }
        ENetEvent event{};
        int const result = enet_host_service(host, room ? &event : nullptr, 0);
        if (result < 0) {
            counted.serviceFailures++;
            return;
        }
        if (result == 0 || !room)
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            incoming.push_back(event);
            incomingBytes += cost(event);
        }
        arrived.notify_all();
    }
}

void NetworkThread::publish() {
    if (peer->lastReceiveTime != lastReceiveTime) {
        lastReceiveTime = peer->lastReceiveTime;
        counted.lastHeardMs = getTicksMS();
    }
    counted.roundTripTime = peer->roundTripTime;
    counted.roundTripTimeVariance = peer->roundTripTimeVariance;
    counted.packetLoss = peer->packetLoss;
    counted.receivedBytes += host->totalReceivedData;
    counted.sentBytes += host->totalSentData;
    host->totalReceivedData = 0;
    host->totalSentData = 0;
    bool const sentAll = enet_list_empty(&peer->outgoingCommands) && enet_list_empty(&peer->sentReliableCommands);
    std::lock_guard<std::mutex> guard(lock);
    shown = counted;
    shown.delivered = sentAll && outgoing.empty();
}

void NetworkThread::wake() {
    if (wakeFd < 0)
        return;
    uint64_t const one = 1;
    // A full counter already wakes the thread; nothing is lost when the write fails.
    [[maybe_unused]] ssize_t written = write(wakeFd, &one, sizeof one);
}

void NetworkThread::sleep() {
    pollfd waits[2] = {{host->socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int const count = wakeFd >= 0 ? 2 : 1;
    if (poll(waits, static_cast<nfds_t>(count), idleWaitMs) > 0 && count == 2 && (waits[1].revents & POLLIN)) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t taken = read(wakeFd, &value, sizeof value);
    }
}

} // namespace qvl::network
