#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/EnetMemory.h"
#include "core/ExecutableArguments.h"
#include "network/Server.h"
#include "support/TestSupport.h"
#include "ui/MainMenu.h"

namespace qvl::network::test {

// A server endpoint on a free loopback port and the client-side records that clients apply
// their packets with. Everything runs on the test's thread, as in a game hosted by its client.
class LoopbackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnetMemory::startEnet());
        server = startServer();
        ASSERT_TRUE(server && server->valid);
        programData.mainMenu = std::make_shared<ui::MainMenu>();
    }
    void TearDown() override {
        server.reset();
        enet_deinitialize();
    }

    // A server on a port nobody uses; a port taken meanwhile fails the start and another is tried.
    static std::unique_ptr<Server> startServer() {
        for (int attempt = 0; attempt < 20; attempt++) {
            int candidate = qvl::test::freeLoopbackPort();
            auto made = std::make_unique<Server>(candidate);
            if (made->valid)
                return made;
        }
        return nullptr;
    }
    int port() const { return server->address.port; }

    // A client connected to the fixture's server, the server answering during the wait.
    std::unique_ptr<client::Client> connect() {
        auto client = std::make_unique<client::Client>("127.0.0.1", port(), 10000, [this] { serverStep(); });
        EXPECT_TRUE(client->connected);
        return client;
    }
    void serverStep() { server->run(); }

    // Runs the server and the client until the client holds a packet of that type (returned
    // whole and taken out of the held list) or the client was disconnected (code in `lost`).
    // `wait` bounds the wait (long enough for anything that
    // should come, short for what should not).
    std::optional<std::string> receive(client::Client& client, unsigned type, int* lost = nullptr,
                                       std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (server)
                serverStep();
            for (auto entry = client.heldPackets.begin(); entry != client.heldPackets.end(); ++entry) {
                auto bytes = (*entry)->bytes();
                if (!bytes.empty() && bytes[0] == type) {
                    std::string copy(reinterpret_cast<char const*>(bytes.data()), bytes.size());
                    client.heldPackets.erase(entry);
                    return copy;
                }
            }
            client.heldPackets.clear(); // other types are of no interest here
            if (int code = pollClient(client)) {
                if (lost)
                    *lost = code;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    // Drains the client's events without applying anything: the disconnect code, else 0.
    int pollClient(client::Client& client) {
        ENetEvent event;
        while (enet_host_service(client.host.get(), &event, 0) > 0)
            if (int code = client.handleEvent(event))
                return code;
        return 0;
    }
    // Runs both sides until the client is disconnected; its code, or 0 after the deadline.
    int waitForDisconnect(client::Client& client) {
        int code = 0;
        unsigned const noType = 256; // no packet has it: only the disconnect ends the wait
        receive(client, noType, &code);
        return code;
    }
    // Runs the server and the client's own network step (as a frame does) until the step
    // reports a disconnection; its code, or 0 after the deadline.
    int runUntilDisconnect(client::Client& client, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (server)
                serverStep();
            if (int code = client.run(programData, simulation, arguments))
                return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    // Runs both sides for a while (lets ENet deliver what is queued).
    void settle(client::Client& client, int passes = 50) {
        for (int pass = 0; pass < passes; pass++) {
            if (server)
                serverStep();
            pollClient(client);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::unique_ptr<Server> server;
    client::ClientProgramData programData;
    client::Simulation simulation;
    ExecutableArguments arguments{0, nullptr};
};

} // namespace qvl::network::test
