// The debug menu in real Dear ImGui frames: the performance figures and pass timings, and the
// admin console's login, log and statement field.
#include <functional>
#include <memory>
#include <string>

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "ui/DebugMenu.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

// Each test starts with the menu open and two frames drawn. The helpers find their target among
// the text runs the driver has recorded, so a label must have been drawn before it can be clicked
// or its colour read.
struct DebugMenuWindow : ::testing::Test {
    DebugMenuWindow() {
        ui.clock = driver.clock();
        ui.addWindow(menu);
        ui.initAll();
        driver.drawFrame = [this] {
            // Most tests leave eachFrame empty, and calling an empty std::function throws. It runs
            // before the render, so what it passes to the menu is there for the same frame.
            if (eachFrame)
                eachFrame();
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
        menu->open();
        driver.frames(2);
    }
    // A failed ASSERT leaves only this helper, not the test that called it. The offset moves the
    // click from the corner of the text into its letters.
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + 4, found->position.y + 6));
    }
    // Items inside a tab are not reached by their path: a field is clicked left of its label.
    void clickFieldOf(std::string const& label) {
        test::InterfaceDriver::Text const* found = driver.findText(label);
        ASSERT_NE(found, nullptr) << label;
        driver.clickAt(ImVec2(found->position.x - 20, found->position.y + 6));
    }
    // Text that is not drawn gives 0, so a check for equality with a visible colour also shows
    // that the text is there.
    ImU32 colourOf(std::string const& text) const {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        return found ? found->colour : 0;
    }
    // Sets the flag directly instead of going through the password form, then opens the Console
    // tab. The frame after the click draws the tab, so that callers can find its labels.
    void logIn() {
        menu->adminLoggedIn = true;
        clickText("Console");
        driver.frame();
    }

    test::LogCapture log;
    test::InterfaceDriver driver{1280, 720};
    UserInterface ui{false};
    std::shared_ptr<DebugMenu> menu = std::make_shared<DebugMenu>();
    std::function<void()> eachFrame;
};

TEST_F(DebugMenuWindow, PerformanceFiguresAndTheirMaxima) {
    NetInfo net{42.5f, 5, 7, 12.25f, 3.5f};
    menu->passDetails({1, 2, 3}, {0, 0, 1}, net);
    // Both calls come before the next frame, so the maxima are gathered as details are passed and
    // not as they are drawn. Incoming keeps the 5 of the first call over the later 3, while
    // outgoing rises from 7 to 9.
    menu->passDetails({1, 2, 3}, {0, 0, 1}, NetInfo{40, 3, 9, 11, 2});
    driver.frame();
    for (char const* line : {"Ping: 40.000000", "Incoming Data: 3.000000 kB/sec", "Outgoing Data: 9.000000 kB/sec",
                             "Server 1000ms longest frame: 11.000000 ms", "Server 1000ms average frame: 2.000000 ms",
                             "Incoming Data Max: 5.000000 kB/sec", "Outgoing Data Max: 9.000000 kB/sec"})
        EXPECT_TRUE(driver.drawnText(line)) << line;
    bool fps = false;
    // The figure itself is not checked, only that some run starts with the label: rfind with
    // position 0 matches nowhere else.
    for (test::InterfaceDriver::Text const& text : driver.texts)
        fps |= text.text.rfind("FPS: ", 0) == 0;
    EXPECT_TRUE(fps);
    clickText("Camera");
    EXPECT_TRUE(driver.drawnText("Camera position: 1.000000,2.000000,3.000000"));
}

TEST_F(DebugMenuWindow, PassTimingsMarkASlowWorstTime) {
    clickText("Show pass timings");
    EXPECT_TRUE(menu->showPassTimings);
    EXPECT_TRUE(driver.drawnText("Measuring..."));
    // After the name and the indent level come the GPU and CPU times, then the worst of each. A
    // worst time is marked only above twice its time plus 1. For "Shadows" that limit is 2 * 1 + 1
    // = 3, so 2.50 stays unmarked and 3.01 is marked.
    menu->passTimings = {{"Whole frame", 0, 4, 2, 9.5f, 5}, {"Shadows", 1, 1, 1, 2.5f, 3.01f}};
    driver.frames(2);
    ImU32 const slow = ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.5f, 0.3f, 1.0f));
    ASSERT_NE(driver.findText("Shadows"), nullptr);
    EXPECT_GT(driver.findText("Shadows")->position.x, driver.findText("Whole frame")->position.x) << "indented";
    EXPECT_EQ(colourOf("9.50"), slow) << "GPU worst 9.5 > 2 * 4 + 1";
    EXPECT_NE(colourOf("5.00"), slow) << "CPU worst 5 = 2 * 2 + 1";
    EXPECT_NE(colourOf("2.50"), slow);
    EXPECT_EQ(colourOf("3.01"), slow);
}

// Each frame the client passes the details, then adds its status lines.
TEST_F(DebugMenuWindow, StatusLinesOfClosedFramesAreNotKept) {
    menu->close();
    eachFrame = [this] {
        menu->passDetails({0, 0, 0}, {0, 0, 1}, NetInfo{});
        menu->detailLines.push_back("Time of day: 0.5");
    };
    driver.frames(10000, 1.0f);
    menu->open();
    driver.frame();
    int shown = 0;
    // The frame after opening adds one line of its own, so a count above 1 would mean that lines
    // from the closed frames had piled up.
    for (test::InterfaceDriver::Text const& text : driver.texts)
        shown += text.text == "Time of day: 0.5";
    EXPECT_EQ(shown, 1);
}

TEST_F(DebugMenuWindow, LoggingInAsksForAPassword) {
    clickText("Console");
    EXPECT_TRUE(driver.drawnText("You need to log into the server as admin to use this feature."));
    clickText("Authenticate");
    // An empty password makes no request for the client to take, only the message in the window.
    EXPECT_FALSE(menu->takeAuthenticateRequest());
    EXPECT_TRUE(driver.drawnText("Please enter a password"));
    clickFieldOf("Password");
    driver.type("hunter2");
    EXPECT_FALSE(driver.drawnText("hunter2")) << "hidden";
    // Enter in the field asks just as the button does, and the password stays in the menu for the
    // client to read.
    driver.key(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(menu->takeAuthenticateRequest());
    EXPECT_EQ(menu->password, "hunter2");
}

TEST_F(DebugMenuWindow, TheLogShowsLinesByKind) {
    logIn();
    // The first flag marks an error and the second a debug line. The "INPUT " prefix is cut off
    // and the rest drawn in green.
    menu->addLogLine({false, false, "INPUT info(1)"});
    menu->addLogLine({false, false, "INPUT "});
    menu->addLogLine({true, false, "broke"});
    menu->addLogLine({false, true, "detail"});
    // Shows that a line is drawn as it stands and is not used as a printf format.
    menu->addLogLine({false, false, "%s%n"});
    driver.frame();
    ImU32 const normal = ImGui::GetColorU32(ImGuiCol_Text);
    EXPECT_EQ(colourOf("info(1)"), ImGui::ColorConvertFloat4ToU32(ImVec4(0, 1, 0, 1)));
    EXPECT_EQ(colourOf("INPUT"), normal) << "\"INPUT \" alone is an ordinary line";
    EXPECT_EQ(colourOf("broke"), ImGui::ColorConvertFloat4ToU32(ImVec4(1, 0, 0, 1)));
    EXPECT_EQ(driver.findText("detail"), nullptr);
    EXPECT_NE(driver.findText("%s%n"), nullptr);
    clickText("Verbose");
    driver.frame();
    EXPECT_NE(driver.findText("detail"), nullptr);
    clickText("Verbose");
    driver.frame();
    EXPECT_EQ(driver.findText("detail"), nullptr);
    EXPECT_EQ(menu->logLines.size(), 5u) << "the debug line stays in the log";
}

TEST_F(DebugMenuWindow, StatementsAreSubmittedRepeatedAndReset) {
    logIn();
    std::string sent;
    clickFieldOf("<- Lua");
    driver.type("info(1+1)");
    driver.key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(menu->takeStatement(sent));
    EXPECT_EQ(sent, "info(1+1)");
    EXPECT_EQ(menu->statementText, "");
    // The field keeps the keyboard: the next statement is typed straight after, and no key of it
    // is left to the game meanwhile.
    EXPECT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    driver.type("info(2)");
    EXPECT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    driver.key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(menu->takeStatement(sent));
    EXPECT_EQ(sent, "info(2)");

    clickText("Enter to submit");
    EXPECT_FALSE(menu->enterToSubmit);
    clickFieldOf("<- Lua");
    driver.type("a");
    // With "Enter to submit" off, Enter puts a line break into the statement and nothing is handed
    // over.
    driver.key(SDL_SCANCODE_RETURN);
    driver.type("b");
    EXPECT_FALSE(menu->takeStatement(sent));
    EXPECT_EQ(menu->statementText, "a\nb");

    // Repeat brings back the last submitted statement, in place of the unsent "a\nb".
    clickText("Repeat");
    EXPECT_EQ(menu->statementText, "info(2)");

    menu->password = "pw";
    menu->addLogLine({false, false, "line"});
    // Reset drops the log, the login, the password and the unsent text, but keeps the last
    // statement and the choice about Enter.
    menu->reset();
    EXPECT_TRUE(menu->logLines.empty());
    EXPECT_FALSE(menu->adminLoggedIn);
    EXPECT_EQ(menu->password, "");
    EXPECT_EQ(menu->statementText, "");
    EXPECT_EQ(menu->lastStatement, "info(2)");
    EXPECT_FALSE(menu->enterToSubmit);
}

// The window's own key, pressed while the statement field has the keyboard, types nothing into
// it; every other character still goes in.
TEST_F(DebugMenuWindow, TheWindowKeyIsNotTypedIntoTheStatement) {
    logIn();
    clickFieldOf("<- Lua");
    driver.type("a`b");
    driver.frame();
    EXPECT_EQ(menu->statementText, "ab");
}

TEST_F(DebugMenuWindow, TheLogKeepsItsNewestLines) {
    for (size_t index = 0; index <= DebugMenu::maxLogLines; index++)
        menu->addLogLine({false, false, "line " + std::to_string(index)});
    ASSERT_EQ(menu->logLines.size(), DebugMenu::maxLogLines);
    EXPECT_EQ(menu->logLines.front().text, "line 1");
    logIn();
    driver.frames(2);
    // The newest line has index maxLogLines, written out here as 10000, so a change of the cap
    // needs a change here too.
    EXPECT_NE(driver.findText("line 10000"), nullptr) << "scrolled to the newest";
    EXPECT_EQ(driver.findText("line 1"), nullptr) << "only lines inside the region are drawn";
}

} // namespace
} // namespace qvl::ui
