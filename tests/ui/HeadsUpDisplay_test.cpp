// The heads-up display at 640 x 360 with the built-in 13-pixel font, read back from the
// background draw list of real Dear ImGui frames. Dear ImGui puts text on whole pixels, so a
// text placed at y = 154.5 shows at 154.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/DefaultPreferences.h"
#include "core/SettingManager.h"
#include "support/InterfaceDriver.h"
#include "support/TestSupport.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

constexpr char const* background = "##Background";

struct Hud : ::testing::Test {
    Hud() {
        ui.clock = driver.clock();
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, aimMark, status);
        };
    }
    std::vector<test::InterfaceDriver::Text> texts() const { return driver.textsIn(background); }
    test::InterfaceDriver::Text const* text(std::string const& wanted) const {
        for (auto const& drawn : driver.texts)
            if (drawn.list == background && drawn.text == wanted)
                return &drawn;
        return nullptr;
    }
    // The first background shape of this colour.
    test::InterfaceDriver::Shape const* shape(ImU32 colour) const {
        for (auto const& drawn : driver.shapes)
            if (drawn.list == background && drawn.colour == colour)
                return &drawn;
        return nullptr;
    }
    void expectBox(ImU32 colour, ImVec2 min, ImVec2 max, char const* what) const {
        auto const* found = shape(colour);
        ASSERT_NE(found, nullptr) << what;
        EXPECT_NEAR(found->min.x, min.x, 1.0f) << what;
        EXPECT_NEAR(found->min.y, min.y, 1.0f) << what;
        EXPECT_NEAR(found->max.x, max.x, 1.0f) << what;
        EXPECT_NEAR(found->max.y, max.y, 1.0f) << what;
    }

    test::InterfaceDriver driver{640, 360};
    UserInterface ui{false};
    bool aimMark = false;
    std::vector<std::string> status;
};

TEST_F(Hud, AimMarkFrameCounterAndStatusLines) {
    aimMark = true;
    status = {"Debug physics view ON (F3 toggles)", "second"};
    driver.frames(31, 16);
    EXPECT_EQ(text("FPS 63  worst 63"), nullptr) << "no rate before half a second";
    auto const* aim = shape(IM_COL32(255, 0, 0, 255));
    ASSERT_NE(aim, nullptr);
    EXPECT_NEAR(aim->centre().x, 320, 0.01f);
    EXPECT_NEAR(aim->centre().y, 180, 0.01f);
    // A 1-pixel outline of radius 6 is drawn half a pixel
    // inside and widened by its anti-aliased fringe.
    EXPECT_NEAR((aim->max.x - aim->min.x) / 2, 7, 0.3f);
    EXPECT_NE(text("Debug physics view ON (F3 toggles)"), nullptr);
    EXPECT_EQ(text("Debug physics view ON (F3 toggles)")->position.y, 10) << "no counter shown yet";

    driver.frame(100);
    auto const* counter = text("FPS 54  worst 10");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->position.x, 10);
    EXPECT_EQ(counter->position.y, 10);
    EXPECT_EQ(counter->colour, IM_COL32(255, 255, 255, 255));
    expectBox(IM_COL32(20, 20, 25, 150), {5, 8}, {127, 25}, "counter box");
    auto const* first = text("Debug physics view ON (F3 toggles)");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->position.x, 10);
    EXPECT_EQ(first->position.y, 31);
    EXPECT_EQ(first->colour, IM_COL32(255, 190, 0, 255));
    ASSERT_NE(text("second"), nullptr);
    EXPECT_EQ(text("second")->position.y, 48);

    // With the counter switched off in the settings the status lines start at the top.
    test::TempDir dir;
    auto settings = std::make_shared<SettingManager>((dir.path() / "settings.txt").string());
    populateDefaults(settings, true);
    settings->addBool("gui/showfps", false, true, "");
    ui.updateSettings(settings);
    driver.frame();
    EXPECT_EQ(text("FPS 54  worst 10"), nullptr);
    EXPECT_EQ(text("Debug physics view ON (F3 toggles)")->position.y, 10);

    // While a centre print runs the aim mark is not drawn.
    ui.addCenterPrint("Welcome", 1000, 1, 1, 0);
    driver.frame();
    EXPECT_EQ(shape(IM_COL32(255, 0, 0, 255)), nullptr);
    driver.frame(1000);
    EXPECT_NE(shape(IM_COL32(255, 0, 0, 255)), nullptr);
}

TEST_F(Hud, CentreAndBottomPrints) {
    ui.addCenterPrint("two", 2000, 1, 1, 1);
    ui.addCenterPrint("four", 4000, 1.5f, -0.2f, 0.5f);
    ui.addCenterPrint("six", 6000, 0, 1, 0);
    driver.frame();
    struct Expected {
        char const* text;
        float y;
    };
    auto expectLines = [&](std::vector<Expected> const& lines) {
        for (Expected const& line : lines) {
            auto const* drawn = text(line.text);
            ASSERT_NE(drawn, nullptr) << line.text;
            EXPECT_EQ(drawn->position.y, std::floor(line.y)) << line.text;
            float width = 7.0f * static_cast<float>(std::string(line.text).size());
            EXPECT_EQ(drawn->position.x, std::floor(320 - width / 2)) << line.text;
        }
    };
    expectLines({{"two", 154.5f}, {"four", 171.5f}, {"six", 188.5f}});
    EXPECT_EQ(text("four")->colour, IM_COL32(255, 0, 127, 255)) << "components clamped, never wrapped";
    driver.frame(2001 - 16);
    EXPECT_EQ(text("two"), nullptr);
    expectLines({{"four", 163}, {"six", 180}});

    // 0 milliseconds removes every print, also one just added.
    ui.addCenterPrint("new", 5000, 1, 1, 1);
    ui.addCenterPrint("", 0, 1, 1, 1);
    driver.frame();
    EXPECT_EQ(text("four"), nullptr);
    EXPECT_EQ(text("new"), nullptr);

    ui.setBottomPrint("bottom", 3000, 1, 1, 1);
    driver.frame();
    ASSERT_NE(text("bottom"), nullptr);
    EXPECT_EQ(text("bottom")->position.y, 263);
    ui.setBottomPrint("bottom", 0, 1, 1, 1);
    driver.frame();
    EXPECT_EQ(text("bottom"), nullptr);
}

// Endless prints that never end stay in the screen's middle half, clear of the bottom print
// below them, however many lines each holds; the newest show, and a shorter screen shows fewer.
// A print taller than the middle half shows its first lines.
TEST_F(Hud, EndlessCentrePrintsStayInTheMiddle) {
    ui.setBottomPrint("bottom", 60000, 1, 1, 1);
    for (int lines : {1, 3, 41}) {
        SCOPED_TRACE(lines);
        ui.addCenterPrint("", 0, 1, 1, 1);
        int const count = lines == 1 ? 2000 : 200;
        for (int index = 0; index < count; index++) {
            std::string print = "print " + std::to_string(index);
            for (int line = 1; line < lines; line++)
                print += "\nline " + std::to_string(line);
            ui.addCenterPrint(print, 60000, 1, 1, 1);
        }
        std::string const newest = "print " + std::to_string(count - 1);
        size_t shownBefore = SIZE_MAX;
        for (float height : {720.0f, 360.0f}) {
            SCOPED_TRACE(height);
            driver.setSize(640, height);
            driver.frames(2);
            auto const* bottom = text("bottom");
            ASSERT_NE(bottom, nullptr);
            std::vector<test::InterfaceDriver::Text> drawn;
            size_t printsShown = 0;
            for (auto const& line : texts())
                if (line.text.rfind("print ", 0) == 0 || line.text.rfind("line ", 0) == 0) {
                    drawn.push_back(line);
                    printsShown += line.text.rfind("print ", 0) == 0;
                }
            ASSERT_FALSE(drawn.empty());
            EXPECT_NE(text(newest), nullptr);
            EXPECT_LT(drawn.size(), shownBefore);
            shownBefore = drawn.size();
            if (lines == 1) {
                EXPECT_GE(printsShown, 5u);
                EXPECT_EQ(drawn.back().text, newest);
            }
            for (auto const& line : drawn) {
                EXPECT_GE(line.position.y, height / 4) << line.text;
                EXPECT_LE(line.position.y + 13, bottom->position.y) << line.text;
            }
        }
    }
}

// The 32-bit tick count wraps after 49.7 days; prints set just before still end on time.
TEST_F(Hud, PrintsExpireAcrossTheTickCountsWrap) {
    driver.clockMs = 0xFFFFFFFFu - 1000;
    ui.addCenterPrint("across", 3000, 1, 1, 1);
    ui.setBottomPrint("below", 3000, 1, 1, 1);
    driver.frame(500);
    EXPECT_NE(text("across"), nullptr) << "shown before the wrap, its end already past it";
    EXPECT_NE(text("below"), nullptr);
    driver.frame(1000);
    EXPECT_NE(text("across"), nullptr) << "shown after the wrap";
    EXPECT_NE(text("below"), nullptr);
    driver.frame(1600);
    EXPECT_EQ(text("across"), nullptr);
    EXPECT_EQ(text("below"), nullptr);
}

ImU32 const greyFill = IM_COL32(30, 30, 30, 160), greenFill = IM_COL32(40, 150, 60, 220);
ImU32 const redFill = IM_COL32(190, 50, 40, 220);
ImU32 const litOutline = IM_COL32(130, 255, 150, 255), dimOutline = IM_COL32(120, 120, 120, 200);

TEST_F(Hud, IndicatorsSpeakingNamesAndNameTags) {
    ui.voiceState = 0;
    ui.superShiftState = 1;
    ui.resizeState = 0;
    driver.frame();
    // Right to left: "Voice Muted" grey and dim, "Super Shift" lit, "Resize" grey.
    std::vector<test::InterfaceDriver::Shape> fills;
    for (auto const& drawn : driver.shapesIn(background))
        if (drawn.colour == greyFill || drawn.colour == greenFill)
            fills.push_back(drawn);
    ASSERT_EQ(fills.size(), 3u);
    struct Box {
        ImU32 fill;
        ImVec2 min, max;
        char const* label;
        ImU32 textColour;
    } const boxes[] = {
        {greyFill, {537, 329}, {630, 350}, "Voice Muted", IM_COL32(160, 160, 160, 255)},
        {greenFill, {438, 329}, {531, 350}, "Super Shift", IM_COL32(255, 255, 255, 255)},
        {greyFill, {374, 329}, {432, 350}, "Resize", IM_COL32(160, 160, 160, 255)},
    };
    for (size_t index = 0; index < 3; index++) {
        Box const& box = boxes[index];
        EXPECT_EQ(fills[index].colour, box.fill) << box.label;
        EXPECT_NEAR(fills[index].min.x, box.min.x, 0.5f) << box.label;
        EXPECT_NEAR(fills[index].min.y, box.min.y, 0.5f) << box.label;
        EXPECT_NEAR(fills[index].max.x, box.max.x, 0.5f) << box.label;
        EXPECT_NEAR(fills[index].max.y, box.max.y, 0.5f) << box.label;
        auto const* label = text(box.label);
        ASSERT_NE(label, nullptr) << box.label;
        EXPECT_EQ(label->position.x, box.min.x + 8) << box.label;
        EXPECT_EQ(label->position.y, box.min.y + 4) << box.label;
        EXPECT_EQ(label->colour, box.textColour) << box.label;
    }
    int lit = 0, dim = 0;
    for (auto const& drawn : driver.shapesIn(background)) {
        lit += drawn.colour == litOutline;
        dim += drawn.colour == dimOutline;
    }
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(dim, 2);

    // Talking: a box of 7 font sizes whose bar shows the
    // level, clamped; too thin a bar is left out.
    ui.superShiftState = ui.resizeState = -1;
    ui.voiceState = 1;
    struct Level {
        float level;
        bool clipped;
        bool bar;
        ImU32 colour;
    } const levels[] = {{1.4f, false, true, greenFill}, {0.5f, true, true, redFill}, {0.005f, false, false, greenFill}};
    for (Level const& level : levels) {
        ui.voiceLevel = level.level;
        ui.voiceClipped = level.clipped;
        driver.frame();
        expectBox(greyFill, {539, 329}, {630, 350}, "talking box");
        auto const* bar = shape(level.colour);
        if (!level.bar) {
            EXPECT_EQ(bar, nullptr) << level.level;
            continue;
        }
        ASSERT_NE(bar, nullptr) << level.level;
        EXPECT_NEAR(bar->max.x - bar->min.x, 91 * std::min(level.level, 1.0f), 0.5f) << level.level;
    }

    // Speaking names one row above the indicators, right-aligned, each with its dot.
    ui.voiceState = -1;
    ui.speakingNames = {"Ann", "Bobby"};
    driver.frame();
    auto const* ann = text("Ann");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->position.y, 306);
    EXPECT_EQ(ann->position.x, 630 - 21);
    ASSERT_NE(text("Bobby"), nullptr);
    EXPECT_EQ(text("Bobby")->position.y, 306 - 17);
    auto const* dot = shape(IM_COL32(90, 230, 110, 255));
    ASSERT_NE(dot, nullptr);
    EXPECT_NEAR(dot->centre().x, 630 - 21 - 10, 0.01f);
    EXPECT_NEAR(dot->centre().y, 306 + 6.5f, 0.01f);
    EXPECT_NEAR((dot->max.x - dot->min.x) / 2, 4, 0.01f);

    // Name tags: farthest first, so nearer ones are drawn over them; a talking tag's background.
    ui.speakingNames.clear();
    ui.nameTags = {{"Near", 100, 100, IM_COL32(255, 255, 255, 200), 10, true},
                   {"Far", 300, 100, IM_COL32(255, 255, 255, 255), 200, false}};
    driver.frame();
    std::vector<std::string> order;
    for (auto const& drawn : texts())
        if (drawn.text == "Near" || drawn.text == "Far")
            order.push_back(drawn.text);
    EXPECT_EQ(order, (std::vector<std::string>{"Far", "Near"}));
    EXPECT_NE(shape(IM_COL32(20, 55, 25, static_cast<int>(200 * 0.7f))), nullptr) << "talking background";
    EXPECT_NE(shape(IM_COL32(20, 20, 20, static_cast<int>(255 * 0.55f))), nullptr) << "plain background";
    EXPECT_EQ(text("Near")->position.x, std::floor(100 - (28 + 1.3f * 13) / 2 + 1.3f * 13));

    // A name of 255 bytes (with a character of two bytes at the cut) makes a tag no wider than
    // its cap, cut at a character and ended with "...".
    std::string longName;
    while (longName.size() < 253)
        longName += "W\xc3\xa9";
    longName.resize(253);
    ui.nameTags = {{longName, 320, 100, IM_COL32(255, 255, 255, 255), 10, false}};
    driver.frame();
    auto const* background = shape(IM_COL32(20, 20, 20, static_cast<int>(255 * 0.55f)));
    ASSERT_NE(background, nullptr);
    float const cap = HeadsUpDisplay::maxNameTagFontSizes * 13;
    EXPECT_LE(background->max.x - background->min.x, cap + 10 + 1);
    EXPECT_GE(background->max.x - background->min.x, cap - 13);
    std::string drawn;
    for (auto const& piece : texts())
        drawn += piece.text;
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn.substr(drawn.size() - 3), "...");
    std::string const kept = drawn.substr(0, drawn.size() - 3);
    EXPECT_EQ(longName.compare(0, kept.size(), kept), 0) << "the tag starts with the name";
    EXPECT_NE(static_cast<unsigned char>(kept.back()), 0xc3u) << "cut inside a character";
}

// Text from a server is drawn as it is, never read as a format.
TEST_F(Hud, ServerTextIsNotAFormat) {
    ui.addCenterPrint("%s%n%d", 1000, 1, 1, 1);
    ui.setBottomPrint("100%", 1000, 1, 1, 1);
    driver.frame();
    EXPECT_NE(text("%s%n%d"), nullptr);
    EXPECT_NE(text("100%"), nullptr);
}

} // namespace
} // namespace qvl::ui
