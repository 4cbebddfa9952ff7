// The chat window and the content download window in real Dear ImGui frames without a display,
// worked through Dear ImGui's own keys, characters and mouse.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL2/SDL.h>

#include "content/ContentFiles.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "ui/ChatWindow.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

SDL_Event keyDown(SDL_Scancode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = key;
    return event;
}

// A character as the client passes it: Dear ImGui's platform back end queues it, then the
// windows see the text event.
void typeCharacters(UserInterface& ui, std::shared_ptr<InputMap> const& input, char const* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    ui.handleInput(event, input);
}

ImGuiWindow* childWindow(char const* parent, char const* child) {
    ImGuiWindow* window = ImGui::FindWindowByName(parent);
    if (!window)
        return nullptr;
    char name[256];
    ImFormatString(name, sizeof name, "%s/%s_%08X", parent, child, ImHashStr(child, 0, window->ID));
    return ImGui::FindWindowByName(name);
}

struct Chat : ::testing::Test {
    Chat() {
        ui.clock = driver.clock();
        ui.addWindow(chat);
        chat->open();
        chat->addSuggestion("teleport", "");
        chat->addSuggestion("team", "Joins a team");
        driver.drawFrame = [this] { ui.render(640, 360, false); };
        driver.frames(2);
    }
    // The chat key as the client passes it, then its character as SDL sends it after.
    void pressChatKey() {
        SDL_Event event = keyDown(SDL_SCANCODE_T);
        ui.handleInput(event, input);
        typeCharacters(ui, input, "t");
        driver.frames(2);
    }
    std::vector<std::string> candidateNames() const {
        std::vector<std::string> names;
        for (int index : chat->getCandidates())
            names.push_back(chat->suggestions[static_cast<size_t>(index)].name);
        return names;
    }
    void clearBox() {
        for (int i = 0; i < 8; i++)
            driver.key(SDL_SCANCODE_BACKSPACE);
    }

    test::InterfaceDriver driver{640, 360};
    UserInterface ui{false};
    std::shared_ptr<ChatWindow> chat = std::make_shared<ChatWindow>();
    std::shared_ptr<InputMap> input = std::make_shared<InputMap>();
};

TEST_F(Chat, SuggestionsFollowTheTypedCommand) {
    pressChatKey();
    ASSERT_TRUE(chat->typing);
    EXPECT_EQ(chat->typedText(), "") << "the chat key is not typed";
    struct Case {
        char const* typed;
        std::vector<std::string> expected;
    } const cases[] = {
        {"/te", {"teleport", "team"}}, {"/tea", {"team"}},          {"/team ", {"team"}}, {"/teams ", {}},
        {"/TE", {"teleport", "team"}}, {"/", {"teleport", "team"}}, {"te", {}},
    };
    for (Case const& c : cases) {
        clearBox();
        driver.type(c.typed);
        driver.frame();
        EXPECT_EQ(chat->typedText(), c.typed);
        EXPECT_EQ(candidateNames(), c.expected) << c.typed;
    }

    // Down with nothing picked takes the first; Up from the first wraps to the last.
    clearBox();
    driver.type("/te");
    driver.key(SDL_SCANCODE_DOWN);
    EXPECT_EQ(chat->typedText(), "/teleport ");
    driver.key(SDL_SCANCODE_UP);
    EXPECT_EQ(chat->typedText(), "/team ");
    driver.key(SDL_SCANCODE_DOWN);
    EXPECT_EQ(chat->typedText(), "/teleport ");

    // A suggestion sent again keeps its place with its new line.
    chat->addSuggestion("TELEPORT", "Moves you");
    ASSERT_EQ(chat->suggestions.size(), 2u);
    EXPECT_EQ(chat->suggestions[0].name, "teleport");
    EXPECT_EQ(chat->suggestions[0].line, "Moves you");
}

// A server's commands stop at the cap with one logged line; after leaving, the list starts again
// and a command sent again is still found where it sits.
TEST_F(Chat, SuggestionsStopAtTheCapAndStartAgainAfterClearing) {
    test::LogCapture log;
    for (size_t index = 0; index < ChatWindow::maxSuggestions + 50; index++)
        chat->addSuggestion("command" + std::to_string(index), "");
    EXPECT_EQ(chat->suggestions.size(), ChatWindow::maxSuggestions);
    EXPECT_EQ(chat->suggestions.back().name, "command" + std::to_string(ChatWindow::maxSuggestions - 3));
    EXPECT_EQ(log.count("The server sent more than " + std::to_string(ChatWindow::maxSuggestions) +
                        " chat commands; the rest are not suggested"),
              1);
    chat->addSuggestion("team", "Joins a team, now");
    EXPECT_EQ(chat->suggestions.size(), ChatWindow::maxSuggestions) << "a known one is still updated";
    EXPECT_EQ(chat->suggestions[1].line, "Joins a team, now");

    chat->clearSuggestions();
    chat->addSuggestion("team", "");
    chat->addSuggestion("teleport", "");
    chat->addSuggestion("/Team", "Joins a team");
    ASSERT_EQ(chat->suggestions.size(), 2u);
    EXPECT_EQ(chat->suggestions[0].line, "Joins a team");
    EXPECT_EQ(chat->suggestions[1].line, "/teleport");
}

// On a slow frame the chat key's events come in one batch with the characters typed after it,
// and the box takes the keyboard only a frame or two later. What was typed after the key is the
// line, Enter included; the walk key's character before the chat key, and the chat key's own, are
// not typed.
TEST_F(Chat, TextTypedBeforeTheBoxHasTheKeyboardIsKept) {
    typeCharacters(ui, input, "w");
    SDL_Event event = keyDown(SDL_SCANCODE_T);
    ui.handleInput(event, input);
    typeCharacters(ui, input, "t");
    typeCharacters(ui, input, "h\xC3\xA9");
    driver.frame();
    typeCharacters(ui, input, "ll");
    driver.frame();
    typeCharacters(ui, input, "o");
    SDL_Event enter = keyDown(SDL_SCANCODE_RETURN);
    ui.handleInput(enter, input);
    driver.frames(3);
    EXPECT_TRUE(chat->messageReady);
    EXPECT_EQ(chat->outgoingMessage, "h\xC3\xA9llo");
    EXPECT_FALSE(chat->typing);

    // A chat key that types no character (F2): its key-up comes next, and the first character
    // typed after it is the line's.
    chat->messageReady = false;
    input->bindKey(InputCommand::chat, SDL_SCANCODE_F2);
    event = keyDown(SDL_SCANCODE_F2);
    ui.handleInput(event, input);
    ASSERT_TRUE(chat->typing);
    event.type = SDL_KEYUP;
    ui.handleInput(event, input);
    typeCharacters(ui, input, "ok");
    driver.frame();
    ui.handleInput(enter, input);
    driver.frames(3);
    EXPECT_TRUE(chat->messageReady);
    EXPECT_EQ(chat->outgoingMessage, "ok");
}

TEST_F(Chat, EnterSendsOnceAndEndsTyping) {
    struct Case {
        char const* typed;
        bool sent;
        char const* message;
    };
    std::string const longLine(300, 'x'), cut(ChatWindow::maxMessageBytes, 'x');
    Case const cases[] = {
        {"  hi  ", true, "  hi"}, {"   ", false, ""}, {"%s%n", true, "%s%n"}, {longLine.c_str(), true, cut.c_str()}};
    for (Case const& c : cases) {
        pressChatKey();
        ASSERT_TRUE(chat->typing) << c.typed;
        driver.type(c.typed);
        driver.key(SDL_SCANCODE_RETURN);
        EXPECT_EQ(chat->messageReady, c.sent) << c.typed;
        if (c.sent) {
            EXPECT_EQ(chat->outgoingMessage, c.message);
        }
        chat->messageReady = false;
        EXPECT_FALSE(chat->typing) << c.typed;
        EXPECT_EQ(chat->typedText(), "");
    }

    // Escape gives the line up: the box lets go and the client empties it; nothing is sent.
    pressChatKey();
    driver.type("bye");
    SDL_Event escape = keyDown(SDL_SCANCODE_ESCAPE);
    ui.handleInput(escape, input);
    driver.key(SDL_SCANCODE_ESCAPE);
    chat->stopTyping(true);
    driver.frames(2);
    EXPECT_FALSE(chat->typing);
    EXPECT_FALSE(chat->messageReady);
    EXPECT_EQ(chat->typedText(), "");
}

TEST_F(Chat, ClickingElsewhereOrCollapsingEndsTyping) {
    pressChatKey();
    ASSERT_TRUE(chat->typing);
    driver.clickAt(ImVec2(100, 300)); // the game view
    for (int frame = 0; frame < 5 && chat->typing; frame++)
        driver.frame();
    EXPECT_FALSE(chat->typing);

    pressChatKey();
    ASSERT_TRUE(chat->typing);
    ASSERT_TRUE(driver.clickCollapse("Chat Window"));
    EXPECT_FALSE(chat->typing);
    ASSERT_TRUE(driver.clickCollapse("Chat Window"));

    // The chat key while another window's text field has the keyboard starts nothing.
    ImGui::GetIO().WantCaptureKeyboard = true;
    SDL_Event event = keyDown(SDL_SCANCODE_T);
    ui.handleInput(event, input);
    EXPECT_FALSE(chat->typing);
}

TEST_F(Chat, LogColoursScrollingAndLength) {
    ImU32 const red = ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.35f, 0.35f, 1.0f));
    ImU32 const green = ImGui::ColorConvertFloat4ToU32(ImVec4(0.45f, 0.9f, 0.3f, 1.0f));
    ImU32 const plain = ImGui::GetColorU32(ImGuiCol_Text);
    struct Case {
        char const* line;
        char const* drawn; // the first text run of it
        ImU32 colour;
    } const cases[] = {
        {"Ann: >yes", "Ann: >yes", green}, {"Ann: <no", "Ann: <no", red}, {"<server>", "<server>", red},
        {"Ann: ", "Ann:", plain},          {"Bob: hi", "Bob: hi", plain},
    };
    for (Case const& c : cases)
        chat->addMessage(c.line);
    driver.frames(2);
    for (Case const& c : cases) {
        auto const* text = driver.findText(c.drawn);
        ASSERT_NE(text, nullptr) << c.line;
        EXPECT_EQ(text->colour, c.colour) << c.line;
    }

    for (int index = 0; index < 200; index++)
        chat->addMessage("line " + std::to_string(index));
    driver.frames(3);
    ImGuiWindow* log = childWindow("Chat Window", "chatScroll");
    ASSERT_NE(log, nullptr);
    EXPECT_GT(log->Scroll.y, 0) << "scroll lock keeps the newest line in view";
    EXPECT_NE(driver.findText("line 199"), nullptr);
    EXPECT_EQ(driver.findText("line 10"), nullptr) << "lines outside the view are not drawn";
    chat->scrollLock = false;
    driver.frame();
    float kept = log->Scroll.y;
    chat->addMessage("one more");
    driver.frames(3);
    EXPECT_EQ(log->Scroll.y, kept) << "without scroll lock a new line does not move the view";

    for (size_t index = 0; index < ChatWindow::maxLogLines; index++)
        chat->addMessage("again " + std::to_string(index));
    EXPECT_EQ(chat->messages.size(), ChatWindow::maxLogLines);
    EXPECT_EQ(chat->messages.front(), "again 0");
    chat->addMessage("newest");
    EXPECT_EQ(chat->messages.front(), "again 1");
    EXPECT_EQ(chat->messages.back(), "newest");
    chat->scrollLock = true;
    driver.frames(3);
    EXPECT_NE(driver.findText("newest"), nullptr);
}

// The content store's byte counts as the download thread would give them.
// Reports what a test sets, as a download in progress would.
struct StandInFiles : content::ContentFiles {
    bool receiving() const override { return stillReceiving; }
    uint64_t getDownloadDone() const override { return done; }
    uint64_t getDownloadTotal() const override { return total; }
    float getProgress() const override { return progress; }
    bool stillReceiving = false;
    uint64_t done = 0;
    uint64_t total = 0;
    float progress = 0;
};

struct Download : ::testing::Test {
    Download() {
        content::replaceContentFiles(&files);
        ui.addWindow(window);
        ui.initAll();
        driver.drawFrame = [this] { ui.render(ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y, false); };
    }
    ~Download() override { content::replaceContentFiles(nullptr); }
    static std::vector<content::ContentFile> offer(int count, uint32_t size = 2048) {
        std::vector<content::ContentFile> files;
        for (int index = 0; index < count; index++)
            files.push_back(
                {static_cast<uint16_t>(index + 1), "Add-ons/Car/part" + std::to_string(index) + ".png", 3, size, 0});
        return files;
    }

    StandInFiles files;
    test::InterfaceDriver driver{1280, 720};
    UserInterface ui{false};
    std::shared_ptr<ContentDownloadWindow> window = std::make_shared<ContentDownloadWindow>();
};

// The table is as tall as its rows up to 13 files, the last one shown whole, and scrolls past that.
TEST_F(Download, TableHeightFollowsTheOffer) {
    struct Case {
        int files;
        bool scrollBar;
    } const cases[] = {{2, false}, {5, false}, {13, false}, {30, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.files);
        window->show("127.0.0.1:28000", offer(c.files));
        driver.frames(3);
        ImGuiWindow* table = childWindow("Custom Content", "##Files");
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->ScrollbarY, c.scrollBar);
        if (c.scrollBar)
            continue;
        test::InterfaceDriver::Text const* last =
            driver.findText("Add-ons/Car/part" + std::to_string(c.files - 1) + ".png");
        ASSERT_NE(last, nullptr);
        EXPECT_LE(last->position.y + ImGui::GetTextLineHeight(), table->InnerClipRect.Max.y)
            << "the last row shows whole";
    }
}

TEST_F(Download, AnswersAreTakenOnce) {
    std::vector<uint16_t> ids{99};
    window->show("Server", offer(3));
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Custom Content", "None"}));
    ASSERT_TRUE(driver.click({"Custom Content", "Join"}));
    ASSERT_TRUE(window->takeChoice(ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(window->isOpen);
    EXPECT_FALSE(window->takeChoice(ids));

    // "Cancel", then the close box: one cancel.
    window->show("Server", offer(3));
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Custom Content", "Cancel"}));
    ASSERT_TRUE(driver.clickCloseBox("Custom Content"));
    EXPECT_TRUE(window->takeCancel());
    EXPECT_FALSE(window->takeCancel());

    // A second offer before an answer replaces the list, every entry ticked again.
    window->show("Server", offer(3));
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Custom Content", "None"}));
    window->show("Other", offer(2));
    ASSERT_EQ(window->entries.size(), 2u);
    for (auto const& entry : window->entries)
        EXPECT_TRUE(entry.wanted);
}

TEST_F(Download, ProgressClosesWhenNothingIsLeftToReceive) {
    window->show("Server", offer(2));
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Custom Content", "Join"}));
    std::vector<uint16_t> ids;
    ASSERT_TRUE(window->takeChoice(ids));
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2}));
    files.stillReceiving = true;
    files.done = 2048;
    files.total = 4096;
    files.progress = 0.5f;
    driver.frames(2);
    EXPECT_TRUE(window->isOpen);
    EXPECT_NE(driver.findText("Downloading from Server"), nullptr);
    EXPECT_NE(driver.findText("2 Kb of 4 Kb"), nullptr);
    files.stillReceiving = false; // the last file came in while the bar showed half
    driver.frame();
    EXPECT_FALSE(window->isOpen);
}

// Sizes are summed in 64 bits: two files of 3,000,000,000 bytes are 5722 Mb, not a wrapped 1626.
TEST_F(Download, TotalOfLargeFilesDoesNotWrap) {
    window->show("Server", offer(2, 3000000000u));
    driver.frames(2);
    EXPECT_NE(driver.findText("Downloading 2 of 2 files, 5722 Mb"), nullptr);
    EXPECT_EQ(content::contentFileSizeName(uint64_t{6000000000}), "5722 Mb");
}

} // namespace
} // namespace qvl::ui
