#include "ui/HeadsUpDisplay.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

namespace qvl::ui {

namespace {

constexpr ImU32 rgba(unsigned r, unsigned g, unsigned b, unsigned a) { return IM_COL32(r, g, b, a); }

ImVec2 measure(ImFont* font, float fontSize, char const* begin, char const* end = nullptr) {
    return font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, begin, end);
}

// The end of the leading whole lines of a text that measure no taller than the height given,
// and at least its first line.
char const* linesThatFit(ImFont* font, float fontSize, char const* begin, char const* end, float height) {
    char const* fits = std::find(begin, end, '\n');
    for (char const* next = fits; next != end;) {
        next = std::find(next + 1, end, '\n');
        if (measure(font, fontSize, begin, next).y > height)
            break;
        fits = next;
    }
    return fits;
}

// The end of the longest leading part of a text, cut at a character's start, that measures no
// wider than `width`: the glyphs' advances summed once, as Dear ImGui measures a line.
char const* prefixThatFits(ImFont* font, float fontSize, char const* begin, char const* end, float width) {
    float const scale = fontSize / font->FontSize;
    float line = 0.0f;
    for (char const* at = begin; at < end;) {
        unsigned int character = 0;
        int const length = ImTextCharFromUtf8(&character, at, end);
        if (length <= 0)
            break;
        line += font->GetCharAdvance(static_cast<ImWchar>(character)) * scale;
        if (line > width)
            return at;
        at += length;
    }
    return end;
}

// The same colour with its alpha scaled: the fade of a name tag applies to all of it.
ImU32 withAlpha(ImU32 colour, unsigned alpha) { return (colour & 0x00ffffffu) | (alpha & 0xffu) << 24; }

void drawSpeaker(ImDrawList& list, ImVec2 topLeft, float fontSize, ImU32 colour) {
    float s = fontSize;
    float midY = topLeft.y + s * 0.5f;
    list.AddRectFilled(ImVec2(topLeft.x, midY - 0.18f * s), ImVec2(topLeft.x + 0.2f * s, midY + 0.18f * s), colour);
    list.AddTriangleFilled(ImVec2(topLeft.x + 0.12f * s, midY), ImVec2(topLeft.x + 0.42f * s, midY - 0.38f * s),
                           ImVec2(topLeft.x + 0.42f * s, midY + 0.38f * s), colour);
    ImVec2 centre(topLeft.x + 0.45f * s, midY);
    float width = std::max(1.0f, 0.08f * s);
    for (float radius : {0.26f, 0.44f}) {
        list.PathArcTo(centre, radius * s, -1.0995574f, 1.0995574f, 12);
        list.PathStroke(colour, 0, width);
    }
}

} // namespace

uint32_t HeadsUpDisplay::colourByte(float value) {
    if (!(value >= 0.0f)) // NaN too
        return 0;
    if (value > 1.0f)
        return 255;
    return static_cast<uint32_t>(value * 255.0f);
}

uint32_t HeadsUpDisplay::packColour(float red, float green, float blue) {
    return colourByte(red) | colourByte(green) << 8 | colourByte(blue) << 16 | 0xffu << 24;
}

void HeadsUpDisplay::addCenterPrint(std::string const& text, unsigned int milliseconds, float red, float green,
                                    float blue, uint32_t now) {
    if (milliseconds == 0) {
        prints.clear();
        return;
    }
    if (prints.size() >= maxCenterPrints)
        prints.erase(prints.begin(), prints.end() - static_cast<long>(maxCenterPrints - 1));
    prints.push_back({text, now + std::min(milliseconds, maxPrintMilliseconds), packColour(red, green, blue)});
}

void HeadsUpDisplay::setBottomPrint(std::string const& text, unsigned int milliseconds, float red, float green,
                                    float blue, uint32_t now) {
    bottom.text = milliseconds == 0 ? std::string() : text;
    bottom.expiry = now + std::min(milliseconds, maxPrintMilliseconds);
    bottom.colour = packColour(red, green, blue);
}

float HeadsUpDisplay::renderFpsCounter(ImDrawList& list, ImFont* font, float fontSize, float frameSeconds, float y) {
    if (frameSeconds > 0) {
        framesCounted++;
        secondsSummed += frameSeconds;
        longestFrame = std::max(longestFrame, frameSeconds);
    }
    millisecondsSummed += frameSeconds * 1000.0f;
    if (millisecondsSummed >= 500.0f && framesCounted > 0) {
        shownRate = static_cast<float>(framesCounted) / secondsSummed;
        shownWorstRate = 1.0f / longestFrame;
        framesCounted = 0;
        secondsSummed = longestFrame = millisecondsSummed = 0;
    }
    if (!(shownRate > 0))
        return y;
    char text[64];
    std::snprintf(text, sizeof text, "FPS %.0f  worst %.0f", std::round(shownRate), std::round(shownWorstRate));
    ImVec2 size = measure(font, fontSize, text);
    shownFpsWidth = size.x;
    list.AddRectFilled(ImVec2(5, y - 2), ImVec2(15 + size.x, y + size.y + 2), rgba(20, 20, 25, 150), 3.0f);
    list.AddText(font, fontSize, ImVec2(10, y), rgba(255, 255, 255, 255), text);
    return y + size.y + 8;
}

void HeadsUpDisplay::renderNameTags(ImDrawList& list, ImFont* font, float fontSize, std::vector<WorldNameTag>& tags) {
    // Nearer tags are drawn over farther ones.
    std::sort(tags.begin(), tags.end(),
              [](WorldNameTag const& a, WorldNameTag const& b) { return a.distance > b.distance; });
    // A name may be 255 bytes: a tag is cut to this width and ends in "...", so that it never
    // bars the view.
    float const widest = maxNameTagFontSizes * fontSize;
    static constexpr char ellipsis[] = "...";
    for (WorldNameTag const& tag : tags) {
        char const* text = tag.text.c_str();
        char const* textEnd = text + tag.text.size();
        ImVec2 size = measure(font, fontSize, text, textEnd);
        bool const cut = size.x > widest;
        if (cut) {
            textEnd = prefixThatFits(font, fontSize, text, textEnd,
                                     widest - measure(font, fontSize, ellipsis, ellipsis + 3).x);
            size.x = measure(font, fontSize, text, textEnd).x + measure(font, fontSize, ellipsis, ellipsis + 3).x;
        }
        unsigned alpha = tag.colour >> 24;
        float contentWidth = tag.talking ? size.x + 1.3f * fontSize : size.x;
        ImU32 background = tag.talking ? rgba(20, 55, 25, static_cast<unsigned>(alpha * 0.7f))
                                       : rgba(20, 20, 20, static_cast<unsigned>(alpha * 0.55f));
        ImVec2 box(tag.x - contentWidth / 2, tag.y - size.y / 2);
        list.AddRectFilled(ImVec2(box.x - 5, box.y - 2), ImVec2(box.x + contentWidth + 5, box.y + size.y + 2),
                           background, 3.0f);
        float textX = box.x;
        if (tag.talking) {
            drawSpeaker(list, box, fontSize, withAlpha(rgba(130, 235, 150, 0), alpha));
            textX += 1.3f * fontSize;
        }
        list.AddText(font, fontSize, ImVec2(textX, box.y), tag.colour, text, textEnd);
        if (cut)
            list.AddText(font, fontSize, ImVec2(textX + measure(font, fontSize, text, textEnd).x, box.y), tag.colour,
                         ellipsis, ellipsis + 3);
    }
}

float HeadsUpDisplay::renderIndicators(ImDrawList& list, ImFont* font, float fontSize, HudInputs const& in) {
    ImU32 const greyFill = rgba(30, 30, 30, 160), greenFill = rgba(40, 150, 60, 220), redFill = rgba(190, 50, 40, 220);
    ImU32 const litOutline = rgba(130, 255, 150, 255), dimOutline = rgba(120, 120, 120, 200);
    ImU32 const litText = rgba(255, 255, 255, 255), dimText = rgba(160, 160, 160, 255);
    float right = in.width - 10, bottom = in.height - 10;

    auto box = [&](char const* label, bool lit, ImU32 fill, float minimumWidth, float level, bool clipped) {
        ImVec2 size = measure(font, fontSize, label);
        float boxWidth = std::max(size.x + 16, minimumWidth);
        ImVec2 low(right - boxWidth, bottom - (size.y + 8)), high(right, bottom);
        list.AddRectFilled(low, high, fill, 4.0f);
        if (level >= 0) {
            float barWidth = boxWidth * std::clamp(level, 0.0f, 1.0f);
            if (barWidth > 1)
                list.AddRectFilled(low, ImVec2(low.x + barWidth, high.y), clipped ? redFill : greenFill, 4.0f);
        }
        list.AddRect(low, high, lit ? litOutline : dimOutline, 4.0f, 0, 1.0f);
        list.AddText(font, fontSize, ImVec2(low.x + 8, low.y + 4), lit ? litText : dimText, label);
        right = low.x - 6;
    };

    if (in.voiceState >= 0) {
        if (in.voiceState == 1) {
            if (in.voiceLevel >= 0)
                box("Talking", true, greyFill, 7 * fontSize, in.voiceLevel, in.voiceClipped);
            else
                box("Talking", true, greenFill, 0, -1, false);
        } else {
            box("Voice Muted", false, greyFill, 0, -1, false);
        }
    }
    if (in.superShiftState >= 0)
        box("Super Shift", in.superShiftState == 1, in.superShiftState == 1 ? greenFill : greyFill, 0, -1, false);
    if (in.resizeState >= 0)
        box("Resize", in.resizeState == 1, in.resizeState == 1 ? greenFill : greyFill, 0, -1, false);
    return right;
}

void HeadsUpDisplay::render(ImDrawList& list, ImFont* font, float fontSize, HudInputs const& in) {
    // 1. The aim mark, hidden while any centre print runs.
    bool printRunning = std::any_of(prints.begin(), prints.end(),
                                    [&](CenterPrintMessage const& print) { return !expired(print.expiry, in.now); });
    if (in.showAimMark && !printRunning) {
        ImVec2 centre(static_cast<float>(static_cast<int>(in.width) / 2),
                      static_cast<float>(static_cast<int>(in.height) / 2));
        list.AddCircle(centre, 6.0f, rgba(255, 0, 0, 255), 100, 1.0f);
    }

    // 2 and 3. The frame counter and the status lines under it.
    float y = showFps ? renderFpsCounter(list, font, fontSize, in.frameSeconds, 10) : 10.0f;
    // Wrapped where they would run under the chat window, unless that leaves them too narrow.
    float wrap = (in.statusRight > 0 ? in.statusRight : in.width) - 20;
    if (wrap < 12 * fontSize)
        wrap = in.width - 20;
    float widest = y > 10.0f ? shownFpsWidth : 0.0f;
    // Room for three lines of hints is kept clear of windows even before they show: a hint that
    // comes up while a window is open (aiming a brick just picked in the brick selector) would
    // otherwise appear under it.
    float const reservedBottom = in.statusLines ? y + 3 * (fontSize + 4) : 0.0f;
    float const reservedRight = in.statusLines ? 10 + wrap : 0.0f;
    if (in.statusLines)
        for (std::string const& line : *in.statusLines) {
            char const* end = line.c_str() + line.size();
            list.AddText(font, fontSize, ImVec2(10, y), rgba(255, 190, 0, 255), line.c_str(), end, wrap);
            ImVec2 const size = font->CalcTextSizeA(fontSize, FLT_MAX, wrap, line.c_str(), end);
            widest = std::max(widest, size.x);
            y += size.y + 4;
        }
    statusArea =
        widest > 0 || in.statusLines
            ? ScreenRect{ImVec2(5, 8), ImVec2(std::max(15 + widest, reservedRight), std::max(y, reservedBottom))}
            : ScreenRect{};

    // 4 and 5. Lines and name tags over the world.
    if (in.overlayLines)
        for (OverlayLine const& line : *in.overlayLines)
            list.AddLine(ImVec2(line.startX, line.startY), ImVec2(line.endX, line.endY), line.colour, line.thickness);
    if (in.nameTags)
        renderNameTags(list, font, fontSize, *in.nameTags);

    // 6 and 7. The indicators, then the speaking players one row above them.
    renderIndicators(list, font, fontSize, in);
    if (in.speakingNames) {
        float nameY = in.height - 10 - (fontSize + 8) - 6 - (fontSize + 4);
        for (std::string const& name : *in.speakingNames) {
            char const* text = name.c_str();
            ImVec2 size = measure(font, fontSize, text, text + name.size());
            float x = in.width - 10 - size.x;
            list.AddText(font, fontSize, ImVec2(x, nameY), rgba(255, 255, 255, 255), text, text + name.size());
            list.AddCircleFilled(ImVec2(x - 10, nameY + size.y / 2), 4.0f, rgba(90, 230, 110, 255));
            nameY -= fontSize + 4;
        }
    }

    // 8. The centre prints, oldest on top, around the middle of the screen.
    prints.erase(std::remove_if(prints.begin(), prints.end(),
                                [&](CenterPrintMessage const& print) { return expired(print.expiry, in.now); }),
                 prints.end());
    // A server may send any number that never end, each up to a screenful of lines: the newest
    // whose drawn height fits the middle half of the screen, above the bottom print, are kept and
    // the older ones give way. The newest alone may be taller still, and shows the lines that fit.
    float const gap = 4;
    float const room = in.height / 2 - fontSize;
    float used = 0;
    size_t fit = 0;
    for (auto print = prints.rbegin(); print != prints.rend(); ++print) {
        float height = measure(font, fontSize, print->text.c_str(), print->text.c_str() + print->text.size()).y + gap;
        if (used + height > room)
            break;
        used += height;
        fit++;
    }
    char const* newestEnd = nullptr;
    if (fit == 0 && !prints.empty()) {
        std::string const& text = prints.back().text;
        newestEnd = linesThatFit(font, fontSize, text.c_str(), text.c_str() + text.size(), room - gap);
        used = measure(font, fontSize, text.c_str(), newestEnd).y + gap;
        fit = 1;
    }
    if (prints.size() > fit)
        prints.erase(prints.begin(), prints.end() - static_cast<long>(fit));
    float printY = in.height / 2 - used / 2;
    for (CenterPrintMessage const& print : prints) {
        char const* text = print.text.c_str();
        char const* end = newestEnd ? newestEnd : text + print.text.size();
        ImVec2 size = measure(font, fontSize, text, end);
        list.AddText(font, fontSize, ImVec2(in.width / 2 - size.x / 2, printY), print.colour, text, end);
        printY += size.y + gap;
    }

    // 9. The bottom print.
    if (!bottom.text.empty()) {
        if (expired(bottom.expiry, in.now)) {
            bottom.text.clear();
        } else {
            char const* text = bottom.text.c_str();
            ImVec2 size = measure(font, fontSize, text, text + bottom.text.size());
            list.AddText(font, fontSize, ImVec2(in.width / 2 - size.x / 2, 0.75f * in.height - size.y / 2),
                         bottom.colour, text, text + bottom.text.size());
        }
    }
}

} // namespace qvl::ui
