// The real executable puts a staged update in place and starts itself again.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/Crypto.h"
#include "support/DedicatedServer.h"
#include "support/GameProcessFolder.h"
#include "support/StandInMasterServer.h"
#include "support/TestSupport.h"

namespace qvl::online {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts lines, not occurrences: a line holding the text twice still adds one, and the text may
// stand anywhere in the line. A full log line with a prefix before "Update applied" is therefore
// found.
int count(std::vector<std::string> const& lines, std::string const& text) {
    int found = 0;
    for (std::string const& line : lines)
        found += line.find(text) != std::string::npos;
    return found;
}

// Started from the build folder as "./quorvale": the entry point changes to the game folder
// before it applies the update, so only the path recorded at start finds the program again.
TEST(UpdaterProcess, AStagedUpdateIsAppliedAndTheGameStartsAgainFromARelativePath) {
    test::TempDir root;
    fs::path const game = root / "G";
    test::GameFolderContents contents;
    contents.files = {
        {"serverstart.lua", "-- test server\n"},
        {"old.txt", "old"},
        {"Update/staged.json", R"({"files":[{"path":"Assets/updated.txt","executable":false}],)"
                               R"("delete":["old.txt"],"version":67,"name":"67"})"},
        {"Update/files/Assets/updated.txt", "new"},
    };
    contents.settings = {{"hosting/port", test::freeLoopbackPort()}, {"network/masterserver", std::string()}};
    test::writeGameFolder(game, contents);
    // Plain copies, not links: the update writes into Assets/.
    fs::copy(test::sourceDir() / "game" / "Assets", game / "Assets", fs::copy_options::recursive);

    // HOME and XDG_DATA_HOME below point into the temporary root, so what the program keeps under
    // them stays out of the home of whoever runs the test.
    test::GameLog log(game);
    test::ChildProcess process("./quorvale", {"dedicated", "folder", game.string()}, QVL_BUILD_DIR, root / "out.txt",
                               {{"QVL_UPDATED", ""}, {"HOME", root.str()}, {"XDG_DATA_HOME", root.str()}});
    ASSERT_TRUE(process.started());
    bool running = log.waitFor("Server running", [&] { return process.running(); });
    // Copied before the signal, so the counts below cover the start up to "Server running" and
    // nothing from the shutdown.
    std::vector<std::string> lines = log.lines();
    // The process is stopped and waited for before the first ASSERT on the start, because a
    // failing ASSERT leaves the test at once and would skip the stop.
    process.signal(SIGTERM);
    test::ProcessResult end = process.wait();
    ASSERT_TRUE(running) << test::describeGameEnd(end, log.lines(), log.errors());

    std::string const all = test::describeGameEnd(end, lines, log.errors());
    // Exactly one, over both starts: if the first start left the staging behind, the second would
    // apply it again and the count would be 2.
    EXPECT_EQ(count(lines, "Putting version 67 in place"), 1) << all;
    EXPECT_EQ(count(lines, "Update applied"), 1) << all;
    EXPECT_EQ(count(lines, "Starting the updated game"), 1) << all;
    EXPECT_EQ(count(lines, "Starting Quorvale"), 2) << all;
    EXPECT_EQ(count(lines, "Couldn't start the updated game, run it again yourself"), 0) << all;
    EXPECT_EQ(count(log.errors(), "Couldn't start the updated game"), 0) << all;
    EXPECT_EQ(test::readFile(game / "Assets" / "updated.txt"), "new");
    EXPECT_FALSE(fs::exists(game / "old.txt"));
    EXPECT_FALSE(fs::exists(game / "Update"));
    EXPECT_EQ(end.exitStatus, 0) << all;
}

// The operator says yes at the console: one file fetched, staged, applied and the server
// relaunched, which asks again (it is still version 66) and is told no.
TEST(UpdaterProcess, TheConsoleUpdateFetchesStagesAppliesAndRelaunches) {
    test::StandInMasterServer master;
    ASSERT_TRUE(master.listening());
    std::string const base = master.baseUrl();
    master.on("GET", "/api/v1/version/latest?channel=stable&platform=linux",
              test::StandInMasterServer::json(200, R"({"game_version":67,"files_url":")" + base + R"(/files/67"})"));
    // current.txt carries the hash of "same", which is what the game folder below holds. That
    // leaves added.txt as the one file to fetch.
    master.on("GET", "/files/67/manifest.json",
              test::StandInMasterServer::json(200, R"({"game_version":67,"files":[{"path":"added.txt","sha256":")" +
                                                       sha256Hex("new") +
                                                       R"(","size":3},{"path":"current.txt","sha256":")" +
                                                       sha256Hex("same") + R"(","size":4}],"delete":["gone.txt"]})"));
    master.on("GET", "/files/67/added.txt", test::StandInMasterServer::json(200, "new"));

    test::DedicatedServerOptions options;
    options.files = {{"current.txt", "same"}, {"gone.txt", "x"}};
    options.settings = {{"network/masterserver", base}, {"hosting/hostingkey", std::string("hk")}};
    master.on("POST", "/api/v1/servers/heartbeat", test::StandInMasterServer::json(200, R"({"identity":"srv-1"})"));
    options.input = test::StandardInput::terminal;
    options.atStart = [](test::ChildProcess& console) {
        // Counts the prompts in all the output so far, so the second wait asks for 2 and isn't
        // satisfied by the first prompt still standing there. An ended program also ends the wait,
        // which saves the full 60 seconds; true alone doesn't prove that the question came.
        auto waitForQuestion = [&](size_t times) {
            return test::waitUntil(
                [&] {
                    std::string out = console.output();
                    size_t found = 0;
                    for (size_t at = out.find("[y/N]"); at != std::string::npos; at = out.find("[y/N]", at + 1))
                        found++;
                    return found >= times || !console.running();
                },
                60s);
        };
        ASSERT_TRUE(waitForQuestion(1)) << console.output();
        console.type("y\n");
        ASSERT_TRUE(waitForQuestion(2)) << console.output();
        console.type("n\n");
    };
    // Declared after the master server and so destroyed before it: the game has somewhere to send
    // its requests for as long as it lives.
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running);
    // An ASSERT inside atStart returns from that lambda only, so its failure has to be looked for
    // here to end the test.
    ASSERT_FALSE(HasFailure());
    // The relaunched program is the same process, with the restart's count.
    std::string environment =
        std::string(1, '\0') + test::readFile("/proc/" + std::to_string(server.console()->processId()) + "/environ");
    // Entries in environ are separated by NUL bytes. The one put in front lets the first entry
    // match too, and the length of 15 is needed because the literal itself begins with a NUL. With
    // both ends matched, a value such as 01 or 10 isn't taken for 0.
    EXPECT_NE(environment.find(std::string("\0QVL_UPDATED=0\0", 15)), std::string::npos);
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Update applied")) << end.dump();
    EXPECT_EQ(count(end.log, "Starting Quorvale"), 2) << end.dump();
    EXPECT_NE(end.process.output.find("Carrying on with this version."), std::string::npos) << end.process.output;
    // Counts requests below the version's folder other than the manifest. A second one would mean
    // that current.txt was fetched although its hash already matched.
    int downloads = 0;
    for (auto const& request : master.requests())
        downloads += request.target.rfind("/files/67/", 0) == 0 && request.target != "/files/67/manifest.json";
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(test::readFile(server.folder() / "added.txt"), "new");
    EXPECT_FALSE(fs::exists(server.folder() / "gone.txt"));
    EXPECT_FALSE(fs::exists(server.folder() / "Update"));
}

} // namespace
} // namespace qvl::online
