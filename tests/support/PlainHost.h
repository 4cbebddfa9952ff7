#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "support/TestSupport.h"

namespace qvl::test {

// A bare ENet host with six channels on a free loopback port (tried again when another test took
// the port meanwhile); null when none could be made. `port` gets the port it listens on.
inline ENetHost* loopbackHost(int& port, size_t peers = 4) {
    ENetHost* host = nullptr;
    for (int attempt = 0; attempt < 20 && !host; attempt++) {
        ENetAddress address{};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = static_cast<enet_uint16>(freeLoopbackPort());
        host = enet_host_create(&address, peers, 6, 0, 0);
        port = address.port;
    }
    return host;
}

// The test's server: a bare ENet host on a free loopback port that records what its newest peer
// sends. While the client connects (or says goodbye) it is serviced on a thread of its own.
class PlainHost {
public:
    struct Received {
        unsigned channel;
        std::string bytes;
    };

    PlainHost() { host = loopbackHost(port, 8); }
    ~PlainHost() {
        if (host)
            enet_host_destroy(host);
    }
    PlainHost(PlainHost const&) = delete;
    PlainHost& operator=(PlainHost const&) = delete;

    void service(unsigned ms) {
        ENetEvent event;
        if (enet_host_service(host, &event, ms) <= 0)
            return;
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            peer = event.peer;
            connections++;
            received.clear();
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            if (event.peer == peer)
                received.push_back({event.channelID, std::string(reinterpret_cast<char const*>(event.packet->data),
                                                                 event.packet->dataLength)});
            enet_packet_destroy(event.packet);
        }
    }
    // Runs `work` (which waits on ENet) while a thread services this host.
    template <typename Work>
    void whileServing(Work&& work) {
        std::atomic<bool> done{false};
        std::thread servicer([&] {
            while (!done)
                service(5);
        });
        work();
        done = true;
        servicer.join();
    }
    void send(std::string const& data, unsigned channel) {
        ENetPacket* packet = enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, static_cast<enet_uint8>(channel), packet);
        enet_host_flush(host);
    }

    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    int port = 0;
    int connections = 0;
    std::vector<Received> received;
};

} // namespace qvl::test
