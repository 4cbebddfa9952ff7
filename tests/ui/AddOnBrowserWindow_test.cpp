// The add-on browser's tabs, search, sorting and details in real Dear ImGui frames, worked
// through Dear ImGui's own input.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "content/ContentFile.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "ui/AddOnBrowser.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

// Fills the add-on browser with rows made here, or read from the test data's list in the last
// test, and checks what it draws and hands out. The fixture opens the window once; a test then
// passes rows to setAddOns, draws frames and clicks on texts of the last frame. Results are read
// from the drawn texts, from the browser's own list, which it keeps sorted, and from
// takeDownloadRequest, which gives each request once. The download addresses point at this machine
// and are only compared or handed over, never fetched by the tests.
AddOnListEntry entry(int id, std::string name, std::string category, int downloads = 0,
                     std::string added = "2024-01-01") {
    AddOnListEntry row;
    row.id = id;
    row.name = std::move(name);
    row.category = std::move(category);
    row.downloads = downloads;
    row.addedAt = std::move(added);
    row.downloadUrl = "http://127.0.0.1:9/" + row.name + ".zip";
    return row;
}

struct AddOnBrowserWindow : ::testing::Test {
    AddOnBrowserWindow() {
        ui.clock = driver.clock();
        ui.addWindow(browser);
        ui.initAll();
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
        browser->open();
    }
    bool drawn(std::string const& text) const { return driver.drawnText(text); }
    // For lines whose beginning alone matters, whatever the browser writes after it.
    bool drawnStarting(std::string const& text) const {
        for (test::InterfaceDriver::Text const& t : driver.texts)
            if (t.text.rfind(text, 0) == 0)
                return true;
        return false;
    }
    // Asks the browser about every row in its list order, so the answer follows the tab, the
    // search and the hide box and not what happens to be scrolled into view.
    std::vector<std::string> shownNames() {
        std::vector<std::string> names;
        for (size_t i = 0; i < browser->addOns.size(); i++)
            if (browser->isShown(i))
                names.push_back(browser->addOns[i].name);
        return names;
    }
    // Looks in the last drawn frame, so the text has to be on screen before the call. If it is
    // missing, only this helper returns; the test goes on.
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + 4, found->position.y + 6));
    }
    // Writes the search field's buffer directly: the text replaces the earlier search, where
    // typing could add to it, and one that is too long is cut and still ends in a zero.
    void search(char const* text) {
        std::snprintf(browser->search, sizeof browser->search, "%s", text);
        driver.frames(2);
    }

    test::LogCapture log;
    test::InterfaceDriver driver{1280, 720};
    UserInterface ui{false};
    std::shared_ptr<AddOnBrowser> browser = std::make_shared<AddOnBrowser>();
};

TEST_F(AddOnBrowserWindow, TabsCountTheWholeListAndOddCategoriesAreOther) {
    AddOnListEntry car = entry(1, "Vehicle_Car", "vehicle");
    car.description = "A small CAR with four wheels";
    AddOnListEntry gun = entry(2, "Weapon_Gun", "weapon");
    gun.author = "Dana";
    AddOnListEntry odd = entry(3, "Odd_Thing", "Vehicle"); // letter case counts: not a vehicle
    odd.title = "Strange Machine";
    browser->setAddOns({car, gun, odd, entry(4, "Misc", "other")}, "");
    driver.frames(2);
    for (char const* tab : {"All (4)", "Vehicles (1)", "Weapons (1)", "Gamemodes (0)", "Other (2)"})
        EXPECT_TRUE(drawn(tab)) << tab;
    clickText("Other (2)");
    EXPECT_EQ(browser->tab, 6);
    // Neither row has any downloads, so their names decide the order.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Misc", "Odd_Thing"}));

    // The counts ignore the search: a tab can count two and show nothing.
    search("zzz");
    EXPECT_TRUE(drawn("Other (2)"));
    EXPECT_TRUE(drawn("Nothing here matches."));

    // The search looks only within the chosen tab, so the whole list has to be chosen before
    // searching for vehicles and weapons.
    clickText("All (4)");
    struct Search {
        char const* text;
        std::vector<std::string> found;
    };
    // Misc has the category "other" and all four rows have a date in 2024, so the last two
    // searches would find rows if those fields were searched.
    Search const searches[] = {
        {"CAR", {"Vehicle_Car"}},    // the description, in other case
        {"DANA", {"Weapon_Gun"}},    // the author
        {"MACHINE", {"Odd_Thing"}},  // the title
        {"weapon_", {"Weapon_Gun"}}, // the name
        {"other", {}},               // a category word alone finds nothing
        {"2024", {}},                // nor the date
    };
    for (Search const& s : searches) {
        search(s.text);
        std::vector<std::string> found = shownNames();
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, s.found) << s.text;
    }
}

TEST_F(AddOnBrowserWindow, SortOrders) {
    auto rows = std::vector<AddOnListEntry>{
        entry(1, "beta", "brick", 5, "2024-03-01"), entry(2, "Alpha", "brick", 5, "2024-03-01T10"),
        entry(3, "gamma", "brick", 9, "2023-12-31"), entry(4, "ALPHA2", "brick", 1, "2024-03")};
    struct Case {
        int order;
        std::vector<std::string> names;
    };
    // By date, "2024-03-01T10" comes before "2024-03-01" and that before "2024-03", newest first.
    // By name, plain byte order would put "ALPHA2" before "Alpha", since 'L' is less than 'l';
    // ignoring case, "alpha" is the shorter and comes first.
    Case const cases[] = {
        {0, {"gamma", "Alpha", "beta", "ALPHA2"}}, // equal counts by name, whatever the case
        {1, {"Alpha", "beta", "ALPHA2", "gamma"}}, // the added text, a text before a longer one
        {2, {"Alpha", "ALPHA2", "beta", "gamma"}},
    };
    for (Case const& c : cases) {
        browser->sortOrder = c.order;
        browser->setAddOns(rows, "");
        driver.frames(2);
        std::vector<std::string> names;
        // Reads the browser's list itself, so the rows must really have been moved there.
        for (AddOnListEntry const& row : browser->addOns)
            names.push_back(row.name);
        EXPECT_EQ(names, c.names) << c.order;
    }
}

TEST_F(AddOnBrowserWindow, DetailsLineAndDownloadButton) {
    AddOnListEntry once = entry(1, "Once", "brick", 1, "2024-07");
    once.author = "Ann";
    // More than 32 bits can hold. It is shown as the largest 32-bit size, 4294967295 bytes, which
    // is just under 4096 Mb and is cut to 4095; wrapped round it would read as about 672 Mb.
    once.size = 5000000000LL;
    AddOnListEntry none = entry(2, "None", "brick", 0);
    none.downloadUrl.clear();
    AddOnListEntry twice = entry(3, "Twice", "brick", 2);
    browser->setAddOns({once, none, twice}, "");
    driver.frames(2);
    EXPECT_TRUE(drawn("Add-ons in green are already in your Add-ons folder."));
    clickText("Once");
    EXPECT_EQ(browser->selectedName, "Once");
    EXPECT_TRUE(drawn("By Ann, 4095 Mb, added 2024-07, downloaded 1 time")) << "a short date shows whole";
    EXPECT_TRUE(drawn("4095 Mb"));
    clickText("Download");
    AddOnListEntry taken;
    ASSERT_TRUE(browser->takeDownloadRequest(taken));
    EXPECT_EQ(taken.name, "Once");
    EXPECT_FALSE(browser->takeDownloadRequest(taken));

    clickText("Twice");
    // Without an author the line starts at the size. Only a count of exactly 1 gets "time"; 2 and
    // 0 both get "times".
    EXPECT_TRUE(drawnStarting("0 Bytes, added 2024-01-01, downloaded 2 times"));
    clickText("None");
    EXPECT_TRUE(drawnStarting("0 Bytes, added 2024-01-01, downloaded 0 times"));
    clickText("Download");
    EXPECT_FALSE(browser->takeDownloadRequest(taken)) << "no address: disabled";

    struct StateCase {
        int state;
        char const* label;
    };
    for (StateCase c : {StateCase{1, "Downloading..."}, StateCase{2, "Installed"}}) {
        // Finds the row by its id, 2, which is None. That row is still the chosen one from the
        // click above, so the button's label follows its state.
        browser->setAddOnState(2, c.state, "");
        browser->addOns[1].downloadUrl = "http://127.0.0.1:9/x.zip";
        driver.frames(2);
        EXPECT_TRUE(drawn(c.label)) << c.label;
        clickText(c.label);
        EXPECT_FALSE(browser->takeDownloadRequest(taken)) << c.label;
    }

    // A refresh in another order keeps the same add-on chosen.
    browser->setAddOns({twice, none, once}, "");
    driver.frames(2);
    // selected() gives a null pointer when nothing is chosen, so the test has to stop here before
    // the next line uses it.
    ASSERT_NE(browser->selected(), nullptr);
    EXPECT_EQ(browser->selected()->name, "None");
}

TEST_F(AddOnBrowserWindow, HideInstalledHidesRowsButNotTabCounts) {
    AddOnListEntry car = entry(1, "Vehicle_Car", "vehicle");
    car.state = AddOnListEntry::installed;
    AddOnListEntry gun = entry(2, "Weapon_Gun", "weapon");
    browser->setAddOns({car, gun}, "");
    driver.frames(2);
    EXPECT_TRUE(drawn("Vehicle_Car"));
    clickText("Hide installed");
    ASSERT_TRUE(browser->hideInstalled);
    driver.frames(2);
    EXPECT_FALSE(drawn("Vehicle_Car"));
    EXPECT_TRUE(drawn("Weapon_Gun"));
    EXPECT_TRUE(drawn("All (2)"));
    // The only vehicle is the installed one, so this tab counts one row and shows none.
    clickText("Vehicles (1)");
    EXPECT_TRUE(drawn("Vehicles (1)")) << "the installed one is still counted";
    EXPECT_TRUE(drawn("Nothing here matches."));
    // The same click turns the box off again; the Vehicles tab is still chosen and its row comes
    // back.
    clickText("Hide installed");
    EXPECT_TRUE(drawn("Vehicle_Car"));
}

// Names come from the master server: one holding "##" or
// "%" is shown whole and still picks its row.
TEST_F(AddOnBrowserWindow, ANameWithIdMarksShowsWhole) {
    // In a Dear ImGui label "##" and what follows is not drawn, so used as labels these names
    // would show as "Tank" and as nothing. Used as a format, "%d" would read an argument that
    // isn't there.
    browser->setAddOns({entry(1, "Tank##Deluxe 100%d", "vehicle"), entry(2, "###Hidden", "vehicle")}, "");
    driver.frames(2);
    EXPECT_TRUE(drawn("Tank##Deluxe 100%d"));
    EXPECT_TRUE(drawn("###Hidden"));
    clickText("###Hidden");
    EXPECT_EQ(browser->selectedName, "###Hidden");
}

// The real archives of the test data, as the catalogue
// lists them: their sizes as the size column shows them.
TEST_F(AddOnBrowserWindow, RealArchivesShowTheirSizes) {
    std::ifstream sources(std::filesystem::path(QVL_TESTDATA_DIR) / "SOURCES.tsv");
    // Without the test data there is nothing to compare, so the test is skipped and does not fail.
    if (!sources)
        GTEST_SKIP() << "no test data at " << QVL_TESTDATA_DIR;
    std::vector<AddOnListEntry> rows;
    std::string line;
    while (std::getline(sources, line)) {
        // Only the lines of real archives count; a heading or any other kind of file is passed
        // over.
        if (line.rfind("zip/real/", 0) != 0)
            continue;
        std::istringstream fields(line);
        std::string file, bytes, sha;
        std::getline(fields, file, '\t');
        std::getline(fields, bytes, '\t');
        std::getline(fields, sha, '\t');
        // The ids run from 1 without gaps, and the name is the file's without folder and ending:
        // "zip/real/Door.zip" would become "Door".
        AddOnListEntry row =
            entry(static_cast<int>(rows.size()) + 1, std::filesystem::path(file).stem().string(), "other");
        row.size = std::stoll(bytes);
        row.sha256 = sha;
        rows.push_back(row);
    }
    // With no matching line the loop at the end would check nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    browser->setAddOns(rows, "");
    driver.frames(2);
    for (AddOnListEntry const& row : rows)
        EXPECT_TRUE(drawn(content::contentFileSizeName(static_cast<uint32_t>(row.size)))) << row.name;
}

} // namespace
} // namespace qvl::ui
