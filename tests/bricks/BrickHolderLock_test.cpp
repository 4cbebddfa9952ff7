// What a locked brick store refuses beyond planting, removing, clearing and collision changes:
// taking a brick straight in and beginning a bulk load, which the path-finding workers would
// see half done (the load's room and its tree thread write what they read).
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
        int loaded = reader == 0 ? saves::loadQvlBricks(store, nullptr, nullptr, in, "locked.qvl", 0, 0, 0)
                                 : saves::loadBlocklandBricks(store, BrickTypes(), nullptr, in, "locked.bls", {}, 0, 0, 0);
        EXPECT_EQ(loaded, 0) << reader;
        EXPECT_EQ(log.errors(), std::vector<std::string>{"Can't load bricks while they're locked, see setBricksLocked"});
    }
    EXPECT_EQ(store.size(), 1u);

    // Open again: both work.
    store.locked = false;
    auto third = std::make_unique<Brick>(test::makeBrick(5, 0, 0));
    third->id = 3;
    EXPECT_NE(store.insert(std::move(third)), nullptr);
}

} // namespace
} // namespace qvl::bricks
