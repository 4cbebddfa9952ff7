// The user interface without a display: the windows' requests (each taken once), the open-window
// count, the chat line's typing and sending, and the prints' durations.
#include "ui/UserInterface.h"

#include <functional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <cstring>

#include <gtest/gtest.h>

#include "support/InterfaceDriver.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickHotbar.h"
#include "tools/BrickSelector.h"
#include "tools/PrintMenu.h"
#include "tools/WrenchDialog.h"
#include "ui/AddOnBrowser.h"
#include "ui/BrickSaveMenu.h"
#include "ui/ChatWindow.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/InputMap.h"
#include "ui/JoinProblemWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/SettingsMenu.h"
#include "ui/UpdateWindow.h"
#include "ui/VehicleLoader.h"

namespace qvl::ui {
namespace {

// One request of one window: `raise` does what its button does; `take` takes it and reports
// whether the taken values are the raised ones (a take that answers false must give nothing).
struct RequestCase {
    char const* name;
    std::function<void()> raise;
    std::function<bool(bool& valuesRight)> take;
};

// The cases hold references to these windows and to the locals below, and run in the order they
// are listed. Several share one window, so a request left standing by one case can show up in
// another.
TEST(WindowRequests, EachIsTakenOnceAfterItIsRaisedAndNeverBefore) {
    MainMenu mainMenu;
    EscapeMenu escapeMenu;
    ServerBrowser browser;
    HostGameWindow host;
    AddOnBrowser addOns;
    ForumWindow forum;
    ContentDownloadWindow download;
    LoginWindow login;
    UpdateWindow update;
    JoinProblemWindow joinProblem;
    // Null is enough for the arguments here because no window is drawn in this test; only the
    // request members are used.
    SettingsMenu settingsMenu(nullptr, nullptr);
    DebugMenu debugMenu;
    tools::BrickSelector selector(nullptr, nullptr);
    tools::BrickHotbar hotbar;
    tools::WrenchDialog wrench;
    tools::PrintMenu printMenu(nullptr, nullptr);
    tools::AppearanceEditor appearance(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ui::VehicleLoader loader;
    ui::BrickSaveMenu saveMenu(nullptr, nullptr);

    // Outputs shared by the cases. They keep what the last case left in them, so a case that
    // compares them clears them first.
    std::string text, text2;
    int number = 0;
    unsigned id = 0;
    bool flag = false;
    std::vector<RequestCase> cases = {
        {"main menu button", [&] { mainMenu.lastButton = 4; },
         [&](bool& right) {
             // There is no separate yes or no here: 0 stands for no press, so a button number both
             // raises the request and is its value.
             int b = mainMenu.getLastButtonPress();
             right = b == 4;
             return b != 0;
         }},
        {"main menu hover note",
         [&] {
             mainMenu.hoverPitch = 0.5f;
             mainMenu.hoverNotePending = true;
         },
         [&](bool& right) {
             // Starts away from the raised 0.5, so a match can only come from the take.
             float note = 0;
             bool t = mainMenu.takeHoverNote(note);
             right = note == 0.5f;
             return t;
         }},
        {"escape menu button", [&] { escapeMenu.lastButton = 11; },
         [&](bool& right) {
             int b = escapeMenu.getLastButtonPress();
             right = b == 11;
             return b != 0;
         }},
        {"server list refresh", [&] { browser.refreshRequested = true; },
         [&](bool& right) {
             // This request carries no values, so there is nothing to compare.
             right = true;
             return browser.takeRefreshRequest();
         }},
        {"server selection",
         [&] {
             ServerListEntry row;
             row.id = 42;
             browser.servers = {row};
             // The selection is a row index, but the take hands out the id of the entry in that
             // row: row 0 gives 42.
             browser.selectedRow = 0;
             browser.selectionChanged = true;
         },
         [&](bool& right) {
             bool t = browser.takeSelectionChange(number);
             right = number == 42;
             return t;
         }},
        {"server link join", [&] { browser.joinFromLink("example.org", 9001); },
         [&](bool& right) {
             // The flag is looked at directly, since getServerData gives no answer of its own. The
             // loop's last take expects false, so getServerData also has to clear the flag.
             if (!browser.joinRequested)
                 return false;
             std::string password;
             browser.getServerData(text, number, text2, password);
             right = text == "example.org" && number == 9001;
             return true;
         }},
        {"host start",
         [&] {
             host.name = "Mine";
             host.port = 4000;
             host.listed = true;
             host.customDecals = false;
             host.startRequested = true;
         },
         [&](bool& right) {
             std::string password, terrain;
             // Both start as the opposite of the raised values, so a take that leaves either one
             // alone does not pass.
             bool listed = false, decals = true;
             std::vector<content::AddOnListing> chosen;
             // The server link case left "example.org" in here.
             text.clear();
             bool t = host.takeStartRequest(text, number, password, listed, decals, terrain, chosen);
             right = text == "Mine" && number == 4000 && listed && !decals;
             return t;
         }},
        {"add-on refresh", [&] { addOns.refreshRequested = true; },
         [&](bool& right) {
             right = true;
             return addOns.takeRefreshRequest();
         }},
        {"add-on download",
         [&] {
             AddOnListEntry row;
             row.id = 7;
             addOns.addOns = {row};
             // The request is only an id; the take finds the row with that id in the list and
             // hands out the whole entry.
             addOns.downloadRequest = 7;
         },
         [&](bool& right) {
             AddOnListEntry row;
             bool t = addOns.takeDownloadRequest(row);
             // A fresh entry has id 0, which is what is expected when nothing is taken.
             right = row.id == (t ? 7 : 0);
             return t;
         }},
        {"forum request",
         [&] {
             forum.queue({3, 0, 1, 0, "t", "", 0});
         },
         [&](bool& right) {
             ForumRequest r;
             bool t = forum.takeRequest(r);
             right = r.kind == (t ? 3 : 0);
             return t;
         }},
        {"forum join",
         [&] {
             forum.joinHost = "h";
             forum.joinPort = 5;
             forum.joinRequested = true;
         },
         [&](bool& right) {
             // Without the reset, the "h" and 5 of an earlier take would still be here and look
             // like values from this one.
             text.clear();
             number = 0;
             bool t = forum.takeJoinRequest(text, number);
             // Right when the values match exactly if something was taken: after the raise, "h"
             // with 5 and a true answer compare as true == true.
             right = (text == "h" && number == 5) == t;
             return t;
         }},
        {"forum log-in", [&] { forum.logInRequested = true; },
         [&](bool& right) {
             right = true;
             return forum.takeLogInRequest();
         }},
        {"download choice",
         [&] {
             download.show("s", {{1, "a.png", 3, 1, 0}, {3, "b.png", 3, 1, 0}});
             download.choiceMade = true;
         },
         [&](bool& right) {
             std::vector<uint16_t> ids;
             bool t = download.takeChoice(ids);
             // Neither file is ticked in the raise, yet both ids are expected, so the files shown
             // start out chosen.
             right = ids.size() == (t ? 2u : 0u);
             return t;
         }},
        {"download cancel", [&] { download.cancelRequested = true; },
         [&](bool& right) {
             right = true;
             return download.takeCancel();
         }},
        {"login",
         [&] {
             std::strcpy(login.account, "ann");
             std::strcpy(login.password, "pw");
             login.loginRequested = true;
         },
         [&](bool& right) {
             text.clear();
             text2.clear();
             bool t = login.takeLoginRequest(text, text2);
             right = (text == "ann" && text2 == "pw") == t;
             return t;
         }},
        {"update", [&] { update.updateRequested = true; },
         [&](bool& right) {
             right = true;
             return update.takeUpdateRequest();
         }},
        {"restart", [&] { update.restartRequested = true; },
         [&](bool& right) {
             right = true;
             return update.takeRestartRequest();
         }},
        {"join problem retry", [&] { joinProblem.retryChosen = true; },
         [&](bool& right) {
             // Each of the three join problem cases first asks for one of the other answers and
             // expects none, so that one button is not taken for another. This works only while
             // the case before has used up its own request.
             right = !joinProblem.takeGuest();
             return joinProblem.takeRetry();
         }},
        {"join problem log in again", [&] { joinProblem.logInAgainChosen = true; },
         [&](bool& right) {
             right = !joinProblem.takeRetry();
             return joinProblem.takeLogInAgain();
         }},
        {"join problem guest", [&] { joinProblem.guestChosen = true; },
         [&](bool& right) {
             right = !joinProblem.takeLogInAgain();
             return joinProblem.takeGuest();
         }},
        {"settings saved", [&] { settingsMenu.settingsSaved = true; },
         [&](bool& right) {
             right = true;
             return settingsMenu.pollForChanges();
         }},
        {"authenticate", [&] { debugMenu.authenticateRequested = true; },
         [&](bool& right) {
             right = true;
             return debugMenu.takeAuthenticateRequest();
         }},
        {"console statement",
         [&] {
             debugMenu.statement = "x = 1";
             debugMenu.statementRequested = true;
         },
         [&](bool& right) {
             bool t = debugMenu.takeStatement(text);
             // The text is compared only when a statement was taken, so what an earlier case left
             // in it does not matter.
             right = !t || text == "x = 1";
             return t;
         }},
        {"brick pick", [&] { selector.pick(2, 3, 4, "2x4", nullptr, false); },
         [&](bool& right) {
             tools::HotbarBrick b;
             bool t = selector.popPick(b);
             right = b.name == (t ? "2x4" : "");
             return t;
         }},
        {"hot bar change", [&] { hotbar.pressSlot(2); },
         [&](bool& right) {
             // The take only reports that something changed; the slot itself is read from the hot
             // bar.
             right = hotbar.selected == 2;
             return hotbar.takeChange();
         }},
        {"wrench save",
         [&] {
             wrench.settings.vehicleId = 9;
             wrench.saveName = "car";
             wrench.saveRequested = true;
         },
         [&](bool& right) {
             text.clear();
             bool t = wrench.takeSaveRequest(id, text);
             // The take builds the path: the bare name "car" gets the vehicle directory in front
             // and the ending behind.
             right = (text == "Saves/Vehicles/car.qvl") == t;
             return t;
         }},
        {"wrench remove",
         [&] {
             wrench.settings.vehicleId = 9;
             wrench.removeRequested = true;
         },
         [&](bool& right) {
             // The save case before this one hands its vehicle id out through the same variable,
             // so it is reset before the 9 is looked for.
             id = 0;
             bool t = wrench.takeRemoveRequest(id);
             right = (id == 9) == t;
             return t;
         }},
        {"print",
         [&] {
             printMenu.brickId = 4;
             printMenu.chosenPrint = "letters/A";
             printMenu.submitted = true;
         },
         [&](bool& right) {
             text.clear();
             bool t = printMenu.takeSubmission(id, text);
             right = (text == "letters/A") == t;
             return t;
         }},
        {"appearance saved", [&] { appearance.saved = true; },
         [&](bool& right) {
             right = true;
             return appearance.takeSaved();
         }},
        {"vehicle load",
         [&] {
             loader.names = {"jeep"};
             loader.fileNames = {"jeep.qvl"};
             // One index serves both lists: the name to show and the file to load stand at the
             // same place in each.
             loader.selectedIndex = 0;
             loader.loadAsVehicle = false;
             loader.requestPending = true;
         },
         [&](bool& right) {
             text.clear();
             // Starts as the opposite of the raised loadAsVehicle, so the take has to write it.
             flag = true;
             bool t = loader.takeRequest(text, flag);
             // The file name already has its ending, so only the directory is put in front, unlike
             // the wrench's save.
             right = (text == "Saves/Vehicles/jeep.qvl" && !flag) == t;
             return t;
         }},
        {"brick save",
         [&] {
             saveMenu.saveName = "castle";
             saveMenu.saveRequested = true;
         },
         [&](bool& right) {
             text.clear();
             bool t = saveMenu.takeSaveRequest(text);
             // The name comes back as it was typed, with neither directory nor ending, unlike the
             // vehicle paths above.
             right = (text == "castle") == t;
             return t;
         }},
        {"brick load",
         [&] {
             saveMenu.loadName = "castle";
             saveMenu.loadReplace = true;
             saveMenu.loadOffset = {1, 2, 3};
             saveMenu.loadRequested = true;
         },
         [&](bool& right) {
             text.clear();
             flag = false;
             glm::ivec3 offset{0};
             bool t = saveMenu.takeLoadRequest(text, flag, offset);
             right = (text == "castle" && flag && offset == glm::ivec3(1, 2, 3)) == t;
             return t;
         }},
    };
    for (RequestCase const& c : cases) {
        SCOPED_TRACE(c.name);
        bool right = false;
        // The first take finds a request that starts out set or was set by an earlier case. The
        // one after the raise must succeed with the right values, and the last finds a request
        // that was not cleared by being taken.
        EXPECT_FALSE(c.take(right)) << "taken before it was raised";
        c.raise();
        EXPECT_TRUE(c.take(right));
        EXPECT_TRUE(right) << "the taken values are not the raised ones";
        EXPECT_FALSE(c.take(right)) << "taken twice";
    }
}

// Only the scancode is filled in, which is what the key bindings are compared by; the key code
// stays 0.
SDL_Event keyDown(SDL_Scancode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = key;
    return event;
}

SDL_Event textInput(char const* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // Cuts the text to the event's fixed buffer and always ends it with a null.
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    return event;
}

// Windows go in as main menu, chat, login, download, and closing follows that order. The members
// below are initialised before the constructor body runs, so the pointers are already set when
// they are added.
struct UserInterfaceFixture : ::testing::Test {
    UserInterfaceFixture() {
        ui.addWindow(mainMenu);
        ui.addWindow(chat);
        ui.addWindow(login);
        ui.addWindow(download);
        // Bound here so that the tests do not depend on the default chat key.
        input->bindKey(InputCommand::chat, SDL_SCANCODE_T);
    }
    UserInterface ui;
    std::shared_ptr<MainMenu> mainMenu = std::make_shared<MainMenu>();
    std::shared_ptr<ChatWindow> chat = std::make_shared<ChatWindow>();
    std::shared_ptr<LoginWindow> login = std::make_shared<LoginWindow>();
    std::shared_ptr<ContentDownloadWindow> download = std::make_shared<ContentDownloadWindow>();
    std::shared_ptr<InputMap> input = std::make_shared<InputMap>();
};

// The chat is always on: never counted or closed as an open window. Closing takes the first
// open window of the list.
TEST_F(UserInterfaceFixture, CountsAndClosesOpenWindowsWithoutTheChat) {
    // Adding a window is what sets its owner.
    EXPECT_EQ(chat->owner, &ui);
    ui.initAll();
    // A second call must do no harm; the windows are used as usual after it.
    ui.initAll();
    EXPECT_EQ(download->getName(), "Custom Content");
    chat->open();
    EXPECT_EQ(ui.getOpenWindowCount(), 0);
    mainMenu->open();
    login->openLogin("https://master.example");
    EXPECT_EQ(ui.getOpenWindowCount(), 2);
    // The main menu was added before the login window, so it goes first.
    ui.closeOneWindow();
    EXPECT_FALSE(mainMenu->isOpen);
    EXPECT_TRUE(login->isOpen);
    ui.closeOneWindow();
    // By now only the chat is open, so this call finds nothing to close and must leave the chat
    // alone.
    ui.closeOneWindow();
    EXPECT_EQ(ui.getOpenWindowCount(), 0);
    EXPECT_TRUE(chat->isOpen);
}

// Long status lines (a tool's hint) wrap before they run under the chat window in the corner.
TEST_F(UserInterfaceFixture, StatusLinesStayLeftOfTheChatWindow) {
    test::InterfaceDriver driver(640, 360);
    ui.initAll();
    chat->open();
    std::vector<std::string> const lines = {
        "Free camera: move with the walk keys, look with the mouse; F8 puts the camera back on the player", "short"};
    driver.drawFrame = [&] { ui.render(640, 360, false, lines); };
    // A test before this one in the process may have left the chat collapsed in the shared context.
    ImGui::SetWindowCollapsed(chat->getName().c_str(), false);
    // Window places and sizes settle over a few frames, and the wrapping depends on where the chat
    // ends up.
    driver.frames(3);
    ImVec2 at, size;
    ASSERT_TRUE(driver.windowRect(chat->getName(), at, size));
    bool endSeen = false;
    for (auto const& text : driver.textsIn("##Background")) {
        // A wrapped line is drawn in pieces, and each piece's right edge is its start plus its
        // measured width. The extra pixel allows for rounding.
        EXPECT_LE(text.position.x + ImGui::CalcTextSize(text.text.c_str()).x, at.x + 1) << text.text;
        // "player" is the last word of the hint, so finding it shows that wrapping did not drop
        // the end.
        endSeen |= text.text.find("player") != std::string::npos;
    }
    EXPECT_TRUE(endSeen) << "the whole hint is drawn, F8 and all";
    EXPECT_NE(driver.findText("short"), nullptr);
}

// The chat key starts typing in the open chat; while typing the key bindings are held back and
// the chat key types instead of starting again. A closed chat does not start.
TEST_F(UserInterfaceFixture, ChatKeyStartsTypingAndASentLineWaitsOnce) {
    SDL_Event chatKey = keyDown(SDL_SCANCODE_T);
    ui.handleInput(chatKey, input);
    EXPECT_FALSE(chat->typing) << "the chat is closed";
    chat->open();

    SDL_Event other = keyDown(SDL_SCANCODE_Y);
    ui.handleInput(other, input);
    EXPECT_FALSE(chat->typing);
    EXPECT_FALSE(ui.wantsSuppression());

    ui.handleInput(chatKey, input);
    EXPECT_TRUE(chat->typing);
    EXPECT_TRUE(ui.wantsSuppression());
    // SDL sends a text event along with the press of a letter key, so the chat key's own "t"
    // arrives just after typing has started.
    SDL_Event letter = textInput("t");
    ui.handleInput(letter, input);

    // Escape goes through the client, which stops typing and empties the box.
    chat->stopTyping(true);
    EXPECT_FALSE(chat->typing);
    // The line is dropped, not left waiting to be sent.
    EXPECT_FALSE(chat->messageReady);
    EXPECT_FALSE(ui.wantsSuppression());
}

TEST_F(UserInterfaceFixture, PrintsShowForTheirDuration) {
    // With the clock held at 5000, the ends are fixed: "first" at 6000, "second" at 8000 and
    // "bottom" at 7000.
    ui.clock = [] { return 5000u; };
    ui.addCenterPrint("first", 1000, 1, 0, 0);
    ui.addCenterPrint("second", 3000, 1, 1, 1);
    ui.setBottomPrint("old", 5000, 1, 1, 1);
    // There is one bottom print: this replaces "old", which would otherwise have lasted until
    // 10000.
    ui.setBottomPrint("bottom", 2000, 1, 1, 1);
    // Centre prints come oldest first, with the bottom print after them.
    EXPECT_EQ(ui.shownPrints(5000), (std::vector<std::string>{"first", "second", "bottom"}));
    EXPECT_EQ(ui.shownPrints(6500), (std::vector<std::string>{"second", "bottom"}));
    EXPECT_EQ(ui.shownPrints(7500), (std::vector<std::string>{"second"}));
    EXPECT_TRUE(ui.shownPrints(8500).empty());
}

// A server can send prints that never end: the newest are kept, in their order, and the longest
// a server may ask for holds them without the expiry wrapping to the past. How many stay is
// judged on the screen (Hud.EndlessCentrePrintsStayInTheMiddle).
TEST_F(UserInterfaceFixture, EndlessCentrePrintsDoNotPileUp) {
    ui.clock = [] { return 5000u; };
    for (int index = 0; index < 2000; index++)
        ui.addCenterPrint("print " + std::to_string(index), 0xFFFFFFFFu, 1, 1, 1);
    // The largest 32-bit duration. Added to 5000 in 32 bits it would wrap to 4999, which is
    // already past, so the duration has to be limited first.
    ui.setBottomPrint("bottom", 0xFFFFFFFFu, 1, 1, 1);
    std::vector<std::string> shown = ui.shownPrints(ui.now());
    ASSERT_GE(shown.size(), 2u);
    // All 2000 centre prints and the bottom one would make 2001, so a smaller count shows that
    // some were dropped.
    ASSERT_LT(shown.size(), 2001u);
    EXPECT_EQ(shown.back(), "bottom");
    // Leaves out the bottom print at the end. With 11 shown, 10 are centre prints, and they must
    // run from "print 1990" to "print 1999".
    for (size_t index = 0; index + 1 < shown.size(); index++)
        EXPECT_EQ(shown[index], "print " + std::to_string(2000 - (shown.size() - 1) + index));
    // The end is inclusive: a print is still shown at the exact millisecond of the longest
    // duration and is gone one later.
    EXPECT_EQ(ui.shownPrints(ui.now() + HeadsUpDisplay::maxPrintMilliseconds), shown);
    EXPECT_TRUE(ui.shownPrints(ui.now() + HeadsUpDisplay::maxPrintMilliseconds + 1).empty());
}

} // namespace
} // namespace qvl::ui
