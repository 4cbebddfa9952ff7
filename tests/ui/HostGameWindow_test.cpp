// The host game window over a real "Add-ons" folder (two real brick add-ons beside add-ons
// written here), in real Dear ImGui frames worked through Dear ImGui's own input.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "content/AddOns.h"
#include "core/SettingManager.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/HostGameWindow.h"
#include "ui/UserInterface.h"

namespace fs = std::filesystem;

namespace qvl::ui {
namespace {

// Builds an "Add-ons" folder in a temporary directory, then opens the host window over it and
// works it through Dear ImGui frames. The constructor lays out folder, settings and interface in
// that order; each test then calls openHost itself, so it can still add files or resize first.
// Tests steer the window either by clicks through the driver or by setting its fields directly,
// and read back its fields, its notes and the text drawn. The add-on list is process-wide state,
// so it is reset before and after each test.
struct HostGame : ::testing::Test {
    HostGame() {
        // The add-on list is read once a process; a test run before this one in the same process
        // may have read another folder's.
        content::resetAddOnsForTesting();
        fs::path bricks = fs::path(QVL_TESTDATA_DIR) / "brickscripts";
        // The copied bricks are optional: without them the tests still run, and the expectations
        // that name them are skipped.
        haveBricks = fs::is_directory(bricks / "Brick_DemiansBB");
        // Relative paths land in the temporary folder because the member `here` is initialised
        // before this body runs.
        fs::create_directories("Add-ons");
        if (haveBricks)
            for (char const* name : {"Brick_DemiansBB", "Brick_Illogic"})
                fs::copy(bricks / name, fs::path("Add-ons") / name, fs::copy_options::recursive);
        // The test data is read-only; its copies must go with the folder.
        for (auto const& item : fs::recursive_directory_iterator("Add-ons"))
            fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add);
        // One requirement that is present and one that isn't, so the notes and tooltips have to
        // tell them apart.
        test::writeFile("Add-ons/gamemode_Zeta/server.lua",
                        "requireAddOn('System_Base')\nrequireAddOn('Missing_One')\n");
        test::writeFile("Add-ons/System_Base/server.lua", "-- the base\n");
        // Two missing requirements, so the notes have to join names with "and".
        test::writeFile("Add-ons/Alpha/server.lua", "requireAddOn('Missing_One')\nrequireAddOn('Missing_Two')\n");
        test::writeFile("Add-ons/Old_Script/server.cs", "// only an old script\n");
        settings->addString("hosting/servername", "", true, "");
        // 80 is inside the setting's own range of 0 to 65535 but below 1024, the lowest port the
        // window starts with, so opening has to replace it.
        settings->addInt("hosting/port", 80, true, "", 0, 65535);
        settings->addBool("hosting/listserver", true, true, "");

        ui.clock = driver.clock();
        ui.addWindow(window);
        ui.initAll();
        driver.drawFrame = [this] {
            // Read afresh for each frame, so a test that calls driver.setSize gets the new size in
            // its next frame.
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    bool drawn(std::string const& text) const { return driver.drawnText(text); }
    // Clicks the check box to the left of a label: text drawn at (100, 40) is clicked at (92, 46).
    // A failed ASSERT leaves only this helper, and the test goes on without the click.
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x - 8, found->position.y + 6));
    }
    // Returns a reference into the window's own list, so writing to `enabled` changes what the
    // window shows. An unknown name fails the test but still needs something to refer to, hence
    // the static fallback.
    content::AddOnListing& addOn(std::string const& name) {
        for (content::AddOnListing& listing : window->addOns)
            if (listing.name == name)
                return listing;
        ADD_FAILURE() << name;
        static content::AddOnListing missing;
        return missing;
    }
    // Gives -1 when the window or its list hasn't been drawn, which no height check here accepts.
    float addOnListHeight() {
        ImGuiWindow* host = ImGui::FindWindowByName("Start Game");
        if (!host)
            return -1;
        char name[256];
        // Rebuilds the name Dear ImGui gives a child window: parent name, child name and the
        // child's ID in hex. The ID is hashed with the parent's ID as seed, so the lookup stops
        // matching if the list is moved inside another child or a PushID.
        ImFormatString(name, sizeof name, "Start Game/AddOnList_%08X", ImHashStr("AddOnList", 0, host->ID));
        ImGuiWindow* list = ImGui::FindWindowByName(name);
        return list ? list->Size.y : -1;
    }

    ~HostGame() override { content::resetAddOnsForTesting(); }

    test::LogCapture log;
    test::TempDir folder;
    // Declared after `folder`, so it is destroyed first, before the folder it points at. In the
    // same way `driver` outlives `ui` and `window`.
    test::ScopedCurrentPath here{folder.path()};
    bool haveBricks = false;
    std::shared_ptr<SettingManager> settings = std::make_shared<SettingManager>();
    test::InterfaceDriver driver{1280, 720};
    UserInterface ui{false};
    std::shared_ptr<HostGameWindow> window = std::make_shared<HostGameWindow>();
};

TEST_F(HostGame, OpensFromTheSettingsWithTheAddOnsGrouped) {
    window->openHost(settings, "", "");
    std::vector<std::string> names;
    for (content::AddOnListing const& listing : window->addOns)
        names.push_back(listing.name);
    // Plain alphabetical order would put Alpha first; the game mode and the System_ add-on have to
    // come ahead of it.
    std::vector<std::string> expected = {"gamemode_Zeta", "System_Base", "Alpha"};
    if (haveBricks)
        expected.push_back("Brick_DemiansBB"); // Brick_Illogic has no script at its top: never listed
    expected.push_back("Old_Script");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(window->name, "Quorvale Server");
    EXPECT_EQ(window->port, 8765);
    EXPECT_FALSE(window->listed) << "no master server: silent";

    driver.frame();
    EXPECT_NEAR(addOnListHeight(), ImGui::GetFontSize() * 12, 0.5f) << "the first frame, before the column is measured";
    driver.frame();
    EXPECT_GT(addOnListHeight(), ImGui::GetFontSize() * 12) << "then as high as the left column";
    EXPECT_TRUE(drawn("There's no master server set, so nothing can be listed. See the Networking settings."));
    clickText("Advertised");
    EXPECT_FALSE(window->listed) << "disabled without a master server";
}

TEST_F(HostGame, ListingNotes) {
    window->openHost(settings, "", "");
    struct Case {
        std::string address;
        bool listed, key;
        std::string account, note;
    };
    // The cases set the four fields by hand and draw no frame, so the note depends on current
    // field values alone. With a hosting key the listed note says nothing of an account; without
    // one it names the account the key will be asked for under.
    Case const cases[] = {
        {"", true, true, "Ann", "There's no master server set, so nothing can be listed. See the Networking settings."},
        {"http://m", true, true, "", "Will appear on server list."},
        {"http://m", true, false, "Ann",
         "Will appear on server list. Starting will ask for a hosting key under Ann the first time."},
        {"http://m", false, false, "Ann", "Will not post to server-list"},
        {"http://m", false, true, "", "Will not post to server-list"},
        {"http://m", false, false, "", "Will not post to server-list. Log in to list."},
    };
    for (Case const& c : cases) {
        window->masterServerAddress = c.address;
        window->listed = c.listed;
        window->hasHostingKey = c.key;
        window->accountName = c.account;
        EXPECT_EQ(window->listingNote(), c.note);
    }
}

TEST_F(HostGame, RequirementsNotes) {
    window->openHost(settings, "Ann", "http://m");
    // A known starting point, whatever openHost turned on: Zeta with the base it needs, and Alpha
    // off.
    for (content::AddOnListing& listing : window->addOns)
        listing.enabled = listing.name == "gamemode_Zeta" || listing.name == "System_Base";
    // The list gets its final height only on the second frame, so a position taken earlier could
    // be stale by the time of the click.
    driver.frames(2);
    clickText("Alpha");
    EXPECT_TRUE(addOn("Alpha").enabled);
    // The note covers only the add-on just turned on: Zeta is on and lacks Missing_One too, yet
    // isn't named.
    EXPECT_EQ(window->missingNote, "Alpha needs Missing_One and Missing_Two, which aren't in your Add-ons folder, so "
                                   "it may not work. Look for them under Add-ons on the main menu.");

    // Turning off a needed add-on does clear its flag; the note explains that it loads anyway, and
    // the earlier missing note goes.
    clickText("System_Base");
    EXPECT_FALSE(addOn("System_Base").enabled);
    EXPECT_EQ(window->requirementsNote, "System_Base will still load, since gamemode_Zeta needs it.");
    EXPECT_TRUE(window->missingNote.empty());

    // Set directly, which runs no click handling, so "All" has both Alpha and System_Base to turn
    // on.
    addOn("Alpha").enabled = false;
    window->requirementsNote.clear();
    ASSERT_TRUE(driver.click({"Start Game", "All"}));
    EXPECT_TRUE(addOn("System_Base").enabled);
    // rfind with position 0 can only match at the start, so this checks the beginning and leaves
    // the rest of the wording free.
    EXPECT_EQ(window->missingNote.rfind("what you turned on needs Missing_One and Missing_Two", 0), 0u)
        << window->missingNote;

    window->requirementsNote = "old";
    window->missingNote = "old";
    ASSERT_TRUE(driver.click({"Start Game", "All"}));
    EXPECT_TRUE(window->requirementsNote.empty()) << "nothing changed";
    EXPECT_TRUE(window->missingNote.empty());
    // With everything already off, "None" changes nothing either, and must still clear the old
    // note.
    for (content::AddOnListing& listing : window->addOns)
        listing.enabled = false;
    window->requirementsNote = "old";
    ASSERT_TRUE(driver.click({"Start Game", "None"}));
    EXPECT_TRUE(window->requirementsNote.empty());
}

TEST_F(HostGame, Tooltips) {
    window->openHost(settings, "", "");
    EXPECT_EQ(window->addOnTooltip(addOn("System_Base")),
              "Part of the base game. Turning it off takes that part out of your game, and anything that needs it may "
              "not work.");
    EXPECT_EQ(
        window->addOnTooltip(addOn("Old_Script")).rfind("Has no server.lua and no bricks, so nothing is loaded", 0),
        0u);
    EXPECT_EQ(window->addOnTooltip(addOn("gamemode_Zeta")),
              "Needs System_Base and Missing_One, which turn on with it. Missing_One isn't in your Add-ons folder.");
    if (haveBricks) {
        EXPECT_EQ(window->addOnTooltip(addOn("Brick_DemiansBB")), "Only brings bricks.");
    }
    // Built by hand and not in the window's list, to get the base-game text and the requirements
    // in one tooltip, split by a blank line, with the plural "aren't".
    content::AddOnListing system{"System_Extra", true, true, false, {"Gone_A", "Gone_B"}};
    EXPECT_EQ(window->addOnTooltip(system),
              "Part of the base game. Turning it off takes that part out of your game, and anything that needs it may "
              "not work.\n\nNeeds Gone_A and Gone_B, which turn on with it. Gone_A and Gone_B aren't in your Add-ons "
              "folder.");
}

// On a 1024-pixel window: the port's label is one word on one line, and a long tooltip wraps
// inside the window.
// A name holding "##" is shown whole, and its check box still works.
TEST_F(HostGame, AnAddOnNameWithAHashPairIsShownWhole) {
    // Has to be written before openHost, as the add-ons are read only once.
    test::writeFile("Add-ons/Sharp##Tail/server.lua", "-- a name with a hash pair\n");
    window->openHost(settings, "", "");
    driver.frames(3);
    // Dear ImGui hides everything from "##" on in a label, so a name passed straight through would
    // be drawn as "Sharp".
    test::InterfaceDriver::Text const* name = driver.findText("Sharp##Tail");
    ASSERT_NE(name, nullptr);
    bool const before = addOn("Sharp##Tail").enabled;
    // Clicks the name itself, unlike clickText, so the text has to toggle the box too.
    driver.clickAt(ImVec2(name->position.x + 4, name->position.y + 6));
    EXPECT_NE(addOn("Sharp##Tail").enabled, before);
}

TEST_F(HostGame, ThePortLabelAndTheTooltipsFitASmallWindow) {
    driver.setSize(1024, 600);
    window->openHost(settings, "", "");
    driver.frames(3);
    test::InterfaceDriver::Text const* label = driver.findText("Port");
    ASSERT_NE(label, nullptr) << "drawn as one run";
    EXPECT_EQ(driver.findText("P"), nullptr) << "not a letter a line";
    ImVec2 fieldMin, fieldMax;
    ASSERT_TRUE(driver.itemRect({"Start Game", "Port"}, fieldMin, fieldMax));
    EXPECT_GE(label->position.x, fieldMax.x) << "right of the field";
    // The label starts no lower than the field's bottom edge, so it hasn't dropped to the next
    // row.
    EXPECT_LE(label->position.y, fieldMax.y);

    driver.moveMouse(ImVec2(fieldMin.x + 4, (fieldMin.y + fieldMax.y) / 2));
    driver.frames(2);
    ImVec2 at, size;
    // Dear ImGui's own name for its first tooltip window.
    ASSERT_TRUE(driver.windowRect("##Tooltip_00", at, size));
    EXPECT_LE(at.x + size.x, 1024.0f);
    // The wrap width is counted in font sizes; the two extra leave room for the window's padding.
    EXPECT_LE(size.x, (tooltipWidth + 2) * ImGui::GetFontSize());
    EXPECT_GT(size.y, 1.5f * ImGui::GetFontSize()) << "wrapped over more than one line";
}

TEST_F(HostGame, StartNeedsANameAndAPortAndNothingWhileWaiting) {
    window->openHost(settings, "", "");
    struct Case {
        std::string name;
        int port;
        char const* message;
    };
    // 1023 and 65536 lie just outside the accepted range and 1024 is its lowest port. Only the
    // last case has no message, so only there may the click request a start.
    Case const cases[] = {
        {"Game", 1023, "The port has to be between 1024 and 65535."},
        {"Game", 65536, "The port has to be between 1024 and 65535."},
        {"", 8765, "Give the game a name first."},
        {"Game", 1024, nullptr},
    };
    for (Case const& c : cases) {
        window->name = c.name;
        window->port = c.port;
        driver.frames(2);
        if (c.message) {
            EXPECT_TRUE(drawn(c.message)) << c.port;
        }
        ASSERT_TRUE(driver.click({"Start Game", "Start Game"}));
        EXPECT_EQ(window->startRequested, c.message == nullptr) << c.name << " " << c.port;
        // Cleared by hand so that one case's request can't carry over into the next.
        window->startRequested = false;
    }

    // Name and port are still the valid last case, "Game" and 1024, so `busy` alone is what blocks
    // the start.
    window->busy = true;
    driver.frames(2);
    EXPECT_TRUE(drawn("Asking for a hosting key..."));
    driver.clickCloseBox("Start Game");
    EXPECT_TRUE(window->isOpen) << "no close box while waiting";
    // The click's result is left unchecked, since only its lack of effect matters here.
    driver.click({"Start Game", "Start Game"});
    EXPECT_FALSE(window->startRequested);
    EXPECT_TRUE(window->isOpen);
}

} // namespace
} // namespace qvl::ui
