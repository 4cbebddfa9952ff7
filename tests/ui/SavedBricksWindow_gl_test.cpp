// The Saved Bricks window in real Dear ImGui frames, drawn through OpenGL into an off-screen
// target, over a temporary game folder: its list and search, the names it saves under, its
// questions before anything is replaced, the load it hands over, and the pictures of the saves.
#include "ui/BrickSaveMenu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "bricks/BrickTypes.h"
#include "graphics/RenderTarget.h"
#include "graphics/TextureManager.h"
#include "saves/BrickSaveList.h"
#include "saves/TopDownPicture.h"
#include "support/GlTestContext.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

namespace fs = std::filesystem;

// The render target and the driver share this size, so a position in Dear ImGui is also the pixel
// in the screenshot.
constexpr int screenWidth = 1280;
constexpr int screenHeight = 900;

std::string fixture(std::string const& name) { return test::readFile(test::ourDataDir() / "saves" / name); }

// A solid 256 × 256 JPEG of one colour, made with the game's own encoder.
std::string solidJpeg(unsigned char red, unsigned char green, unsigned char blue) {
    std::vector<unsigned char> rgb(256 * 256 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = red, rgb[i + 1] = green, rgb[i + 2] = blue;
    std::string jpeg;
    // stb hands the JPEG over in pieces; the callback gets the string as its context and appends
    // each piece. 90 is the quality.
    stbi_write_jpg_to_func(saves::appendJpegBytes, &jpeg, 256, 256, 3, rgb.data(), 90);
    return jpeg;
}

// Every test runs in a temporary game folder of its own. put() writes saves there, show() opens
// the window on them, and the helpers below act on what the last frame drew. Requests are taken
// from the window as the game would take them.
struct SavedBricksWindow : ::testing::Test {
    void SetUp() override {
        // A fatal failure here keeps the test's body from running, so no test goes on without a
        // graphics context.
        ASSERT_TRUE(gl.valid()) << log.dump();
        fs::create_directories(dir.path() / "Saves");
        // The brick types come from the source folder, as the temporary folder, which is the
        // current one, has no assets.
        types.load((test::sourceDir() / "game" / "Assets" / "brick" / "types").string(), "");
        window = std::make_shared<BrickSaveMenu>(&types, nullptr);
        ui = std::make_unique<UserInterface>(true);
        ui->clock = driver.clock();
        ui->addWindow(window);
        ui->initAll();
        graphics::RenderTarget::RenderTargetSettings settings;
        settings.width = screenWidth;
        settings.height = screenHeight;
        // The interface is flat, so the target needs no depth. The clear colour is made opaque.
        settings.depth = false;
        settings.depthBuffer = false;
        settings.clearColor[3] = 1.0f;
        target = std::make_unique<graphics::RenderTarget>(settings, textures);
        // The window alone in a frame of the driver's own input and size (the test context's
        // SDL window is small and its pointer is the display's), drawn into the target.
        driver.drawFrame = [this] {
            // The OpenGL backend draws into whichever framebuffer is bound, so the target has to
            // be bound before the draw data is rendered.
            target->use();
            // The backend's own NewFrame goes before Dear ImGui's; it creates the shaders and
            // other device objects on first use.
            ImGui_ImplOpenGL3_NewFrame();
            ImGui::NewFrame();
            window->render();
            ImGui::Render();
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        };
    }
    // Error lines but the test context's own.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        // That one line comes from setting up the context and says nothing about the window, so a
        // test can still require an empty list of errors.
        for (std::string const& line : log.errors())
            if (line.find("SDL_GL_SetSwapInterval failed") == std::string::npos)
                found.push_back(line);
        return found;
    }
    void TearDown() override {
        // The window's textures go while the context is current.
        window.reset();
        ui.reset();
    }

    // Writing a file doesn't change the window. A test follows it with show() or a click on
    // Refresh to have the folder read again.
    void put(std::string const& name, std::string const& bytes) { test::writeFile(dir.path() / "Saves" / name, bytes); }
    // Tests call this again after adding files, since opening the menu reads the folder anew. The
    // frames after it let the list be drawn before anything is looked up.
    void show() {
        window->openMenu();
        driver.frames(3);
    }
    // The click lands a little inside the text's top left corner, and one more frame draws its
    // effect. An ASSERT leaves just this helper, so the test itself carries on after a failure.
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + 2, found->position.y + 4));
        driver.frame();
    }
    // Replaces a field's text by typing, as a player selects it all and types over it.
    void typeInto(std::string const& field, std::string const& text) {
        ASSERT_TRUE(driver.click({"Saved Bricks", field})) << field;
        // Ctrl+A selects what the field holds and Backspace deletes it. With an empty text that is
        // all that happens, so typeInto(field, "") clears a field.
        driver.holdCtrl(true);
        driver.key(SDL_SCANCODE_A);
        driver.holdCtrl(false);
        driver.key(SDL_SCANCODE_BACKSPACE);
        if (!text.empty())
            driver.type(text);
        // These frames let the window react to the new text, for instance by filtering its list.
        driver.frames(2);
    }
    // The names of the rows drawn in the list (the read-back may split a run at a blank).
    std::vector<std::string> shownRows() const {
        // Blanks are taken out of both the drawn text and the file names, so a name that was read
        // back in two pieces still matches.
        auto squeezed = [](std::string text) {
            text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
            return text;
        };
        std::string drawn;
        // Just the texts drawn in the list count. The same name in the preview or in a question
        // doesn't make a row.
        for (auto const& text : driver.texts)
            if (text.list.find("##saves") != std::string::npos)
                drawn += squeezed(text.text) + "|";
        std::vector<std::string> shown;
        // The result follows the order of the entries, so comparing it with a fixed list checks
        // the sorting too.
        for (BrickSaveMenu::Entry const& entry : window->entries)
            if (drawn.find(squeezed(entry.fileName)) != std::string::npos)
                shown.push_back(entry.fileName);
        return shown;
    }
    // Taking a request also clears it, so a second call shows whether it was handed over just
    // once.
    std::string saved() {
        std::string name;
        return window->takeSaveRequest(name) ? name : "(none)";
    }
    // Gives -1 for a file that isn't listed; tests that go on to use the index check for that
    // first.
    int indexOf(std::string const& fileName) const {
        for (size_t i = 0; i < window->entries.size(); i++)
            if (window->entries[i].fileName == fileName)
                return static_cast<int>(i);
        return -1;
    }
    test::Screenshot screenshot() const {
        test::Screenshot shot;
        shot.width = screenWidth;
        shot.height = screenHeight;
        std::vector<unsigned char> pixels(size_t(screenWidth) * screenHeight * 3);
        // The picture is read from the target itself, as nothing is drawn to the context's own
        // window.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target->framebuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT0); // the target is made without a read buffer
        // Rows are read without padding, which the buffer of exactly width * 3 bytes per row
        // relies on.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, screenWidth, screenHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        shot.rgb.resize(pixels.size());
        size_t row = size_t(screenWidth) * 3;
        // OpenGL gives the bottom row first, so the rows are turned over: row 0 of the result is
        // row 899 of what was read.
        for (int y = 0; y < screenHeight; y++) // rows from the top
            std::copy_n(pixels.begin() + long(row * (screenHeight - 1 - y)), row, shot.rgb.begin() + long(row * y));
        return shot;
    }

    // Members are destroyed from the last to the first, so the order matters: the target and the
    // textures go before the context, and the current folder's guard goes before the folder
    // itself.
    test::LogCapture log;
    test::GlTestContext gl;
    test::TempDir dir;
    test::ScopedCurrentPath inGame{dir.path()};
    test::InterfaceDriver driver{float(screenWidth), float(screenHeight)};
    std::shared_ptr<graphics::TextureManager> textures = std::make_shared<graphics::TextureManager>();
    std::unique_ptr<graphics::RenderTarget> target;
    // The window gets a pointer to these types, so they must live as long as it does. TearDown
    // lets the window go before any member is destroyed.
    bricks::BrickTypes types;
    std::unique_ptr<UserInterface> ui;
    std::shared_ptr<BrickSaveMenu> window;
};

TEST_F(SavedBricksWindow, ListsAndSearchesTheSaves) {
    // The Saves folder exists but is empty, which has a message of its own, apart from the one for
    // a search that finds nothing.
    show();
    EXPECT_TRUE(driver.drawnText("No saves yet. Save the bricks on a server to make one."));
    ImGuiWindow* shown = ImGui::FindWindowByName(window->getName().c_str());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->Flags & ImGuiWindowFlags_NoSavedSettings) << "it opens centred on every run";
    EXPECT_TRUE(driver.drawnText("Pick a save"));

    put("castle.qvl", fixture("one_brick_v6.qvl"));        // saved by "One"
    put("tower.qvl", fixture("pictured_baseline_v6.qvl")); // saved by "Ann"
    // The Blockland save comes from the separate test data, so the checks that need none are made
    // before this line.
    QVL_REQUIRE_TESTDATA();
    put("Facechild's House.bls", test::readFile(test::testdataDir() / "bls/BlocklandImporter/Facechild's House.bls"));
    show();
    // The order ignores case. Sorted by bytes, the capital F would have come before "castle".
    std::vector<std::string> all{"castle.qvl", "Facechild's House.bls", "tower.qvl"};
    EXPECT_EQ(shownRows(), all);
    EXPECT_TRUE(driver.drawnText("Saved by Ann"));
    EXPECT_TRUE(driver.drawnText("1 bricks"));
    int house = indexOf("Facechild's House.bls");
    ASSERT_GE(house, 0);
    // The exact count belongs to the file, so this just makes sure that its bricks were counted;
    // the text below is then compared with the count itself.
    EXPECT_GT(window->entries[house].brickCount, 100u);
    EXPECT_TRUE(driver.drawnText(std::to_string(window->entries[house].brickCount) + " bricks, Blockland save"));

    // The search ignores case and blanks at either end, and looks in both the file name and the
    // name of who saved it. A search of blanks alone lists everything.
    struct Search {
        std::string typed;
        std::vector<std::string> shown;
    };
    for (Search const& search : std::vector<Search>{
             {"zzz", {}},
             {"   ", all},
             {"ANN", {"tower.qvl"}},        // the saved-by name
             {"  CASTLE ", {"castle.qvl"}}, // the file name
             {"HOUSE.BLS", {"Facechild's House.bls"}},
             {"", all},
         }) {
        SCOPED_TRACE("\"" + search.typed + "\"");
        typeInto("##search", search.typed);
        // The blanks stay in the field; they are ignored just for matching.
        EXPECT_EQ(std::string(window->searchInput), search.typed);
        EXPECT_EQ(shownRows(), search.shown);
        // The message must show exactly when no row is left.
        EXPECT_EQ(driver.drawnText("No save has that in its name."), search.shown.empty());
    }
}

TEST_F(SavedBricksWindow, SaveNamesGetTheExtensionOnce) {
    // An admin isn't asked about an incomplete save, so each click below makes its request at
    // once.
    window->isAdmin = true;
    show();
    // The driver may find and click the disabled button, so what counts is that no request comes
    // of it.
    EXPECT_FALSE(driver.click({"Saved Bricks", "Save"}) && window->saveRequested) << "disabled while empty";
    struct Case {
        std::string typed, saved;
    };
    // ".qvl" is added unless the name already ends in it, in any case of letters. ".qvl" alone is
    // taken as a name without an extension and becomes ".qvl.qvl". Blanks and tabs around the name
    // are cut off.
    for (Case const& c : std::vector<Case>{{"castle", "castle.qvl"},
                                           {"castle.QVL", "castle.QVL"},
                                           {"a", "a.qvl"},
                                           {".qvl", ".qvl.qvl"},
                                           {"  tower\t ", "tower.qvl"}}) {
        SCOPED_TRACE(c.typed);
        typeInto("##name", c.typed);
        ASSERT_TRUE(driver.click({"Saved Bricks", "Save"}));
        EXPECT_EQ(saved(), c.saved);
        EXPECT_EQ(saved(), "(none)") << "taken once";
    }
    // Enter in the field saves as the button does; a name of blanks saves nothing.
    typeInto("##name", "keep");
    driver.key(SDL_SCANCODE_RETURN);
    driver.frame();
    EXPECT_EQ(saved(), "keep.qvl");
    typeInto("##name", "  ");
    driver.key(SDL_SCANCODE_RETURN);
    // The result of the click isn't checked, as the button may be disabled for a blank name. What
    // matters is that neither way of saving makes a request.
    driver.click({"Saved Bricks", "Save"});
    EXPECT_EQ(saved(), "(none)");
}

TEST_F(SavedBricksWindow, SavingOverASaveAsksFirst) {
    put("castle.qvl", fixture("one_brick_v6.qvl"));
    put("old.BLS", "Linecount 0\n");
    show();
    ASSERT_EQ(window->entries.size(), 2u) << log.dump();
    // Clicking a row names the next save after it.
    clickText("castle.qvl");
    // The list is sorted, so "castle.qvl" is row 0 and "old.BLS" row 1.
    EXPECT_EQ(window->selected, 0);
    // The field gets the name without its extension, which is added again on saving.
    EXPECT_EQ(std::string(window->saveNameInput), "castle");
    EXPECT_TRUE(driver.drawnText("Saved by One"));

    // An admin is asked whether to replace it, whatever the case of the name; Cancel asks nothing.
    window->isAdmin = true;
    // "CASTLE" becomes "CASTLE.qvl", which matches "castle.qvl" when case is ignored. The question
    // shows the name as it was typed.
    typeInto("##name", "CASTLE");
    ASSERT_TRUE(driver.click({"Saved Bricks", "Save"}));
    driver.frame();
    EXPECT_TRUE(driver.drawnText("You already have a save called CASTLE.qvl."));
    EXPECT_TRUE(driver.drawnText("Replace it with the bricks on this server?"));
    // While the question is open no request exists, so the game can't write over the file before
    // the answer.
    EXPECT_EQ(saved(), "(none)");
    ASSERT_TRUE(driver.click({"Replace save?", "Cancel"}));
    driver.frame();
    EXPECT_EQ(saved(), "(none)");
    EXPECT_FALSE(driver.drawnText("Replace it with the bricks on this server?"));
    typeInto("##name", "castle.qvl");
    ASSERT_TRUE(driver.click({"Saved Bricks", "Save"}));
    driver.frame();
    ASSERT_TRUE(driver.click({"Replace save?", "Replace"}));
    // The request carries the name from the field, and the extension typed with it isn't doubled.
    EXPECT_EQ(saved(), "castle.qvl");
    EXPECT_EQ(saved(), "(none)");
    // A Blockland save is never taken for a save's name, which always ends in ".qvl".
    typeInto("##name", "old");
    ASSERT_TRUE(driver.click({"Saved Bricks", "Save"}));
    // The request is there without a question, though "old.BLS" is in the list.
    EXPECT_EQ(saved(), "old.qvl");

    // Not an admin: what a local save lacks first, then the same question on top of it.
    window->isAdmin = false;
    // The rights changed between frames, so one has to be drawn before the notice about them can
    // be seen.
    driver.frame();
    EXPECT_TRUE(driver.drawnText("Not an admin here, so the save has only what your game can see: no brick names, "
                                 "lights, music, emitters, spawns, or who built what."));
    typeInto("##name", "castle");
    ASSERT_TRUE(driver.click({"Saved Bricks", "Save"}));
    driver.frame();
    EXPECT_TRUE(
        driver.drawnText("You aren't an admin here, so the save will have only what your game can see of the bricks:"));
    EXPECT_TRUE(driver.drawnText("no brick names, lights, music, emitters, spawns, or who built what."));
    EXPECT_TRUE(driver.drawnText("An admin gets all of it from the server."));
    ASSERT_TRUE(driver.click({"Save without everything?", "Save anyway"}));
    driver.frame();
    // "Save anyway" settles just the first question. The name is taken, so the second one opens
    // and the request still waits.
    EXPECT_EQ(saved(), "(none)");
    EXPECT_TRUE(driver.drawnText("You already have a save called castle.qvl."));
    ASSERT_TRUE(driver.click({"Replace save?", "Replace"}));
    driver.frames(2);
    EXPECT_EQ(saved(), "castle.qvl");
    EXPECT_EQ(saved(), "(none)");
    EXPECT_FALSE(driver.drawnText("An admin gets all of it from the server.")) << "both questions closed";

    // A new name: the one question, then the request.
    typeInto("##name", "fresh");
    ASSERT_TRUE(driver.click({"Saved Bricks", "Save"}));
    driver.frame();
    ASSERT_TRUE(driver.click({"Save without everything?", "Save anyway"}));
    driver.frame();
    EXPECT_EQ(saved(), "fresh.qvl");
    // The name isn't in the list, so nothing has to be replaced and the first answer is enough.
    EXPECT_FALSE(driver.drawnText("You already have a save called fresh.qvl."));
}

TEST_F(SavedBricksWindow, LoadIsForAdminsAndAsksBeforeReplacing) {
    put("castle.qvl", fixture("one_brick_v6.qvl"));
    show();
    std::string name;
    bool replace = false;
    // All three parts start at 7, a value no check expects, so a match later proves that the
    // request filled them in.
    glm::ivec3 offset{7};
    // The three variables are written by each request that is taken, so the checks after it read
    // that request's values.
    auto loaded = [&] { return window->takeLoadRequest(name, replace, offset); };

    clickText("castle.qvl");
    // The driver clicks the button even while it is disabled; the check after it shows that the
    // click had no effect.
    ASSERT_TRUE(driver.click({"Saved Bricks", "Load"}));
    EXPECT_FALSE(loaded()) << "disabled for a player who is no admin";
    // A save is picked at this point, so the tooltip can't be about a missing choice and has to
    // give the other reason.
    ASSERT_TRUE(driver.hover({"Saved Bricks", "Load"}));
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Only admins can load saves"));
    ASSERT_TRUE(driver.hover({"Saved Bricks", "Replace the bricks that are there"}));
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Only admins can load saves"));

    window->isAdmin = true;
    // The choice is cleared directly, to leave an admin with nothing picked. The tooltip then
    // explains that instead.
    window->selected = -1;
    ASSERT_TRUE(driver.hover({"Saved Bricks", "Load"}));
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Pick a save from the list"));
    clickText("castle.qvl");
    ASSERT_TRUE(driver.hover({"Saved Bricks", "Load"}));
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Uploads it to the server, which loads it on top of the bricks that are there, "
                                 "where it was saved from plus the offset"));

    // The offsets stay within 100000 either way, whatever is typed.
    typeInto("##offsetX", "200000");
    typeInto("##offsetY", "-3");
    typeInto("##offsetZ", "-150000");
    // 200000 is brought down to 100000 and -150000 up to -100000, while -3 is within the range and
    // stays.
    EXPECT_EQ(window->offsetInput[0], 100000);
    EXPECT_EQ(window->offsetInput[1], -3);
    EXPECT_EQ(window->offsetInput[2], -100000);
    // A field being edited shows the typed text, so the kept value can be looked for once another
    // frame has been drawn.
    driver.frame();
    EXPECT_NE(driver.findText("100000"), nullptr) << "the field shows what is kept once it is left";

    // Without the tick for replacing, nothing on the server is lost, so the request is made at
    // once and no question comes first.
    ASSERT_TRUE(driver.click({"Saved Bricks", "Load"}));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(name, "castle.qvl");
    EXPECT_FALSE(replace);
    EXPECT_EQ(offset, glm::ivec3(100000, -3, -100000));
    EXPECT_FALSE(loaded());

    // The tick turns the same button into one that asks first, and it stays set through Cancel, so
    // the next click on Load asks again.
    ASSERT_TRUE(driver.click({"Saved Bricks", "Replace the bricks that are there"}));
    ASSERT_TRUE(window->replaceInput);
    ASSERT_TRUE(driver.click({"Saved Bricks", "Load"}));
    driver.frame();
    EXPECT_TRUE(driver.drawnText("Every brick on the server goes away, and castle.qvl is loaded in their place."));
    EXPECT_TRUE(driver.drawnText("Save them first if anyone wants them back."));
    EXPECT_FALSE(loaded()) << "not before the answer";
    ASSERT_TRUE(driver.click({"Replace bricks?", "Cancel"}));
    // Cancel drops the load altogether; a request left behind would be taken the next time the
    // game asks.
    EXPECT_FALSE(loaded());
    ASSERT_TRUE(driver.click({"Saved Bricks", "Load"}));
    driver.frame();
    ASSERT_TRUE(driver.click({"Replace bricks?", "Replace"}));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(name, "castle.qvl");
    // The request tells the game to replace the bricks, which is the one difference from the load
    // before it.
    EXPECT_TRUE(replace);
    EXPECT_FALSE(loaded());
}

// The choice follows the file's name and not its row. With "a.qvl" gone, "b.qvl" moves from row 1
// to row 0 and the selection with it.
TEST_F(SavedBricksWindow, RefreshKeepsTheSelectedFile) {
    for (std::string name : {"a.qvl", "b.qvl", "c.qvl"})
        put(name, fixture("one_brick_v6.qvl"));
    show();
    clickText("b.qvl");
    ASSERT_EQ(window->selected, 1);
    fs::remove(dir.path() / "Saves/a.qvl");
    ASSERT_TRUE(driver.click({"Saved Bricks", "Refresh"}));
    ASSERT_EQ(window->selected, 0);
    EXPECT_EQ(window->entries[0].fileName, "b.qvl");
    fs::remove(dir.path() / "Saves/b.qvl");
    ASSERT_TRUE(driver.click({"Saved Bricks", "Refresh"}));
    // "c.qvl" is now in row 0, where the chosen file was, and must not take over the selection.
    EXPECT_EQ(window->selected, -1);
    driver.frame();
    EXPECT_TRUE(driver.drawnText("Pick a save"));
}

TEST(SavedBricksText, DatesAndStems) {
    char const* before = std::getenv("TZ");
    // The value is copied because setenv may overwrite the memory getenv pointed to. Further down,
    // the pointer is just compared with null.
    std::string kept = before ? before : "";
    // dateText gives local time, so the zone is fixed for the same text on every machine. tzset
    // makes the change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(BrickSaveMenu::dateText(1700000000), "2023-11-14 22:13");
    // A time of zero or less counts as unknown and gives no text.
    EXPECT_EQ(BrickSaveMenu::dateText(0), "");
    EXPECT_EQ(BrickSaveMenu::dateText(-5), "");
    // A variable that wasn't set is removed again rather than left empty, so later tests find the
    // zone as it was.
    if (before)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Just the last extension is cut off, so "a.b.qvl" keeps its first dot. A name whose only dot
    // comes first, such as ".hidden", has no extension.
    for (auto const& [name, stem] : std::vector<std::pair<std::string, std::string>>{
             {"a.b.qvl", "a.b"}, {".hidden", ".hidden"}, {"noext", "noext"}, {"castle.QVL", "castle"}, {"", ""}})
        EXPECT_EQ(BrickSaveMenu::stemOf(name), stem) << name;
}

// --- Pictures ---

struct TextureSize {
    // Plain ints, because the OpenGL queries write their results through int pointers.
    int width = 0, height = 0, format = 0, level1Width = 0, minFilter = 0;
};

// A level that was never made reports a width of 0, so level1Width tells whether the texture has
// mipmaps.
TextureSize measure(unsigned texture) {
    TextureSize size;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &size.format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &size.level1Width);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &size.minFilter);
    glBindTexture(GL_TEXTURE_2D, 0);
    return size;
}

TEST_F(SavedBricksWindow, PicturesBecomeMipmappedTextures) {
    std::string red = fixture("one_brick_v6.qvl");
    // This changes the save's bytes in place, so what is written to the folder below already holds
    // the picture.
    ASSERT_TRUE(saves::setQvlSaveThumbnail(red, solidJpeg(255, 0, 0)));
    put("red.qvl", red);
    put("rose.qvl", fixture("pictured_baseline_v6.qvl"));
    put("plasma.qvl", fixture("pictured_progressive_v6.qvl"));
    put("plain.qvl", fixture("one_brick_v6.qvl")); // no picture: drawn from its bricks
    QVL_REQUIRE_TESTDATA();
    put("House.bls", test::readFile(test::testdataDir() / "bls/BlocklandImporter/House.bls"));
    show();
    ASSERT_EQ(window->entries.size(), 5u);
    struct Expected {
        std::string file;
        int width, height;
    };
    // A picture inside a save keeps its own size, while one drawn from the bricks is 256 by 256.
    for (Expected const& e : std::vector<Expected>{{"red.qvl", 256, 256},
                                                   {"rose.qvl", 96, 64},
                                                   {"plasma.qvl", 80, 60},
                                                   {"plain.qvl", 256, 256},
                                                   {"House.bls", 256, 256}}) {
        SCOPED_TRACE(e.file);
        int index = indexOf(e.file);
        ASSERT_GE(index, 0);
        unsigned texture = window->entries[index].texture;
        ASSERT_NE(texture, 0u);
        TextureSize size = measure(texture);
        EXPECT_EQ(size.width, e.width);
        EXPECT_EQ(size.height, e.height);
        EXPECT_EQ(size.format, GL_RGB8);
        // Level 1 is half as wide as level 0: 48 for the 96 px picture.
        EXPECT_EQ(size.level1Width, e.width / 2) << "mipmaps";
        EXPECT_EQ(size.minFilter, GL_LINEAR_MIPMAP_LINEAR);
    }
    EXPECT_FALSE(window->thumbnailCache.at("Saves/plain.qvl").picture.empty());
    EXPECT_FALSE(window->thumbnailCache.at("Saves/House.bls").picture.empty()) << "the House's bricks are known types";
    // The cache holds just the pictures that had to be drawn, keyed by the path from the game
    // folder.
    EXPECT_EQ(window->thumbnailCache.count("Saves/red.qvl"), 0u) << "a save with a picture is not drawn";
    EXPECT_TRUE(errors().empty()) << log.dump();
    // OpenGL keeps an error until it is asked for, so this covers everything done up to here.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Emptying the list lets the textures go.
    std::vector<unsigned> made;
    // The ids are copied first, as the entries that hold them are about to go.
    for (BrickSaveMenu::Entry const& entry : window->entries)
        made.push_back(entry.texture);
    window->clearEntries();
    EXPECT_TRUE(window->entries.empty());
    for (unsigned texture : made)
        EXPECT_EQ(glIsTexture(texture), GL_FALSE) << texture;
}

// The test tells a cached picture from a new one by changing the file's bytes while its size, and
// at first its time, stay the same.
TEST_F(SavedBricksWindow, DrawnPicturesAreKeptWhileTheFileKeepsItsSizeAndTime) {
    std::string save = fixture("one_brick_v6.qvl");
    put("a.qvl", save);
    show();
    std::string const path = "Saves/a.qvl";
    ASSERT_EQ(window->thumbnailCache.count(path), 1u);
    // A copy, because the cache entry is replaced when the picture is drawn again.
    std::string first = window->thumbnailCache.at(path).picture;
    ASSERT_FALSE(first.empty());

    // The same size, another colour of brick, and the old time put back: not read again.
    std::string recoloured = save;
    // The length is given so that the string holds exactly these four bytes, and the replacement
    // has four as well, which keeps the file's size.
    std::string colour("\xC8\x64\x32\xFF", 4);
    size_t at = recoloured.find(colour);
    ASSERT_NE(at, std::string::npos);
    recoloured.replace(at, 4, std::string("\x0A\xC8\x0A\xFF", 4));
    // The time is read before the file is written again, as writing sets a new one.
    fs::file_time_type time = fs::last_write_time(dir.path() / path);
    put("a.qvl", recoloured);
    fs::last_write_time(dir.path() / path, time);
    ASSERT_TRUE(driver.click({"Saved Bricks", "Refresh"}));
    EXPECT_EQ(window->thumbnailCache.at(path).picture, first) << "from the cache";
    // The texture was made again from the cached picture, since Refresh builds the entries anew.
    EXPECT_NE(window->entries[0].texture, 0u);

    // A new time draws it anew.
    fs::last_write_time(dir.path() / path, time + std::chrono::seconds(2));
    ASSERT_TRUE(driver.click({"Saved Bricks", "Refresh"}));
    // The size is still the same, so the time alone made the window read the file again, and the
    // other colour gives another picture.
    std::string second = window->thumbnailCache.at(path).picture;
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
}

// Pictures come from other players: one that claims more pixels than a save's picture may have is
// refused by its header before anything is decoded, so a small file cannot cost gigabytes. (One
// claiming 2048 x 2048 is what a lenient decoder would read quickly and draw.)
TEST_F(SavedBricksWindow, UnreadablePicturesShowThePlaceholder) {
    put("cut.qvl", fixture("pictured_truncated_v6.qvl"));
    put("huge.qvl", fixture("pictured_huge_v6.qvl"));
    put("large.qvl", fixture("pictured_large_v6.qvl"));
    show();
    // A picture that can't be read doesn't take its save out of the list; the bricks in it may
    // still be loaded.
    ASSERT_EQ(window->entries.size(), 3u) << log.dump();
    for (std::string file : {"cut.qvl", "huge.qvl", "large.qvl"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(log.has("Couldn't read the picture in " + file)) << log.dump();
        EXPECT_EQ(window->entries[indexOf(file)].texture, 0u);
    }
    // One error for each file: the failure is reported when the list is read and not again in each
    // frame.
    EXPECT_EQ(errors().size(), 3u) << log.dump();
    // Each row shows the frame-coloured square in place of its picture.
    float side = 4.5f * ImGui::GetFontSize();
    ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
    int squares = 0;
    // Each row's square is 4.5 font sizes on a side. The list, the colour and both sides must
    // match, with 1.5 px allowed for rounding.
    for (test::InterfaceDriver::Shape const& shape : driver.shapes)
        squares += shape.list.find("##saves") != std::string::npos && shape.colour == frame &&
                   std::abs(shape.max.x - shape.min.x - side) < 1.5f &&
                   std::abs(shape.max.y - shape.min.y - side) < 1.5f;
    EXPECT_EQ(squares, 3);
    // The preview of a picked one says it has none.
    clickText("huge.qvl");
    driver.frame();
    EXPECT_TRUE(driver.drawnText("No picture"));
    // The details still come from the save, though its picture was refused.
    EXPECT_TRUE(driver.drawnText("Saved by Ann"));
}

TEST_F(SavedBricksWindow, ARedPictureShowsRedInItsRow) {
    std::string red = fixture("one_brick_v6.qvl");
    ASSERT_TRUE(saves::setQvlSaveThumbnail(red, solidJpeg(255, 0, 0)));
    put("red.qvl", red);
    show();
    test::InterfaceDriver::Text const* name = driver.findText("red.qvl");
    ASSERT_NE(name, nullptr);
    // The screenshot shows the last frame drawn, the same one in which the name's position was
    // read.
    test::Screenshot shot = screenshot();
    fs::path out = fs::path(QVL_BUILD_DIR) / "test-output" / "ui";
    fs::create_directories(out);
    // The picture is written out before the colours are checked, so it can be looked at when the
    // check fails.
    EXPECT_TRUE(shot.writePng(out / "SavedBricksWindow.ARedPictureShowsRedInItsRow.png"));
    // The thumbnail is the row's square left of its texts, as high as the row.
    float side = 4.5f * ImGui::GetFontSize();
    // The picture ends one item spacing to the left of the row's texts, so its right edge follows
    // from where the name was drawn.
    float right = name->position.x - ImGui::GetStyle().ItemSpacing.x;
    // Only the middle half is sampled, from a quarter to three quarters of the square each way, to
    // stay clear of its edges. With a 13 px font the side is 58.5 and the sample 29 px wide.
    int x = int(right - side * 0.75f), y = int(name->position.y + side * 0.25f), w = int(side * 0.5f);
    // JPEG doesn't keep colours exactly, so each channel may be off by up to 24.
    double share = shot.share(x, y, w, w, [](test::Rgb pixel) { return test::near(pixel, {255, 0, 0}, 24); });
    EXPECT_GT(share, 0.99) << "at " << x << ", " << y << ": " << int(shot.at(x, y)[0]) << " " << int(shot.at(x, y)[1])
                           << " " << int(shot.at(x, y)[2]);
}

} // namespace
} // namespace qvl::ui
