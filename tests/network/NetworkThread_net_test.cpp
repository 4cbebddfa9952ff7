// The client's connection is serviced on its own thread: a frame that stalls for longer than the
// server's timeout neither loses the connection nor holds up the server's acknowledgements, and
// the queue of what waits for the frame is bounded without losing anything. Loopback only.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "client/Client.h"
#include "core/EnetMemory.h"
#include "network/EnetHost.h"
#include "network/EnetPacket.h"
#include "network/NetworkThread.h"
#include "network/PacketChannel.h"
#include "support/TestSupport.h"

namespace qvl::network {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bare ENet host on a free loopback port standing in for a server, serviced by the test.
class StandInServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnetMemory::startEnet());
        for (int attempt = 0; attempt < 20 && !host; attempt++) {
            ENetAddress address{};
            enet_address_set_host_ip(&address, "127.0.0.1");
            address.port = static_cast<enet_uint16>(qvl::test::freeLoopbackPort());
            host.reset(enet_host_create(&address, 4, packetChannelCount, 0, 0));
            port = address.port;
        }
        ASSERT_TRUE(host);
    }
    void TearDown() override {
        host.reset();
        enet_deinitialize();
    }

    // Services the stand-in for up to `ms`; counts its disconnections, keeps its newest peer.
    void service(unsigned ms = 0) {
        ENetEvent event;
        for (int result = enet_host_service(host.get(), &event, ms); result > 0;
             result = enet_host_service(host.get(), &event, 0)) {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                peer = event.peer;
            else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                disconnections++;
            else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                EnetPacket dropped(event.packet);
        }
    }
    // Services the stand-in until `done` holds; false after `limit` (a guard, not a measure).
    bool serviceUntil(std::function<bool()> const& done, std::chrono::milliseconds limit = 10s) {
        auto const end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= end)
                return false;
            service(1);
        }
        return true;
    }
    // A reliable packet on the events channel holding `number` and `size - 4` bytes of filler.
    void sendNumbered(uint32_t number, size_t size = 64) {
        std::string bytes(size, 'x');
        std::memcpy(bytes.data(), &number, sizeof number);
        EnetPacket packet = EnetPacket::make(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        ASSERT_EQ(enet_peer_send(peer, static_cast<enet_uint8>(PacketChannel::events), packet.get()), 0);
        packet.release();
    }
    static uint32_t numberOf(ENetEvent const& event) {
        uint32_t number = 0;
        if (event.packet && event.packet->dataLength >= sizeof number)
            std::memcpy(&number, event.packet->data, sizeof number);
        return number;
    }
    // Connects `client` to the stand-in, taking packets of at most 64 KiB and 512 KiB waiting.
    ENetPeer* connectWithSmallWindows(ENetHost* client) const {
        limitIncoming(client, 64 * 1024, 512 * 1024);
        ENetAddress target{};
        enet_address_set_host_ip(&target, "127.0.0.1");
        target.port = static_cast<enet_uint16>(port);
        return enet_host_connect(client, &target, packetChannelCount, 0);
    }
    // Services the stand-in until both ends have the connection: the thread handed on its connect
    // event and the stand-in has its peer. The client sees the connection as soon as the server's
    // answer arrives, which can be before the stand-in has taken the client's acknowledgement.
    bool awaitConnection(NetworkThread& thread) {
        bool connected = false;
        return serviceUntil([&] {
            ENetEvent event{};
            while (!connected && thread.take(event))
                connected = event.type == ENET_EVENT_TYPE_CONNECT;
            return connected && peer;
        });
    }
    bool everythingAcknowledged() const {
        return peer && enet_list_empty(&peer->outgoingCommands) && enet_list_empty(&peer->sentReliableCommands);
    }

    EnetHost host;
    unsigned port = 0;
    ENetPeer* peer = nullptr;
    int disconnections = 0;
};

// The game's connection (made in frames) while its frame stalls for three times the server's
// timeout: the server keeps sending and has everything acknowledged, never loses the peer, and
// the frame that comes back finds every packet, in order. A connection serviced once a frame was
// dropped by the server's timeout here.
TEST_F(StandInServer, AConnectionOutlivesAFrameLongerThanTheServersTimeout) {
    client::Client client("127.0.0.1", port, 10000, client::Client::InFrames{});
    ASSERT_TRUE(serviceUntil([&] { return client.pollConnection() != client::Client::Connecting::waiting && peer; }));
    ASSERT_TRUE(client.connected);
    // The server gives up on a peer that leaves a reliable packet unacknowledged for 2 s.
    enet_peer_timeout(peer, 0, 500, 2000);

    uint64_t const receivedBefore = client.status().receivedBytes;
    uint32_t sent = 0;
    auto const stallEnd = Clock::now() + 6s;
    while (Clock::now() < stallEnd && disconnections == 0) {
        sendNumbered(sent++);
        service(20);
    }
    // Acknowledged while the frame still stalls.
    EXPECT_TRUE(serviceUntil([&] { return everythingAcknowledged() || disconnections > 0; }, 5s));
    EXPECT_EQ(disconnections, 0) << "the server lost the stalled client";
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_GT(client.status().receivedBytes, receivedBefore + sent * 64u);

    // The frame is back: every packet, in the order sent, and no disconnection.
    uint32_t taken = 0;
    bool inOrder = true, lost = false;
    auto const end = Clock::now() + 10s;
    while (taken < sent && !lost && Clock::now() < end) {
        ENetEvent event;
        while (taken < sent && client.nextEvent(event) > 0) {
            lost = lost || event.type == ENET_EVENT_TYPE_DISCONNECT;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                inOrder = inOrder && numberOf(event) == taken;
                taken++;
            }
            EnetPacket dropped(event.packet);
        }
        service(1);
    }
    EXPECT_FALSE(lost);
    EXPECT_EQ(taken, sent);
    EXPECT_TRUE(inOrder);
}

// A queue of 16 KiB under 200 packets of a kilobyte that nobody takes: it never holds more than
// its limit and one event, ENet keeps the rest, and once the owner takes what waits every packet
// arrives in order.
// Packets of no bytes never reach ENet's waiting-data limit: while the queue is full the thread
// lets ENet hold only so many of them and then leaves the socket unread, so a server flooding
// them does not grow the client's memory without end.
TEST_F(StandInServer, PacketsOfNoBytesAreHeldToACountWhileTheQueueIsFull) {
    EnetHost clientHost(enet_host_create(nullptr, 1, packetChannelCount, 0, 0));
    ASSERT_TRUE(clientHost);
    ENetPeer* serverPeer = connectWithSmallWindows(clientHost.get());
    ASSERT_NE(serverPeer, nullptr);
    NetworkThread thread(clientHost.get(), serverPeer, 1024);
    ASSERT_TRUE(awaitConnection(thread));
    for (int round = 0; round < 40; round++) {
        for (int packet = 0; packet < 1000; packet++) {
            EnetPacket empty = EnetPacket::make(nullptr, 0, ENET_PACKET_FLAG_RELIABLE);
            ASSERT_EQ(enet_peer_send(peer, static_cast<enet_uint8>(PacketChannel::events), empty.get()), 0);
            empty.release();
        }
        service(20);
    }
    EXPECT_GE(thread.queuedBytes(), 1024u) << "the queue filled up";
    // A pass over the socket may read a few hundred more before the count is looked at again.
    EXPECT_LT(thread.mostHeldSeen(), 2 * NetworkThread::mostHeldByEnet);
    EXPECT_GE(thread.mostHeldSeen(), NetworkThread::mostHeldByEnet / 2) << "ENet held some while the queue was full";
}

TEST_F(StandInServer, TheQueueForTheFrameIsBoundedAndLosesNothing) {
    EnetHost clientHost(enet_host_create(nullptr, 1, packetChannelCount, 0, 0));
    ASSERT_TRUE(clientHost);
    ENetPeer* serverPeer = connectWithSmallWindows(clientHost.get());
    ASSERT_NE(serverPeer, nullptr);
    size_t const limit = 16 * 1024;
    {
        NetworkThread thread(clientHost.get(), serverPeer, limit);
        ENetEvent event{};
        ASSERT_TRUE(awaitConnection(thread));

        uint32_t const count = 200;
        size_t const size = 1000;
        for (uint32_t number = 0; number < count; number++)
            sendNumbered(number, size);
        size_t const mostQueued = limit + NetworkThread::eventCostBytes + size;
        size_t largest = 0;
        EXPECT_TRUE(serviceUntil([&] {
            largest = std::max(largest, thread.queuedBytes());
            return everythingAcknowledged();
        }));
        service(100);
        largest = std::max(largest, thread.queuedBytes());
        EXPECT_GE(largest, limit) << "the queue filled up";
        EXPECT_LE(largest, mostQueued);

        uint32_t taken = 0;
        bool inOrder = true;
        serviceUntil([&] {
            while (thread.take(event)) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    inOrder = inOrder && numberOf(event) == taken;
                    taken++;
                }
                EnetPacket dropped(event.packet);
                largest = std::max(largest, thread.queuedBytes());
            }
            return taken == count;
        });
        EXPECT_EQ(taken, count);
        EXPECT_TRUE(inOrder);
        EXPECT_LE(largest, mostQueued);
        EXPECT_EQ(disconnections, 0);
    }
    enet_peer_reset(serverPeer);
}

} // namespace
} // namespace qvl::network
