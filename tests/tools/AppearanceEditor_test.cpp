// The appearance editor without a display: pictures dropped on the window (read, scaled, stored
// under a free name, never over an existing file), Escape, the preview's mouse handling, and the
// saved settings when the player model is missing.
#include "tools/AppearanceEditor.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/UserInterface.h"

namespace qvl::tools {
namespace {

namespace fs = std::filesystem;

// Reads only the picture's header through stbi_info, without decoding the pixels. A missing or
// unreadable file gives {0, 0}, a size no case expects, so a picture that was never stored fails
// the size comparison instead of needing a check of its own.
std::pair<int, int> storedSize(fs::path const& file) {
    int width = 0, height = 0, channels = 0;
    if (!stbi_info(file.string().c_str(), &width, &height, &channels))
        return {0, 0};
    return {width, height};
}

// An editor in a fresh game folder (the current folder while it lives) with the meshes of a
// figure whose head is 0, face 1 and torso 2, but no model loaded.
class AppearanceEditorFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // This manager is built on settings.txt in the temporary folder, while the tests of save()
        // look for Config/settings.txt, relative to the current folder.
        settings = std::make_shared<SettingManager>((folder / "settings.txt").string());
        // The editor gets the addresses of the three name lists, so the fixture has to keep them
        // alive for as long as the editor exists.
        editor = std::make_unique<AppearanceEditor>(settings, nullptr, &faces, &shirts, &hats, nullptr);
        editor->headMesh = 0;
        editor->faceMesh = 1;
        editor->shirtMesh = 2;
        editor->parts = {0, 1, 2, 3};
        // Parts 0 to 3 take the first four colour slots and the hat takes slot 4, which is why
        // colors needs five entries. They start at zero, so a test can tell a slot that was
        // written from one left alone.
        editor->hatColorSlot = 4;
        editor->colors.assign(5, glm::vec4(0.0f));
        editor->isOpen = true;
        log.clear(); // the settings file that is not there yet
    }
    fs::path media(std::string const& name) { return test::testdataDir() / "media" / name; }

    test::TempDir folder;
    // Must come after folder, whose path it is built from. Members are destroyed in reverse order,
    // so the old current folder is back before the temporary one goes. Relative paths such as
    // Custom/faces resolve inside the temporary folder because of it.
    test::ScopedCurrentPath inside{folder.path()};
    test::LogCapture log;
    std::vector<std::string> faces{"smile.png", "grin.png"};
    std::vector<std::string> shirts{"tie.png"};
    std::vector<std::string> hats{"top_hat.txt"};
    std::shared_ptr<SettingManager> settings;
    // Declared last and so destroyed first, while the lists, the settings and the log capture it
    // was set up with still exist.
    std::unique_ptr<AppearanceEditor> editor;
};

TEST_F(AppearanceEditorFiles, DroppedPicturesAreStoredUnderFreeNamesAtTheirScaledSize) {
    QVL_REQUIRE_TESTDATA();
    // A name with nothing in front of its extension. The last case expects it to be stored as
    // image.png.
    fs::copy_file(media("rgba_64x64.png"), folder / ".png");
    struct Case {
        fs::path dropped;
        CustomDecal::Slot slot;
        char const* stored;
        std::pair<int, int> size;
    } const cases[] = {
        {media("photo_baseline_96x64.jpg"), CustomDecal::face, "photo_baseline_96x64.png", {96, 64}},
        {media("photo_baseline_96x64.jpg"), CustomDecal::face, "photo_baseline_96x64 2.png", {96, 64}},
        {media("heightmap_129x129_gray8.png"), CustomDecal::shirt, "heightmap_129x129_gray8.png", {128, 128}},
        {media("palette_trns_32x32.png"), CustomDecal::shirt, "palette_trns_32x32.png", {32, 32}},
        {folder / ".png", CustomDecal::face, "image.png", {64, 64}},
    };
    for (Case const& test : cases) {
        editor->importImage(test.dropped.string(), test.slot);
        fs::path const stored = fs::path(CustomDecal::folder(test.slot)) / test.stored;
        EXPECT_EQ(storedSize(stored), test.size) << test.stored;
        // An import also chooses the new picture for its slot, under the stored name and not the
        // dropped one.
        EXPECT_EQ(test.slot == CustomDecal::face ? editor->customFace : editor->customShirt, test.stored);
        EXPECT_EQ(editor->statusText, std::string("Added ") + test.stored + " (" + std::to_string(test.size.first) +
                                          "x" + std::to_string(test.size.second) + "), Save to wear it.");
    }
    // The import refreshes the chooser's list by itself. The numbered copy comes before the plain
    // name because a space sorts before a dot.
    EXPECT_EQ(editor->customFaces,
              (std::vector<std::string>{"image.png", "photo_baseline_96x64 2.png", "photo_baseline_96x64.png"}));
    EXPECT_EQ(test::folderEntries("Custom/shirts"),
              (std::vector<std::string>{"heightmap_129x129_gray8.png", "palette_trns_32x32.png"}));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    // The stored picture's pixels are the scaled image's (the PNG keeps its alpha).
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> original, stored;
    std::string reason;
    // These are ASSERTs because two failed loads could leave two empty buffers, which would
    // compare equal below.
    ASSERT_TRUE(CustomDecal::loadImage(media("rgba_64x64.png").string(), width, height, original, reason));
    ASSERT_TRUE(CustomDecal::loadImage("Custom/faces/image.png", width, height, stored, reason));
    EXPECT_EQ(stored, original);
}

TEST_F(AppearanceEditorFiles, AnUnreadablePictureWritesNothing) {
    QVL_REQUIRE_TESTDATA();
    // A choice made earlier, so that a failed import that cleared or replaced it would be noticed.
    editor->customFace = "kept.png";
    editor->importImage(media("truncated_rgba_48x48.png").string(), CustomDecal::face);
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The next
    // line then requires some text after the prefix, the reason for the refusal.
    EXPECT_EQ(editor->statusText.rfind("Couldn't use truncated_rgba_48x48.png: ", 0), 0u) << editor->statusText;
    EXPECT_GT(editor->statusText.size(), std::string("Couldn't use truncated_rgba_48x48.png: ").size());
    EXPECT_TRUE(log.has(editor->statusText)) << log.dump();
    EXPECT_EQ(editor->customFace, "kept.png");
    // The folder may be absent or present but empty. The exists check has to come first, since
    // is_empty throws for a path that isn't there.
    EXPECT_FALSE(fs::exists("Custom/faces") && !fs::is_empty("Custom/faces"));
}

// Every name from x.png to x 999.png taken: refused, and not one file changes.
TEST_F(AppearanceEditorFiles, WhenEveryNameIsTakenNothingIsReplaced) {
    QVL_REQUIRE_TESTDATA();
    fs::create_directories("Custom/faces");
    test::writeFile("Custom/faces/x.png", "first");
    // With x.png this makes 1 + 998 = 999 files. Each has its own content, so an overwritten one
    // can be recognised.
    for (int number = 2; number <= 999; number++)
        test::writeFile("Custom/faces/x " + std::to_string(number) + ".png", "taken " + std::to_string(number));
    fs::copy_file(media("rgba_64x64.png"), folder / "x.png");
    editor->importImage((folder / "x.png").string(), CustomDecal::face);
    EXPECT_EQ(editor->statusText, "Couldn't save x.png to Custom/faces/, every name from x.png to x 999.png is taken");
    EXPECT_TRUE(log.has(editor->statusText)) << log.dump();
    EXPECT_EQ(test::readFile("Custom/faces/x.png"), "first");
    EXPECT_EQ(test::readFile("Custom/faces/x 999.png"), "taken 999");
    EXPECT_EQ(test::readFile("Custom/faces/x 2.png"), "taken 2");
    EXPECT_EQ(test::folderEntries("Custom/faces").size(), 999u);
    EXPECT_TRUE(editor->customFace.empty());
}

// A write that fails partway leaves neither a file nor a name in the chooser, and the error
// line, which names the dropped file in the status and in the path that failed, stays one line.
TEST_F(AppearanceEditorFiles, AFailedWriteLeavesNoFile) {
    QVL_REQUIRE_TESTDATA();
    fs::create_directories("Custom/shirts");
    // The second name holds a line break and a terminal escape sequence. The status keeps such a
    // name as it is, while the log line must carry it escaped.
    for (std::string const name : {"rgba_64x64.png", "two\nlines\x1b[2K.png"}) {
        SCOPED_TRACE(escapeForLog(name));
        fs::copy_file(media("rgba_64x64.png"), folder / name, fs::copy_options::overwrite_existing);
        log.clear();
        {
            // The limit lasts only for this block: the source picture is copied before it, and the
            // checks run after it is lifted.
            test::FileSizeLimit limit(200);
            editor->importImage((folder / name).string(), CustomDecal::shirt);
        }
        EXPECT_EQ(editor->statusText, "Couldn't save " + name + " to Custom/shirts/" + name);
        // front() is safe on an empty folder's list because the streamed message is evaluated only
        // when the expectation fails.
        EXPECT_TRUE(fs::is_empty("Custom/shirts")) << test::folderEntries("Custom/shirts").front();
        // Lists the folder afresh, so a leftover partial file would turn up in the chooser here.
        editor->listCustomImages();
        EXPECT_TRUE(editor->customShirts.empty());
        EXPECT_TRUE(editor->customShirt.empty());
        std::vector<std::string> const errors = log.errors();
        ASSERT_EQ(errors.size(), 1u) << log.dump();
        EXPECT_EQ(errors[0].rfind(escapeForLog(editor->statusText) + " (could not write ", 0), 0u) << errors[0];
        // The cast matters where char is signed: a UTF-8 byte from 0x80 up would be negative and
        // count as a control character.
        EXPECT_TRUE(std::none_of(errors[0].begin(), errors[0].end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) << escapeForLog(errors[0]);
    }
}

TEST_F(AppearanceEditorFiles, ADropGoesToTheOpenPartOrIsAskedAbout) {
    QVL_REQUIRE_TESTDATA();
    std::string const picture = media("rgba_64x64.png").string();
    // No part's window is open, so the editor can't tell a face from a shirt and only remembers
    // the path. Nothing is read yet, which is why the next path needn't exist.
    editor->dropFile(picture);
    EXPECT_EQ(editor->pendingDrop, picture);
    editor->dropFile("/elsewhere/other.png");
    EXPECT_EQ(editor->pendingDrop, "/elsewhere/other.png") << "a second drop replaces the first";
    // With a drop pending, Escape discards it and reports that it was used up. No Custom folder
    // has been created by then.
    EXPECT_TRUE(editor->handleEscape());
    EXPECT_TRUE(editor->pendingDrop.empty());
    EXPECT_FALSE(fs::exists("Custom"));

    // The torso's window: a shirt without asking; Revert and Escape keep it chosen.
    editor->openColorWindow(2);
    editor->dropFile(picture);
    EXPECT_TRUE(editor->pendingDrop.empty());
    EXPECT_EQ(editor->customShirt, "rgba_64x64.png");
    // Escape reverts what was changed in the open window, but a picture imported by a drop stays
    // chosen, unlike the names set directly in the Escape test below.
    EXPECT_TRUE(editor->handleEscape());
    EXPECT_EQ(editor->customShirt, "rgba_64x64.png");
    // The head's or the face's window: a face.
    for (int part : {0, 1}) {
        editor->openColorWindow(part);
        editor->dropFile(picture);
        EXPECT_TRUE(editor->pendingDrop.empty());
        // Head and face both store into the faces folder, so the second import of the same picture
        // gets the numbered name.
        EXPECT_EQ(editor->customFace, part == 0 ? "rgba_64x64.png" : "rgba_64x64 2.png");
    }
    EXPECT_EQ(test::folderEntries("Custom/faces"), (std::vector<std::string>{"rgba_64x64 2.png", "rgba_64x64.png"}));
}

TEST_F(AppearanceEditorFiles, EscapeRevertsTheOpenPartThenLetsTheEditorClose) {
    // Set before the window opens, so these are the values that Escape has to bring back.
    editor->face = "smile.png";
    editor->hat = "top_hat.txt";
    editor->openColorWindow(0);
    editor->setColor(0, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(editor->colors[1], glm::vec4(1, 0, 0, 1)) << "the face takes the head's colour";
    editor->setColor(1, glm::vec4(0, 1, 0, 1));
    EXPECT_EQ(editor->colors[0], glm::vec4(0, 1, 0, 1)) << "and the head the face's";
    // Only head and face are tied together; the torso keeps its colour.
    EXPECT_EQ(editor->colors[2], glm::vec4(0.0f));
    // Everything from here to the hat's scale is changed while the head's window is open, and one
    // Escape must undo it all, even what doesn't belong to the head.
    editor->face = "grin.png";
    editor->shirt = "tie.png";
    editor->customFace = "mine.png";
    editor->customShirt = "shirt.png";
    editor->hat.clear();
    editor->hatScale = 1.4f;
    EXPECT_TRUE(editor->handleEscape());
    EXPECT_EQ(editor->colorWindowPart, -1);
    EXPECT_EQ(editor->colors[0], glm::vec4(0.0f));
    EXPECT_EQ(editor->colors[1], glm::vec4(0.0f));
    EXPECT_EQ(editor->face, "smile.png");
    EXPECT_TRUE(editor->shirt.empty());
    EXPECT_TRUE(editor->customFace.empty());
    EXPECT_TRUE(editor->customShirt.empty());
    EXPECT_EQ(editor->hat, "top_hat.txt");
    EXPECT_EQ(editor->hatScale, 1.0f);
    EXPECT_TRUE(editor->isOpen);
    EXPECT_FALSE(editor->handleEscape()) << "nothing of its own left: the editor itself closes";
}

// SDL_Event is a union, so only the member that fits the type may be filled in. For motion the
// button argument is ignored, and for buttons the distances are.
SDL_Event mouseEvent(Uint32 type, int button = SDL_BUTTON_LEFT, int dx = 0, int dy = 0) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
        event.motion.xrel = dx;
        event.motion.yrel = dy;
    } else {
        event.button.button = static_cast<Uint8>(button);
    }
    return event;
}

TEST_F(AppearanceEditorFiles, ADragOfFourPixelsIsAClickAndFiveTurnTheModel) {
    // Set by hand, as no preview is drawn here that could find the part under the pointer.
    editor->hoveredPart = 2;
    for (int distance : {4, 5}) {
        editor->colorWindowPart = -1;
        editor->yaw = 0.0f;
        SDL_Event down = mouseEvent(SDL_MOUSEBUTTONDOWN), up = mouseEvent(SDL_MOUSEBUTTONUP);
        editor->handleInput(down, nullptr);
        // Single-pixel steps make the editor add up the distance over several events. Four steps
        // stay a click and open part 2 with yaw still 0; the fifth makes it a drag, which turns
        // the model and opens nothing.
        for (int step = 0; step < distance; step++) {
            SDL_Event motion = mouseEvent(SDL_MOUSEMOTION, 0, 1, 0);
            editor->handleInput(motion, nullptr);
        }
        editor->handleInput(up, nullptr);
        EXPECT_EQ(editor->colorWindowPart, distance == 4 ? 2 : -1) << distance;
        EXPECT_EQ(editor->yaw != 0.0f, distance == 5) << distance;
        EXPECT_EQ(editor->heldButton, 0);
    }
    // A release of another button is ignored; the right button on empty space ends painting.
    editor->painting = true;
    editor->hoveredPart = -1;
    SDL_Event down = mouseEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    SDL_Event otherUp = mouseEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    SDL_Event up = mouseEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    editor->handleInput(down, nullptr);
    // The right button is the one held, so the left button's release must neither end the press
    // nor stop the painting.
    editor->handleInput(otherUp, nullptr);
    EXPECT_TRUE(editor->painting);
    editor->handleInput(up, nullptr);
    EXPECT_FALSE(editor->painting);
}

TEST_F(AppearanceEditorFiles, ZoomAndPitchStayInTheirRangesWhateverTheInput) {
    // The zoom carries over from one value to the next, so the range is also tested from wherever
    // the previous wheel step left it. The largest values would overflow careless integer
    // arithmetic.
    for (int wheel : {1, 100, 100000, -3, -100000, 2147483647, -2147483647}) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = wheel;
        editor->handleInput(event, nullptr);
        EXPECT_GE(editor->zoom, AppearanceEditor::minZoom) << wheel;
        EXPECT_LE(editor->zoom, AppearanceEditor::maxZoom) << wheel;
    }
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = 1000;
    editor->handleInput(event, nullptr);
    EXPECT_EQ(editor->zoom, AppearanceEditor::minZoom) << "scrolling up comes closer";
    // The same y of 1000 now counts the other way, taking the zoom from its minimum to its
    // maximum.
    event.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    editor->handleInput(event, nullptr);
    EXPECT_EQ(editor->zoom, AppearanceEditor::maxZoom);
    // The button stays down for the rest of the test, which makes the motions below drags that
    // tilt the model.
    SDL_Event down = mouseEvent(SDL_MOUSEBUTTONDOWN);
    editor->handleInput(down, nullptr);
    for (int dy : {1000, 1000000, -5000000, 3}) {
        SDL_Event motion = mouseEvent(SDL_MOUSEMOTION, 0, 0, dy);
        editor->handleInput(motion, nullptr);
        EXPECT_GE(editor->pitch, -AppearanceEditor::maxPitch);
        EXPECT_LE(editor->pitch, AppearanceEditor::maxPitch);
    }
}

TEST_F(AppearanceEditorFiles, LoadingClampsAndSavingWithoutTheModelKeepsTheStoredColours) {
    settings->addString("appearance/face", "smile.png", true, "");
    // The setting's own range of -10 to 10 is wider than what the editor accepts, so
    // loadAppearance has to limit the value itself: 0 becomes 1.0, and further down 1.7 becomes
    // 1.5.
    settings->addFloat("appearance/hatscale", 0.0f, true, "", -10.0f, 10.0f);
    settings->addColor("appearance/colors/torso", glm::vec4(2.0f, 0.5f, -1.0f, 1.0f), true, "");
    settings->addColor("appearance/hatcolor", glm::vec4(0.2f, 0.3f, 0.4f, 1.0f), true, "");
    PlayerAppearance loaded = AppearanceEditor::loadAppearance(settings);
    EXPECT_EQ(loaded.hatScale, 1.0f) << "0 reads as missing";
    ASSERT_EQ(loaded.partColors.size(), 1u);
    // Each channel is clamped to 0 to 1: 2.0 becomes 1, 0.5 stays and -1.0 becomes 0. Alpha is
    // dropped, as part colours have three components.
    EXPECT_EQ(loaded.partColors[0].second, glm::vec3(1.0f, 0.5f, 0.0f));
    settings->addFloat("appearance/hatscale", 1.7f, true, "", -10.0f, 10.0f);
    EXPECT_EQ(AppearanceEditor::loadAppearance(settings).hatScale, 1.5f);

    // Makes prepare() run its setup, which takes the face from the settings.
    editor->prepared = false;
    editor->modelLoaded = true; // tried, and failed: no model
    editor->prepare();
    EXPECT_EQ(editor->face, "smile.png");
    editor->face = "grin.png";
    editor->save();
    EXPECT_TRUE(editor->takeSaved());
    // A second manager reads the file back, so the values checked below come from disk and not
    // from the first manager's memory.
    auto reread = std::make_shared<SettingManager>("Config/settings.txt");
    PlayerAppearance saved = AppearanceEditor::loadAppearance(reread);
    EXPECT_EQ(saved.face, "grin.png");
    ASSERT_EQ(saved.partColors.size(), 1u);
    EXPECT_EQ(saved.partColors[0].first, "torso");
    EXPECT_EQ(saved.partColors[0].second, glm::vec3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(saved.hatColor, glm::vec4(0.2f, 0.3f, 0.4f, 1.0f));
}

// A settings file that can't be written is told in a popup, and the appearance is sent all the
// same: the settings in memory hold it.
TEST_F(AppearanceEditorFiles, AFailedSettingsWriteShowsThePopupAndStillSends) {
    ui::UserInterface ui{false};
    editor->owner = &ui;
    editor->face = "smile.png";
    editor->shirt = "tie.png";
    editor->hat = "top_hat.txt";
    {
        // 64 bytes are too few for the settings, so the write fails. The limit ends with the
        // block, before the results are checked.
        test::FileSizeLimit limit(64);
        editor->save();
    }
    EXPECT_EQ(ui.popupText, "Couldn't save Config/settings.txt, see the error log.");
    EXPECT_TRUE(editor->takeSaved());
    EXPECT_EQ(settings->getString("appearance/face"), "smile.png");
    std::vector<std::string> const errors = log.errors();
    ASSERT_FALSE(errors.empty());
    // The popup only points to the error log, so the last error there must name the same file.
    EXPECT_NE(errors.back().find("Couldn't save Config/settings.txt"), std::string::npos) << log.dump();
}

TEST(AppearanceEditorNames, HatLabelsAndNameLookups) {
    EXPECT_EQ(AppearanceEditor::hatLabel("top_hat.txt"), "Top Hat");
    EXPECT_EQ(AppearanceEditor::hatLabel("cap.txt"), "Cap");
    // Only the last extension is cut off. Hyphens and underscores become spaces and each word gets
    // a capital, but a dot starts no new word, so v2 stays small.
    EXPECT_EQ(AppearanceEditor::hatLabel("big-red hat.v2.txt"), "Big Red Hat.v2");
    EXPECT_EQ(AppearanceEditor::hatLabel("plain"), "Plain");
    struct {
        char const* mesh;
        char const* label;
    } const meshes[] = {
        {"LeftArm", "Left Arm"}, {"Left_Arm", "Left Arm"}, {"leftArmUpper", "left Arm Upper"},
        {"HEAD", "HEAD"},        {"Arm2Left", "Arm2Left"}, {"", ""},
    };
    for (auto const& test : meshes)
        EXPECT_EQ(AppearanceEditor::meshLabel(test.mesh), test.label) << test.mesh;
    std::vector<std::string> const names{"a.png", "b.png", "a.png"};
    // A name listed twice gives its first index. The comparison is case-sensitive, and an empty
    // name or a missing list gives -1.
    EXPECT_EQ(findName(&names, "a.png"), 0);
    EXPECT_EQ(findName(&names, "b.png"), 1);
    EXPECT_EQ(findName(&names, "A.png"), -1);
    EXPECT_EQ(findName(&names, ""), -1);
    EXPECT_EQ(findName(nullptr, "a.png"), -1);
}

} // namespace
} // namespace qvl::tools
