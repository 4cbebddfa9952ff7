// The bot's copy of the world against a real server loop in process: creations, updates and
// removals as the replication passes send them.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "../server/LoopServerTestSupport.h"
#include "Bot.h"
#include "ObjectSeedRecording.h"
#include "network/Server.h"
#include "simulation/Dynamic.h"

namespace qvl::server::test {
namespace {

using bot::Bot;

class BotWorldOnServer : public LoopServerFixture {
protected:
    void TearDown() override {
        Bot::setIdle({});
        bots.clear();
        LoopServerFixture::TearDown();
    }
    Bot& joinBot(std::string const& name) {
        Bot::setIdle([this] { tick(); });
        bots.push_back(std::make_unique<Bot>("127.0.0.1", loop->port()));
        EXPECT_TRUE(bots.back()->connected());
        EXPECT_TRUE(bots.back()->join(name).loaded());
        return *bots.back();
    }
    static std::set<uint32_t> ids(simulation::ObjHolder<simulation::Dynamic> const& holder) {
        std::set<uint32_t> out;
        for (auto const& object : holder.objects)
            out.insert(object->getID());
        return out;
    }
    // The bot's dynamics that are further than `tolerance` from the server's, as text: how many,
    // and the first few.
    std::string misplaced(Bot const& bot, float tolerance) {
        std::string out;
        size_t count = 0;
        auto note = [&](std::string const& text) {
            if (++count <= 10)
                out += " " + text;
        };
        auto const& copy = *bot.world().simulation().dynamics;
        for (auto const& object : loop->data().dynamics->objects) {
            auto mine = copy.find(object->getID());
            if (!mine) {
                note("missing " + std::to_string(object->getID()));
                continue;
            }
            btVector3 difference = mine->getPosition() - object->getPosition();
            if (difference.length() > tolerance)
                note(std::to_string(object->getID()) + " off by " + std::to_string(difference.length()));
        }
        return count == 0 ? out : std::to_string(count) + " misplaced:" + out;
    }

    // What is still misplaced once the copy has caught up, or the deadline has passed. The full
    // refresh comes every 1500 ms of the server's ticks, and updates travel unreliably: a loaded
    // machine ticks the server slowly and ENet's throttle drops some updates, so this waits for
    // the copy rather than for a fixed time. A pass that sent the same part over and over would
    // never get there.
    std::string misplacedOnceRefreshed(Bot const& bot) {
        Bot::waitUntil([&] { return misplaced(bot, 1.0f / 64).empty(); }, std::chrono::seconds(60));
        return misplaced(bot, 1.0f / 64);
    }

    // Services the bot and the server until every server body rests on the ground.
    bool waitForRest(std::chrono::seconds deadline) {
        return Bot::waitUntil(
            [&] {
                for (auto const& object : loop->data().dynamics->objects)
                    if (object->getBody()->getLinearVelocity().length() > 0.01f || object->getPosition().y() > 1.0f)
                        return false;
                return true;
            },
            deadline);
    }

    std::vector<std::unique_ptr<Bot>> bots;
};

TEST_F(BotWorldOnServer, TheBotsCopyFollowsCreationsRemovalsAndRestingPlaces) {
    // 200 boxes on a grid, dropped from a height onto the ground, none touching another.
    start(R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
for x = 0, 39 do
    for z = 0, 4 do
        createDynamic(box, x * 4, 6, z * 4)
    end
end
)");
    ASSERT_TRUE(loop->started());
    auto& data = loop->data();
    ASSERT_EQ(data.dynamics->objects.size(), 200u);
    Bot& ann = joinBot("Ann");
    ASSERT_TRUE(Bot::waitUntil([&] {
        return ann.world().entered() && ann.world().simulation().dynamics->objects.size() == 200;
    })) << ann.world().simulation().dynamics->objects.size();

    // Made and removed while the bot is there: the passes announce both.
    auto type = data.dynamicTypes[0];
    for (int index = 0; index < 30; index++)
        data.dynamics->create(data.world, type, btVector3(-20.0f - index * 4, 6, -20), btQuaternion(0, 0, 0, 1));
    for (uint32_t id = 0; id < 200; id += 10) {
        auto gone = data.dynamics->find(id);
        data.dynamics->destroy(gone);
    }
    ASSERT_TRUE(Bot::waitUntil([&] { return ids(*ann.world().simulation().dynamics) == ids(*data.dynamics); }));

    // At rest, and once the full refreshes have come, the copy lies where the server's bodies are.
    ASSERT_TRUE(waitForRest(std::chrono::seconds(30)));
    EXPECT_EQ(misplacedOnceRefreshed(ann), "");
    bot::test::recordObjectSeed(ann, "in_process_world", 3);
}

TEST_F(BotWorldOnServer, TwoThousandRestingDynamicsAllReachTheBotWithinTheBudget) {
    // Far more updates than one tick's budget carries: while they fall and when their full
    // refreshes come due together, each pass can send only a part of them. Every one must still
    // reach the bot, not the same part over and over.
    start(R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
for x = 0, 49 do
    for z = 0, 39 do
        createDynamic(box, x * 3, 4, z * 3)
    end
end
)");
    ASSERT_TRUE(loop->started());
    auto& data = loop->data();
    ASSERT_EQ(data.dynamics->objects.size(), 2000u);
    Bot& ann = joinBot("Ann");
    ASSERT_TRUE(Bot::waitUntil([&] {
        return ann.world().entered() && ann.world().simulation().dynamics->objects.size() == 2000;
    })) << ann.world().simulation().dynamics->objects.size();

    ASSERT_TRUE(waitForRest(std::chrono::seconds(60)));
    EXPECT_EQ(misplacedOnceRefreshed(ann), "");
}

} // namespace
} // namespace qvl::server::test
