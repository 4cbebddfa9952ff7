// What a locked brick store refuses beyond planting, removing, clearing and collision changes:
// taking a brick straight in and beginning a bulk load, which the path-finding workers would
// see half done (the load's room and its tree thread write what they read).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "support/LogCapture.h"

namespace qvl::bricks {
namespace {

TEST(BrickHolderLock, InsertsAndLoadsAreRefused) {
    test::LogCapture log;
    BrickHolder store(nullptr, nullptr, nullptr);
    auto first = std::make_unique<Brick>(test::makeBrick(0, 0, 0, 2, 3, 2));
    first->id = 1;
    ASSERT_NE(store.insert(std::move(first)), nullptr);
    store.locked = true;
    log.clear();

    auto second = std::make_unique<Brick>(test::makeBrick(5, 0, 0));
    second->id = 2;
    EXPECT_EQ(store.insert(std::move(second)), nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Can't add a brick while bricks are locked, see setBricksLocked"});

    log.clear();
    {
        BrickHolder::BulkLoad load(store, 100000);
        EXPECT_FALSE(store.buildingTreeBeside());
    }
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Can't load bricks while they're locked, see setBricksLocked"});

    // The save readers stop before reading anything.
    for (int reader = 0; reader < 2; reader++) {
        log.clear();
        std::istringstream in("not read at all");
        int loaded = reader == 0
                         ? saves::loadQvlBricks(store, nullptr, nullptr, in, "locked.qvl", 0, 0, 0)
                         : saves::loadBlocklandBricks(store, BrickTypes(), nullptr, in, "locked.bls", {}, 0, 0, 0);
        EXPECT_EQ(loaded, 0) << reader;
        EXPECT_EQ(log.errors(),
                  std::vector<std::string>{"Can't load bricks while they're locked, see setBricksLocked"});
    }
    EXPECT_EQ(store.size(), 1u);

    // Open again: both work.
    store.locked = false;
    auto third = std::make_unique<Brick>(test::makeBrick(5, 0, 0));
    third->id = 3;
    EXPECT_NE(store.insert(std::move(third)), nullptr);
}

// The workers read `colliding` while the store is locked, so a script asking for the value a
// brick already has must not write it either (a write of the same value still races them).
TEST(BrickHolderLock, KeepingTheCollidingFlagWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::LogCapture log;
    BrickHolder store(nullptr, nullptr, nullptr);
    auto given = std::make_unique<Brick>(test::makeBrick(0, 0, 0));
    given->id = 1;
    Brick* brick = store.insert(std::move(given));
    ASSERT_NE(brick, nullptr);
    store.locked = true;
    // In a child, with the brick's pages read-only: any write to the brick faults.
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto* begin = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(brick) & ~(page - 1));
    size_t bytes =
        (reinterpret_cast<uintptr_t>(brick) + sizeof(Brick) + page - 1 - reinterpret_cast<uintptr_t>(begin)) &
        ~(page - 1);
    EXPECT_EXIT(
        {
            if (mprotect(begin, bytes, PROT_READ) != 0)
                std::_Exit(2);
            store.setColliding(brick, true);
            mprotect(begin, bytes, PROT_READ | PROT_WRITE);
            std::_Exit(brick->colliding && log.errors().empty() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    // A change is still refused, and taken once unlocked.
    store.setColliding(brick, false);
    EXPECT_TRUE(brick->colliding);
    EXPECT_EQ(log.errors(), std::vector<std::string>{
                                "Can't change whether a brick collides while bricks are locked, see setBricksLocked"});
    store.locked = false;
    store.setColliding(brick, false);
    EXPECT_FALSE(brick->colliding);
}

TEST(BrickHolderLock, LoadingLastsFromTheFirstLoadToTheEndOfTheLast) {
    BrickHolder store(nullptr, nullptr, nullptr);
    EXPECT_FALSE(store.loading());
    {
        BrickHolder::BulkLoad outer(store, 100000);
        EXPECT_TRUE(store.loading());
        {
            BrickHolder::BulkLoad inner(store, 0);
            EXPECT_TRUE(store.loading());
        }
        EXPECT_TRUE(store.loading());
    }
    EXPECT_FALSE(store.loading());
    EXPECT_FALSE(store.buildingTreeBeside());
}

} // namespace
} // namespace qvl::bricks
