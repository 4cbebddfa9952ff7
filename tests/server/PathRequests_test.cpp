// The path request pool: ids, taking, cancelling, and the switch between the caller's thread and
// the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "server/NavigationWorld.h"
#include "server/PathRequests.h"

namespace qvl::server::test {
namespace {

PathRequests::Request walkTo(float x, float z) {
    PathRequests::Request request;
    request.agent = agentOf(1, 5);
    request.from = {0.5f, 0.0f, 0.5f};
    request.to = {x, 0.0f, z};
    return request;
}

// A gate a worker waits at until the test opens it.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> reached{false};
    void wait() {
        reached = true;
        while (!open)
            std::this_thread::yield();
    }
    void awaitReached() {
        while (!reached)
            std::this_thread::yield();
    }
};

// Request 1 waits at the gate on its worker before it is solved.
void holdFirstAt(PathRequests& pool, Gate& gate) {
    pool.solvingHook = [&gate](uint32_t id) {
        if (id == 1)
            gate.wait();
    };
}

TEST(PathRequests, WithoutWorkersResultsAreThereAtOnce) {
    NavigationWorld world;
    PathRequests pool(&world.store, &world.navigation, 0);
    pool.startThreaded(); // no threads: nothing changes
    EXPECT_FALSE(pool.isThreaded());
    uint32_t id = pool.request(walkTo(5.5f, 3.5f));
    EXPECT_EQ(id, 1u);
    PathRequests::Result result;
    ASSERT_TRUE(pool.take(id, result));
    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.complete);
    ASSERT_EQ(result.points.size(), 1u);
    EXPECT_TRUE(result.points[0].samePlace({5, 3, 0}));
    EXPECT_EQ(result.agent.width, 1);

    // Taken once only; an id never given answers the same, with the no-answer agent.
    for (uint32_t unknown : {id, 77u}) {
        PathRequests::Result again;
        again.found = true;
        ASSERT_TRUE(pool.take(unknown, again));
        EXPECT_FALSE(again.found);
        EXPECT_TRUE(again.points.empty());
        EXPECT_EQ(again.agent.width, 3);
        EXPECT_EQ(again.agent.height, 14);
    }

    // Start and goal on one standing place: found and complete without points.
    PathRequests::Result here;
    ASSERT_TRUE(pool.take(pool.request(walkTo(0.7f, 0.6f)), here));
    EXPECT_TRUE(here.found);
    EXPECT_TRUE(here.complete);
    EXPECT_TRUE(here.points.empty());

    pool.setLastId(4294967295u);
    EXPECT_EQ(pool.request(walkTo(1.5f, 0.5f)), 1u);
}

TEST(PathRequests, CancellingQueuedAndRunningRequests) {
    NavigationWorld world;
    PathRequests pool(&world.store, &world.navigation, 1);
    Gate gate;
    holdFirstAt(pool, gate);
    pool.startThreaded();
    uint32_t running = pool.request(walkTo(5.5f, 3.5f));
    uint32_t queued = pool.request(walkTo(6.5f, 3.5f));
    uint32_t kept = pool.request(walkTo(7.5f, 3.5f));
    gate.awaitReached();
    PathRequests::Result result;
    EXPECT_FALSE(pool.take(running, result));
    EXPECT_FALSE(pool.take(queued, result));

    pool.cancel(queued);
    ASSERT_TRUE(pool.take(queued, result));
    EXPECT_FALSE(result.found);
    pool.cancel(running);
    ASSERT_TRUE(pool.take(running, result)) << "a cancelled running request answers at once";
    EXPECT_FALSE(result.found);

    gate.open = true;
    pool.stopThreaded();
    // The worker's answer to the cancelled request was dropped, the other one kept.
    ASSERT_TRUE(pool.take(running, result));
    EXPECT_FALSE(result.found);
    ASSERT_TRUE(pool.take(kept, result));
    EXPECT_TRUE(result.found);
}

// Unlocking waits for no queued work: the search under way is broken off (a search of a million
// nodes to a walled-in goal here, which would take seconds) and queued again unanswered, the
// queued requests are left to their take, which solves them on the caller's thread, and the
// worker solved nothing else. A search that ran to its end instead would be answered by the
// worker, and its take would never ask the taker's interrupt.
TEST(PathRequests, StoppingBreaksOffAndLeavesTheQueueToTake) {
    NavigationWorld world;
    world.wallIn(48, -2, 52, 2, 50);
    PathRequests pool(&world.store, &world.navigation, 1);
    std::atomic<uint32_t> workerSolved{0};
    Gate first;
    // The first request starts only once stopThreaded has begun.
    pool.solvingHook = [&](uint32_t id) {
        workerSolved++;
        if (id == 1) {
            first.reached = true;
            while (pool.isThreaded())
                std::this_thread::yield();
        }
    };
    pool.startThreaded();
    PathRequests::Request walled = walkTo(50.5f, 0.5f);
    walled.options.maxNodes = 1000000;
    std::vector<uint32_t> ids{pool.request(walled)};
    for (int at = 0; at < 10; at++)
        ids.push_back(pool.request(walkTo(3.5f + at, 9.5f)));
    first.awaitReached();
    pool.stopThreaded();
    EXPECT_FALSE(pool.isThreaded());
    EXPECT_EQ(workerSolved.load(), 1u);
    PathRequests::Result result;
    bool askedTaker = false;
    EXPECT_TRUE(pool.take(ids[0], result, [&askedTaker] { return askedTaker = true; }));
    EXPECT_TRUE(askedTaker) << "the broken-off search was answered rather than queued again";
    EXPECT_FALSE(result.found);
    for (size_t at = 1; at < ids.size(); at++) {
        ASSERT_TRUE(pool.take(ids[at], result)) << at;
        ASSERT_FALSE(result.points.empty()) << at;
        EXPECT_TRUE(result.points.back().samePlace({2 + static_cast<int>(at), 9, 0})) << at;
    }
    EXPECT_EQ(workerSolved.load(), 1u);
}

// Requests queued when the lock is lifted are answered by their take, and go back to the
// workers at the next lock.
TEST(PathRequests, QueuedRequestsOutliveTheUnlock) {
    NavigationWorld world;
    PathRequests pool(&world.store, &world.navigation, 1);
    Gate gate;
    holdFirstAt(pool, gate);
    pool.startThreaded();
    std::vector<uint32_t> ids;
    for (int at = 0; at < 10; at++)
        ids.push_back(pool.request(walkTo(3.5f + at, 9.5f)));
    gate.awaitReached();
    std::thread opener([&] {
        while (pool.isThreaded())
            std::this_thread::yield();
        gate.open = true;
    });
    pool.stopThreaded();
    opener.join();
    PathRequests::Result taken;
    ASSERT_TRUE(pool.take(ids[0], taken));
    EXPECT_TRUE(taken.found);
    pool.startThreaded();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t at = 1; at < ids.size(); at++) {
        PathRequests::Result result;
        while (!pool.take(ids[at], result) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(result.found) << at;
    }
    // Direct again, and the workers are made once only.
    pool.stopThreaded();
    PathRequests::Result now;
    EXPECT_TRUE(pool.take(pool.request(walkTo(2.5f, 2.5f)), now));
    EXPECT_TRUE(now.found);
    EXPECT_EQ(pool.workerCount(), 1u);
}

// Requests wake only workers not already woken: a burst made before any worker is up must still
// reach every worker, so that one stuck on a long search holds up nothing else.
TEST(PathRequests, ABurstReachesEveryWorker) {
    NavigationWorld world;
    PathRequests pool(&world.store, &world.navigation, 3);
    Gate gate;
    holdFirstAt(pool, gate);
    pool.startThreaded();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool.sleepingWorkers() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(pool.sleepingWorkers(), 3u);
    std::vector<uint32_t> ids;
    for (int at = 0; at < 6; at++)
        ids.push_back(pool.request(walkTo(2.5f + at, 4.5f)));
    gate.awaitReached();
    for (size_t at = 1; at < ids.size(); at++) {
        PathRequests::Result result;
        while (!pool.take(ids[at], result) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(result.found) << at << " was not solved while the first request ran";
    }
    gate.open = true;
    pool.stopThreaded();
    PathRequests::Result first;
    ASSERT_TRUE(pool.take(ids[0], first));
    EXPECT_TRUE(first.found);
}

TEST(PathRequests, HoldsABoundedNumberOfRequests) {
    NavigationWorld world;
    PathRequests pool(&world.store, &world.navigation, 0);
    bool refused = true;
    for (size_t at = 0; at < PathRequests::mostHeld; at++) {
        pool.request(walkTo(0.5f, 0.5f), &refused);
        ASSERT_FALSE(refused) << at;
    }
    uint32_t over = pool.request(walkTo(0.5f, 0.5f), &refused);
    EXPECT_TRUE(refused);
    PathRequests::Result result;
    ASSERT_TRUE(pool.take(over, result));
    EXPECT_FALSE(result.found);
    // Taking one makes room for one.
    ASSERT_TRUE(pool.take(1, result));
    EXPECT_TRUE(result.found);
    pool.request(walkTo(0.5f, 0.5f), &refused);
    EXPECT_FALSE(refused);
}

// With workers the bound counts the queued requests, and a cancelled one (whose place in the
// queue waits for a worker) no longer counts.
TEST(PathRequests, HoldsABoundedNumberOfQueuedRequests) {
    NavigationWorld world;
    PathRequests pool(&world.store, &world.navigation, 1);
    Gate gate;
    holdFirstAt(pool, gate);
    pool.startThreaded();
    bool refused = true;
    for (size_t at = 0; at < PathRequests::mostHeld; at++) {
        pool.request(walkTo(0.5f, 0.5f), &refused);
        ASSERT_FALSE(refused) << at;
    }
    gate.awaitReached();
    uint32_t over = pool.request(walkTo(0.5f, 0.5f), &refused);
    EXPECT_TRUE(refused);
    PathRequests::Result result;
    EXPECT_TRUE(pool.take(over, result));
    EXPECT_FALSE(result.found);
    for (uint32_t id = 2; id < 1002; id++)
        pool.cancel(id);
    for (int at = 0; at < 1000; at++) {
        pool.request(walkTo(0.5f, 0.5f), &refused);
        ASSERT_FALSE(refused) << at;
    }
    pool.request(walkTo(0.5f, 0.5f), &refused);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(pool.take(1002, result)) << "still queued";
    gate.open = true;
}

TEST(PathRequests, WorkersForTheThreadSetting) {
    struct Case {
        int wanted;
        unsigned hardware;
        uint32_t workers;
    };
    for (Case const& c : {Case{1, 16, 1}, Case{8, 2, 8}, Case{64, 16, 64}, Case{65, 16, 64}, Case{1000, 4, 64},
                          Case{0, 16, 8}, Case{0, 15, 7}, Case{0, 1, 1}, Case{0, 0, 1}, Case{-3, 8, 4}}) {
        SCOPED_TRACE(std::to_string(c.wanted) + " on " + std::to_string(c.hardware));
        EXPECT_EQ(PathRequests::workersFor(c.wanted, c.hardware), c.workers);
    }
}

// The workers' columns last from one lock to the next while no brick changes, and a change
// made while unlocked reaches the workers' next searches.
TEST(PathRequests, WorkersKeepTheirColumnsUntilABrickChanges) {
    NavigationWorld world;
    PathRequests pool(&world.store, &world.navigation, 1);
    world.store.onBrickChanged = [&pool](bricks::Brick const* brick) { pool.forget(brick); };
    auto solveThreaded = [&pool] {
        pool.startThreaded();
        uint32_t id = pool.request(walkTo(5.5f, 0.5f));
        PathRequests::Result result;
        while (!pool.take(id, result))
            std::this_thread::yield();
        pool.stopThreaded();
        return result;
    };
    EXPECT_TRUE(solveThreaded().complete);
    size_t const built = pool.workerColumns();
    EXPECT_GT(built, 0u);
    pool.startThreaded();
    pool.stopThreaded();
    EXPECT_EQ(pool.workerColumns(), built);

    world.wallIn(3, -2, 7, 2, 50);
    PathRequests::Result walled = solveThreaded();
    EXPECT_FALSE(walled.complete);
    world.store.onBrickChanged = nullptr;
}

} // namespace
} // namespace qvl::server::test
