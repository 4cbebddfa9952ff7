// The server browser's links and join fields.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

// On a refused row host and port are fillers: the loop compares them on accepted rows and
// otherwise expects its own starting values back.
struct LinkCase {
    std::string link;
    bool accepted;
    std::string host;
    int port;
};

TEST(ServerBrowser, ParsesServerLinks) {
    std::string const longestHost(253, 'a');
    LinkCase const cases[] = {
        {"qvl://127.0.0.1:9000", true, "127.0.0.1", 9000},
        {"QVL://Host", true, "Host", 8765},
        {"qvl://host:9000/", true, "host", 9000},
        {"qvl://host:00080", true, "host", 80},
        {"qvl://" + longestHost, true, longestHost, 8765},
        {"qvl://" + longestHost + "a", false, "", 0},
        {"qvl://host:70000", false, "", 0},
        {"qvl://host:65536", false, "", 0},
        {"qvl://host:0", false, "", 0},
        {"qvl://host:000080", false, "", 0},
        {"qvl://host:", false, "", 0},
        {"qvl://host:9000//", false, "", 0},
        {"qvl://host/path", false, "", 0},
        {"qvl://[::1]:9000", false, "", 0},
        {"qvl://user@host", false, "", 0},
        {"qvl://ho_st", false, "", 0},
        {"qvl://:9000", false, "", 0},
        {"qvl://", false, "", 0},
        {"qvl:/", false, "", 0},
        {"qvl:///", false, "", 0},
        {"http://host", false, "", 0},
        {std::string("qvl://ho\0st", 11), false, "", 0},
    };
    for (LinkCase const& c : cases) {
        // Neither starting value can come from a row, so a refused link that still wrote to its
        // outputs shows up here.
        std::string host = "untouched";
        int port = -1;
        EXPECT_EQ(ServerBrowser::parseServerLink(c.link, host, port), c.accepted) << c.link;
        EXPECT_EQ(host, c.accepted ? c.host : "untouched") << c.link;
        EXPECT_EQ(port, c.accepted ? c.port : -1) << c.link;
    }
}

TEST(ServerBrowser, ALinkJoinsUnderTheAccountNameWhenLoggedIn) {
    UserInterface ui;
    auto browser = std::make_shared<ServerBrowser>();
    auto menu = std::make_shared<MainMenu>();
    ui.addWindow(browser);
    ui.addWindow(menu);
    ui.initAll();
    browser->passDefaultSettings("somewhere", 1234, "Ann");
    browser->password = "secret";

    // A six-character address joins through a link, which the join button would refuse.
    browser->joinFromLink("a.b.cd", 9000);
    EXPECT_TRUE(browser->isOpen);
    ASSERT_TRUE(browser->joinRequested);
    // The password starts as "x" so that the empty string expected below must have been written by
    // getServerData, in place of the "secret" typed earlier.
    std::string address, name, password = "x";
    int port = 0;
    browser->getServerData(address, port, name, password);
    EXPECT_FALSE(browser->joinRequested);
    EXPECT_EQ(address, "a.b.cd");
    EXPECT_EQ(port, 9000);
    EXPECT_EQ(name, "Ann");
    EXPECT_EQ(password, "") << "a link carries no password";

    // The menu is found through the shared UserInterface; its welcome name goes before the
    // browser's own "Ann".
    menu->welcomeName = "Bob";
    EXPECT_EQ(browser->joinName(), "Bob");

    // No join without a usable name (empty, or longer than 64 bytes).
    menu->welcomeName.clear();
    // getServerData has already cleared joinRequested, so false here means this call did not set
    // it. 65 is one byte past the limit.
    for (std::string unusable : {std::string(), std::string(65, 'n')}) {
        browser->name = unusable;
        browser->joinFromLink("host", 1);
        EXPECT_FALSE(browser->joinRequested) << unusable.size();
    }
    // Both fields are cut from 300 to 255 characters.
    browser->passDefaultSettings(std::string(300, 'h'), 1, std::string(300, 'n'));
    EXPECT_EQ(browser->address.size(), 255u);
    EXPECT_EQ(browser->name.size(), 255u);
}

} // namespace
} // namespace qvl::ui
