// The server browser's table, details and join fields in real Dear ImGui frames, worked through
// Dear ImGui's own mouse and keyboard input.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL_scancode.h>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

ServerListEntry server(int id, std::string name, int players, bool passworded = false) {
    ServerListEntry row;
    row.id = id;
    row.name = std::move(name);
    row.address = "10.0.0." + std::to_string(id);
    row.port = 9000 + id;
    row.players = players;
    row.passworded = passworded;
    return row;
}

// Tests change the browser's members directly and then run frames through the driver, because text
// can be looked up only once a frame has drawn it. Members are destroyed in reverse order, so the
// driver outlives the interface it draws.
struct ServerBrowserWindow : ::testing::Test {
    ServerBrowserWindow() {
        ui.clock = driver.clock();
        ui.addWindow(menu);
        ui.addWindow(browser);
        ui.initAll();
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
        browser->open();
    }
    std::vector<std::string> order() const {
        std::vector<std::string> names;
        for (ServerListEntry const& row : browser->servers)
            names.push_back(row.name);
        return names;
    }
    bool drawn(std::string const& text) const { return driver.drawnText(text); }
    // Gives a point a few pixels inside the text's top left corner, so that a click lands on the
    // item. Missing text records a failure and yields (-1, -1) instead of stopping the test, since
    // a fatal gtest assertion cannot be used in a function that returns a value.
    ImVec2 placeOf(std::string const& text) const {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        EXPECT_NE(found, nullptr) << text;
        return found ? ImVec2(found->position.x + 4, found->position.y + 6) : ImVec2(-1, -1);
    }
    void clickText(std::string const& text) { driver.clickAt(placeOf(text)); }
    // Finds out by really clicking the button. The flag is cleared first so that an earlier
    // request does not count, and two frames let the button take up field values set just before.
    // An enabled button leaves joinRequested set.
    bool joinEnabled() {
        browser->joinRequested = false;
        driver.frames(2);
        ImVec2 at = placeOf("Join");
        driver.clickAt(at);
        return browser->joinRequested;
    }

    test::LogCapture log;
    test::InterfaceDriver driver{1280, 720};
    UserInterface ui{false};
    std::shared_ptr<MainMenu> menu = std::make_shared<MainMenu>("no such tips file");
    std::shared_ptr<ServerBrowser> browser = std::make_shared<ServerBrowser>();
};

TEST_F(ServerBrowserWindow, SortsByPlayersKeepingTiesAndTheSelection) {
    // Alpha and Charlie tie on 3 players, and "bravo" is lower case so that a plain byte order
    // would put it after the capitals.
    browser->setServerList(
        {server(1, "Alpha", 3), server(2, "bravo", 5), server(3, "Charlie", 3), server(4, "Delta", 7)}, "");
    driver.frames(2);
    EXPECT_EQ(order(), (std::vector<std::string>{"Delta", "bravo", "Alpha", "Charlie"}))
        << "most players first, equal counts in their order";
    clickText("Alpha");
    ASSERT_EQ(browser->selectedRow, 2);
    int id = 0;
    // Taking the change also clears it, which is why the same call after the two sorts below must
    // return false.
    EXPECT_TRUE(browser->takeSelectionChange(id));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(browser->address, "10.0.0.1");
    EXPECT_EQ(browser->port, 9001);

    // This click turns the order to fewest first. The tied pair still reads Alpha, Charlie, so the
    // result is not just the former order reversed, and Alpha's row goes from 2 to 0 with the
    // selection following it.
    clickText("Players");
    EXPECT_EQ(order(), (std::vector<std::string>{"Alpha", "Charlie", "bravo", "Delta"}));
    EXPECT_EQ(browser->selectedRow, 0) << "the chosen server stays chosen after it moved";
    clickText("Server");
    EXPECT_EQ(order(), (std::vector<std::string>{"Alpha", "bravo", "Charlie", "Delta"})) << "names ignore case";
    EXPECT_FALSE(browser->takeSelectionChange(id)) << "sorting is no new choice";

    // The selected server is not in the new list, so both row indexes must drop to -1 instead of
    // pointing at whichever server now has that position.
    browser->setServerList({server(5, "Echo", 1)}, "");
    EXPECT_EQ(browser->selectedRow, -1);
    EXPECT_EQ(browser->thumbnailRow, -1);
}

// The rows the server table laid out in the last frame (its header row included).
int rowsLaidOut() {
    // The table is recognised by the window it sits in, and pool slots without a table are passed
    // over. CurrentRow counts from zero, so a header alone gives 1; rows skipped as out of view
    // are not counted.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Tables.GetMapSize(); i++)
        if (ImGuiTable* table = g.Tables.TryGetMapData(i);
            table && table->OuterWindow && std::string(table->OuterWindow->Name) == "Join Game")
            return table->CurrentRow + 1;
    ADD_FAILURE() << "no server table";
    return -1;
}

// The table's box shows about nine lines: a long list costs a frame no more than a short one, and
// scrolling to its end still shows the last servers that the filter lets through.
TEST_F(ServerBrowserWindow, ALongListLaysOutOnlyTheRowsInView) {
    std::vector<ServerListEntry> rows;
    // Player counts fall as ids rise, so sorting by most players keeps id order. Even ids are
    // passworded, which leaves 750 odd ones under the filter, the last being 1499.
    for (int id = 1; id <= 1500; id++)
        rows.push_back(server(id, "Server " + std::to_string(id), 1500 - id, id % 2 == 0));
    browser->setServerList(rows, "");
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Join Game", "Hide passworded"}));
    driver.frames(2);
    EXPECT_TRUE(drawn("Server 1"));
    EXPECT_FALSE(drawn("Server 2")) << "passworded, so hidden";
    EXPECT_LE(rowsLaidOut(), 30);

    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Dear ImGui clamps the huge offset to the end of the scroll range and applies it when the
    // window next begins, so frames must run before the text is checked.
    for (int i = 0; i < g.Tables.GetMapSize(); i++)
        if (ImGuiTable* table = g.Tables.TryGetMapData(i); table && table->InnerWindow)
            ImGui::SetScrollY(table->InnerWindow, 1e9f);
    driver.frames(3);
    EXPECT_TRUE(drawn("Server 1499")) << "the last open server, at the end of the list";
    EXPECT_FALSE(drawn("Server 1"));
    EXPECT_LE(rowsLaidOut(), 30);
    clickText("Server 1499");
    // With the filter on, the 750th visible row is index 1498 in the full list; the address shows
    // that the click was mapped to the right server.
    EXPECT_EQ(browser->address, "10.0.0.1499");
}

// A master server may list any number: the first ones are kept, with one line saying so.
TEST_F(ServerBrowserWindow, AListBeyondTheCapKeepsItsFirstServers) {
    std::vector<ServerListEntry> rows;
    // Equal names and counts leave sorting nothing to reorder, so ids stay 1, 2, 3 and so on, and
    // the last id kept equals the number kept.
    for (int id = 1; id <= 55000; id++)
        rows.push_back(server(id, "S", 1));
    browser->setServerList(std::move(rows), "");
    ASSERT_LT(browser->servers.size(), 55000u);
    EXPECT_GE(browser->servers.size(), 100u) << "a real list still fits";
    EXPECT_EQ(browser->servers.front().id, 1);
    EXPECT_EQ(browser->servers.back().id, static_cast<int>(browser->servers.size()));
    EXPECT_EQ(
        std::count_if(log.lines.begin(), log.lines.end(),
                      [](auto const& line) { return line.text.find("The master server listed 55000 servers") == 0; }),
        1)
        << log.dump();
}

TEST_F(ServerBrowserWindow, EmptyTablesSayWhy) {
    browser->setServerList({server(1, "Locked", 1, true), server(2, "Shut", 2, true)}, "Nobody here");
    driver.frames(2);
    ASSERT_TRUE(drawn("Locked"));
    // The drawn colour is packed at 8 bits a channel, in steps of about 0.004, hence the tolerance
    // of 0.01.
    ImVec4 orange = ImGui::ColorConvertU32ToFloat4(driver.findText("Locked")->colour);
    EXPECT_NEAR(orange.x, 1.0f, 0.01f);
    EXPECT_NEAR(orange.y, 0.65f, 0.01f);
    EXPECT_NEAR(orange.z, 0.25f, 0.01f);
    EXPECT_TRUE(drawn("Servers in orange need a password."));
    clickText("Locked");
    EXPECT_TRUE(drawn("(needed)"));
    EXPECT_TRUE(drawn("Locked (needs a password)"));
    ASSERT_TRUE(driver.click({"Join Game", "Hide passworded"}));
    EXPECT_FALSE(drawn("Locked"));
    EXPECT_TRUE(drawn("Every server on the list has a password."));
    EXPECT_FALSE(drawn("Nobody here"));

    // The password filter is still on here, but a list that is itself empty shows the message
    // passed with it, not the one about passwords.
    browser->setServerList({}, "Nobody here");
    driver.frames(2);
    EXPECT_TRUE(drawn("Nobody here"));
    EXPECT_FALSE(drawn("Every server on the list has a password."));
}

TEST_F(ServerBrowserWindow, HoverShowsTheAddressAndADoubleClickJoinsAnOpenServer) {
    browser->setServerList({server(1, "Open", 2), server(2, "Locked", 1, true)}, "");
    driver.frames(2);
    driver.moveMouse(placeOf("Open"));
    driver.frames(2);
    EXPECT_TRUE(drawn("10.0.0.1:9001"));
    EXPECT_GE(std::count_if(driver.texts.begin(), driver.texts.end(),
                            [](test::InterfaceDriver::Text const& t) { return t.text == "Open"; }),
              2)
        << "the name and, on the next line, address:port";

    // Two quick clicks on one spot count as a double click. The spot is found once, before the
    // first click, because selecting a server can draw its name in the details too.
    for (auto [row, joins] : {std::pair{"Locked", false}, std::pair{"Open", true}}) {
        browser->joinRequested = false;
        ImVec2 at = placeOf(row);
        driver.clickAt(at);
        driver.clickAt(at);
        EXPECT_EQ(browser->joinRequested, joins) << row;
    }
}

// Names come from the master server: one holding "##" or
// "%" is shown whole and still picks its row.
TEST_F(ServerBrowserWindow, ANameWithIdMarksShowsWhole) {
    // In a Dear ImGui label "##" hides what follows, and "%d" in a format string would read an
    // argument. The first server has more players, so "###Hidden" is row 1.
    browser->setServerList({server(1, "Build##Zone 100%d", 2), server(2, "###Hidden", 1)}, "");
    driver.frames(2);
    EXPECT_TRUE(drawn("Build##Zone 100%d"));
    EXPECT_TRUE(drawn("###Hidden"));
    clickText("###Hidden");
    EXPECT_EQ(browser->selectedRow, 1);
}

TEST_F(ServerBrowserWindow, JoinNeedsAnAddressAPortAndAName) {
    struct Case {
        std::string address;
        int port;
        std::string name;
        bool enabled;
    };
    // Each refused case spoils one field while the other two would pass: six characters of address
    // against seven, ports just outside 0 to 65535, and a name that is empty or 65 long.
    Case const cases[] = {
        {"abcdef", 8765, "Ann", false},
        {"abcdefg", 8765, "Ann", true},
        {"abcdefg", -1, "Ann", false},
        {"abcdefg", 0, "Ann", true},
        {"abcdefg", 65535, "Ann", true},
        {"abcdefg", 65536, "Ann", false},
        {"abcdefg", 8765, std::string(65, 'n'), false},
        {"abcdefg", 8765, "", false},
    };
    for (Case const& c : cases) {
        browser->address = c.address;
        browser->port = c.port;
        browser->name = c.name;
        EXPECT_EQ(joinEnabled(), c.enabled) << c.address << " " << c.port << " " << c.name.size();
    }

    // Enter in the address field starts nothing while "Join" is disabled; a link still joins.
    browser->address = "abcdef";
    // The last case left the name empty; with it filled in and the port still 8765, only the short
    // address keeps "Join" disabled.
    browser->name = "Ann";
    driver.frames(2);
    driver.clickAt(placeOf("abcdef"));
    driver.key(SDL_SCANCODE_RETURN);
    driver.frames(2);
    EXPECT_FALSE(browser->joinRequested);
    browser->address = "abcdefg";
    driver.frames(2);
    driver.clickAt(placeOf("abcdefg"));
    driver.key(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(browser->joinRequested) << "Enter in the address field joins when Join is enabled";
    browser->joinFromLink("a.b.cd", 9000);
    EXPECT_TRUE(browser->joinRequested);

    // Logged in: no "Username" field, and the account name is the join name.
    menu->welcomeName = "Account";
    // This name is too long to join with, so an enabled "Join" shows that the account name is used
    // in its place.
    browser->name = std::string(65, 'n');
    browser->address = "abcdefg";
    driver.frames(2);
    EXPECT_FALSE(drawn("Username"));
    EXPECT_TRUE(drawn("Playing as Account"));
    EXPECT_EQ(browser->joinName(), "Account");
    EXPECT_TRUE(joinEnabled());
}

TEST(ServerBrowserUptime, WholeUnitsOnly) {
    // Values sit on both sides of each unit's boundary. 90061 is one day, one hour, one minute and
    // one second, and only the two largest units are shown.
    std::pair<long, char const*> const cases[] = {
        {59, ""}, {60, "1m"}, {3599, "59m"}, {3600, "1h 0m"}, {86399, "23h 59m"}, {86400, "1d 0h"}, {90061, "1d 1h"}};
    for (auto [seconds, text] : cases)
        EXPECT_EQ(ServerBrowser::uptimeText(seconds), text) << seconds;
}

TEST_F(ServerBrowserWindow, DetailsShowUptimeAndPlayers) {
    ServerListEntry row = server(7, "Seven", 2);
    row.uptimeSeconds = 3600;
    browser->setServerList({row}, "");
    driver.frames(2);
    clickText("Seven");
    EXPECT_TRUE(drawn("Up for 1h 0m"));
    EXPECT_TRUE(drawn("Nobody playing"));
    EXPECT_TRUE(drawn("No picture"));
    // The row's count of 2 gave no names, so "Nobody playing" stood until this call; the id 7 ties
    // the names to the selected server.
    browser->setServerPlayers(7, {"Ann", "Bob", "Cy", "Dee"});
    driver.frames(2);
    EXPECT_TRUE(drawn("Playing (4):"));
    // The list is tall enough for every name, each one whole.
    ImGuiWindow* details = ImGui::FindWindowByName(browser->getName().c_str());
    ImGuiWindow* list = nullptr;
    // The list is a child window, found by part of its name. Active leaves out windows not drawn
    // in the current frame, and RootWindow ties it to this browser.
    for (ImGuiWindow* window : GImGui->Windows)
        if (window->Active && std::strstr(window->Name, "/Players_") && window->RootWindow == details)
            list = window;
    ASSERT_NE(list, nullptr);
    for (char const* name : {"Ann", "Bob", "Cy", "Dee"}) {
        test::InterfaceDriver::Text const* text = driver.findText(name);
        ASSERT_NE(text, nullptr) << name;
        // Text can be drawn and still be cut off by its window, so each name's top and bottom are
        // checked against the visible area.
        EXPECT_LE(text->position.y + ImGui::GetTextLineHeight(), list->InnerClipRect.Max.y) << name;
        EXPECT_GE(text->position.y, list->InnerClipRect.Min.y) << name;
    }
}

} // namespace
} // namespace qvl::ui
