// The add-on catalogue: gathering its pages, the rows' states, and checking and installing a
// downloaded archive. The master server's answers come from a stand-in whose result queue the
// test fills; the archives are real ones. Needs a display: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>

#include <gtest/gtest.h>

#include "FakeMasterServer.h"
#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/AddOnBrowser.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using online::MasterResult;

// The SHA-256 that the outside data's source list gives for one of its files.
std::string listedHash(std::string const& file) {
    // Each line of the table is split at its tabs into name, byte count and hash, and further
    // columns are left unread. A file that can't be opened or a name that isn't listed gives an
    // empty string, so callers check for 64 characters before they use the result.
    std::ifstream sources(test::testdataDir() / "SOURCES.tsv");
    std::string line;
    while (std::getline(sources, line)) {
        std::istringstream fields(line);
        std::string name, bytes, hash;
        std::getline(fields, name, '\t');
        std::getline(fields, bytes, '\t');
        std::getline(fields, hash, '\t');
        if (name == file)
            return hash;
    }
    return {};
}

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

online::MasterAddOn addOn(int id, std::string const& name, std::string const& sha256 = "") {
    online::MasterAddOn made;
    made.id = id;
    made.name = name;
    made.sha256 = sha256;
    made.downloadUrl = "http://127.0.0.1:9/addons/" + std::to_string(id);
    return made;
}

class AddOnCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        game = std::make_unique<test::InProcessClient>();
        ASSERT_TRUE(game->started()) << log.dump();
        master = ::qvl::test::FakeMasterServer::installIn(data().masterServer);
        fs::create_directories(game->folder() / "Add-ons");
    }

    ClientProgramData& data() { return game->programData(); }
    LoopClient::Own& own() { return game->members(); }
    ui::AddOnBrowser& browser() { return *data().addOnBrowser; }
    // Replaces the queue with this one result and runs a single update, so its effects can be
    // checked as soon as the call returns.
    void deliver(MasterResult const& one) {
        master->queued = {one};
        game->client().masterServerFlow().update(game->arguments(), game->settings());
    }
    // A successful answer for page `number` of `last`. The two numbers decide whether the flow
    // asks for another page or shows what it has.
    void page(int number, int last, std::vector<online::MasterAddOn> rows) {
        MasterResult answer;
        answer.kind = MasterResult::FetchAddOns;
        answer.ok = true;
        answer.page = number;
        answer.lastPage = last;
        answer.addOns = std::move(rows);
        deliver(answer);
    }
    // The browser asks for the row's download; its archive then "arrives" as `archive`.
    // The download button of `row`: the row joins the list, or the listed entry of its id takes
    // its name and address.
    void requestDownload(ui::AddOnListEntry const& row) {
        // Only the request is recorded here. Nothing is asked of the master server until
        // windowRequests().run() is called.
        std::vector<ui::AddOnListEntry>& list = browser().addOns;
        auto listed =
            std::find_if(list.begin(), list.end(), [&](ui::AddOnListEntry const& e) { return e.id == row.id; });
        if (listed == list.end())
            list.push_back(row);
        else {
            // The hash isn't copied, so an entry that came from a page keeps the checksum listed
            // there, and that is what the archive is checked against.
            listed->name = row.name;
            listed->downloadUrl = row.downloadUrl;
        }
        browser().downloadRequest = row.id;
    }
    // Plays a whole download in the order the client sees it: request, start, file on disk,
    // result. An empty `archive` copies nothing, which leaves whatever the test has already put at
    // that path.
    void download(ui::AddOnListEntry const& row, fs::path const& archive, bool ok = true) {
        requestDownload(row);
        // This has to come before the result, since a result whose id isn't in flight is ignored.
        game->client().windowRequests().run(game->arguments(), game->settings());
        // The file must have the name the client asked the download to be written to, the row's
        // name plus ".zip.download", or the flow would find nothing to check.
        if (!archive.empty())
            fs::copy_file(archive, game->folder() / ("Add-ons/" + row.name + ".zip.download"),
                          fs::copy_options::overwrite_existing);
        MasterResult done;
        done.kind = MasterResult::DownloadAddOn;
        done.ok = ok;
        done.error = ok ? "" : "The connection broke.";
        // The tag carries the row's id and is how the result finds its download again.
        done.tag = static_cast<uint32_t>(row.id);
        deliver(done);
    }
    // Puts a row straight into the browser without a page, so its hash isn't lower-cased. It
    // returns a copy, which stays valid when the list grows.
    ui::AddOnListEntry row(int id, std::string const& name, std::string const& sha256) {
        ui::AddOnListEntry made;
        made.id = id;
        made.name = name;
        made.sha256 = sha256;
        made.downloadUrl = "http://127.0.0.1:9/addons/" + std::to_string(id);
        browser().addOns.push_back(made);
        return made;
    }
    // Points into the browser's list, so the pointer must be fetched again after any page or new
    // row. With several rows of one id the first is returned.
    ui::AddOnListEntry const* shown(int id) {
        for (ui::AddOnListEntry const& entry : browser().addOns)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }
    bool exists(std::string const& relative) { return fs::exists(game->folder() / relative); }

    // Declared before the client so that it is built first and destroyed last, and so catches what
    // the client logs while starting and ending.
    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
    ::qvl::test::FakeMasterServer* master = nullptr;
};

TEST_F(AddOnCatalogue, PagesAreGatheredAndShownTogether) {
    game->client().masterServerFlow().fetchAddOnList();
    EXPECT_EQ(browser().statusText, "Asking http://127.0.0.1:9 what add-ons it has...");
    EXPECT_TRUE(master->called("fetchAddOns 1"));
    // Page 1 of 3 only leads to a request for page 2. The browser stays empty until page 3 of 3
    // arrives, then gets all four rows in page order.
    page(1, 3, {addOn(1, "A"), addOn(2, "B")});
    EXPECT_TRUE(master->called("fetchAddOns 2"));
    EXPECT_TRUE(browser().addOns.empty());
    page(2, 3, {addOn(3, "C")});
    EXPECT_TRUE(master->called("fetchAddOns 3"));
    EXPECT_TRUE(browser().addOns.empty());
    page(3, 3, {addOn(4, "D")});
    ASSERT_EQ(browser().addOns.size(), 4u);
    EXPECT_EQ(browser().addOns[3].name, "D");
    EXPECT_EQ(browser().statusText, "The master server doesn't have any add-ons yet.");

    // A page 0 is shown at once.
    master->calls.clear();
    // Although the last page is said to be 5, page 0 asks for no more. Its single row replaces the
    // four shown before.
    page(0, 5, {addOn(5, "E")});
    EXPECT_EQ(master->countStarting("fetchAddOns"), 0u);
    ASSERT_EQ(browser().addOns.size(), 1u);

    // A failed page drops what was gathered.
    page(1, 2, {addOn(6, "F")});
    // F was gathered from page 1 of 2 but not yet shown. The failure drops it and also clears E,
    // which was still on display.
    MasterResult failed;
    failed.kind = MasterResult::FetchAddOns;
    failed.error = "No answer";
    deliver(failed);
    EXPECT_TRUE(browser().addOns.empty());
    EXPECT_EQ(browser().statusText, "Couldn't get the add-ons: No answer");
}

TEST_F(AddOnCatalogue, AFetchStopsAfterFiftyPages) {
    // No first request is made here, so only follow-ups count: the answers to pages 1 to 49 ask
    // for pages 2 to 50, which makes 49. The answer to page 50 asks for nothing, although 80 are
    // offered, and the 50 gathered rows are shown.
    for (int number = 1; number <= 50; number++)
        page(number, 80, {addOn(number, "P" + std::to_string(number))});
    EXPECT_EQ(master->countStarting("fetchAddOns"), 49u);
    EXPECT_FALSE(master->called("fetchAddOns 51"));
    EXPECT_EQ(browser().addOns.size(), 50u);
}

TEST_F(AddOnCatalogue, RowStatesComeFromTheDiskAndTheDownloadsInFlight) {
    // State 2 means the folder is there, 1 that a download is running, 0 neither. "Coming" has
    // both a folder and a download, and the download wins.
    fs::create_directories(game->folder() / "Add-ons/Here");
    fs::create_directories(game->folder() / "Add-ons/Coming");
    // The page below replaces this row. Its state 1 survives because the flow, not the row,
    // remembers what is in flight.
    game->client().masterServerFlow().startAddOnDownload(row(3, "Coming", ""));
    page(1, 1, {addOn(1, "Here", "ABCDEF"), addOn(2, "Absent"), addOn(3, "Coming"), addOn(4, "../Here")});
    ASSERT_EQ(browser().addOns.size(), 4u);
    EXPECT_EQ(browser().addOns[0].state, 2);
    EXPECT_EQ(browser().addOns[0].sha256, "abcdef");
    EXPECT_EQ(browser().addOns[1].state, 0);
    EXPECT_EQ(browser().addOns[2].state, 1);
    EXPECT_EQ(browser().addOns[3].state, 0);
}

TEST_F(AddOnCatalogue, RealArchivesAreCheckedBeforeTheyAreUnpacked) {
    QVL_REQUIRE_TESTDATA();
    fs::path real = test::testdataDir() / "zip/real";
    std::string soundHash = listedHash("zip/real/Sound_Blockland.zip");
    std::string brickHash = listedHash("zip/real/Brick_DemiansBB.zip");
    // An empty hash would turn a case into the one without a checksum, so a missing entry in the
    // source list must stop the test here.
    ASSERT_EQ(soundHash.size(), 64u);
    ASSERT_EQ(brickHash.size(), 64u);

    // `state`, `note`, `logLine` and `folder` are what is expected after the download. The cases
    // share one game folder, so each needs a name of its own.
    struct Case {
        std::string name;
        fs::path archive;
        std::string hash;
        int state;
        std::string note;
        std::string logLine;
        bool folder;
    };
    std::string installedNote = "Installed, and on for the next game you start.";
    std::string mismatchNote = "What arrived didn't match the listing, so it wasn't unpacked. Try again.";
    // "Wrong" pairs an intact archive with another archive's hash, so only the comparison can turn
    // it down. The upper-case hash passes because the page lower-cases it.
    std::vector<Case> cases = {
        {"Sound_Blockland", real / "Sound_Blockland.zip", soundHash, 2, installedNote,
         "Downloaded the add-on Sound_Blockland into Add-ons/Sound_Blockland", true},
        {"Brick_DemiansBB", real / "Brick_DemiansBB.zip", upper(brickHash), 2,
         "Installed. Its bricks can be built with once the game has been restarted.",
         "Downloaded the add-on Brick_DemiansBB into Add-ons/Brick_DemiansBB", true},
        {"Wrong", real / "Sound_Blockland.zip", brickHash, 0, mismatchNote,
         "The add-on Wrong didn't match its listing, not unpacking it", false},
        // A row the listing gave no checksum for is never unpacked: its scripts would run.
        {"Unchecked", real / "Sound_Blockland.zip", "", 0, "The listing gave no checksum, so it wasn't unpacked.",
         "The add-on Unchecked has no checksum in its listing, not unpacking it", false},
    };
    int id = 1;
    for (Case const& check : cases) {
        SCOPED_TRACE(check.name);
        log.clear();
        // The browser lower-cases hashes as rows arrive; the upper-case one goes through the page.
        page(1, 1, {addOn(id, check.name, check.hash)});
        // A copy, since requestDownload() and the delivery both work on the list this row lives
        // in.
        ui::AddOnListEntry listed = *shown(id);
        download(listed, check.archive);
        ui::AddOnListEntry const* after = shown(id);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->state, check.state);
        EXPECT_EQ(after->note, check.note);
        EXPECT_TRUE(log.has(check.logLine)) << log.dump();
        EXPECT_EQ(exists("Add-ons/" + check.name), check.folder);
        // The downloaded archive is removed whether it was installed or refused.
        EXPECT_FALSE(exists("Add-ons/" + check.name + ".zip.download"));
        EXPECT_TRUE(game->client().masterServerFlow().addOnDownloadsInFlight().empty());
        id++;
    }
    EXPECT_TRUE(exists("Add-ons/Sound_Blockland/server.cs") ||
                !fs::is_empty(game->folder() / "Add-ons/Sound_Blockland"));
    // Installing writes the add-on's name with "true" into list.txt, which is what turns it on for
    // the next game. Refused add-ons must not appear there at all.
    std::string list = test::readFile(game->folder() / "Add-ons/list.txt");
    EXPECT_NE(list.find("Sound_Blockland true"), std::string::npos) << list;
    EXPECT_EQ(list.find("Unchecked"), std::string::npos);
    EXPECT_EQ(list.find("Wrong"), std::string::npos);

    // Installing over an existing folder fails with the installer's reason and stays installed.
    log.clear();
    // The checksum matches this time, so the installer itself refuses because the folder exists.
    // The state stays 2, as the earlier installation is still on disk.
    page(1, 1, {addOn(id, "Sound_Blockland", soundHash)});
    download(*shown(id), real / "Sound_Blockland.zip");
    EXPECT_EQ(shown(id)->state, 2);
    EXPECT_EQ(shown(id)->note.rfind("Couldn't install it: ", 0), 0u) << shown(id)->note;
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].rfind("Couldn't install the add-on Sound_Blockland: ", 0), 0u);
    EXPECT_FALSE(exists("Add-ons/Sound_Blockland.zip.download"));
}

TEST_F(AddOnCatalogue, HostileArchiveWritesNothingOutsideTheAddOns) {
    QVL_REQUIRE_TESTDATA();
    // The hash is the archive's own, so the checksum check lets it through and the installer has
    // to turn it down by its contents.
    std::string hash = listedHash("zip/made/evil_dotdot.zip");
    ASSERT_EQ(hash.size(), 64u);
    // Everything in the game folder except Add-ons and Logs, which may change during an install.
    // It is compared with the same walk made afterwards.
    std::vector<fs::path> before;
    for (auto const& entry : fs::recursive_directory_iterator(game->folder()))
        if (entry.path().string().find("/Add-ons") == std::string::npos && entry.path().filename() != "Logs" &&
            entry.path().parent_path().filename() != "Logs")
            before.push_back(entry.path());
    page(1, 1, {addOn(1, "Evil", hash)});
    download(*shown(1), test::testdataDir() / "zip/made/evil_dotdot.zip");
    EXPECT_EQ(shown(1)->state, 0);
    EXPECT_EQ(shown(1)->note.rfind("Couldn't install it: ", 0), 0u) << shown(1)->note;
    EXPECT_FALSE(exists("Add-ons/Evil"));
    EXPECT_FALSE(exists("Add-ons/Evil.zip.download"));
    // Its climbing names lead out of the add-on's own folder into "Add-ons" itself.
    EXPECT_FALSE(exists("Add-ons/evil.txt"));
    EXPECT_FALSE(exists("Add-ons/evil2.txt"));
    std::vector<fs::path> after;
    for (auto const& entry : fs::recursive_directory_iterator(game->folder()))
        if (entry.path().string().find("/Add-ons") == std::string::npos && entry.path().filename() != "Logs" &&
            entry.path().parent_path().filename() != "Logs")
            after.push_back(entry.path());
    // A directory walk has no fixed order, so both lists are sorted before they are compared.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(game->folder().parent_path() / "evil.txt"));
}

TEST_F(AddOnCatalogue, FailedOrForgottenDownloadsAndBadNames) {
    // A failed download leaves no archive.
    ui::AddOnListEntry broken = row(1, "Broken", std::string(64, 'a'));
    // Stands for the bytes that arrived before the connection broke. download() gets no archive to
    // copy, so this is the file the flow has to delete.
    test::writeFile(game->folder() / "Add-ons/Broken.zip.download", "partial");
    download(broken, {}, false);
    EXPECT_TRUE(log.has("Couldn't download the add-on Broken: The connection broke."));
    EXPECT_EQ(shown(1)->state, 0);
    EXPECT_EQ(shown(1)->note, "Couldn't download it: The connection broke.");
    EXPECT_FALSE(exists("Add-ons/Broken.zip.download"));

    // A result for an id no longer in flight changes nothing.
    test::writeFile(game->folder() / "Add-ons/Stale.zip.download", "bytes");
    // The row is listed but was never requested, so tag 2 matches a row and no download. The file
    // stays where it is, unlike after a failure.
    row(2, "Stale", "");
    MasterResult stale;
    stale.kind = MasterResult::DownloadAddOn;
    stale.ok = true;
    stale.tag = 2;
    deliver(stale);
    EXPECT_EQ(shown(2)->state, 0);
    EXPECT_TRUE(exists("Add-ons/Stale.zip.download"));

    // A name that is no folder name is never asked for; a row already in flight neither.
    master->calls.clear();
    // Each turn adds another row with id 3, but requestDownload() finds the first of them and
    // gives it the new name. So the name being tested is the one the request uses.
    for (std::string const& name : {std::string("../x"), std::string("a/b"), std::string("")}) {
        requestDownload(row(3, name, ""));
        game->client().windowRequests().run(game->arguments(), game->settings());
    }
    ui::AddOnListEntry twice = row(4, "Twice", "");
    // The first turn starts the download, and the second finds id 4 still in flight and asks for
    // nothing. With the three bad names also refused, one call remains.
    for (int i = 0; i < 2; i++) {
        requestDownload(twice);
        game->client().windowRequests().run(game->arguments(), game->settings());
    }
    EXPECT_EQ(master->countStarting("downloadAddOn"), 1u);
    EXPECT_TRUE(master->called("downloadAddOn http://127.0.0.1:9/addons/4 Add-ons/Twice.zip.download 4"));
    EXPECT_EQ(shown(4)->state, 1);
    // "Add-ons/../x" would lead to "x" in the game folder itself.
    EXPECT_FALSE(fs::exists(game->folder() / "x"));
    EXPECT_FALSE(fs::exists(game->folder() / "x.zip.download"));
}

} // namespace
} // namespace qvl::client
