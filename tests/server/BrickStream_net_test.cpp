// A player who joins a big world gets its bricks over many ticks: the whole world, also when it
// changes meanwhile, while the other packets keep flowing past the bricks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "BotRequests.h"
#include "bricks/AddBricksMessage.h"
#include "bricks/BrickHolder.h"
#include "bricks/RemoveBricksMessage.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "network/NetRelevanceSettings.h"
#include "network/Server.h"
#include "server/BrickStream.h"
#include "server/ClientData.h"
#include "server/LoopServerTestSupport.h"

namespace qvl::server::test {
namespace {

// Enough bricks for several hundred packets, many ticks of a player's stream.
constexpr int worldBricks = 30000;
constexpr int worldSide = 200;

// What a player holds after applying every brick packet it received, in order, up to `end`.
std::set<uint32_t> heldBricks(Player const& player, size_t end) {
    std::set<uint32_t> held;
    for (size_t index = 0; index < end && index < player.received.size(); index++) {
        Received const& packet = player.received[index];
        ByteReader reader(packet.bytes);
        if (packet.type() == bricks::AddBricksMessage::packetType) {
            bricks::AddBricksMessage message;
            EXPECT_TRUE(message.read(reader));
            for (auto const& brick : message.bricks)
                held.insert(brick.id);
        } else if (packet.type() == bricks::RemoveBricksMessage::packetType) {
            bricks::RemoveBricksMessage message;
            EXPECT_TRUE(message.read(reader));
            for (uint32_t id : message.ids)
                held.erase(id);
        }
    }
    return held;
}

size_t lastIndexOf(Player const& player, unsigned type) {
    size_t last = 0;
    for (size_t index = 0; index < player.received.size(); index++)
        if (player.received[index].type() == type)
            last = index;
    return last;
}

class BrickStreamJoin : public LoopServerFixture {
protected:
    void SetUp() override {
        LoopServerFixture::SetUp();
        start("");
        ASSERT_TRUE(loop->endpoint() && loop->endpoint()->valid);
        store = loop->data().bricks;
        ASSERT_TRUE(store);
        bricks::BrickHolder::BulkLoad load(*store, worldBricks);
        for (int i = 0; i < worldBricks; i++) {
            bricks::Brick brick;
            brick.x = i % worldSide;
            brick.z = i / worldSide;
            brick.height = 3;
            ASSERT_TRUE(store->add(brick)) << i;
        }
    }
    std::set<uint32_t> storedIds() const {
        std::set<uint32_t> ids;
        for (auto const& brick : store->getBricks())
            ids.insert(brick->id);
        return ids;
    }

    bricks::BrickHolder* store = nullptr;
};

TEST_F(BrickStreamJoin, TheWholeWorldArrivesWhileItChangesAndChatPassesTheBricks) {
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    EXPECT_EQ(heldBricks(ann, ann.received.size()), storedIds());

    Player& bob = connect();
    ASSERT_TRUE(joinUpToLoading(bob, "Bob"));
    size_t const from = bob.received.size();
    bob.send(std::string{char(wireId(RequestId::clientFinishedLoading))}, network::PacketChannel::events);
    ASSERT_TRUE(waitFor(bob, bricks::AddBricksMessage::packetType, from));

    // A few ticks of packets are queued for Bob, not the world.
    ClientData const& bobData = *loop->data().clients.back();
    ASSERT_EQ(bobData.client->name, "Bob");
    ASSERT_TRUE(bobData.brickStream);
    EXPECT_LE(bobData.brickStream->bytesHeld(), 16u * 8192u);
    size_t const position = bobData.brickStream->position();
    ASSERT_GT(position, 200u);
    ASSERT_LT(position, size_t(worldBricks) - 200);

    // Removals from the front move bricks the stream has not read yet behind it; a recoloured
    // unread brick and a new one come both ways.
    for (int removed = 0; removed < 100; removed++)
        store->remove(store->getBricks().front().get(), removed % 2 == 0);
    store->setColor(store->getBricks()[size_t(worldBricks) - 300].get(), {1, 2, 3, 255});
    bricks::Brick extra;
    extra.x = -10;
    extra.z = -10;
    ASSERT_TRUE(store->add(extra));

    // Ann's chat reaches Bob long before his last brick.
    ann.send(bot::chatRequest("hello"), network::PacketChannel::events);
    auto isHello = [](std::string const& bytes) { return bytes.find("Ann: hello") != std::string::npos; };
    ASSERT_TRUE(waitFor(bob, wireId(ServerPacketId::chatMessage), from, isHello));
    size_t chatAt = 0;
    while (!isHello(bob.received[chatAt].bytes) || bob.received[chatAt].type() != wireId(ServerPacketId::chatMessage))
        chatAt++;
    EXPECT_LT(heldBricks(bob, chatAt).size(), size_t(worldBricks) / 2) << "the chat line waited behind the bricks";

    // The rest of the world follows the last brick; Bob holds every brick the server holds.
    ASSERT_TRUE(waitFor(bob, wireId(ServerPacketId::playerAbilities), from));
    EXPECT_FALSE(loop->data().clients.back()->brickStream);
    EXPECT_LT(lastIndexOf(bob, bricks::AddBricksMessage::packetType),
              lastIndexOf(bob, wireId(ServerPacketId::playerAbilities)));
    settle(100ms);
    EXPECT_EQ(heldBricks(bob, bob.received.size()), storedIds());
    EXPECT_EQ(heldBricks(ann, ann.received.size()), storedIds());
    EXPECT_EQ(bob.disconnectCode, 0);
}

// Many players joining at once share one allowance of brick packets a tick: no tick makes more
// than it (and the one packet that spends it), each tick another player goes first so that
// nobody waits for the others to finish, and everyone still gets the whole world.
TEST_F(BrickStreamJoin, PlayersJoiningAtOnceShareEachTicksPackets) {
    auto& relevance = network::NetRelevanceSettings::current();
    int32_t const budgetBefore = relevance.bytesPerTick;
    relevance.bytesPerTick = 256; // small ahead and share, so that the players outgrow the share
    struct Restore {
        int32_t& budget;
        int32_t value;
        ~Restore() { budget = value; }
    } restore{relevance.bytesPerTick, budgetBefore};
    uint64_t const share = 256 * BrickStream::tickShareTicks;
    // Enough players that their streams together want more than the share.
    int const joining = static_cast<int>(BrickStream::tickShareTicks / BrickStream::aheadTicks) + 4;
    ASSERT_GT(uint64_t(joining) * 256 * BrickStream::aheadTicks, share);
    ASSERT_LT(size_t(joining), network::Server::maxPlayers);

    std::vector<Player*> group;
    for (int index = 0; index < joining; index++) {
        group.push_back(&connect());
        ASSERT_TRUE(joinUpToLoading(*group.back(), "P" + std::to_string(index)));
    }
    for (Player* player : group)
        player->send(std::string{char(wireId(RequestId::clientFinishedLoading))}, network::PacketChannel::events);

    // Where each player's stream stands, by name: 0 before it began, the end once it finished.
    std::set<std::string> streamed;
    auto positions = [&] {
        std::map<std::string, size_t> at;
        for (auto const& player : loop->data().clients) {
            if (!player || !player->client || player->client->name.rfind('P', 0) != 0)
                continue;
            std::string const& name = player->client->name;
            if (player->brickStream)
                streamed.insert(name);
            at[name] = player->brickStream    ? player->brickStream->position()
                       : streamed.count(name) ? size_t(worldBricks)
                                              : 0;
        }
        return at;
    };
    std::map<std::string, size_t> before = positions();
    // How far the furthest stream had got when the last one first moved.
    std::optional<size_t> furthestWhenAllMoved;
    std::set<std::string> moved;
    size_t const packetBricks = bricks::AddBricksMessage::maxBricks;
    size_t const fullPacket = bricks::AddBricksMessage::headerBytes + 23 * packetBricks;
    bool const done = tickUntil([&] {
        std::map<std::string, size_t> now = positions();
        size_t made = 0;
        size_t furthest = 0;
        for (auto const& [name, position] : now) {
            size_t const step = position - before[name];
            // Runs of 59 from the start of the list, the last one shorter.
            made += step * 23 + (step + packetBricks - 1) / packetBricks * bricks::AddBricksMessage::headerBytes;
            if (step > 0)
                moved.insert(name);
            furthest = std::max(furthest, position);
        }
        if (moved.size() == size_t(joining) && !furthestWhenAllMoved)
            furthestWhenAllMoved = furthest;
        EXPECT_LE(made, share + fullPacket) << "one tick made more than the shared allowance";
        before = now;
        return std::all_of(group.begin(), group.end(),
                           [](Player* one) { return one->find(wireId(ServerPacketId::playerAbilities)) != nullptr; });
    });
    ASSERT_TRUE(done);
    ASSERT_TRUE(furthestWhenAllMoved);
    EXPECT_LT(*furthestWhenAllMoved, size_t(worldBricks) / 4)
        << "a player waited for the others' streams " << *furthestWhenAllMoved;
    settle(100ms);
    for (Player* player : group) {
        EXPECT_EQ(heldBricks(*player, player->received.size()), storedIds());
        EXPECT_EQ(player->disconnectCode, 0);
    }
}

} // namespace
} // namespace qvl::server::test
