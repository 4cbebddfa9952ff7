/*
 * Drives a client's queue of held packets by hand: each queue test puts packets straight into
 * heldPackets, sets a fake clock, runs a step and looks at what was applied and what stays. A
 * packet leaves the queue when its applyPacket returns true or when its hold time has passed, and
 * one step finishes only a bounded number of them. The fixture replaces the clock that all held
 * packets share, so time moves only when a test changes it. The remaining tests check the codes a
 * lost connection gives, and how a packet's first byte picks the class that is made for it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <enet/enet.h>

#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/CenterPrintPacket.h"
#include "client/packets/DynamicScalePacket.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "support/LogCapture.h"

namespace qvl::client {
namespace {

// A packet that applies once `ready` is set, recording that it did.
class TestPacket : public HeldServerPacket {
public:
    // The pointers refer to locals of the test and are followed only in applyPacket, so those
    // locals must live until the last step that can offer this packet.
    TestPacket(unsigned holdTimeMs, bool* ready, int* applied)
        : HeldServerPacket(holdTimeMs, enet_packet_create("x", 1, 0)), ready(ready), applied(applied) {}
    bool applyPacket(client::ClientProgramData const&, client::Simulation&, ExecutableArguments const&) override {
        if (*ready)
            (*applied)++;
        // True takes the packet off the queue; false leaves it there to be offered again in the
        // next step.
        return *ready;
    }
    bool* ready;
    int* applied;
};

// A settable millisecond tick count for the held packets.
class HeldPackets : public ::testing::Test {
protected:
    void SetUp() override {
        saved = HeldServerPacket::clock;
        // The clock is static and this lambda holds the fixture's address, so TearDown must put
        // the saved one back before the fixture is gone.
        HeldServerPacket::clock = [this] { return now; };
    }
    void TearDown() override { HeldServerPacket::clock = saved; }

    // An endpoint that never connected: port 70000 cannot be reached, so it fails at once.
    std::unique_ptr<Client> idleClient() {
        // Captures the log only while the client is built, so the failed connection's lines stay
        // out of a capture the test opens afterwards.
        qvl::test::LogCapture quiet;
        return std::make_unique<Client>("127.0.0.1", 70000, 10000, nullptr);
    }
    void step(Client& client) { client.tryApplyHeldPackets(programData, simulation, arguments); }

    uint32_t now = 0;
    std::function<uint32_t()> saved;
    client::ClientProgramData programData;
    client::Simulation simulation;
    ExecutableArguments arguments{0, nullptr};
};

TEST_F(HeldPackets, ANewerPacketOvertakesAnOlderOneThatWaits) {
    auto client = idleClient();
    EXPECT_FALSE(client->connected);
    bool olderReady = false, newerReady = true;
    int olderApplied = 0, newerApplied = 0;
    client->heldPackets.push_back(std::make_unique<TestPacket>(10000, &olderReady, &olderApplied));
    client->heldPackets.push_back(std::make_unique<TestPacket>(10000, &newerReady, &newerApplied));
    // The older packet is offered first and refuses, yet the same step goes on to the newer one.
    step(*client);
    EXPECT_EQ(newerApplied, 1);
    ASSERT_EQ(client->heldPackets.size(), 1u);
    olderReady = true;
    step(*client);
    EXPECT_EQ(olderApplied, 1);
    EXPECT_TRUE(client->heldPackets.empty());
}

TEST_F(HeldPackets, ExpiryIsLoggedOnceTheHoldTimePasses) {
    auto client = idleClient();
    bool ready = false;
    int applied = 0;
    // Set before the packet is made, because its hold time counts from then: 5000 + 10000 = 15000
    // is the last moment it is held.
    now = 5000;
    client->heldPackets.push_back(std::make_unique<TestPacket>(10000, &ready, &applied));
    qvl::test::LogCapture log;
    now = 15000; // exactly the hold time: still held
    step(*client);
    EXPECT_EQ(client->heldPackets.size(), 1u);
    now = 15001;
    step(*client);
    EXPECT_TRUE(client->heldPackets.empty());
    // The capture spans both steps, so a count of 1 also shows that the step at 15000 logged no
    // expiry.
    EXPECT_EQ(log.count("Discarding held packet that expired without being applied"), 1);
    auto errors = log.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Discarding held packet that expired without being applied"), 1);
}

// Made shortly before the 32-bit millisecond counter wraps: held for its whole hold time
// across the wrap, and given up after it.
TEST_F(HeldPackets, ExpiryIsSafeAcrossTheCounterWrap) {
    auto client = idleClient();
    bool ready = false;
    int applied = 0;
    uint32_t made = 0xffffffffu - 99; // 2^32 - 100
    now = made;
    client->heldPackets.push_back(std::make_unique<TestPacket>(10000, &ready, &applied));
    for (uint32_t later : {0u, 50u, 99u, 100u, 200u, 10000u}) {
        // The sum wraps as the real counter would: 99 ms later it is 2^32 - 1, 100 ms later it is
        // 0. Only the unsigned difference now - made still gives the true age; a deadline of made
        // + 10000 would wrap to 9900 and seem long past at the start.
        now = made + later;
        step(*client);
        EXPECT_EQ(client->heldPackets.size(), 1u) << later << " ms later";
    }
    now = made + 10001;
    step(*client);
    EXPECT_TRUE(client->heldPackets.empty());
}

// A packet that applies at once, or never when it waits, noting its place when it applies.
class NumberedPacket : public HeldServerPacket {
public:
    NumberedPacket(int number, bool waits, std::vector<int>* applied)
        : HeldServerPacket(10000, enet_packet_create("x", 1, 0)), number(number), waits(waits), applied(applied) {}
    bool applyPacket(client::ClientProgramData const&, client::Simulation&, ExecutableArguments const&) override {
        if (!waits)
            applied->push_back(number);
        return !waits;
    }
    int number;
    bool waits;
    std::vector<int>* applied;
};

// A flood is worked off over several steps, each finishing a bounded share (applied or given up),
// and the packets still apply in the order they came, the waiting ones keeping their places.
TEST_F(HeldPackets, AFloodIsWorkedOffInBoundedStepsInArrivalOrder) {
    auto client = idleClient();
    size_t const share = Client::mostFinishedPerStep;
    // Two and a half shares, so the work needs three steps. With a share of 100 there would be 250
    // packets, 25 of them waiting, and the steps would finish 100, 100 and 25.
    int const total = static_cast<int>(share * 5 / 2);
    std::vector<int> applied;
    for (int number = 0; number < total; number++)
        client->heldPackets.push_back(std::make_unique<NumberedPacket>(number, number % 10 == 3, &applied));
    // Equals the number of packets ending in 3 only while total leaves a remainder of at most 3
    // when divided by 10; keep that in mind when changing the share.
    int const waiting = total / 10;
    std::vector<size_t> finishedPerStep;
    for (size_t before = client->heldPackets.size(); before > static_cast<size_t>(waiting);
         before = client->heldPackets.size()) {
        step(*client);
        finishedPerStep.push_back(before - client->heldPackets.size());
        // Ends the test if the queue stops shrinking, which would otherwise loop forever.
        ASSERT_LT(finishedPerStep.size(), 10u);
    }
    // Packets that were offered but still wait do not use up the share, or the first two steps
    // would finish fewer.
    EXPECT_EQ(finishedPerStep, (std::vector<size_t>{share, share, total - waiting - 2 * share}));
    std::vector<int> expected;
    for (int number = 0; number < total; number++)
        if (number % 10 != 3)
            expected.push_back(number);
    EXPECT_EQ(applied, expected);
    for (size_t index = 0; index < client->heldPackets.size(); index++)
        EXPECT_EQ(static_cast<NumberedPacket&>(*client->heldPackets[index]).number, static_cast<int>(index * 10 + 3));

    // Expiring packets count against the same share.
    qvl::test::LogCapture quiet;
    // Made while the clock still reads 0, like the ones left over, so at 20000 every packet in the
    // queue has expired. With a share of 100, one step leaves 25 + 250 - 100 = 175.
    for (int number = 0; number < total; number++)
        client->heldPackets.push_back(std::make_unique<NumberedPacket>(number, true, &applied));
    now = 20000;
    step(*client);
    EXPECT_EQ(client->heldPackets.size(), waiting + total - share);
}

TEST_F(HeldPackets, ManyHeldPacketsAreReportedInVerboseMode) {
    auto client = idleClient();
    client->connected = true; // only the held packets are looked at; ENet has no events
    bool ready = false;
    int applied = 0;
    qvl::test::LogCapture log;
    for (int count : {5, 6}) {
        client->heldPackets.clear();
        for (int i = 0; i < count; i++)
            client->heldPackets.push_back(std::make_unique<TestPacket>(10000, &ready, &applied));
        // Each round must count only its own run's lines. The packets never become ready and the
        // clock stands at 0, so run finds the full count.
        log.clear();
        EXPECT_EQ(client->run(programData, simulation, arguments), 0);
        EXPECT_EQ(log.count("6 held packets"), count == 6 ? 1 : 0) << count;
    }
    client->connected = false;
}

TEST_F(HeldPackets, DisconnectCodes) {
    auto client = idleClient();
    qvl::test::LogCapture log;
    // A disconnect that carries no reason (0) is reported as 1000; a given code passes through
    // unchanged.
    for (auto [data, code] : {std::pair{0u, 1000}, std::pair{1004u, 1004}}) {
        ENetEvent event{};
        event.type = ENET_EVENT_TYPE_DISCONNECT;
        event.data = data;
        EXPECT_EQ(client->handleEvent(event), code);
        EXPECT_TRUE(log.has("Lost connection with server! Code: " + std::to_string(code)));
    }
    EXPECT_EQ(client->run(programData, simulation, arguments), 1000); // never connected
}

// Every server packet type makes its class; 14 and 55 make the same one; the rest is refused
// and left to the caller.
TEST(ServerPacketTable, TypesAndClasses) {
    auto rows = serverPacketTable();
    ASSERT_EQ(rows.size(), 57u);
    for (size_t index = 0; index < rows.size(); index++)
        EXPECT_EQ(rows[index].type, index + 1);
    EXPECT_STREQ(rows[13].className, "CenterPrintPacket");
    EXPECT_STREQ(rows[54].className, "CenterPrintPacket");
    EXPECT_STREQ(rows[0].className, "AcceptConnectionPacket");
    EXPECT_STREQ(rows[50].className, "JoinChallengePacket");

    for (unsigned char type : {wireId(ServerPacketId::centerPrint), wireId(ServerPacketId::bottomPrint)}) {
        // ENet copies the byte here, as no flag tells it otherwise, so the loop variable need not
        // outlive the packet.
        auto held = makeHeldServerPacket(100, enet_packet_create(&type, 1, 0));
        EXPECT_NE(dynamic_cast<client::CenterPrintPacket*>(held.get()), nullptr) << int(type);
    }
    unsigned char last = 57;
    auto held = makeHeldServerPacket(100, enet_packet_create(&last, 1, 0));
    EXPECT_NE(dynamic_cast<client::DynamicScalePacket*>(held.get()), nullptr);
    client::ClientProgramData programData;
    client::Simulation simulation;
    ExecutableArguments arguments(0, nullptr);
    EXPECT_FALSE(held->applyPacket(programData, simulation, arguments)); // waits for the game

    // Just below the first type, just above the last, and the largest value a byte can hold.
    for (unsigned char refused : {0, 58, 255}) {
        ENetPacket* packet = enet_packet_create(&refused, 1, 0);
        EXPECT_EQ(makeHeldServerPacket(100, packet), nullptr);
        // A null result means the packet was not taken over, so it must be destroyed here; the
        // accepted ones above are not.
        enet_packet_destroy(packet);
    }
    // A packet of length zero has no type byte to look up, and is refused in the same way.
    ENetPacket* empty = enet_packet_create(nullptr, 0, 0);
    EXPECT_EQ(makeHeldServerPacket(100, empty), nullptr);
    enet_packet_destroy(empty);
}

} // namespace
} // namespace qvl::client
