// The login, update and join-problem windows in real Dear ImGui frames, worked through Dear
// ImGui's own input; web addresses go to a stand-in opener, so no browser is started.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "ui/JoinProblemWindow.h"
#include "ui/LoginWindow.h"
#include "ui/RichText.h"
#include "ui/UpdateWindow.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

// Puts the login, update and join-problem windows into one UserInterface and draws all of it for
// each frame the driver runs. A test sets a window up through its own calls, draws frames so that
// its texts exist, then clicks or types at places found in the last frame. What the player chose
// is read back through the windows' take calls, which hand a choice over once. Links that would
// open a browser land in the opened list, through an opener shared by the whole program that the
// destructor has to put back.
struct AccountWindows : ::testing::Test {
    AccountWindows() {
        ui.clock = driver.clock();
        ui.addWindow(login);
        ui.addWindow(update);
        ui.addWindow(problem);
        ui.initAll();
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
        // Saved before it is replaced: the new opener holds this fixture's pointer, so left in
        // place it would write to a destroyed list in a later test.
        kept = RichText::opener;
        RichText::opener = [this](std::string const& link) { opened.push_back(link); };
    }
    ~AccountWindows() override { RichText::opener = kept; }
    bool drawn(std::string const& text) const { return driver.drawnText(text); }
    // A point a little inside the text's top left corner. A text that was not drawn fails the test
    // and gives (-1, -1), outside the display, so a click that follows hits nothing.
    ImVec2 placeOf(std::string const& text) const {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        EXPECT_NE(found, nullptr) << text;
        return found ? ImVec2(found->position.x + 4, found->position.y + 6) : ImVec2(-1, -1);
    }
    void clickText(std::string const& text) { driver.clickAt(placeOf(text)); }
    // The click gives the field the keyboard and the typing follows it there, so a key pressed
    // afterwards still goes to this field. A failed assertion leaves only this helper; the calling
    // test runs on.
    void typeInto(char const* label, std::string const& text) {
        ASSERT_TRUE(driver.click({"Log In", label})) << label;
        driver.type(text);
        driver.frames(2);
    }

    test::LogCapture log;
    test::InterfaceDriver driver{1280, 720};
    UserInterface ui{false};
    std::shared_ptr<LoginWindow> login = std::make_shared<LoginWindow>();
    std::shared_ptr<UpdateWindow> update = std::make_shared<UpdateWindow>();
    std::shared_ptr<JoinProblemWindow> problem = std::make_shared<JoinProblemWindow>();
    std::function<void(std::string const&)> kept;
    std::vector<std::string> opened;
};

// Works without the fixture, so it swaps the opener and puts it back itself.
TEST(WebLinks, OnlyHttpAndHttpsInAnyCase) {
    std::pair<char const*, bool> const cases[] = {
        {"http://example.org", true},  {"HTTPS://Example.org/a", true}, {"hTtP://x", true},
        {"https:/example.org", false}, {"example.org", false},          {"qvl://host:9000", false},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false},  {"", false},
    };
    std::vector<std::string> opened;
    auto kept = RichText::opener;
    RichText::opener = [&](std::string const& link) { opened.push_back(link); };
    for (auto [link, web] : cases)
        EXPECT_EQ(RichText::openWebLink(link), web) << link;
    RichText::opener = kept;
    // The three accepted links arrive in order and with their letter case untouched: case is
    // ignored only for the check.
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org", "HTTPS://Example.org/a", "hTtP://x"}));
}

TEST_F(AccountWindows, LoginNeedsBothFieldsAndSendsThemAsTyped) {
    login->openLogin("");
    driver.frames(2);
    driver.click({"Log In", "Log In"});
    EXPECT_FALSE(login->loginRequested) << "both empty";
    // The spaces around the name are there to show that nothing trims it on the way to the
    // request.
    typeInto("Account", "  Ann  ");
    driver.key(SDL_SCANCODE_RETURN);
    driver.frames(2);
    EXPECT_FALSE(login->loginRequested) << "Enter with an empty password";
    typeInto("Password", "pw");
    driver.key(SDL_SCANCODE_RETURN);
    driver.frames(2);
    std::string account, password;
    ASSERT_TRUE(login->takeLoginRequest(account, password));
    EXPECT_EQ(account, "  Ann  ");
    EXPECT_EQ(password, "pw");

    // Logging in: the form is off and says so instead of the note.
    login->note = "Wrong name or password.";
    login->busy = true;
    driver.frames(2);
    EXPECT_TRUE(drawn("Logging in..."));
    EXPECT_FALSE(drawn("Wrong name or password."));
    driver.click({"Log In", "Log In"});
    EXPECT_FALSE(login->loginRequested);

    // Reopening clears the note and every byte of the password, and keeps the account.
    std::memset(login->password, 'x', sizeof login->password - 1);
    login->openLogin("");
    EXPECT_TRUE(login->note.empty());
    EXPECT_FALSE(login->busy);
    // Goes through the whole array: a string comparison would stop at the first zero and miss any
    // 'x' left behind it.
    for (char byte : login->password)
        ASSERT_EQ(byte, 0);
    EXPECT_STREQ(login->account, "  Ann  ");
}

TEST_F(AccountWindows, LoginFieldsHoldAtMost255Characters) {
    login->openLogin("");
    // openLogin clears the password but keeps the account, so a name already there would take up
    // part of the 255 characters.
    login->account[0] = 0;
    driver.frames(2);
    for (char const* field : {"Account", "Password"}) {
        // One character too many: of 256 typed, 255 stay and the terminating zero follows them.
        typeInto(field, std::string(256, 'a'));
        char const* buffer = std::string(field) == "Account" ? login->account : login->password;
        EXPECT_EQ(std::strlen(buffer), 255u) << field;
    }
}

TEST_F(AccountWindows, CreateAnAccountOpensOnlyWebAddresses) {
    for (char const* address : {"", "file:///etc/passwd"}) {
        login->openLogin(address);
        driver.frames(2);
        // The tip can only show in a frame that finds the mouse over the text, so the mouse moves
        // first and the frames come after.
        driver.moveMouse(placeOf("Create an account"));
        driver.frames(2);
        EXPECT_FALSE(drawn(std::string("Opens ") + address)) << address;
        clickText("Create an account");
        EXPECT_TRUE(opened.empty()) << address;
    }
    login->openLogin("https://example.org");
    driver.frames(2);
    driver.moveMouse(placeOf("Create an account"));
    driver.frames(2);
    EXPECT_TRUE(drawn("Opens https://example.org"));
    clickText("Create an account");
    // The list was still empty after both refused addresses, so this one entry comes from the last
    // click alone.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org"}));
}

TEST_F(AccountWindows, UpdateStates) {
    // The second number is the offered version and the third the running one, as the sentence
    // checked below shows.
    update->offer("0.67", 67, 66, "http://127.0.0.1:9/notes");
    driver.frames(2);
    EXPECT_TRUE(drawn("Quorvale 0.67 is out. This is version 66."));
    ASSERT_TRUE(drawn("What's new"));
    clickText("What's new");
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:9/notes"}));
    // Each offer replaces the notes address of the one before, so the link that was just clickable
    // has to vanish again.
    for (char const* notes : {"", "file:///etc/passwd", "ftp://example.org"}) {
        update->offer("0.67", 67, 66, notes);
        driver.frames(2);
        EXPECT_FALSE(drawn("What's new")) << notes;
    }

    // With no total known yet the line with the counts is left out, instead of showing zeros.
    update->setProgress(0, 0, 0);
    driver.frames(2);
    EXPECT_TRUE(drawn("Fetching Quorvale 0.67..."));
    EXPECT_FALSE(drawn("0 of 0 files, 0.0 MB in all"));
    // The window's MB is 1024 * 1024 bytes: 5767168 / 1048576 = 5.5.
    update->setProgress(3, 10, 5767168); // 5.5 MiB
    driver.frames(2);
    EXPECT_TRUE(drawn("3 of 10 files, 5.5 MB in all"));

    update->setReady();
    driver.frames(2);
    clickText("Restart now");
    EXPECT_TRUE(update->takeRestartRequest());
    EXPECT_FALSE(update->takeRestartRequest());

    // The restart request was taken without closing the window, so its buttons are still there to
    // click.
    clickText("Later");
    EXPECT_FALSE(update->isOpen);
    EXPECT_EQ(update->state, UpdateWindow::ready) << "closing keeps the state";
    update->setFailed("Disk full");
    driver.frames(2);
    EXPECT_FALSE(update->isOpen) << "only an offer opens it again";
    update->offer("0.68", 68, 66, "");
    EXPECT_TRUE(update->isOpen);
}

TEST_F(AccountWindows, JoinProblemChoices) {
    problem->ask("That server couldn't check your login.", "");
    driver.frames(2);
    struct Tip {
        char const* button;
        char const* text;
    };
    for (Tip tip : {Tip{"Retry", "Get a new playing key and try that server again, as yourself"},
                    Tip{"Log in again", "Log out, type your password in again, and then try that server again"}}) {
        driver.moveMouse(placeOf(tip.button));
        driver.frames(2);
        EXPECT_TRUE(drawn(tip.text)) << tip.button;
    }
    // The choice outlives the window: the click closes it, and takeRetry still hands the choice
    // over once. The other two are read as well, so a click that set more than one would show.
    clickText("Retry");
    EXPECT_FALSE(problem->isOpen);
    EXPECT_FALSE(problem->takeGuest());
    EXPECT_FALSE(problem->takeLogInAgain());
    EXPECT_TRUE(problem->takeRetry());
    EXPECT_FALSE(problem->takeRetry());

    problem->ask("First", "a:1");
    driver.frames(2);
    // Stands for a click on the guest button whose result nobody fetched before the next question
    // came.
    problem->guestChosen = true;
    problem->ask("Second", "b:2");
    driver.frames(2);
    EXPECT_TRUE(drawn("Second"));
    EXPECT_FALSE(drawn("First"));
    EXPECT_FALSE(problem->takeGuest()) << "a new question clears an untaken choice";
}

} // namespace
} // namespace qvl::ui
