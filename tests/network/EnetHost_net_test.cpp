#include "network/EnetHost.h"

#include <chrono>
#include <functional>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "core/EnetMemory.h"

namespace qvl::network {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback host pair: a server host with one client connected to it, serviced by hand so
// that the server's peer can be caught waiting for the event it is queued for.
class PeerSlots : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnetMemory::startEnet());
        ENetAddress any{};
        enet_address_set_host_ip(&any, "127.0.0.1");
        server.reset(enet_host_create(&any, 2, 1, 0, 0));
        client.reset(enet_host_create(nullptr, 1, 1, 0, 0));
        ASSERT_TRUE(server && client);
        toServer = enet_host_connect(client.get(), &server->address, 1, 0);
        ASSERT_NE(toServer, nullptr);
    }
    void TearDown() override {
        server.reset();
        client.reset();
        enet_deinitialize();
    }

    // Services both hosts, the server without taking events, until the server has a peer in
    // `state`; that peer, or null after five seconds.
    ENetPeer* serverPeerIn(ENetPeerState state) {
        for (auto const end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
            ENetEvent event;
            while (enet_host_service(client.get(), &event, 1) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            enet_host_service(server.get(), nullptr, 1);
            for (size_t i = 0; i < server->peerCount; i++)
                if (server->peers[i].state == state)
                    return &server->peers[i];
        }
        return nullptr;
    }

    EnetHost server;
    EnetHost client;
    ENetPeer* toServer = nullptr;
};

// A peer freed while it waits for its connect or disconnect event leaves the host's event queue
// with it; ENet's own reset left it linked, and the slot's next connection made the queue a
// circle that enet_host_service went round for ever.
TEST_F(PeerSlots, AFreedPeerLeavesTheEventQueue) {
    struct Case {
        char const* name;
        bool leaving;
        std::function<void(ENetPeer*)> free;
    };
    Case const cases[] = {
        {"reset while its connection completes", false, resetPeer},
        {"reset while it leaves", true, resetPeer},
        {"disconnected at once while it leaves", true, [](ENetPeer* peer) { disconnectPeerNow(peer, 7); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ENetPeer* peer = serverPeerIn(ENET_PEER_STATE_CONNECTION_PENDING);
        ASSERT_NE(peer, nullptr);
        if (c.leaving) {
            // Taken as an event, then the client says goodbye.
            ENetEvent event;
            ASSERT_GT(enet_host_service(server.get(), &event, 0), 0);
            ASSERT_EQ(event.type, ENET_EVENT_TYPE_CONNECT);
            enet_peer_disconnect(toServer, 0);
            peer = serverPeerIn(ENET_PEER_STATE_ZOMBIE);
            ASSERT_NE(peer, nullptr);
        }
        ASSERT_FALSE(enet_list_empty(&server->dispatchQueue));
        c.free(peer);
        EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTED);
        EXPECT_TRUE(enet_list_empty(&server->dispatchQueue));
    }
}

// Every peer taken, one by a join whose connection completed while its connect event still
// waits (the server's wait between ticks takes no events) and one by a request answered but
// never acknowledged: a new request frees the half-open one and the join goes on.
TEST_F(PeerSlots, ACompletedJoinIsNeverFreedForANewRequest) {
    ENetPeer* joining = serverPeerIn(ENET_PEER_STATE_CONNECTION_PENDING);
    ASSERT_NE(joining, nullptr);
    EnetHost silent(enet_host_create(nullptr, 1, 1, 0, 0));
    ASSERT_TRUE(silent);
    ASSERT_NE(enet_host_connect(silent.get(), &server->address, 1, 0), nullptr);
    enet_host_flush(silent.get()); // its request goes out; the answer is never read
    ENetPeer* halfOpen = serverPeerIn(ENET_PEER_STATE_ACKNOWLEDGING_CONNECT);
    ASSERT_NE(halfOpen, nullptr);

    freeAPassingPeer(server.get());
    EXPECT_EQ(halfOpen->state, ENET_PEER_STATE_DISCONNECTED);
    ASSERT_EQ(joining->state, ENET_PEER_STATE_CONNECTION_PENDING);
    ENetEvent event;
    ASSERT_GT(enet_host_service(server.get(), &event, 0), 0);
    EXPECT_EQ(event.type, ENET_EVENT_TYPE_CONNECT);
    EXPECT_EQ(event.peer, joining);
}

} // namespace
} // namespace qvl::network
