#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

namespace qvl::ui {

// One styled piece of a text; "\n" in it breaks the line.
struct RichTextSpan {
    std::string text;
    bool bold = false;
    bool code = false;
    std::string link; // empty for none
};

struct RichTextMetrics {
    float fontSize = 13;
    float boldExtra = 1; // pixels after every character of a bold span
};

// A short styled text drawn inside a window: plain, bold and code spans and links, wrapped to
// the width there is (words kept whole where they fit, a word wider than a line broken between
// characters), and, when asked, lines beginning "<" in red and ">" in green. The layout is kept
// until the width or the font size changes.
//
// Every web address the interface opens goes through openWebLink, so one rule decides what may
// leave the game for the desktop's opener: addresses from the master server are outside text,
// and a "file:" address or a scheme some program registered must never be handed on.
class RichText {
public:
    struct Run {
        uint32_t span = 0;
        size_t start = 0, end = 0; // bytes of the span's text, end exclusive
        float x = 0, y = 0;
        float width = 0;      // code padding included
        float textOffset = 0; // where the glyphs start right of x
        uint8_t lineMark = 0; // 0 none, 1 "<" (red), 2 ">" (green)
    };

    void setSpans(std::vector<RichTextSpan> const& newSpans, bool withLineMarks);
    void setText(std::string const& text);
    void layout(float width, float fontSize);
    void addRun(uint32_t span, size_t start, size_t end, float x, float y, float width, float textOffset,
                uint8_t lineMark);
    static float measure(RichTextSpan const& span, size_t start, size_t end, RichTextMetrics const& metrics);
    // Draws the text at the cursor and reserves its size; true when a link was clicked this
    // frame, its target in `clickedLink`.
    bool render(std::string& clickedLink);

    static float boldExtraFor(float fontSize);
    static float codePaddingFor(float fontSize);
    static float lineHeightFor(float fontSize);

    // True when the first 8 characters of `link`, lower-cased, begin "http://" or "https://".
    static bool isWebLink(std::string const& link);
    // Opens a web link in the user's browser; false, opening nothing, for anything else.
    static bool openWebLink(std::string const& link);
    // What opens an accepted link: the desktop's opener, or a test's stand-in.
    static std::function<void(std::string const&)> opener;

    std::vector<RichTextSpan> spans;
    std::vector<int32_t> linkIds; // per span: -1, or a number shared by neighbours with one target
    bool lineMarks = false;
    std::vector<Run> runs;
    ImVec2 size{0, 0};
    float lineHeight = 0;
    float laidOutWidth = -1;
    float laidOutFontSize = -1;
    // How many times the text was laid out since its spans were set.
    unsigned layouts = 0;
    // The link colour: the theme's, given by the window that draws the text.
    ImVec4 linkColour{0.26f, 0.59f, 0.98f, 1.0f};

private:
    // A word (one piece per span it runs through), a run of blanks or a line break, as a stretch
    // of one list of pieces.
    struct LayoutPiece {
        uint32_t span;
        size_t start, end;
        float width; // measured once, code padding included
    };
    struct LayoutToken {
        int32_t kind; // 0 word, 1 blanks, 2 line break
        uint32_t first, count;
    };
    std::vector<LayoutPiece> pieces;
    std::vector<LayoutToken> tokens;

public:
    static inline ImVec4 const codeTextColor{0.95f, 0.74f, 0.5f, 1.0f};
    static inline ImVec4 const redLineColor{1.0f, 0.35f, 0.35f, 1.0f};
    static inline ImVec4 const greenLineColor{0.45f, 0.9f, 0.3f, 1.0f};
};

} // namespace qvl::ui
