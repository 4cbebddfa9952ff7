// The settings menu, the forum and the environment window in the running client: the interface
// driver works them through SDL on an X server of the test's own, and the client's frames carry
// what they ask for to the master server's worker (a stand-in that writes every call down and
// hands back the results the test builds), to a server and to the game folder. Run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "FakeMasterServer.h"
#include "client/Client.h"
#include "core/SettingManager.h"
#include "environment/SkySettings.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PlainHost.h"
#include "support/PrivateDisplay.h"
#include "support/RichTextClicks.h"
#include "support/TestSupport.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"
#include "ui/RichText.h"
#include "ui/ServerBrowser.h"
#include "ui/SettingsMenu.h"
#include "ui/SkyWindow.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using online::MasterResult;

// A client at 1024 by 768 on its own display, with the driver on its windows.
struct RunningClient {
    RunningClient() : display(1024, 768) {}
    bool start() {
        if (!display.ready())
            return false;
        game.emplace(test::ClientProfile::low, std::vector<test::GameSetting>{{"graphics/startresolutionx", 1024},
                                                                              {"graphics/startresolutiony", 768}});
        if (!game->started())
            return false;
        driver.emplace(*game);
        // A software-rendered frame on a loaded machine can take longer than a double-click allows.
        ImGui::GetIO().MouseDoubleClickTime = 10.0f;
        driver->frames(3);
        return true;
    }
    ClientProgramData& data() { return game->programData(); }
    bool runUntil(std::function<bool()> const& condition) { return game->runFramesUntil(condition); }
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver->findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver->clickAt(ImVec2(found->position.x + 4, found->position.y + 6));
    }

    test::PrivateDisplay display;
    test::LogCapture log;
    std::optional<test::InProcessClient> game;
    std::optional<test::InterfaceDriver> driver;
};

// The number a stand-in call was tagged with: its last word.
unsigned tagOf(std::string const& call) { return static_cast<unsigned>(std::stoul(call.substr(call.rfind(' ') + 1))); }

MasterResult forumResult(MasterResult::Kind kind, unsigned tag) {
    MasterResult made;
    made.kind = kind;
    made.ok = true;
    made.tag = tag;
    made.page = made.lastPage = 1;
    return made;
}

online::MasterForumThread thread(int replies) {
    online::MasterForumThread made;
    made.id = 7;
    made.sectionId = 3;
    made.title = "Building tips";
    made.author = "Cleo";
    made.replyCount = replies;
    return made;
}

// With "Bind Key" waiting, the Escape that the player presses is the new key: it reaches the
// settings menu, and the client loop does not also take it as a step back that closes the
// window. The next Escape closes it as usual; "Save Changes" writes the binding and the loop
// takes the changes.
TEST(TuningAndCommunityWindows, EscapeBindsEscapeInTheRunningClient) {
    RunningClient client;
    ASSERT_TRUE(client.start()) << client.log.dump();
    test::InterfaceDriver& driver = *client.driver;
    ui::SettingsMenu& menu = *client.data().settingsMenu;
    ui::InputMap& input = *client.data().inputMap;
    ASSERT_TRUE(driver.click({"Main Menu", "Settings"}));
    driver.frames(2);
    ASSERT_TRUE(menu.isOpen);
    client.clickText("Keybinds");
    driver.frames(2);

    // The walk-forward row: its name, and its key's button on the same line.
    test::InterfaceDriver::Text const* row = driver.findText(ui::GetInputCommandString(ui::InputCommand::walkForward));
    ASSERT_NE(row, nullptr);
    std::string const key =
        SDL_GetScancodeName(static_cast<SDL_Scancode>(input.getKeyBind(ui::InputCommand::walkForward)));
    test::InterfaceDriver::Text const* button = nullptr;
    for (test::InterfaceDriver::Text const& text : driver.texts)
        if (text.text == key && std::abs(text.position.y - row->position.y) < 5)
            button = &text;
    ASSERT_NE(button, nullptr) << key;
    driver.clickAt(ImVec2(button->position.x + 2, button->position.y + 6));
    driver.frames(2);
    ASSERT_EQ(menu.pendingBind, ui::InputCommand::walkForward);

    driver.key(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(input.getKeyBind(ui::InputCommand::walkForward), SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(menu.pendingBind, ui::InputCommand::none);
    EXPECT_TRUE(menu.isOpen) << "the binding Escape also closed the window";

    driver.frames(2);
    client.clickText("Save Changes");
    driver.frame();
    EXPECT_TRUE(client.log.has("Saving settings...")) << client.log.dump();
    EXPECT_FALSE(menu.pollForChanges()) << "the client loop takes the saved changes";
    SettingManager stored((client.game->folder() / "Config/settings.txt").string());
    EXPECT_EQ(stored.getInt("keybinds/" + std::to_string(static_cast<int>(ui::InputCommand::walkForward))),
              SDL_SCANCODE_ESCAPE);

    driver.key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu.isOpen);
    EXPECT_TRUE(client.data().mainMenu->isOpen);
}

// The forum from the main menu's corner button: sections, a section's threads, a thread's
// posts, a reply and the thread's last page after it, each asked of the master server's worker
// under the window's own number; an answer under a stale number is dropped. A post's web link
// goes to the opener, its game link joins that server; with no master server a refresh says so.
TEST(TuningAndCommunityWindows, TheForumThroughTheMasterServersWorker) {
    RunningClient client;
    ASSERT_TRUE(client.start()) << client.log.dump();
    test::InterfaceDriver& driver = *client.driver;
    ClientProgramData& data = client.data();
    test::FakeMasterServer* master = test::FakeMasterServer::installIn(data.masterServer);
    data.mainMenu->welcomeName = "Ann"; // logged in: the loop hands the name to the forum
    ui::ForumWindow& forum = *data.forumWindow;
    std::vector<std::string> opened;
    auto const keptOpener = ui::RichText::opener;
    ui::RichText::opener = [&opened](std::string const& link) { opened.push_back(link); };
    struct RestoreOpener {
        decltype(ui::RichText::opener) kept;
        ~RestoreOpener() { ui::RichText::opener = kept; }
    } restore{keptOpener};
    // Waits for the next call that begins with `prefix`, after those already awaited; its tag.
    size_t seen = 0;
    std::string call;
    auto awaitCall = [&](std::string const& prefix) {
        auto found = [&] {
            for (size_t index = seen; index < master->calls.size(); index++)
                if (master->calls[index].rfind(prefix, 0) == 0) {
                    call = master->calls[index];
                    seen = index + 1;
                    return true;
                }
            return false;
        };
        bool const called = client.runUntil(found);
        EXPECT_TRUE(called) << prefix << testing::PrintToString(master->calls);
        return called ? tagOf(call) : 0u;
    };

    ASSERT_TRUE(driver.click({"Main Menu Mute", "forum"}));
    unsigned tag = awaitCall("fetchForumSections ");
    ASSERT_TRUE(forum.isOpen);
    MasterResult stale = forumResult(MasterResult::FetchForumSections, tag + 100);
    stale.sections = {{9, "Stale", "", 0, 0, ""}};
    MasterResult sections = forumResult(MasterResult::FetchForumSections, tag);
    sections.sections = {{3, "General", "Anything about the game", 1, 4, ""}};
    master->queued = {stale, sections};
    driver.frames(2);
    EXPECT_EQ(driver.findText("Stale"), nullptr);
    client.clickText("General");

    tag = awaitCall("fetchForumThreads 3 1 50 ");
    MasterResult threads = forumResult(MasterResult::FetchForumThreads, tag);
    threads.threads = {thread(24)};
    master->queued = {threads};
    driver.frames(2);

    // Logging out while the new-thread form is open: the log-in prompt in the next frame.
    client.clickText("New Thread");
    driver.frames(2);
    ASSERT_EQ(forum.view, 3);
    data.mainMenu->welcomeName.clear();
    driver.frame();
    EXPECT_TRUE(driver.drawnText("You need an account to start a thread."));
    data.mainMenu->welcomeName = "Ann";
    driver.frame();
    client.clickText("Cancel");
    tag = awaitCall("fetchForumThreads 3 1 50 ");
    threads.tag = tag;
    master->queued = {threads};
    driver.frames(2);
    client.clickText("Building tips");

    int serverPort = 0;
    test::PlainHost server;
    ASSERT_NE(server.host, nullptr);
    serverPort = server.port;
    tag = awaitCall("fetchForumThread 7 1 25 ");
    MasterResult posts = forumResult(MasterResult::FetchForumThread, tag);
    posts.threads = {thread(24)};
    online::MasterForumPost post;
    post.id = 1;
    post.threadId = 7;
    post.author = "Cleo";
    post.body = "join web";
    post.spans = {{"join", false, false, "qvl://127.0.0.1:" + std::to_string(serverPort)},
                  {" ", false, false, ""},
                  {"web", false, false, "https://example.org/tips"}};
    posts.posts = {post};
    master->queued = {posts};
    driver.frames(3);
    ASSERT_EQ(forum.posts.size(), 1u);

    // A reply typed into the box and posted; the answer's 25 replies put it on page 2.
    ASSERT_TRUE(driver.click({"Forum", "##reply"}));
    driver.type("Nice one");
    driver.frame();
    client.clickText("Post Reply");
    tag = awaitCall("postForumReply ");
    EXPECT_EQ(call, "postForumReply  7 Nice one " + std::to_string(tag));
    MasterResult posted = forumResult(MasterResult::PostForum, tag);
    posted.threads = {thread(25)};
    posted.posts = {post};
    master->queued = {posted};
    tag = awaitCall("fetchForumThread 7 2 25 ");
    MasterResult lastPage = posts;
    lastPage.tag = tag;
    lastPage.page = lastPage.lastPage = 2;
    master->queued = {lastPage};
    driver.frames(3);
    EXPECT_EQ(forum.page, 2);
    EXPECT_EQ(forum.replyText, "");

    // The post's links, each clicked in its middle.
    ui::RichText const& rich = forum.posts.at(0).text;
    ASSERT_EQ(rich.runs.size(), 3u);
    auto clickRun = [&](size_t index) { test::clickRichTextRun(driver, rich, index, "join"); };
    clickRun(2);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/tips"});
    EXPECT_TRUE(forum.isOpen);

    server.whileServing([&] {
        clickRun(0);
        EXPECT_TRUE(client.runUntil([&] { return server.connections > 0; })) << client.log.dump();
    });
    EXPECT_FALSE(forum.isOpen);
    EXPECT_EQ(data.serverBrowser->address, "127.0.0.1");
    EXPECT_EQ(data.serverBrowser->port, serverPort);
    server.whileServing([&] { client.game->members().client.reset(); });

    // Without a master server the forum says so at its next request.
    data.masterServer->setBaseUrl("");
    size_t const callsBefore = master->calls.size();
    forum.openForum();
    driver.frames(2);
    EXPECT_EQ(master->calls.size(), callsBefore);
    EXPECT_FALSE(forum.statusText.empty());
    EXPECT_TRUE(driver.drawnText(forum.statusText));
}

// The environment window from the host window's "Environment..." button finds the shipped image
// skies and an add-on's photo in the game folder; a sky picked with the drop-downs is what
// "Save" leaves in Config/sky.txt, and the host window is still there to start the game.
TEST(TuningAndCommunityWindows, TheEnvironmentWindowSavesThePresetOfHostedGames) {
    RunningClient client;
    ASSERT_TRUE(client.start()) << client.log.dump();
    test::InterfaceDriver& driver = *client.driver;
    ClientProgramData& data = client.data();
    test::writeFile(client.game->folder() / "Add-ons/Evening/Sunset.HDR", "x");
    ui::SkyWindow& window = *data.skyWindow;

    ASSERT_TRUE(driver.click({"Main Menu", "Start Game"}));
    ASSERT_TRUE(client.runUntil([&] { return data.hostGameWindow->isOpen; }));
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Start Game", "Environment..."}));
    ASSERT_TRUE(client.runUntil([&] { return window.isOpen; }));
    driver.frames(3); // a window sized to its content settles in its third frame
    auto names = [](std::vector<ui::SkyWindow::FoundSky> const& skies) {
        std::vector<std::string> out;
        for (ui::SkyWindow::FoundSky const& sky : skies)
            out.push_back(sky.displayName + " = " + sky.path);
        return out;
    };
    EXPECT_EQ(names(window.photoSkies),
              std::vector<std::string>{"Sunset  (Add-ons/Evening) = Add-ons/Evening/Sunset.HDR"});
    std::vector<std::string> const images = names(window.imageSkies);
    EXPECT_NE(std::find(images.begin(), images.end(), "bluecloud  (Assets/skyboxes) = Assets/skyboxes/bluecloud"),
              images.end())
        << testing::PrintToString(images);

    // "HDR photo" from the kind drop-down, then the add-on's photo for the day.
    auto pick = [&](std::vector<std::string> const& combo, std::string const& entry) {
        ASSERT_TRUE(driver.click(combo)) << testing::PrintToString(combo);
        driver.frames(2);
        client.clickText(entry);
        driver.frames(2);
    };
    pick({"Environment", "Settings", "Sky"}, "HDR photo");
    ASSERT_EQ(window.sky.kind, 2);
    pick({"Environment", "Settings", "Day"}, "Sunset  (Add-ons/Evening)");
    ASSERT_EQ(window.sky.dayHdr, "Add-ons/Evening/Sunset.HDR");
    driver.frames(2);
    client.clickText("Save");
    driver.frame();
    EXPECT_FALSE(window.isOpen);
    EXPECT_TRUE(data.hostGameWindow->isOpen);
    environment::SkySettings stored;
    stored.load((client.game->folder() / "Config/sky.txt").string());
    EXPECT_EQ(stored.kind, 2);
    EXPECT_EQ(stored.dayHdr, "Add-ons/Evening/Sunset.HDR");
}

} // namespace
} // namespace qvl::client
