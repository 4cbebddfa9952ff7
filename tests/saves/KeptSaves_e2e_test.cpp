// Two real dedicated servers started in one game folder, as a dedicated server and a hosted game
// started from the same folder would be.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "support/DedicatedServer.h"

namespace qvl::test {
namespace {

// Loads the world when there is one, adds a brick and saves it, as the default game does.
std::string const worldScript = R"(
local file = io.open("Saves/world.qvl", "rb")
if file then
    file:close()
    loadQvlSave("world.qvl")
end
addBrick(getNumBricks() * 4, 0, 0, 2, 1, 2, 1, 0, 0, 1)
if saveBuild("world.qvl") then
    info("Kept the world of " .. getNumBricks() .. " bricks")
else
    info("Left the world alone at " .. getNumBricks() .. " bricks")
end
)";

uint32_t bricksSaved(std::filesystem::path const& save) {
    saves::QvlSaveInfo info;
    EXPECT_TRUE(saves::readQvlSaveInfo(save.string(), info)) << save;
    return info.brickCount;
}

TEST(KeptSaves, ASecondServerInTheFolderNeverWritesTheWorldTheFirstKeeps) {
    DedicatedServerOptions options;
    options.startScript = worldScript;
    DedicatedServer first(options);
    ASSERT_EQ(first.start(), ServerStart::running);
    std::filesystem::path const world = first.folder() / "Saves/world.qvl";
    ASSERT_TRUE(first.logHas("Kept the world of 1 bricks"));

    DedicatedServerOptions sharing;
    sharing.sharedFolder = first.folder();
    DedicatedServer second(sharing);
    ASSERT_EQ(second.start(), ServerStart::running);
    // It plays on the world it loaded, but says why it never saves it.
    EXPECT_TRUE(second.logHas("Left the world alone at 2 bricks"));
    EXPECT_TRUE(
        anyLineHas(second.errorLines(), "Saves/world.qvl is kept by another server in this game folder (process "));
    EXPECT_EQ(bricksSaved(world), 1u);

    // Killed outright, the first leaves its lock file; it blocks no server started after.
    first.stop(SIGKILL);
    second.stop();
    ASSERT_TRUE(std::filesystem::exists(world.string() + ".lock"));
    ASSERT_EQ(second.restart(), ServerStart::running);
    EXPECT_TRUE(second.logHas("Kept the world of 2 bricks"));
    EXPECT_EQ(bricksSaved(world), 2u);
}

// The default game in a folder that has no save yet: the first server keeps its autosave from
// the start, so the second says as it starts, not at its first save a minute on, that it will
// not save.
TEST(KeptSaves, TheSecondDefaultGameInAFreshFolderSaysAtStartItWillNotSave) {
    DedicatedServerOptions options;
    options.startScript = readFile(sourceDir() / "game/serverstart.lua");
    DedicatedServer first(options);
    ASSERT_EQ(first.start(), ServerStart::running);
    ASSERT_FALSE(std::filesystem::exists(first.folder() / "Saves/autosave.qvl"));

    DedicatedServerOptions sharing;
    sharing.sharedFolder = first.folder();
    DedicatedServer second(sharing);
    ASSERT_EQ(second.start(), ServerStart::running);
    // The two share the folder's logs; the line names the first server's process as the keeper.
    std::string const refusal = "Saves/autosave.qvl is kept by another server in this game folder (process " +
                                std::to_string(first.console()->processId()) + "): this game won't save to it.";
    EXPECT_TRUE(anyLineHas(second.errorLines(), refusal));
    EXPECT_TRUE(anyLineHas(second.logLines(), refusal));
}

} // namespace
} // namespace qvl::test
