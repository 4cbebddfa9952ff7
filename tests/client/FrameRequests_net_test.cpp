// The requests that the client frame sends itself, caught by a plain ENet host, and the frame's
// clocks.
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../simulation/DynamicTestSupport.h"
#include "client/Client.h"
#include "client/ControllerStep.h"
#include "client/FrameDebugLines.h"
#include "client/FrameRequests.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ProtocolIds.h"
#include "simulation/PlayerController.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"
#include "ui/InputMap.h"

namespace qvl::client {
namespace {

// One packet as the host received it.
struct Caught {
    std::string bytes;
    unsigned channel;
    uint32_t flags;
};

// A plain ENet host on a free loopback port with a client endpoint connected to it.
class FrameRequestsNet : public simulation::test::DynamicFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        host = qvl::test::loopbackHost(port);
        ASSERT_NE(host, nullptr);
        qvl::test::LogCapture quiet;
        client = std::make_unique<client::Client>("127.0.0.1", port, 10000, [this] { drain(); });
        ASSERT_TRUE(client->connected);
    }
    void TearDown() override {
        client.reset();
        if (host)
            enet_host_destroy(host);
        enet_deinitialize();
    }

    void drain() {
        ENetEvent event;
        while (host && enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            caught.push_back({std::string(reinterpret_cast<char const*>(event.packet->data), event.packet->dataLength),
                              event.channelID, event.packet->flags});
            enet_packet_destroy(event.packet);
        }
    }
    // Lets ENet carry what was queued: until `expected` packets have arrived (on a loaded machine
    // that can take a while), then a few passes more for any that should not be there.
    void settle(size_t expected = 0) {
        for (int pass = 0; pass < 5000 && caught.size() < expected; pass++) {
            enet_host_service(client->host.get(), nullptr, 0);
            enet_host_flush(client->host.get());
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int pass = 0; pass < 50; pass++) {
            enet_host_service(client->host.get(), nullptr, 0);
            enet_host_flush(client->host.get());
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ENetHost* host = nullptr;
    int port = 0;
    std::unique_ptr<client::Client> client;
    std::vector<Caught> caught;
};

TEST_F(FrameRequestsNet, ChatAndVoice) {
    FrameRequests::sendChatMessage(client.get(), "hi");
    std::vector<unsigned char> frame(401, 0x5a);
    FrameRequests::sendVoiceFrame(client.get(), 0, 0x0102, frame.data(), 400);
    FrameRequests::sendVoiceFrame(client.get(), 1, 0x0304, nullptr, 0);
    qvl::test::LogCapture log;
    FrameRequests::sendVoiceFrame(client.get(), 0, 7, frame.data(), 401);
    FrameRequests::sendChatMessage(nullptr, "lost");
    FrameRequests::sendVoiceFrame(nullptr, 0, 8, frame.data(), 10);
    settle(3);

    ASSERT_EQ(caught.size(), 3u);
    EXPECT_EQ(caught[0].bytes, qvl::test::message(RequestId::chatMessageSent, "\x02hi"));
    EXPECT_EQ(caught[0].channel, 2u);
    EXPECT_TRUE(caught[0].flags & ENET_PACKET_FLAG_RELIABLE);
    EXPECT_EQ(caught[1].bytes,
              qvl::test::message(RequestId::voiceFrame, std::string("\x00\x02\x01", 3)) + std::string(400, 0x5a));
    EXPECT_EQ(caught[1].channel, 5u);
    EXPECT_FALSE(caught[1].flags & ENET_PACKET_FLAG_RELIABLE);
    EXPECT_EQ(caught[2].bytes, qvl::test::message(RequestId::voiceFrame, "\x01\x04\x03"));
    EXPECT_TRUE(log.contains("Dropping a voice frame of 401 bytes")) << log.dump();
}

TEST_F(FrameRequestsNet, ControlledObjectsEvery100Ms) {
    auto body = clientDynamics->createWithID(9, world, clientType, btVector3(1, 2, 3), btQuaternion(0, 0, 0, 1));
    std::vector<std::shared_ptr<simulation::Dynamic>> controlled{body};
    now += 1525; // a resting body sends its full refresh: a 15-byte record
    uint32_t last = 0;
    FrameRequests::sendControlledObjects(client.get(), controlled, last, 99);
    settle();
    EXPECT_TRUE(caught.empty());
    FrameRequests::sendControlledObjects(client.get(), controlled, last, 100);
    EXPECT_EQ(last, 100u);
    FrameRequests::sendControlledObjects(client.get(), controlled, last, 199);
    settle(1);
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(caught[0].bytes.size(), 5u + 15u);
    EXPECT_EQ(caught[0].bytes.substr(0, 5),
              qvl::test::message(RequestId::applyPhysicsAdjustment, std::string("\x09\0\0\0", 4)));
    EXPECT_EQ(caught[0].channel, 4u);
    EXPECT_TRUE(caught[0].flags & ENET_PACKET_FLAG_UNSEQUENCED);
    FrameRequests::sendControlledObjects(nullptr, controlled, last, 1000);
    EXPECT_EQ(last, 100u) << "nothing without a connection";
}

// Request 7 of the own controller: unsequenced on channel 4, when the inputs change or 100 ms
// passed (30 ms while the free camera is on).
TEST_F(FrameRequestsNet, MovementInputsOnChangeOrWhenDue) {
    Simulation sim;
    auto body = clientDynamics->createWithID(9, world, clientType, btVector3(1, 2, 3), btQuaternion(0, 0, 0, 1));
    auto controller = std::make_shared<simulation::PlayerController>();
    controller->target = body;
    sim.playerControllers.push_back(controller);
    ui::InputMap input;
    std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
    input.setKeyStates(keys.data(), static_cast<int>(keys.size()));
    ControllerStep step;
    struct Case {
        uint32_t nowMs;
        bool forward, freeCamera, sent;
    };
    for (Case const& c : {Case{1000, false, false, true}, Case{1099, false, false, false},
                          Case{1100, false, false, true}, Case{1101, true, false, true}, Case{1102, true, false, false},
                          Case{1110, false, false, true}, Case{1139, false, true, false}, Case{1140, false, true, true},
                          Case{1169, false, true, false}, Case{1170, false, true, true}}) {
        SCOPED_TRACE(c.nowMs);
        keys[static_cast<size_t>(ui::InputMap::defaultKey(ui::InputCommand::walkForward))] = c.forward;
        ControllerStep::FrameInput frame;
        frame.freeCameraOn = c.freeCamera;
        caught.clear();
        step.updateControllers(sim, world.get(), input, frame, 16, simulation::PlayerController::noWater, nullptr,
                               client.get(), c.nowMs);
        settle();
        ASSERT_EQ(caught.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(caught[0].bytes[0], wireId(RequestId::movementInputs));
            EXPECT_EQ(caught[0].channel, 4u);
            EXPECT_TRUE(caught[0].flags & ENET_PACKET_FLAG_UNSEQUENCED);
        }
    }
}

// The frame's debug lines: the day first; while connected, the packets held back by count.
TEST_F(FrameRequestsNet, DebugLines) {
    Simulation world;
    auto lines = FrameDebugLines::make(world, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Time of day: 0.500000 (x1.000000)");
    world.timeOfDay = 2250;
    world.timeScale = 3;
    EXPECT_EQ(FrameDebugLines::make(world, nullptr)[0], "Time of day: 0.250000 (x3.000000)");

    std::string const scale = qvl::test::message(ServerPacketId::dynamicScale, std::string(6, '\0'));
    for (int index = 0; index < 3; index++)
        client->heldPackets.push_back(
            client::makeHeldServerPacket(10000, enet_packet_create(scale.data(), scale.size(), 0)));
    lines = FrameDebugLines::make(world, client.get());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Total queued packets: 3.000000");
    EXPECT_EQ(lines[2].rfind("Ping variance: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("Packet loss: ", 0), 0u) << lines[3];
}

TEST(FrameClocks, WaveClockAndTimeOfDay) {
    struct Case {
        float local, server, frameMs, expected;
    } const cases[] = {
        {10.0f, 15.1f, 0.0f, 15.1f},    // a gap above 5 s: a jump
        {99.0f, 3.9f, 0.0f, 99.0f},     // 95.1 s the other way round is a gap of 4.9: no jump
        {1.0f, 95.9f, 0.0f, 95.9f},     // 94.9 s ahead is 5.1 s behind: a jump
        {10.0f, 14.9f, 100.0f, 11.08f}, // 4.9 s closed at twice the gap a second: 0.2 of it
        {10.0f, 14.9f, 600.0f, 15.5f},  // 600 ms closes the whole gap
    };
    for (auto const& c : cases) {
        Simulation world;
        world.waveClock = c.local;
        world.serverWaveClock = c.server;
        world.serverWaveClockReceived = true;
        FrameRequests::updateWaveClock(world, c.frameMs);
        EXPECT_NEAR(world.waveClock, c.expected, 1e-3f) << c.local << " " << c.server << " " << c.frameMs;
    }
    Simulation world;
    world.waveClock = 99.9f;
    world.serverWaveClock = 50;
    FrameRequests::updateWaveClock(world, 200); // the server's clock unknown: local only
    EXPECT_NEAR(world.waveClock, 0.1f, 1e-3f);
    EXPECT_EQ(world.serverWaveClock, 50);

    world.timeScale = 2;
    FrameRequests::advanceTimeOfDay(world, 250);
    EXPECT_DOUBLE_EQ(world.timeOfDay, 500.5);
}

} // namespace
} // namespace qvl::client
