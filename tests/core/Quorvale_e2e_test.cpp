// Runs the real executable in a temporary game folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

#include "core/SettingManager.h"
#include "support/DedicatedServer.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> environmentFor(test::TempDir const& home) {
    return {{"HOME", home.str()}, {"XDG_DATA_HOME", (home / "share").string()}, {"ALSOFT_DRIVERS", "null"}};
}

// The indexes of `wanted` lines within `lines` (by containment), -1 where missing.
std::vector<int> positions(std::vector<std::string> const& lines, std::vector<std::string> const& wanted) {
    std::vector<int> found;
    for (std::string const& text : wanted) {
        int at = -1;
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos) {
                at = static_cast<int>(i);
                break;
            }
        found.push_back(at);
    }
    return found;
}

using test::anyLineHas;

// One running server: its log can be followed while it runs (every tick flushes it), its
// settings file is complete and private, and SIGTERM shuts it down in order with status 0.
TEST(QuorvaleDedicated, RunsUntilSigtermWithTheLogFollowableAndCompleteSettings) {
    // A start without an error line: an error flushes the log by itself, and would hide a tick
    // that does not.
    test::DedicatedServerOptions options;
    options.startScript = "newDynamicType(\"box\", \"Assets/cube/cube.txt\", 1, 1, 1)\n";
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.waitForEnd(std::chrono::seconds(5)).dump();
    ASSERT_EQ(server.errorLines(), std::vector<std::string>{}) << server.waitForEnd(std::chrono::seconds(5)).dump();
    // Read while the server runs: only a flushed log has these lines on disk yet.
    auto running = server.logLines();
    auto order = positions(running, {"Starting Quorvale", "Opening settings file", "Starting Enet",
                                     "Dedicated flag detected, starting server.", "Server running"});
    for (size_t i = 0; i < order.size(); i++) {
        ASSERT_GE(order[i], 0) << "missing line " << i;
        if (i > 0) {
            EXPECT_GT(order[i], order[i - 1]);
        }
    }

    fs::path settingsFile = server.folder() / "Config/settings.txt";
    struct stat info {};
    ASSERT_EQ(stat(settingsFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    SettingManager settings(settingsFile.string());
    EXPECT_FALSE(settings.hadReadProblems());
    EXPECT_EQ(settings.getInt("hosting/port"), server.port());
    EXPECT_EQ(settings.getString("gui/scaling"), "1");
    EXPECT_NE(settings.getPreference("gui/progresscolor"), nullptr);
    std::string first = test::readFile(settingsFile);

    test::ServerEnd end = server.stop(SIGTERM);
    ASSERT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    order = positions(end.log, {"Server running", "Received signal 15, shutting down", "Shutting down Enet"});
    for (size_t i = 0; i < order.size(); i++) {
        ASSERT_GE(order[i], 0) << "missing line " << i << "\n" << end.dump();
        if (i > 0) {
            EXPECT_GT(order[i], order[i - 1]);
        }
    }
    EXPECT_FALSE(end.logHas("SDL"));
    EXPECT_FALSE(end.logHas("Imgui"));

    // A second start leaves the completed file as it was, and SIGINT stops it like SIGTERM.
    ASSERT_EQ(server.restart(), test::ServerStart::running);
    end = server.stop(SIGINT);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Received signal 2, shutting down")) << end.dump();
    EXPECT_EQ(test::readFile(settingsFile), first);
}

// A second stop signal ends a server at once, without the orderly shutdown, and not with 0.
// Both signals are pending while the server is stopped, so the second one surely arrives
// before the first could have finished the shutdown.
TEST(QuorvaleDedicated, ASecondSignalEndsTheServerAtOnce) {
    test::DedicatedServer server;
    ASSERT_EQ(server.start(), test::ServerStart::running);
    ASSERT_TRUE(server.signal(SIGSTOP));
    ASSERT_TRUE(server.signal(SIGINT));
    ASSERT_TRUE(server.signal(SIGTERM));
    ASSERT_TRUE(server.signal(SIGCONT));
    test::ServerEnd end = server.waitForEnd();
    ASSERT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_TRUE(end.process.exitStatus == 128 + SIGINT || end.process.exitStatus == 128 + SIGTERM) << end.dump();
    EXPECT_FALSE(end.logHas("Shutting down Enet")) << end.dump();
}

// Standard input is an open pipe that never delivers, as under a service manager: a server that
// waited for a key press there would never end, and the start would report a hang.
TEST(QuorvaleDedicated, FailsAtOnceWithoutItsStartScript) {
    test::DedicatedServerOptions options;
    options.withStartScript = false;
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(std::chrono::seconds(30)), test::ServerStart::failed);
    test::ServerEnd end = server.waitForEnd();
    EXPECT_NE(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.errorsHave("Error loading serverstart.lua")) << end.dump();
    EXPECT_FALSE(end.logHas("Server running")) << end.dump();
}

TEST(QuorvaleDedicated, ReportsAFolderItCannotEnter) {
    test::TempDir cwd;
    test::ProcessResult run = test::runProcess(QVL_EXECUTABLE, {"dedicated", "folder", (cwd / "missing").string()},
                                               cwd.path(), environmentFor(cwd), std::chrono::seconds(20));
    EXPECT_NE(run.exitStatus, 0); // no start script where it ended up
    auto errors = test::readLines(cwd / "Logs/error.txt");
    EXPECT_TRUE(anyLineHas(errors, "Couldn't go to the game's folder " + (cwd / "missing").string() + ": "))
        << run.output;
}

} // namespace
} // namespace qvl
