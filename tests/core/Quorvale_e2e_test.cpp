// Runs the real executable in a temporary game folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "core/SettingManager.h"
#include "online/ServerLinks.h"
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

bool anyLineHas(std::vector<std::string> const& lines, std::string const& text) {
    for (std::string const& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A settings file naming only a free game port, so that parallel servers never share one.
std::string portSettings(int port) {
    return "hosting\n\tport\tinteger\t" + std::to_string(port) + "\tPort\t1024\t65535\n";
}

TEST(QuorvaleDedicated, RunsTicksAtFortyPerSecondAndWritesCompleteSettings) {
    test::TempDir game;
    // The script ends the server after about 80 ticks.
    test::writeFile(game / "serverstart.lua", "schedule(2000, \"shutdown\")\n");
    int port = test::freeLoopbackPort();
    test::writeFile(game / "Config/settings.txt", portSettings(port));
    auto env = environmentFor(game);

    test::ProcessResult run = test::runProcess(QVL_EXECUTABLE, {"dedicated", "folder", game.str()}, fs::temp_directory_path(), env);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // 2 s of ticks; generous bounds for a loaded machine.
    EXPECT_GT(run.seconds, 1.8);
    EXPECT_LT(run.seconds, 6.0);

    auto log = test::readLines(game / "Logs/log.txt");
    auto order = positions(log, {"Starting Quorvale", "Opening settings file", "Starting Enet",
                                 "Dedicated flag detected, starting server.", "Server running", "Shutting down Enet"});
    for (size_t i = 0; i < order.size(); i++) {
        ASSERT_GE(order[i], 0) << "missing line " << i << "\n" << run.output;
        if (i > 0) {
            EXPECT_GT(order[i], order[i - 1]);
        }
    }
    EXPECT_FALSE(anyLineHas(log, "SDL"));
    EXPECT_FALSE(anyLineHas(log, "Imgui"));

    fs::path settingsFile = game / "Config/settings.txt";
    struct stat info {};
    ASSERT_EQ(stat(settingsFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    SettingManager settings(settingsFile.string());
    EXPECT_FALSE(settings.hadReadProblems());
    EXPECT_EQ(settings.getString("hosting/port"), std::to_string(port));
    EXPECT_EQ(settings.getString("gui/scaling"), "1");
    EXPECT_NE(settings.getPreference("gui/progresscolor"), nullptr);
    std::string first = test::readFile(settingsFile);

    run = test::runProcess(QVL_EXECUTABLE, {"dedicated", "folder", game.str()}, fs::temp_directory_path(), env);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(test::readFile(settingsFile), first);
}

// Standard input is an open pipe that never delivers, as under a service manager: a server that
// waited for a key press there would hang until killed.
TEST(QuorvaleDedicated, FailsAtOnceWithoutItsStartScript) {
    test::TempDir game;
    test::writeFile(game / "Config/settings.txt", portSettings(test::freeLoopbackPort()));
    test::ProcessResult run =
        test::runProcess(QVL_EXECUTABLE, {"dedi", "folder", game.str()}, fs::temp_directory_path(), environmentFor(game),
                         std::chrono::seconds(20), test::StandardInput::silent);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_LT(run.seconds, 5.0);
    auto errors = test::readLines(game / "Logs/error.txt");
    EXPECT_TRUE(anyLineHas(errors, "Error loading serverstart.lua")) << run.output;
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

// A game folder for a client under the test display: software OpenGL 4.5 core, no
// multisampling, a small window, link handling as asked, the shipped shaders and assets.
void prepareClientFolder(test::TempDir const& game, bool openLinks) {
    test::writeFile(game / "Config/settings.txt",
                    std::string("graphics\n"
                                "\topenglmajor\tinteger\t4\tOpenGL Version Major\t1\t4\n"
                                "\topenglminor\tinteger\t5\tOpenGL Version Minor\t0\t10\n"
                                "\tmultisamplebuffers\tinteger\t0\tAnti-Aliasing Buffers\t0\t10\n"
                                "\tmultisamplesamples\tinteger\t0\tAnti-Aliasing Samples\t0\t64\n"
                                "\tstartresolutionx\tinteger\t320\tStart Resolution X\t1\t4096\n"
                                "\tstartresolutiony\tinteger\t240\tStart Resolution Y\t1\t4096\n"
                                "network\n"
                                "\topenlinks\tboolean\t") +
                        (openLinks ? "true" : "false") + "\tOpen qvl:// Links From The Browser\n");
    std::error_code ec;
    fs::create_directory_symlink(test::sourceDir() / "game/Shaders", game / "Shaders", ec);
    fs::create_directory_symlink(test::sourceDir() / "game/Assets", game / "Assets", ec);
}

TEST(QuorvaleClient, StartsSdlAndImguiAndShutsDown) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    test::TempDir game;
    prepareClientFolder(game, false);
    auto env = environmentFor(game);
    env["QVL_STUB_FRAMES"] = "5";
    test::ProcessResult run = test::runProcess(QVL_EXECUTABLE, {"singleplayer", "folder", game.str()},
                                               fs::temp_directory_path(), env, std::chrono::seconds(60));
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    auto log = test::readLines(game / "Logs/log.txt");
    auto order = positions(log, {"Starting Quorvale", "Desktop is ", "Starting Enet", "Starting SDL", "Start up complete",
                                 "Shutting down Enet", "Shutting down Imgui", "Shutting down SDL"});
    for (size_t i = 0; i < order.size(); i++) {
        ASSERT_GE(order[i], 0) << "missing line " << i << "\n" << run.output;
        if (i > 0) {
            EXPECT_GT(order[i], order[i - 1]);
        }
    }
    SettingManager settings((game / "Config/settings.txt").string());
    EXPECT_EQ(settings.getString("gui/scaling"), "1"); // the 1920x1080 test desktop
    EXPECT_EQ(settings.getString("graphics/openglminor"), "5");
}

// A client asked to take links from outside says plainly that it takes none while it has no
// listener, rather than blaming another copy of the game.
TEST(QuorvaleClient, SaysWhenItTakesNoLinksFromOutside) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    test::TempDir game;
    prepareClientFolder(game, true);
    auto env = environmentFor(game);
    env["QVL_STUB_FRAMES"] = "5";
    test::ProcessResult run =
        test::runProcess(QVL_EXECUTABLE, {"folder", game.str()}, fs::temp_directory_path(), env, std::chrono::seconds(60));
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    auto log = test::readLines(game / "Logs/log.txt");
    EXPECT_EQ(anyLineHas(log, "This copy of the game takes no qvl:// links from outside"),
              !online::ServerLinkListener::canListen())
        << run.output;
    EXPECT_FALSE(anyLineHas(log, "Another copy of the game is taking qvl:// links")) << run.output;
}

} // namespace
} // namespace qvl
