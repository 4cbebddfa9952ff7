#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/WindowPlacement.h"

struct ImDrawList;
struct ImFont;

namespace qvl::ui {

// A line drawn over the world, in window pixels; the colour has red in its low byte, then green,
// blue and alpha.
struct OverlayLine {
    float startX = 0, startY = 0, endX = 0, endY = 0;
    uint32_t colour = 0xffffffff;
    float thickness = 1;
};

// A name shown over a player, centred on (x, y) in window pixels; the colour's alpha fades the
// whole tag.
struct WorldNameTag {
    std::string text;
    float x = 0, y = 0;
    uint32_t colour = 0xffffffff;
    float distance = 0; // from the camera: farther tags are drawn first
    bool talking = false;
};

struct CenterPrintMessage {
    std::string text;
    uint32_t expiry = 0; // 32-bit SDL milliseconds, compared by their modular difference
    uint32_t colour = 0xffffffff;
};

// What the client loop hands the heads-up display for one frame.
struct HudInputs {
    float width = 0, height = 0;
    uint32_t now = 0;
    float frameSeconds = 0;
    bool showAimMark = false;
    std::vector<std::string> const* statusLines = nullptr;
    // Where the status lines must end (the chat window's left edge); 0 for the display's width.
    float statusRight = 0;
    std::vector<OverlayLine> const* overlayLines = nullptr;
    std::vector<WorldNameTag>* nameTags = nullptr; // sorted in place, farthest first
    int voiceState = -1;                           // -1 hidden, 1 talking, other values muted
    int superShiftState = -1;                      // -1 hidden, 0 off, 1 on
    int resizeState = -1;
    float voiceLevel = 0;
    bool voiceClipped = false;
    std::vector<std::string> const* speakingNames = nullptr;
};

// The heads-up display drawn on Dear ImGui's background draw list after the windows: the aim
// mark, the frame counter, status and overlay lines, name tags, the voice and building-mode
// indicators, the names of speaking players, the centre prints and the bottom print.
// A frame with unchanged inputs allocates nothing once the draw list has grown.
class HeadsUpDisplay {
public:
    // A server may send prints that never end: only this many newest are kept between frames,
    // and drawing keeps only those that fit the middle of the screen.
    static constexpr size_t maxCenterPrints = 64;
    // A name tag is at most this many font sizes wide; a longer name is cut and ends in "...".
    static constexpr float maxNameTagFontSizes = 20.0f;
    // A server's print lasts at most this long; a longer one would wrap past the expiry check.
    static constexpr unsigned int maxPrintMilliseconds = 60000;

    // Appends a print lasting `milliseconds` (at most `maxPrintMilliseconds`) from `now`; 0
    // milliseconds removes every print.
    void addCenterPrint(std::string const& text, unsigned int milliseconds, float red, float green, float blue,
                        uint32_t now);
    // Replaces the bottom print; 0 milliseconds empties it.
    void setBottomPrint(std::string const& text, unsigned int milliseconds, float red, float green, float blue,
                        uint32_t now);
    void render(ImDrawList& list, ImFont* font, float fontSize, HudInputs const& in);
    // Updates the frame counter and draws it at `y`; the y at which the next line may start.
    float renderFpsCounter(ImDrawList& list, ImFont* font, float fontSize, float frameSeconds, float y);

    // A colour component as a byte: clamped, never wrapped.
    static uint32_t colourByte(float value);
    static uint32_t packColour(float red, float green, float blue);
    // True when `expiry` lies before `now` on the 32-bit clock, also across its wrap.
    static bool expired(uint32_t expiry, uint32_t now) { return static_cast<int32_t>(expiry - now) < 0; }

    std::vector<CenterPrintMessage> const& centerPrints() const { return prints; }
    CenterPrintMessage const& bottomPrint() const { return bottom; }
    bool showFps = true;
    // Where the last frame drew the frame counter and the status lines, with room kept for three
    // lines of them (empty without either), so that windows can open clear of them.
    ScreenRect statusArea;

private:
    void renderNameTags(ImDrawList& list, ImFont* font, float fontSize, std::vector<WorldNameTag>& tags);
    float renderIndicators(ImDrawList& list, ImFont* font, float fontSize, HudInputs const& in);

    std::vector<CenterPrintMessage> prints;
    CenterPrintMessage bottom;
    int framesCounted = 0;
    float secondsSummed = 0, longestFrame = 0, millisecondsSummed = 0;
    float shownRate = 0, shownWorstRate = 0;
    float shownFpsWidth = 0;
};

} // namespace qvl::ui
