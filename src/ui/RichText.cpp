/*
 * Turns styled spans into positioned runs and draws them through ImGui. setSpans stores the text
 * and marks the layout as stale; render lays it out again when the width or font size has changed,
 * then places the link buttons and paints the runs. layout works in two passes, cutting the spans
 * into words, blanks and line breaks and then setting these on lines. Runs hold byte offsets into
 * the stored spans, so the two must change together. Web links go through a separate check before
 * they reach the opener.
 */
#include "ui/RichText.h"

#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "core/StringFunctions.h"

namespace qvl::ui {

namespace {

// The bytes of the UTF-8 sequence that begins with `first`.
size_t sequenceLength(unsigned char first) {
    // The tests run from the longest sequence down, so each needs only one bound. Lead byte 226
    // gives 3 and 195 gives 2; ASCII and a stray continuation byte (128 to 191) give 1, so a walk
    // over broken text still moves on.
    if (first >= 240)
        return 4;
    if (first >= 224)
        return 3;
    if (first < 192)
        return 1;
    return 2;
}

// Needs `at` below `end`. The result is past `at` by at least one byte and is held to `end`, so a
// sequence cut off at the end of the text can't lead a loop beyond it.
size_t nextCharacter(std::string const& text, size_t at, size_t end) {
    return std::min(end, at + sequenceLength(static_cast<unsigned char>(text[at])));
}

} // namespace

std::function<void(std::string const&)> RichText::opener = [](std::string const& link) { SDL_OpenURL(link.c_str()); };

bool RichText::isWebLink(std::string const& link) {
    std::string head = lowercase(link.substr(0, 8));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

bool RichText::openWebLink(std::string const& link) {
    if (!isWebLink(link))
        return false;
    // With no opener set an accepted link still returns true: the result tells whether the link
    // passed the check, not whether a browser came up.
    if (opener)
        opener(link);
    return true;
}

// These three round to whole pixels so that glyphs and boxes stay on the pixel grid. At font size
// 13 they give 1, 3 (from 3.25) and 16 (from 16.25); at size 26 they give 2, 7 (from 6.5) and 32.
float RichText::boldExtraFor(float fontSize) { return std::max(1.0f, std::round(fontSize / 13.0f)); }
float RichText::codePaddingFor(float fontSize) { return std::max(2.0f, std::round(fontSize * 0.25f)); }
float RichText::lineHeightFor(float fontSize) { return std::floor(fontSize * 1.25f); }

void RichText::setSpans(std::vector<RichTextSpan> const& newSpans, bool withLineMarks) {
    spans = newSpans;
    lineMarks = withLineMarks;
    // Tabs become four spaces before anything is measured, so the byte offsets kept in pieces and
    // runs fit the stored text and not the caller's.
    for (RichTextSpan& span : spans) {
        std::string expanded;
        expanded.reserve(span.text.size());
        for (char c : span.text) {
            if (c == '\t')
                expanded += "    ";
            else
                expanded += c;
        }
        span.text = std::move(expanded);
    }
    // The old runs point into the old spans. A width of -1 can't match the one render works out,
    // so the next render lays the text out again.
    runs.clear();
    laidOutWidth = -1;
    layouts = 0;
    linkIds.clear();
    int32_t counter = 0;
    // Neighbouring spans with one target share a number and light up together. Targets A, A, none,
    // A give 0, 0, -1, 1: the last A is a link of its own because the span before it has another
    // target.
    for (size_t index = 0; index < spans.size(); index++) {
        if (spans[index].link.empty())
            linkIds.push_back(-1);
        else if (index > 0 && spans[index].link == spans[index - 1].link)
            linkIds.push_back(linkIds.back());
        else
            linkIds.push_back(counter++);
    }
}

void RichText::setText(std::string const& text) { setSpans({RichTextSpan{text, false, false, ""}}, false); }

void RichText::addRun(uint32_t span, size_t start, size_t end, float x, float y, float width, float textOffset,
                      uint8_t lineMark) {
    if (!runs.empty()) {
        Run& last = runs.back();
        // A piece that follows on from the last run in the same span and on the same line extends
        // it, so "one two" in one span ends as a single run of bytes 0 to 7. This relies on runs
        // being added from left to right; the first piece's text offset stays valid for the whole.
        if (last.span == span && last.end == start && last.y == y) {
            last.end = end;
            last.width += width;
            return;
        }
    }
    runs.push_back({span, start, end, x, y, width, textOffset, lineMark});
}

float RichText::measure(RichTextSpan const& span, size_t start, size_t end, RichTextMetrics const& metrics) {
    end = std::min(end, span.text.size());
    if (start >= end)
        return 0;
    char const* text = span.text.data();
    float width = ImGui::GetFont()->CalcTextSizeA(metrics.fontSize, FLT_MAX, 0, text + start, text + end).x;
    // render draws bold characters one by one with the extra after each, so the width must grow by
    // the same amount: five characters at an extra of 1 are 5 pixels wider. Characters are
    // counted, not bytes. Code padding is left to layout.
    if (span.bold) {
        size_t characters = 0;
        for (size_t at = start; at < end; at = nextCharacter(span.text, at, end))
            characters++;
        width += metrics.boldExtra * static_cast<float>(characters);
    }
    return width;
}

void RichText::layout(float width, float fontSize) {
    layouts++;
    laidOutWidth = width;
    laidOutFontSize = fontSize;
    RichTextMetrics const metrics{fontSize, boldExtraFor(fontSize)};
    float const padding = codePaddingFor(fontSize);
    lineHeight = lineHeightFor(fontSize);
    runs.clear();

    auto measured = [&](uint32_t span, size_t start, size_t end) {
        RichTextSpan const& owner = spans[span];
        float w = measure(owner, start, end, metrics);
        // Padding belongs to the two ends of a code span, not to each piece of it. In "int x" the
        // piece "int" gets the left padding, "x" the right, and the blank between them none.
        if (owner.code) {
            if (start == 0)
                w += padding;
            if (end == owner.text.size())
                w += padding;
        }
        return LayoutPiece{span, start, end, w};
    };
    // Kept between layouts, so laying out again allocates nothing once they have grown.
    pieces.clear();
    tokens.clear();
    for (uint32_t index = 0; index < spans.size(); index++) {
        std::string const& text = spans[index].text;
        size_t at = 0;
        while (at < text.size()) {
            if (text[at] == '\n') {
                tokens.push_back({2, static_cast<uint32_t>(pieces.size()), 0});
                at++;
                continue;
            }
            bool const blank = text[at] == ' ';
            size_t end = at;
            // Takes the longest stretch that is all blanks or all word, stopping at a line break,
            // so a piece never holds both.
            while (end < text.size() && text[end] != '\n' && (text[end] == ' ') == blank)
                end++;
            pieces.push_back(measured(index, at, end));
            // A word at the very start of a span continues the word that ended the span before it.
            // A bold "foo" followed by a plain "," becomes one token of two pieces, which keeps
            // the comma from wrapping away from its word.
            if (!blank && at == 0 && !tokens.empty() && tokens.back().kind == 0 &&
                tokens.back().first + tokens.back().count + 1 == pieces.size())
                tokens.back().count++;
            else
                tokens.push_back({blank ? 1 : 0, static_cast<uint32_t>(pieces.size() - 1), 1});
            at = end;
        }
    }
    if (tokens.empty()) {
        size = ImVec2(0, 0);
        return;
    }
    auto offsetOf = [&](LayoutPiece const& piece) {
        return spans[piece.span].code && piece.start == 0 ? padding : 0.0f;
    };

    float x = 0, y = 0, widest = 0;
    // `wrapped` tells a line begun by wrapping from one begun by a line break; blanks at the start
    // are dropped only on the former, so indentation after a "\n" is kept.
    bool wrapped = false, lineStart = true;
    uint8_t mark = 0;
    auto wrap = [&] {
        widest = std::max(widest, x);
        x = 0;
        y += lineHeight;
        wrapped = true;
    };
    for (LayoutToken const& token : tokens) {
        if (token.kind == 2) {
            widest = std::max(widest, x);
            x = 0;
            y += lineHeight;
            wrapped = false;
            lineStart = true;
            continue;
        }
        LayoutPiece const* const begin = pieces.data() + token.first;
        LayoutPiece const* const end = begin + token.count;
        // The mark is chosen at the first token after a line break and not touched by wrapping, so
        // the wrapped rest of a ">" line stays green. A line that starts with a blank, a code span
        // or a link gets none.
        if (lineStart) {
            mark = 0;
            RichTextSpan const& span = spans[begin->span];
            if (lineMarks && !span.code && span.link.empty()) {
                char c = span.text[begin->start];
                mark = c == '<' ? 1 : c == '>' ? 2 : 0;
            }
            lineStart = false;
        }
        if (token.kind == 0) {
            float w = 0;
            for (LayoutPiece const* piece = begin; piece < end; piece++)
                w += piece->width;
            // With a width of 100, a word of 40 at x = 70 would reach 110 and so moves down whole.
            // At x = 0 there is nothing to gain from wrapping, and it would leave an empty line.
            if (x > 0 && x + w > width)
                wrap();
            if (w <= width) {
                for (LayoutPiece const* piece = begin; piece < end; piece++) {
                    addRun(piece->span, piece->start, piece->end, x, y, piece->width, offsetOf(*piece), mark);
                    x += piece->width;
                }
                continue;
            }
            // The word is wider than a full line, so it is broken between characters. Each is
            // measured through the same helper, which keeps the code padding at the span's ends. A
            // single character wider than the line is still placed, because x is 0 there.
            for (LayoutPiece const* piece = begin; piece < end; piece++) {
                std::string const& text = spans[piece->span].text;
                for (size_t at = piece->start; at < piece->end;) {
                    size_t next = nextCharacter(text, at, piece->end);
                    LayoutPiece const character = measured(piece->span, at, next);
                    if (x > 0 && x + character.width > width)
                        wrap();
                    addRun(piece->span, at, next, x, y, character.width, offsetOf(character), mark);
                    x += character.width;
                    at = next;
                }
            }
            continue;
        }
        // Blanks.
        if (wrapped && x == 0)
            continue;
        // Blanks that don't fit are not carried over: they end the line, and the next word starts
        // at its left edge.
        if (x + begin->width <= width) {
            addRun(begin->span, begin->start, begin->end, x, y, begin->width, offsetOf(*begin), mark);
            x += begin->width;
        } else {
            wrap();
        }
    }
    size = ImVec2(std::ceil(std::max(widest, x)), y + lineHeight);
}

bool RichText::render(std::string& clickedLink) {
    float const fontSize = ImGui::GetFontSize();
    // A floor of four font sizes keeps a very narrow window from breaking the text into one
    // character a line.
    float const width = std::max(4 * fontSize, ImGui::GetContentRegionAvail().x);
    if (std::fabs(width - laidOutWidth) > 0.5f || fontSize != laidOutFontSize)
        layout(width, fontSize);
    ImVec2 const cursor = ImGui::GetCursorScreenPos();
    ImVec2 const origin(std::floor(cursor.x), std::floor(cursor.y));
    bool clicked = false;
    if (ImGui::IsRectVisible(origin, ImVec2(origin.x + size.x, origin.y + size.y)) && !runs.empty()) {
        int32_t hoveredLink = -1;
        ImGui::PushID(this);
        // The link buttons come before the drawing because the underline needs to know the hovered
        // link first, and that link may have runs on several lines. The index makes each button's
        // id unique within this text, and runs under a pixel wide are skipped, as ImGui refuses a
        // button of no size.
        for (size_t index = 0; index < runs.size(); index++) {
            Run const& run = runs[index];
            if (run.span >= linkIds.size() || linkIds[run.span] < 0 || run.width < 1)
                continue;
            ImGui::SetCursorScreenPos(ImVec2(origin.x + run.x, origin.y + run.y));
            ImGui::PushID(static_cast<int>(index));
            if (ImGui::InvisibleButton("link", ImVec2(run.width, lineHeight))) {
                clickedLink = spans[run.span].link;
                clicked = true;
            }
            if (ImGui::IsItemHovered()) {
                hoveredLink = linkIds[run.span];
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(40 * fontSize);
                ImGui::TextUnformatted(spans[run.span].link.c_str());
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
            ImGui::PopID();
        }
        ImGui::PopID();

        ImDrawList* draw = ImGui::GetWindowDrawList();
        ImFont* font = ImGui::GetFont();
        float const boldExtra = boldExtraFor(fontSize);
        float const padding = codePaddingFor(fontSize);
        float const baseline = std::floor((lineHeight - fontSize) / 2);
        ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
        ImU32 const textColour = ImGui::GetColorU32(text);
        ImU32 const boxColour = ImGui::GetColorU32(ImVec4(text.x, text.y, text.z, text.w * 0.12f));
        for (Run const& run : runs) {
            ImVec2 const cell(origin.x + run.x, origin.y + run.y);
            if (!ImGui::IsRectVisible(cell, ImVec2(cell.x + run.width, cell.y + lineHeight)))
                continue;
            RichTextSpan const& span = spans[run.span];
            float const ty = origin.y + run.y + baseline;
            ImU32 colour = textColour;
            if (!span.link.empty())
                colour = ImGui::GetColorU32(linkColour);
            else if (span.code)
                colour = ImGui::GetColorU32(codeTextColor);
            else if (run.lineMark == 1)
                colour = ImGui::GetColorU32(redLineColor);
            else if (run.lineMark == 2)
                colour = ImGui::GetColorU32(greenLineColor);
            if (span.code)
                draw->AddRectFilled(ImVec2(cell.x, ty - 1), ImVec2(cell.x + run.width, ty + fontSize + 1), boxColour,
                                    padding);
            char const* begin = span.text.data() + run.start;
            char const* end = span.text.data() + run.end;
            float gx = cell.x + run.textOffset;
            // Bold is the same glyph drawn twice, shifted by the extra. The step to the next
            // character is the glyph's width plus that extra, matching what measure counted.
            if (span.bold) {
                for (char const* at = begin; at < end;) {
                    char const* next = at + std::min<size_t>(sequenceLength(static_cast<unsigned char>(*at)),
                                                             static_cast<size_t>(end - at));
                    draw->AddText(font, fontSize, ImVec2(gx, ty), colour, at, next);
                    draw->AddText(font, fontSize, ImVec2(gx + boldExtra, ty), colour, at, next);
                    gx += font->CalcTextSizeA(fontSize, FLT_MAX, 0, at, next).x + boldExtra;
                    at = next;
                }
            } else {
                draw->AddText(font, fontSize, ImVec2(gx, ty), colour, begin, end);
            }
            // Plain runs have the number -1, the same as "nothing hovered", so without the first
            // test all plain text would be underlined whenever no link is under the mouse.
            if (hoveredLink >= 0 && linkIds[run.span] == hoveredLink)
                draw->AddLine(ImVec2(cell.x, ty + fontSize - boldExtra),
                              ImVec2(cell.x + run.width, ty + fontSize - boldExtra), colour, boldExtra);
        }
    }
    // The buttons moved the cursor about. Putting it back and reserving the whole size lets the
    // window go on below the text, also when nothing was drawn.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
    return clicked;
}

} // namespace qvl::ui
