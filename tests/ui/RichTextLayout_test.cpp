// Rich text laid out and drawn in real Dear ImGui frames at the built-in font's 13 px: wrapping,
// line marks, links and when it lays out again.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/Json.h"
#include "support/InterfaceDriver.h"
#include "support/TestSupport.h"
#include "ui/RichText.h"

namespace qvl::ui {
namespace {

namespace fs = std::filesystem;

// With the defaults a span is plain text; an empty link means that it is no link.
RichTextSpan span(std::string text, bool bold = false, bool code = false, std::string link = "") {
    return RichTextSpan{std::move(text), bold, code, std::move(link)};
}

// There are two ways to get a layout: driver.frame() draws the text in a child window 400 px wide,
// and lay() computes it at a chosen width without drawing. Both work on the same text object, so a
// test can lay spans out and then draw them.
struct RichTextLayout : ::testing::Test {
    RichTextLayout() {
        driver.drawFrame = [this] {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(900, 600));
            ImGui::Begin("Text", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::BeginChild("area", ImVec2(400, 500));
            // Indenting narrows the room by a fraction of a pixel, which a region's size can't.
            if (narrower > 0)
                ImGui::Indent(narrower);
            // render stands first so that it runs in every frame; the other way round, a click
            // already seen would stop the text from being drawn. Once set, clicked stays true
            // until a test clears it.
            clicked = text.render(link) || clicked;
            if (narrower > 0)
                ImGui::Unindent(narrower);
            // Where the cursor stands after the text shows how much room the text took up in the
            // window.
            afterText = ImGui::GetCursorPosY();
            ImGui::EndChild();
            ImGui::End();
            ImGui::Render();
        };
        // The first frame makes the font current, which glyph() and lay() need.
        driver.frame();
    }
    // Lays the spans out at `w` pixels outside any frame.
    void lay(std::vector<RichTextSpan> const& spans, float w, bool marks = false) {
        text.setSpans(spans, marks);
        // Measuring text needs a frame for its font. EndFrame closes it without producing anything
        // to draw.
        ImGui::NewFrame();
        text.layout(w, 13);
        ImGui::EndFrame();
    }
    // Lines start at whole multiples of the 16 px line height, so comparing the floats for
    // equality is exact.
    std::vector<RichText::Run> runsAt(float y) const {
        std::vector<RichText::Run> found;
        for (RichText::Run const& run : text.runs)
            if (run.y == y)
                found.push_back(run);
        return found;
    }
    // A run is a range of bytes in its span's text, with end just past the last one.
    std::string textOf(RichText::Run const& run) const {
        return text.spans[run.span].text.substr(run.start, run.end - run.start);
    }
    // The built-in font gives its Latin letters one width, so "a" can measure any of them in these
    // tests.
    float glyph() const { return ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, "a").x; }

    test::InterfaceDriver driver{1280, 720};
    RichText text;
    std::string link;
    bool clicked = false;
    float narrower = 0;
    float afterText = 0;
};

TEST_F(RichTextLayout, MetricsAndHeights) {
    EXPECT_EQ(RichText::boldExtraFor(13), 1);
    EXPECT_EQ(RichText::codePaddingFor(13), 3);
    EXPECT_EQ(RichText::lineHeightFor(13), 16);
    struct Case {
        char const* text;
        float height;
    };
    // A text has one line more than it has line breaks: "a\n" is 2 lines of 16, and "\n\n" is 3.
    for (Case const& c : {Case{"a", 16}, Case{"a\n", 32}, Case{"\n\n", 48}}) {
        lay({span(c.text)}, 400);
        EXPECT_EQ(text.size.y, c.height) << c.text;
    }
    // No spans at all means no lines, unlike an empty line, which is 16 high.
    lay({}, 400);
    EXPECT_EQ(text.size.x, 0);
    EXPECT_EQ(text.size.y, 0);
    driver.frame();
    EXPECT_EQ(afterText, ImGui::GetStyle().ItemSpacing.y) << "a dummy of (0, 0)";
}

TEST_F(RichTextLayout, BlanksWordsAndTabs) {
    lay({span("  a\n  b")}, 400);
    EXPECT_EQ(textOf(runsAt(0).front()), "  a");
    EXPECT_EQ(textOf(runsAt(16).front()), "  b") << "leading blanks after a line break are drawn";

    float const g = glyph();
    // Five glyphs hold "aaaa" but not the second word as well, so "bbbb" moves to the line at 16
    // and the two blanks before it are dropped.
    lay({span("aaaa  bbbb")}, 5 * g);
    ASSERT_EQ(runsAt(16).size(), 1u);
    EXPECT_EQ(textOf(runsAt(16).front()), "bbbb") << "no blanks at the start of a wrapped line";
    EXPECT_EQ(runsAt(16).front().x, 0);

    // A word longer than the line is cut between characters, three to a line here. The half pixel
    // keeps rounding from pushing the third one out.
    lay({span("abcdefghij")}, 3 * g + 0.5f);
    std::vector<std::string> lines;
    for (float y : {0.0f, 16.0f, 32.0f, 48.0f})
        lines.push_back(runsAt(y).empty() ? "" : textOf(runsAt(y).front()));
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "ghi", "j"}));

    // A bold span and the plain span right after it are one word.
    lay({span("x "), span("ab", true), span("cd")}, g * 5 + 1);
    // The line holds five glyphs. After "x " the bold "ab" alone would fit, but "abcd" needs six
    // in all, so both spans move down together, as two runs because their styles differ.
    ASSERT_EQ(runsAt(16).size(), 2u);
    EXPECT_EQ(textOf(runsAt(16)[0]), "ab");
    EXPECT_EQ(textOf(runsAt(16)[1]), "cd");

    lay({span("a\tb")}, 400);
    // The tab is replaced in the stored span by four blanks, so the byte ranges of the runs refer
    // to the expanded text.
    EXPECT_EQ(text.spans[0].text, "a    b");
}

// At the width of one glyph the text must break nearly everywhere, which puts every kind of UTF-8
// sequence at a line's edge.
TEST_F(RichTextLayout, RealTextBreaksOnCharacters) {
    fs::path const folder = fs::path(QVL_TESTDATA_DIR) / "json" / "test_parsing";
    if (!fs::exists(folder))
        GTEST_SKIP() << "no test data at " << folder;
    std::string joined;
    for (char const* name : {"y_string_1_2_3_bytes_UTF-8_sequences.json", "y_string_utf8.json",
                             "y_string_accepted_surrogate_pairs.json", "y_string_two-byte-utf-8.json",
                             "y_string_three-byte-utf-8.json", "y_string_unicode_U+200B_ZERO_WIDTH_SPACE.json"}) {
        JsonValue value;
        std::string error;
        ASSERT_TRUE(parseJson(test::readFile(folder / name), value, error)) << name << ": " << error;
        // Each of these files is an array whose first element is the string under test.
        joined += value.at(0).asString();
    }
    for (bool bold : {false, true}) {
        lay({span(joined, bold)}, glyph());
        ASSERT_FALSE(text.runs.empty());
        // Each run must start where the one before it ended and the last must end with the text,
        // so no byte is lost or drawn twice.
        size_t covered = 0;
        for (RichText::Run const& run : text.runs) {
            EXPECT_EQ(run.start, covered);
            // Bytes of the form 10xxxxxx continue a UTF-8 character. In "é" (C3 A9) an edge at the
            // second byte gives A9 & C0 = 80 and fails. An edge at the end of the text has no byte
            // to look at.
            for (size_t edge : {run.start, run.end})
                if (edge < joined.size()) {
                    EXPECT_NE(static_cast<unsigned char>(joined[edge]) & 0xC0, 0x80)
                        << "inside a character at " << edge;
                }
            covered = run.end;
        }
        EXPECT_EQ(covered, joined.size());
    }
}

// Marks are 2 for a line that starts with ">" (green), 1 for "<" (red) and 0 for none. The sign
// must be the very first character, so " >not" stays unmarked.
TEST_F(RichTextLayout, LineMarks) {
    float const g = glyph();
    ImU32 const green = ImGui::GetColorU32(RichText::greenLineColor);
    ImU32 const red = ImGui::GetColorU32(RichText::redLineColor);
    // Seven glyphs just hold ">quoted", so "words" and "here" wrap. They start with no sign of
    // their own and must still carry the mark of their source line.
    lay({span(">quoted words here\n<gone\n >not\nplain")}, 7 * g, true);
    for (RichText::Run const& run : text.runs) {
        std::string words = textOf(run);
        uint8_t expected = words.find("quoted") != std::string::npos || words.find("words") != std::string::npos ||
                                   words.find("here") != std::string::npos
                               ? 2
                           : words == "<gone" ? 1
                                              : 0;
        EXPECT_EQ(run.lineMark, expected) << words;
    }
    // The text has four source lines, so anything above 64 px comes from wrapping.
    EXPECT_GT(text.size.y, 4 * 16) << "the marked line wrapped";
    // A sign inside code or a link doesn't mark the line, even at its very start.
    lay({span(">code", false, true), span("\n"), span(">link", false, false, "https://x")}, 400, true);
    for (RichText::Run const& run : text.runs)
        EXPECT_EQ(run.lineMark, 0) << textOf(run);
    text.setSpans({span(">yes\n<no")}, true);
    driver.frame();
    test::InterfaceDriver::Text const* yes = driver.findText(">yes");
    test::InterfaceDriver::Text const* no = driver.findText("<no");
    ASSERT_NE(yes, nullptr);
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(yes->colour, green);
    EXPECT_EQ(no->colour, red);
}

TEST_F(RichTextLayout, NeighbouringSpansOfOneLinkAreOneLink) {
    text.setSpans({span("see "), span("bold", true, false, "https://a.example"),
                   span("plain", false, false, "https://a.example"), span(" and "),
                   span("other", false, false, "https://b.example")},
                  false);
    // There is one id per span: -1 for no link, and a shared id for neighbours with the same
    // address.
    EXPECT_EQ(text.linkIds, (std::vector<int32_t>{-1, 0, 0, -1, 1}));
    driver.frame();
    // The text's origin from where its first run was drawn (one pixel above the glyphs).
    test::InterfaceDriver::Text const* see = driver.findText("see");
    ASSERT_NE(see, nullptr);
    ImVec2 const origin(see->position.x, see->position.y - 1);
    auto middleOf = [&](size_t run) {
        RichText::Run const& r = text.runs.at(run);
        return ImVec2(origin.x + r.x + r.width / 2, origin.y + r.y + 8);
    };
    // Each span fits on the line as one run, so run 1 is the bold half of the link and run 2 the
    // plain half.
    ASSERT_EQ(text.runs.size(), 5u);
    // The pointer is over the plain half alone, yet both halves must react.
    driver.moveMouse(middleOf(2));
    driver.frame();
    // Both runs of the link underlined: a thin line under each, in the link's colour.
    int underlines = 0;
    for (test::InterfaceDriver::Shape const& shape : driver.shapes)
        underlines += shape.max.y - shape.min.y < 3.5f && shape.max.x - shape.min.x > 5 &&
                      shape.colour == ImGui::GetColorU32(text.linkColour);
    EXPECT_EQ(underlines, 2);
    for (size_t run : {1u, 2u}) {
        // Both are cleared for each click, or the first one's result would pass for the second's.
        link.clear();
        clicked = false;
        driver.clickAt(middleOf(run));
        EXPECT_TRUE(clicked) << run;
        EXPECT_EQ(link, "https://a.example") << run;
    }
}

TEST_F(RichTextLayout, ARunNarrowerThanAPixelGetsNoButton) {
    text.setSpans({span("x", false, false, "https://a.example")}, false);
    driver.frame();
    ASSERT_EQ(text.runs.size(), 1u);
    ImVec2 at = driver.findText("x")->position;
    // The width is changed after the layout. The room stays the same, so the next frames don't lay
    // out again and the 0.9 holds.
    text.runs[0].width = 0.9f;
    clicked = false;
    // The point is half a pixel into the run, inside its 0.9 px, so a button there would take the
    // click.
    driver.clickAt(ImVec2(at.x + 0.5f, at.y + 5));
    EXPECT_FALSE(clicked);
}

TEST_F(RichTextLayout, WebLinksFollowOneRule) {
    std::vector<std::string> opened;
    // The opener is shared by all rich text, so it is put back at the end. Left in place, it would
    // refer to the local list after the test is gone. The checks before that are EXPECTs, which
    // don't leave the test early.
    auto kept = RichText::opener;
    RichText::opener = [&opened](std::string const& address) { opened.push_back(address); };
    struct Case {
        char const* link;
        bool opens;
    };
    // Only http and https are opened, in any case of letters and with both slashes. An address
    // without a scheme, or with another one, is refused.
    for (Case const& c :
         {Case{"HTTPS://x", true}, Case{"http://x", true}, Case{"hTtP://x", true}, Case{"http:/x", false},
          Case{"example.org", false}, Case{"qvl://h", false}, Case{"file:///etc/passwd", false}})
        EXPECT_EQ(RichText::openWebLink(c.link), c.opens) << c.link;
    RichText::opener = kept;
    // The addresses arrive as written, and the refused ones never reach the opener.
    EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://x", "http://x", "hTtP://x"}));
}

TEST_F(RichTextLayout, LaysOutAgainOnlyWhenTheWidthChanges) {
    text.setText("some words to lay out");
    driver.frames(100);
    EXPECT_EQ(text.layouts, 1u);
    // The room shrinks from 400 to 399.6, too little to lay out again; at 399.4 it is done once,
    // and the two frames after that reuse it.
    narrower = 0.4f;
    driver.frames(3);
    EXPECT_EQ(text.layouts, 1u);
    narrower = 0.6f;
    driver.frames(3);
    EXPECT_EQ(text.layouts, 2u);
}

} // namespace
} // namespace qvl::ui
