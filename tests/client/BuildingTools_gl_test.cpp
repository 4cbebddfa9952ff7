// The building tools' windows in the client of the test's own process, worked through SDL as a
// player works them, with the shipped catalogue and two real brick add-ons. Needs a display: run
// under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "graphics/RenderContext.h"
#include "graphics/Texture.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"
#include "tools/BrickHotbar.h"
#include "tools/BrickSelector.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

constexpr int screenWidth = 960, screenHeight = 720;

std::vector<test::GameSetting> screenSettings() {
    return {{"graphics/startresolutionx", screenWidth}, {"graphics/startresolutiony", screenHeight}};
}

// Brick_DemiansBB and Brick_Illogic in the game folder, both on in its add-on list.
void addRealBrickAddOns(fs::path const& game) {
    fs::create_directories(game / "Add-ons");
    for (char const* name : {"Brick_DemiansBB", "Brick_Illogic"})
        fs::copy(test::testdataDir() / "brickscripts" / name, game / "Add-ons" / name, fs::copy_options::recursive);
    // The catalogue writes its digests beside the scripts.
    for (auto const& entry : fs::recursive_directory_iterator(game / "Add-ons"))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    test::writeFile(game / "Add-ons/list.txt", "Brick_DemiansBB true\nBrick_Illogic true\n");
}

// One header of the "Special" tab: a run of consecutive special types of one category, with the
// types the filter lets through.
struct SpecialRun {
    std::string category;
    std::vector<size_t> shown;
    std::string label() const { return category + " (" + std::to_string(shown.size()) + ")"; }
};

std::vector<SpecialRun> specialRuns(bricks::BrickTypes const& types, std::string const& filter) {
    std::vector<SpecialRun> runs;
    for (size_t index = 0; index < types.specials.size(); index++) {
        bricks::SpecialBrickType const& type = *types.specials[index];
        if (runs.empty() || runs.back().category != type.category)
            runs.push_back({type.category, {}});
        bool matches = filter.empty() || lowercase(type.name).find(filter) != std::string::npos ||
                       lowercase(type.category + " " + type.subcategory).find(filter) != std::string::npos;
        if (type.inSelector && matches)
            runs.back().shown.push_back(index);
    }
    std::erase_if(runs, [](SpecialRun const& run) { return run.shown.empty(); });
    return runs;
}

// A text the brick selector drew, in its window or a child region of it.
test::InterfaceDriver::Text const* selectorText(test::InterfaceDriver const& driver, std::string const& text) {
    for (test::InterfaceDriver::Text const& drawn : driver.texts)
        if (drawn.text == text && drawn.list.rfind("Brick Selector", 0) == 0)
            return &drawn;
    return nullptr;
}

// Where the selector's grid drew a caption: the read-back joins captions a whole number of
// blanks apart into one run, and the built-in font's glyphs are all as wide as a blank. False
// when it was not drawn on one line.
bool captionAt(test::InterfaceDriver const& driver, std::string const& name, ImVec2& at) {
    float const advance = ImGui::GetFont()->GetCharAdvance(' ');
    for (test::InterfaceDriver::Text const& run : driver.texts) {
        if (run.list.rfind("Brick Selector/", 0) != 0)
            continue;
        for (size_t from = run.text.find(name); from != std::string::npos; from = run.text.find(name, from + 1)) {
            size_t end = from + name.size();
            if ((from == 0 || run.text[from - 1] == ' ') && (end == run.text.size() || run.text[end] == ' ')) {
                at = ImVec2(run.position.x + advance * static_cast<float>(from), run.position.y);
                return true;
            }
        }
    }
    return false;
}

bool captionDrawn(test::InterfaceDriver const& driver, std::string const& name) {
    ImVec2 at;
    return captionAt(driver, name, at);
}

// A type among the first row of a run whose caption the grid draws on one line in the built-in
// font (11 ASCII characters at most); empty when there is none.
std::string firstRowCaption(bricks::BrickTypes const& types, SpecialRun const& run) {
    for (size_t i = 0; i < run.shown.size() && i < 6; i++) {
        std::string const& name = types.specials[run.shown[i]]->name;
        if (name.size() <= 11 && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' - 1 && c < 127; }))
            return name;
    }
    return "";
}

// A click near the top left of a text the selector drew (or `offset` from there): the button,
// field or header under it answers.
bool clickText(test::InterfaceDriver& driver, std::string const& text, ImVec2 offset = ImVec2(6, 6)) {
    test::InterfaceDriver::Text const* found = selectorText(driver, text);
    if (!found)
        return false;
    driver.clickAt(ImVec2(found->position.x + offset.x, found->position.y + offset.y));
    return true;
}

// The shipped game alone: its special bricks sit under headers of their own kinds, none under
// "Other", and the player finds each header by closing the ones above it.
TEST(BuildingTools, TheBrickSelectorFilesTheShippedSpecialBricksUnderTheirCategories) {
    test::PrivateDisplay screen(screenWidth, screenHeight);
    ASSERT_TRUE(screen.ready());
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, screenSettings());
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    data.brickTypes.load("Assets/brick/types", "Add-ons");
    std::vector<SpecialRun> const runs = specialRuns(data.brickTypes, "");
    tools::BrickSelector& selector = *data.brickSelector;
    data.mainMenu->close();
    selector.open();
    test::InterfaceDriver driver(game);
    driver.frames(2);
    ASSERT_TRUE(clickText(driver, "Special"));
    std::vector<std::string> drawn;
    for (SpecialRun const& run : runs) {
        test::InterfaceDriver::Text const* header = selectorText(driver, run.label());
        ASSERT_NE(header, nullptr) << run.label();
        drawn.push_back(header->text);
        ASSERT_TRUE(clickText(driver, run.label()));
    }
    std::vector<std::string> const expected = {"Arches (5)", "Prints (7)",   "Ramps (49)",
                                               "Rounds (8)", "Special (12)", "Wedges (5)"};
    EXPECT_EQ(drawn, expected);
    driver.frame();
    for (test::InterfaceDriver::Text const& text : driver.texts)
        EXPECT_EQ(text.text.rfind("Other", 0), std::string::npos) << text.list << ": " << text.text;
}

// The selector's two tabs over the shipped catalogue and the real add-ons: the icons of the
// basic tab, any size, and the special tab's headers with the search.
TEST(BuildingTools, TheBrickSelectorShowsTheCatalogueAndQueuesWhatIsClicked) {
    QVL_REQUIRE_TESTDATA();
    test::PrivateDisplay screen(screenWidth, screenHeight);
    ASSERT_TRUE(screen.ready());
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, screenSettings());
    ASSERT_TRUE(game.started()) << log.dump();
    addRealBrickAddOns(game.folder());
    ClientProgramData& data = game.programData();
    data.brickTypes.load("Assets/brick/types", "Add-ons");
    bricks::BrickTypes const& types = data.brickTypes;
    std::vector<SpecialRun> const runs = specialRuns(types, "");
    ASSERT_GE(runs.size(), 2u);
    auto logic =
        std::find_if(runs.begin(), runs.end(), [](SpecialRun const& run) { return run.category == "Logic Bricks"; });
    ASSERT_NE(logic, runs.end()) << "the real add-on's gates";

    tools::BrickSelector& selector = *data.brickSelector;
    data.mainMenu->close();
    selector.open();
    test::InterfaceDriver driver(game);
    driver.frames(2);

    // "Basic": one icon per basic type in catalogue order, each its own file's or, without one
    // that loads, "Unknown.png".
    ASSERT_NE(selector.fallbackIcon, nullptr);
    EXPECT_TRUE(selector.fallbackIcon->valid);
    EXPECT_EQ(selector.fallbackIcon->name, tools::BrickSelector::fallbackIconPath);
    ASSERT_EQ(selector.basicIcons.size(), types.basics.size());
    int withoutIcon = 0;
    for (size_t index = 0; index < types.basics.size(); index++) {
        bricks::BasicBrickType const& type = types.basics[index];
        if (type.iconPath.empty() || !fs::is_regular_file(type.iconPath)) {
            withoutIcon++;
            EXPECT_EQ(selector.basicIcons[index], selector.fallbackIcon) << type.name;
        } else {
            ASSERT_NE(selector.basicIcons[index], nullptr) << type.name;
            EXPECT_EQ(selector.basicIcons[index]->name, type.iconPath);
        }
    }
    ASSERT_EQ(selector.specialIcons.size(), types.specials.size());
    for (size_t index = 0; index < types.specials.size(); index++) {
        bricks::SpecialBrickType const& type = *types.specials[index];
        if (type.iconPath.empty() || !fs::is_regular_file(type.iconPath)) {
            withoutIcon++;
            EXPECT_EQ(selector.specialIcons[index], selector.fallbackIcon) << type.name;
        }
    }
    EXPECT_GT(withoutIcon, 0) << "the real add-ons have types without an icon of their own";
    // The grid holds the types in catalogue order, row after row, its cells 84 pixels apart.
    // The read-back joins captions that lie a whole number of blanks apart into one run, and the
    // built-in font's glyphs are all as wide as a blank.
    struct Caption {
        std::string name;
        ImVec2 at;
    };
    std::vector<Caption> captions;
    float const advance = ImGui::GetFont()->GetCharAdvance(' ');
    for (test::InterfaceDriver::Text const& run : driver.texts) {
        if (run.list.rfind("Brick Selector/basicBricks", 0) != 0)
            continue;
        for (size_t at = run.text.find_first_not_of(' '); at != std::string::npos;) {
            size_t end = run.text.find(' ', at);
            std::string name = run.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            captions.push_back({name, ImVec2(run.position.x + advance * static_cast<float>(at), run.position.y)});
            at = end == std::string::npos ? end : run.text.find_first_not_of(' ', end);
        }
    }
    ASSERT_GE(captions.size(), 12u);
    size_t const columns = static_cast<size_t>(std::count_if(
        captions.begin(), captions.end(), [&](Caption const& caption) { return caption.at.y == captions[0].at.y; }));
    ASSERT_GE(columns, 2u);
    for (size_t index = 0; index < captions.size(); index++) {
        SCOPED_TRACE(index);
        EXPECT_EQ(captions[index].name, types.basics[index].name);
        EXPECT_NEAR(captions[index].at.x - captions[0].at.x, 84.0f * static_cast<float>(index % columns), 0.5f);
        EXPECT_EQ(captions[index].at.y, captions[index - index % columns].at.y);
    }

    // "Add size" picks the three sizes as typed, each kept within 1 to 255.
    ASSERT_TRUE(clickText(driver, "Add size"));
    ASSERT_TRUE(clickText(driver, "2")) << "the width field";
    driver.type("0");
    ASSERT_TRUE(clickText(driver, "4")) << "the length field";
    driver.type("300");
    ASSERT_TRUE(clickText(driver, "Add size"));
    tools::HotbarBrick picked;
    ASSERT_TRUE(selector.popPick(picked)) << "before the game the picks wait for the hot bar";
    EXPECT_EQ(picked.name, "2x4, 3 plates tall");
    EXPECT_EQ(picked.width * 10000 + picked.height * 100 + picked.length, 20304);
    EXPECT_EQ(picked.icon, selector.fallbackIcon);
    EXPECT_FALSE(picked.special);
    ASSERT_TRUE(selector.popPick(picked));
    EXPECT_EQ(picked.name, "1x255, 3 plates tall");
    EXPECT_EQ(picked.width * 1000 + picked.length, 1255);
    EXPECT_FALSE(selector.popPick(picked));

    // "Special": a header per run of one category with its number of types. Closed one by
    // one, all of them end up in view, in catalogue order.
    ASSERT_TRUE(clickText(driver, "Special"));
    float lastY = 0;
    for (SpecialRun const& run : runs) {
        SCOPED_TRACE(run.label());
        test::InterfaceDriver::Text const* header = selectorText(driver, run.label());
        ASSERT_NE(header, nullptr);
        EXPECT_GT(header->position.y, lastY);
        lastY = header->position.y;
        if (std::string caption = firstRowCaption(types, run); !caption.empty()) {
            EXPECT_TRUE(captionDrawn(driver, caption)) << "open at first";
        }
        ASSERT_TRUE(clickText(driver, run.label()));
    }
    driver.frame();
    for (SpecialRun const& run : runs)
        EXPECT_NE(selectorText(driver, run.label()), nullptr) << run.label();
    // The player opens one that the search below does not match.
    std::string const search = "GATES";
    std::vector<SpecialRun> const found = specialRuns(types, lowercase(search));
    ASSERT_FALSE(found.empty());
    SpecialRun const* kept = nullptr;
    for (SpecialRun const& run : runs)
        if (run.category != found.front().category && run.category != logic->category &&
            !firstRowCaption(types, run).empty())
            kept = &run;
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(clickText(driver, kept->label()));
    std::string const keptType = firstRowCaption(types, *kept);
    // The first type of the first match: short names sit on one line.
    std::string const gate = firstRowCaption(types, found.front());
    ASSERT_FALSE(gate.empty());
    EXPECT_TRUE(captionDrawn(driver, keptType));
    EXPECT_FALSE(captionDrawn(driver, gate));

    // Typed in capitals, the search opens every header it matches and hides the rest.
    ASSERT_TRUE(clickText(driver, "Search special bricks"));
    driver.type(search);
    driver.frame();
    for (SpecialRun const& run : found)
        EXPECT_NE(selectorText(driver, run.label()), nullptr) << run.label();
    EXPECT_TRUE(captionDrawn(driver, gate)) << "forced open";
    EXPECT_EQ(selectorText(driver, kept->label()), nullptr);
    EXPECT_FALSE(captionDrawn(driver, keptType));

    // Cleared, the headers are as the player left them.
    driver.holdCtrl(true);
    driver.key(SDL_SCANCODE_A);
    driver.holdCtrl(false);
    driver.key(SDL_SCANCODE_BACKSPACE);
    driver.frame();
    EXPECT_EQ(std::string(selector.searchText.data()), "");
    EXPECT_NE(selectorText(driver, logic->label()), nullptr);
    EXPECT_FALSE(captionDrawn(driver, gate)) << "closed again";
    EXPECT_TRUE(captionDrawn(driver, keptType)) << "still open";

    // A special type's cell queues that type.
    ImVec2 cell;
    ASSERT_TRUE(captionAt(driver, keptType, cell));
    driver.clickAt(ImVec2(cell.x + 20, cell.y - 30)); // the icon above the caption
    ASSERT_TRUE(selector.popPick(picked));
    EXPECT_EQ(picked.name, keptType);
    EXPECT_TRUE(picked.special);
}

// In a hosted game the brick selector's key opens it, and a click on the first basic brick
// puts that brick in the hot bar's first slot, which the state file then remembers.
TEST(BuildingTools, TheSelectorKeyAndAClickFillTheFirstHotBarSlot) {
    test::PrivateDisplay screen(screenWidth, screenHeight);
    ASSERT_TRUE(screen.ready());
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, screenSettings(), {{"network/username", std::string("Ann")}});
    ASSERT_TRUE(game.started()) << log.dump();
    test::writeFile(game.folder() / "serverstart.lua", "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n");
    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    ASSERT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
        << log.dump();
    test::InterfaceDriver driver(game);
    driver.frames(3);
    ClientProgramData& data = game.programData();
    ASSERT_FALSE(data.brickSelector->isOpen);

    driver.key(data.inputMap->getKeyBind(ui::InputCommand::openBrickSelector));
    driver.frame();
    ASSERT_TRUE(data.brickSelector->isOpen);
    EXPECT_FALSE(data.renderContext->mouseLocked) << "the pointer is the player's to click with";
    bricks::BasicBrickType const brick = data.brickTypes.basics.front();
    ImVec2 cell;
    ASSERT_TRUE(captionAt(driver, brick.name, cell)) << brick.name;
    driver.clickAt(ImVec2(cell.x + 20, cell.y - 30)); // the icon above its caption
    driver.frame();

    ASSERT_TRUE(data.brickHotbar->slots[0].filled);
    EXPECT_EQ(data.brickHotbar->slots[0].name, brick.name);
    SettingManager state((game.folder() / "Config/state.txt").string());
    EXPECT_TRUE(state.getBool("hotbar/slot1/filled"));
    EXPECT_EQ(state.getInt("hotbar/slot1/width"), brick.width);
    EXPECT_EQ(state.getInt("hotbar/slot1/height"), brick.height);
    EXPECT_EQ(state.getInt("hotbar/slot1/length"), brick.length);
    EXPECT_EQ(state.getString("hotbar/slot1/name"), brick.name);
    EXPECT_FALSE(state.getBool("hotbar/slot1/special"));
}

// Add-ons that come on after start-up (a server's downloads, the add-on list changed) bring their
// types' icons to the hot bar: a slot holding one of their bricks showed the fallback icon and,
// once the selector's lists are rebuilt, shows the type's own.
TEST(BuildingTools, AReloadedCatalogueGivesTheHotBarItsNewIcons) {
    QVL_REQUIRE_TESTDATA();
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    addRealBrickAddOns(game.folder());
    bricks::BrickTypes withAddOns;
    withAddOns.load("Assets/brick/types", "Add-ons");
    auto own = std::find_if(withAddOns.specials.begin(), withAddOns.specials.end(), [](auto const& type) {
        return type->iconPath.rfind("Add-ons/", 0) == 0 && fs::is_regular_file(type->iconPath);
    });
    ASSERT_NE(own, withAddOns.specials.end()) << "an add-on type with its own icon";
    std::string const name = (*own)->name, iconPath = (*own)->iconPath;

    ClientProgramData& data = game.programData();
    tools::BrickSelector& selector = *data.brickSelector;
    data.brickHotbar->add(tools::HotbarBrick{name, 1, 1, 1, true, true, selector.findIcon(name)});
    ASSERT_EQ(data.brickHotbar->slots[0].icon, selector.fallbackIcon) << "not in the catalogue yet";

    data.brickTypes.load("Assets/brick/types", "Add-ons");
    data.mainMenu->close();
    selector.open();
    test::InterfaceDriver driver(game);
    driver.frames(2);
    graphics::Texture const* icon = data.brickHotbar->slots[0].icon;
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon, selector.findIcon(name));
    EXPECT_EQ(icon->name, iconPath) << name;
}

} // namespace
} // namespace qvl::client
