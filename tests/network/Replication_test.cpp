// The server's replication pass with test objects whose records have fixed sizes.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../bricks/CapturingNetwork.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/ProtocolIds.h"
#include "network/NetRelevanceSettings.h"
#include "network/ReplicationPass.h"
#include "network/ServerReplication.h"
#include "network/UpdateIdCode.h"
#include "simulation/ObjHolder.h"
#include "support/LogCapture.h"
#include "support/Messages.h"

namespace qvl::network {
namespace {

using qvl::test::SentPacket;
using simulation::ObjHolder;

// An object with records of fixed sizes: its creation record begins with its id, its update
// record is filled with the low byte of its id. Its records anchor nothing.
class Probe : public simulation::SimObject {
public:
    Probe(unsigned creationBytes, unsigned updateBytes, std::optional<glm::vec3> position = {})
        : creationBytes(creationBytes), updateBytes(updateBytes), position(position) {}
    void requestDestruction() override {}
    void onCreation() override {}
    bool requiresNetUpdate() override { return updatePending = wantsUpdate; }
    unsigned getCreationPacketBytes() const override { return creationBytes; }
    unsigned getUpdatePacketBytes() const override { return updateBytes; }
    bool getNetRelevancePosition(glm::vec3& out) const override {
        if (position)
            out = *position;
        return position.has_value();
    }
    void addToCreationPacket(unsigned char* out) const override {
        std::memset(out, 0xAA, creationBytes);
        std::memcpy(out, &id, 4);
    }
    void addToUpdatePacket(unsigned char* out) override {
        std::memset(out, static_cast<int>(id & 0xFF), updateBytes);
        if (changesOnce)
            wantsUpdate = false;
    }
    // A resting object's way: its one update is taken, and only a request makes another.
    void requireFullNetUpdate() override {
        if (changesOnce)
            wantsUpdate = true;
    }

    unsigned creationBytes;
    unsigned updateBytes;
    std::optional<glm::vec3> position;
    bool wantsUpdate = true;
    bool changesOnce = false;
};

// A server registry of probes with one capturing player, on a clock the test moves.
class ReplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReplicationPass::resetClocks();
        ReplicationPass::clock = [this] { return now; };
        NetRelevanceSettings::current() = NetRelevanceSettings{};
        player = std::make_shared<test::CapturingClient>();
        player->joinDataSent = true;
        player->finishedLoading = true;
        server.clients.push_back(player);
        server.clientCount = 1;
    }
    void TearDown() override {
        server.clients.clear();
        ReplicationPass::clock = [] { return getTicksMS(); };
        ReplicationPass::resetClocks();
    }

    // One due pass with a fresh budget.
    void pass(int32_t budget = 8192) {
        player->updateBudget = budget;
        now += 30;
        holder.sendRecent();
    }
    // Starts the kind's clock (the first call with a player connected sends nothing).
    void startClock() { holder.sendRecent(); }

    // The ids in the player's updates (packets 4), decoded.
    std::vector<uint32_t> updatedIds(size_t from = 0) const {
        std::vector<uint32_t> ids;
        for (size_t index = from; index < player->sent.size(); index++) {
            std::string const& bytes = player->sent[index].bytes;
            ByteReader reader(bytes);
            reader.skip(3);
            uint32_t id = 0xffffffffu;
            bool absolute = false;
            for (unsigned entry = 0; entry < static_cast<unsigned char>(bytes[2]); entry++) {
                UpdateIdCode::read(reader, id, absolute);
                auto found = holder.find(id);
                reader.skip(found ? found->updateBytes : 0);
                ids.push_back(id);
            }
        }
        return ids;
    }

    double now = 1000;
    test::CapturingServer server;
    std::shared_ptr<test::CapturingClient> player;
    std::unique_ptr<ServerReplication> ownReplication = std::make_unique<ServerReplication>(server);
    ServerReplication& replication = *ownReplication;
    ObjHolder<Probe> holder{simulation::SimObjectType::dynamic, std::move(ownReplication)};
};

TEST(UpdateIdCode, CodesAsTheyAreWrittenAndRead) {
    struct Case {
        uint32_t previous;
        uint32_t id;
        bool first;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases = {
        {0, 7, true, {0xC0, 0x00, 0x00, 0x07}},
        {7, 8, false, {0x01}},
        {8, 200, false, {0x80, 0xC0}},
        {8, 8 + 127, false, {0x7F}},
        {8, 8 + 16383, false, {0xBF, 0xFF}},
        {8, 8 + 16384, false, {0xC0, 0x00, 0x40, 0x08}},
        {200, 7, false, {0xC0, 0x00, 0x00, 0x07}}, // a step back takes the full code
        {0, (1u << 30) - 1, true, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (auto const& entry : cases) {
        unsigned char out[4] = {};
        unsigned length = UpdateIdCode::write(out, entry.previous, entry.id, entry.first);
        EXPECT_EQ(std::vector<unsigned char>(out, out + length), entry.bytes) << entry.id;
        ByteReader reader(out, length);
        uint32_t id = entry.previous;
        bool absolute = !entry.first;
        EXPECT_TRUE(UpdateIdCode::read(reader, id, absolute));
        EXPECT_EQ(id, entry.id);
    }
    // A code cut short fails the reader.
    unsigned char cut[] = {0xC0, 0x00};
    ByteReader reader(cut, sizeof(cut));
    uint32_t id = 0;
    bool absolute = false;
    EXPECT_FALSE(UpdateIdCode::read(reader, id, absolute));
}

TEST(NetRelevanceSettings, BudgetByPing) {
    NetRelevanceSettings settings;
    struct Case {
        uint32_t ping;
        int32_t budget;
    } cases[] = {{0, 8192}, {400, 8192}, {401, 4096}, {1500, 4096}, {1501, 2048}};
    for (auto const& entry : cases)
        EXPECT_EQ(settings.budgetForPing(entry.ping), entry.budget) << entry.ping;
}

TEST_F(ReplicationTest, RemovalsGoOutInPacketsOf255) {
    startClock();
    for (int index = 0; index < 300; index++) {
        auto probe = holder.create(8u, 4u);
        probe->wantsUpdate = false;
    }
    pass();
    server.sent.clear();
    while (!holder.objects.empty()) {
        auto first = holder.objects.front();
        holder.destroy(first);
    }
    pass();
    ASSERT_EQ(server.sent.size(), 2u);
    std::vector<size_t> counts;
    uint32_t expected = 0;
    for (auto const& packet : server.sent) {
        EXPECT_TRUE(packet.reliable);
        EXPECT_EQ(packet.channel, PacketChannel::events);
        ASSERT_GE(packet.bytes.size(), 3u);
        EXPECT_EQ(packet.bytes[0], wireId(ServerPacketId::deleteSimObjects));
        EXPECT_EQ(packet.bytes[1], 1);
        size_t count = static_cast<unsigned char>(packet.bytes[2]);
        ASSERT_EQ(packet.bytes.size(), 3 + 4 * count);
        ByteReader reader(packet.bytes);
        reader.skip(3);
        for (size_t index = 0; index < count; index++)
            EXPECT_EQ(reader.readU32(), expected++);
        counts.push_back(count);
    }
    EXPECT_EQ(counts, (std::vector<size_t>{255, 45}));
    EXPECT_TRUE(holder.pendingDeletions.empty());
}

TEST_F(ReplicationTest, FirstPassOnlyStartsTheClockAndKeepsTheQueues) {
    holder.create(8u, 4u);
    holder.sendRecent(); // the first call with a player connected
    EXPECT_TRUE(server.sent.empty());
    EXPECT_TRUE(player->sent.empty());
    EXPECT_EQ(holder.pendingCreations.size(), 1u);
    now += 10; // within 25 ms: still nothing
    holder.sendRecent();
    EXPECT_TRUE(server.sent.empty());
    now += 20;
    holder.sendRecent();
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_TRUE(holder.pendingCreations.empty());

    // With nobody connected the queues are emptied unsent.
    server.clientCount = 0;
    holder.create(8u, 4u);
    auto gone = holder.create(8u, 4u);
    holder.destroy(gone);
    holder.sendRecent();
    EXPECT_TRUE(holder.pendingCreations.empty());
    EXPECT_TRUE(holder.pendingDeletions.empty());
    EXPECT_EQ(server.sent.size(), 1u);
}

// Objects made and destroyed between two passes are announced by the next pass, their creations
// before their removals: the players hear of every object, and one who joined in between and got
// them with the whole world has them removed again.
TEST_F(ReplicationTest, AnObjectMadeAndDestroyedBetweenPassesIsAnnouncedThenRemoved) {
    startClock();
    auto kept = holder.create(8u, 4u);
    auto sentOnJoin = holder.create(8u, 4u);
    std::vector<std::string> world;
    holder.writeAllCreations([&](unsigned char const* data, size_t length) {
        world.emplace_back(reinterpret_cast<char const*>(data), length);
    });
    ASSERT_EQ(world.size(), 1u);
    EXPECT_EQ(world[0][2], 2); // both records
    auto madeAfterTheJoin = holder.create(8u, 4u);
    holder.destroy(madeAfterTheJoin);
    holder.destroy(sentOnJoin);
    EXPECT_EQ(holder.pendingDeletions, (std::vector<uint32_t>{2, 1}));
    pass();
    std::vector<std::pair<char, std::vector<uint32_t>>> announced;
    for (auto const& packet : server.sent) {
        if (packet.bytes[0] != wireId(ServerPacketId::addSimObjects) &&
            packet.bytes[0] != wireId(ServerPacketId::deleteSimObjects))
            continue;
        ByteReader reader(packet.bytes);
        reader.skip(3);
        std::vector<uint32_t> ids;
        for (int record = 0; record < packet.bytes[2]; record++) {
            ids.push_back(reader.readU32());
            reader.skip(packet.bytes[0] == wireId(ServerPacketId::addSimObjects) ? 4 : 0);
        }
        announced.emplace_back(packet.bytes[0], ids);
    }
    EXPECT_EQ(announced, (std::vector<std::pair<char, std::vector<uint32_t>>>{{3, {0, 1, 2}}, {5, {2, 1}}}));
    EXPECT_TRUE(holder.pendingCreations.empty());
    EXPECT_TRUE(holder.pendingDeletions.empty());
}

TEST_F(ReplicationTest, UpdatesCarryIdCodesAndShareTheBudget) {
    startClock();
    for (int index = 0; index < 201; index++)
        holder.create(8u, 4u)->wantsUpdate = false;
    for (uint32_t id : {7u, 8u, 200u})
        holder.find(id)->wantsUpdate = true;
    pass();
    ASSERT_EQ(player->sent.size(), 1u);
    SentPacket const& packet = player->sent[0];
    EXPECT_EQ(packet.channel, PacketChannel::updates);
    EXPECT_FALSE(packet.reliable);
    std::string expected = qvl::test::message(ServerPacketId::updateSimObjects, "\x01\x03") +
                           std::string("\xC0\x00\x00\x07", 4) + std::string(4, 7) + "\x01" + std::string(4, 8) +
                           std::string("\x80\xC0", 2) + std::string(4, char(200));
    EXPECT_EQ(packet.bytes, expected);
    EXPECT_EQ(player->updateBudget, 8192 - (4 + 4 + 1 + 4 + 2 + 4));
    EXPECT_EQ(player->updateBytesSent, 19u);
}

TEST_F(ReplicationTest, ANearRecordPastTheBudgetLeavesItForTheMidBand) {
    player->hasRelevancePoint = true;
    player->relevancePoint = glm::vec3(0.0f);
    startClock();
    holder.create(8u, 146u, glm::vec3(10, 0, 0)); // near: 4 + 146 = 150 bytes
    holder.create(8u, 60u, glm::vec3(500, 0, 0)); // mid: 4 + 60 bytes
    replication.passCounter = 1;                  // (passCounter + id 1) even: the mid one is in phase
    pass(100);
    EXPECT_EQ(updatedIds(), std::vector<uint32_t>{1});
    EXPECT_EQ(player->updateBudget, 100 - 64);
}

TEST_F(ReplicationTest, UpdatesByDistanceOverFortyPasses) {
    player->hasRelevancePoint = true;
    player->relevancePoint = glm::vec3(0.0f);
    startClock();
    std::vector<float> distances = {300, 700, 1500, 1500.1f};
    for (float distance : distances)
        holder.create(8u, 10u, glm::vec3(0, 0, distance));
    std::vector<std::vector<uint32_t>> perPass;
    for (int index = 0; index < 40; index++) {
        size_t from = player->sent.size();
        uint32_t counter = replication.passCounter;
        pass();
        std::vector<uint32_t> expected = {0};
        if ((counter + 1) % 2 == 0)
            expected.push_back(1);
        if ((counter + 2) % 4 == 0)
            expected.push_back(2);
        auto got = updatedIds(from);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << "pass " << counter;
    }
    // Creations (the first pass) and removals reach the player whatever the distance.
    ASSERT_FALSE(server.sent.empty());
    EXPECT_EQ(server.sent[0].bytes[0], wireId(ServerPacketId::addSimObjects));
    EXPECT_EQ(server.sent[0].bytes[2], 4);
    server.sent.clear();
    while (!holder.objects.empty()) {
        auto first = holder.objects.front();
        holder.destroy(first);
    }
    pass();
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].bytes,
              qvl::test::message(ServerPacketId::deleteSimObjects,
                                 std::string("\x01\x04\0\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 18)));
}

// 100 near objects with 16-byte records and a budget of 400 bytes a pass, which carries 23 of
// them: a band walk that resumed one entry further each pass would send the first thirty or so
// over and over, and the updates it passed over would be lost for good.
class ShortBudgetTest : public ReplicationTest {
protected:
    std::map<uint32_t, int> updatesOverPasses(bool changesOnce, int passes) {
        startClock();
        for (int index = 0; index < 100; index++)
            holder.create(8u, 16u)->changesOnce = changesOnce;
        std::map<uint32_t, int> received;
        for (int index = 0; index < passes; index++) {
            size_t from = player->sent.size();
            pass(400);
            EXPECT_GE(player->updateBudget, 0);
            for (uint32_t id : updatedIds(from))
                received[id]++;
        }
        return received;
    }
};

TEST_F(ShortBudgetTest, ObjectsThatChangeEveryPassAreAllReachedInTurn) {
    auto received = updatesOverPasses(false, 5);
    EXPECT_EQ(received.size(), 100u);
    for (auto const& [id, count] : received)
        EXPECT_LE(count, 2) << id; // in turn, not the same ones over and over
}

TEST_F(ShortBudgetTest, AnUpdateTheBudgetDidNotReachIsSentInALaterPass) {
    auto received = updatesOverPasses(true, 6);
    EXPECT_EQ(received.size(), 100u);
    for (auto const& [id, count] : received)
        EXPECT_EQ(count, 1) << id; // the ones sent are not asked for again
}

// Two players, the second joining while the objects still move: once the objects rest, each
// player gets every latest update, and then the server falls quiet instead of asking the
// resting objects for updates pass after pass (which players whose walks began at different
// places in the band would make it do for ever).
TEST_F(ShortBudgetTest, TwoPlayersGetEveryRestingObjectAndThenTheServerFallsQuiet) {
    startClock();
    for (int index = 0; index < 100; index++)
        holder.create(8u, 16u);
    for (int index = 0; index < 2; index++)
        pass(400); // the first player alone while everything moves
    auto second = std::make_shared<test::CapturingClient>();
    second->joinDataSent = true;
    second->finishedLoading = true;
    server.clients.push_back(second);
    server.clientCount = 2;
    for (auto const& object : holder.objects)
        object->changesOnce = true; // from now on at rest: one last update each
    std::map<uint32_t, int> firstGot, secondGot;
    size_t firstFrom = player->sent.size();
    int lastBusyPass = -1;
    for (int index = 0; index < 40; index++) {
        second->updateBudget = 400;
        size_t before = player->sent.size() + second->sent.size();
        pass(400);
        if (player->sent.size() + second->sent.size() != before)
            lastBusyPass = index;
    }
    for (uint32_t id : updatedIds(firstFrom))
        firstGot[id]++;
    std::swap(player, second);
    for (uint32_t id : updatedIds())
        secondGot[id]++;
    std::swap(player, second);
    EXPECT_EQ(firstGot.size(), 100u);
    EXPECT_EQ(secondGot.size(), 100u);
    EXPECT_LT(lastBusyPass, 20) << "the updates of resting objects never stop";
}

TEST_F(ReplicationTest, AnOversizedCreationIsSkippedAndTheOnesBehindItStillGo) {
    startClock();
    holder.create(1400u, 4u)->wantsUpdate = false;
    for (int index = 0; index < 3; index++)
        holder.create(10u, 4u)->wantsUpdate = false;
    test::LogCapture log;
    pass();
    EXPECT_TRUE(log.contains("Skipping dynamic 0")) << log.dump();
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();
    ASSERT_EQ(server.sent.size(), 1u);
    std::string const& packet = server.sent[0].bytes;
    ASSERT_EQ(packet.size(), 3u + 30u);
    EXPECT_EQ(packet[2], 3);
    ByteReader reader(packet);
    for (uint32_t id : {1u, 2u, 3u}) {
        reader.seek(3 + (id - 1) * 10);
        EXPECT_EQ(reader.readU32(), id);
    }
}

TEST_F(ReplicationTest, IdsBeyondTheCodesGetNoUpdatesButAreCreatedAndRemoved) {
    startClock();
    holder.create(8u, 4u);
    holder.nextId = UpdateIdCode::firstUncodableId; // without making 2^30 objects first
    auto far = holder.create(8u, 4u);
    test::LogCapture log;
    pass();
    pass();
    EXPECT_EQ(updatedIds(), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(log.errors().size(), 1u) << log.dump(); // once, not once per pass
    EXPECT_TRUE(log.contains("id 1073741824")) << log.dump();
    ASSERT_GE(server.sent.size(), 1u);
    ByteReader creation(server.sent[0].bytes);
    creation.seek(3 + 8);
    EXPECT_EQ(creation.readU32(), UpdateIdCode::firstUncodableId);
    holder.destroy(far);
    server.sent.clear();
    pass();
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].bytes,
              qvl::test::message(ServerPacketId::deleteSimObjects, std::string("\x01\x01\0\0\0\x40", 6)));
}

} // namespace
} // namespace qvl::network
