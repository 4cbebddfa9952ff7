// The client's add-on catalogue and game update through the real master-server client, against
// the stand-in master server. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/LoopClient.h"
#include "core/Crypto.h"
#include "core/Logger.h"
#include "online/MasterServer.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/StandInMasterServer.h"
#include "support/TestSupport.h"
#include "ui/AddOnBrowser.h"
#include "ui/UpdateWindow.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using StandIn = test::StandInMasterServer;

// Takes the 200 status and the body from the JSON helper, then replaces only the content type, so
// raw file bytes can be served the same way as API replies.
StandIn::Answer bytesAnswer(std::string bytes, std::string const& type) {
    StandIn::Answer answer = StandIn::json(200, std::move(bytes));
    answer.contentType = type;
    return answer;
}

class ThroughTheStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stand.listening());
        // The fallback for requests a test has not registered: a path or query that differs from
        // the expected one gets a 404 with an error body.
        stand.otherwise([](StandIn::Request const&) { return StandIn::json(404, R"({"error":{"message":"No"}})"); });
    }
    void startGame() {
        game = std::make_unique<test::InProcessClient>(
            test::ClientProfile::low, std::vector<test::GameSetting>{{"network/masterserver", stand.baseUrl()}});
        ASSERT_TRUE(game->started()) << log.dump();
    }
    // Runs the client's master-server step until `done` holds (the limit is a hang guard).
    bool runUntil(std::function<bool()> const& done) {
        // Each pass steps the client first and asks `done` afterwards, so the condition sees the
        // results of that pass. Without these two calls a request set on a window would not be
        // acted on here.
        return test::waitUntil([&] {
            game->client().windowRequests().run(game->arguments(), game->settings());
            game->client().masterServerFlow().update(game->arguments(), game->settings());
            return done();
        });
    }
    ClientProgramData& data() { return game->programData(); }

    // Members are destroyed in reverse order: the game goes first, while the server it talks to
    // and the log capture still exist.
    test::LogCapture log;
    StandIn stand;
    std::unique_ptr<test::InProcessClient> game;
};

TEST_F(ThroughTheStandIn, TheCatalogueIsReadPageByPageAndAnArchiveIsCheckedAndUnpacked) {
    QVL_REQUIRE_TESTDATA();
    fs::path const real = test::testdataDir() / "zip" / "real";
    struct Archive {
        int id;
        char const* name;
        char const* sha256;
    } const archives[] = {
        {1, "Sound_Blockland", "2797fad5d06695cc901d897380959160f1457ddcf575555568c7687aecd90bbe"},
        {2, "Brick_DemiansBB", ""},
        {3, "Event_Vehicle", ""},
    };
    std::string pages[2];
    for (Archive const& archive : archives) {
        std::string bytes = test::readFile(real / (std::string(archive.name) + ".zip"));
        // A digest written in the table is used as it stands, which checks the file against a
        // fixed value; otherwise it is computed from the bytes just read.
        std::string sha = *archive.sha256 ? archive.sha256 : sha256Hex(bytes);
        std::string url = stand.baseUrl() + "/files/" + archive.name + ".zip";
        stand.on("GET", std::string("/files/") + archive.name + ".zip", bytesAnswer(bytes, "application/zip"));
        // Id 1 goes on the first page, ids 2 and 3 on the second, so the second page also covers a
        // list with a comma between entries.
        std::string& page = pages[archive.id == 1 ? 0 : 1];
        page += std::string(page.empty() ? "" : ",") + R"({"id":)" + std::to_string(archive.id) + R"(,"name":")" +
                archive.name + R"(","size":)" + std::to_string(bytes.size()) + R"(,"sha256":")" + sha +
                R"(","download_url":")" + url + R"("})";
    }
    // `last_page` is 2, so the client has to ask again with page=2 to get the whole list.
    stand.on("GET", "/api/v1/addons?per_page=500&page=1",
             StandIn::json(200, R"({"data":[)" + pages[0] + R"(],"meta":{"page":1,"last_page":2}})"));
    stand.on("GET", "/api/v1/addons?per_page=500&page=2",
             StandIn::json(200, R"({"data":[)" + pages[1] + R"(],"meta":{"page":2,"last_page":2}})"));
    startGame();
    ASSERT_FALSE(HasFatalFailure());
    ui::AddOnBrowser& browser = *data().addOnBrowser;

    game->client().masterServerFlow().fetchAddOnList();
    // The first page holds one entry and the second two, so a count of 3 needs both.
    ASSERT_TRUE(runUntil([&] { return browser.addOns.size() == 3; })) << log.dump();
    EXPECT_EQ(browser.addOns[0].name, "Sound_Blockland");
    EXPECT_EQ(browser.addOns[2].name, "Event_Vehicle");

    browser.downloadRequest = browser.addOns[0].id;
    ASSERT_TRUE(runUntil([&] { return log.contains("Downloaded the add-on Sound_Blockland"); })) << log.dump();
    EXPECT_TRUE(log.has("Downloaded the add-on Sound_Blockland into Add-ons/Sound_Blockland")) << log.dump();
    EXPECT_TRUE(fs::is_directory(game->folder() / "Add-ons" / "Sound_Blockland"));
    // The temporary download must be gone once the add-on is unpacked.
    EXPECT_FALSE(fs::exists(game->folder() / "Add-ons" / "Sound_Blockland.zip.download"));
    EXPECT_EQ(browser.addOns[0].state, 2) << browser.addOns[0].note;
}

TEST_F(ThroughTheStandIn, TheUpdateWindowDownloadsThePlanAndStagesIt) {
    std::string const base = stand.baseUrl();
    stand.on("GET", "/api/v1/version/latest?channel=stable&platform=linux",
             StandIn::json(200, R"({"game_version":67,"name":"67","files_url":")" + base + R"(/files/67/"})"));
    // Sizes and digests must match the bodies served below: "program" is 7 bytes, "notes" is 5.
    // The second entry leaves out `executable` to exercise its default.
    stand.on("GET", "/files/67/manifest.json",
             StandIn::json(200, R"({"game_version":67,"name":"67","files":[)"
                                R"({"path":"bin/quorvale","sha256":")" +
                                    sha256Hex("program") +
                                    R"(","size":7,"executable":true},)"
                                    R"({"path":"notes.txt","sha256":")" +
                                    sha256Hex("notes") +
                                    R"(","size":5}],)"
                                    R"("delete":["old.txt"]})"));
    stand.on("GET", "/files/67/bin/quorvale", bytesAnswer("program", "application/octet-stream"));
    stand.on("GET", "/files/67/notes.txt", bytesAnswer("notes", "text/plain"));
    startGame();
    ASSERT_FALSE(HasFatalFailure());
    // Written only now because the game's folder is known once the client has started.
    test::writeFile(game->folder() / "old.txt", "x");
    ui::UpdateWindow& window = *data().updateWindow;

    data().masterServer->fetchLatestVersion();
    ASSERT_TRUE(runUntil([&] { return window.newVersion == 67; })) << log.dump();
    window.updateRequested = true;
    // Waiting for either outcome ends the wait at once on failure, and the check below then prints
    // the reason.
    ASSERT_TRUE(runUntil([&] {
        return window.state == ui::UpdateWindow::ready || window.state == ui::UpdateWindow::failed;
    })) << log.dump();
    EXPECT_EQ(window.state, ui::UpdateWindow::ready) << window.failureReason;
    EXPECT_EQ(test::readFile(game->folder() / "Update/files/bin/quorvale"), "program");
    EXPECT_EQ(test::readFile(game->folder() / "Update/files/notes.txt"), "notes");
    // Compared as exact text, so key order and spacing count. The missing `executable` comes out
    // as false, and the deletion is recorded in the plan.
    EXPECT_EQ(test::readFile(game->folder() / "Update/staged.json"),
              R"({"files":[{"path":"bin/quorvale","executable":true},{"path":"notes.txt","executable":false}],)"
              R"("delete":["old.txt"],"version":67,"name":"67"})");
}

} // namespace
} // namespace qvl::client
