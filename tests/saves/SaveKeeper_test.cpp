#include "saves/SaveKeeper.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::saves {
namespace {

// Two keepers stand for two servers in one game folder.
TEST(SaveKeeper, ASaveKeptByAnotherServerIsRefusedForGoodOnce) {
    test::TempDir dir;
    std::string const world = (dir / "Saves/world.qvl").string();
    std::string const other = (dir / "Saves/other.qvl").string();
    test::LogCapture log;
    auto first = std::make_unique<SaveKeeper>();
    ASSERT_TRUE(first->keep(world));
    EXPECT_TRUE(first->keep(world));

    SaveKeeper second;
    EXPECT_FALSE(second.keep(world));
    EXPECT_FALSE(second.keep(world));
    EXPECT_TRUE(second.keep(other));
    std::string const notice = world + " is kept by another server in this game folder (process " +
                               std::to_string(::getpid()) + "): this game won't save to it.";
    EXPECT_EQ(second.notices(), std::vector<std::string>{notice});
    EXPECT_EQ(log.errors(), std::vector<std::string>{notice}) << log.dump();
    EXPECT_TRUE(first->notices().empty());

    // The first server stopped: a server started now takes the save, but the one that started
    // from the other's world never writes over what that one saved last.
    first.reset();
    EXPECT_FALSE(second.keep(world));
    SaveKeeper third;
    EXPECT_TRUE(third.keep(world));
}

} // namespace
} // namespace qvl::saves
