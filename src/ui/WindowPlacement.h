#pragma once

#include <vector>

#include <imgui.h>

namespace qvl::ui {

class UserInterface;

// A rectangle on the screen in pixels, from `min` up to `max`.
struct ScreenRect {
    ImVec2 min{0, 0}, max{0, 0};
    bool overlaps(ScreenRect const& other) const {
        return min.x < other.max.x && other.min.x < max.x && min.y < other.max.y && other.min.y < max.y;
    }
};

// The top left for a window of `size` that should stand at `wanted` (its top left): there when,
// kept on `screen`, it covers none of `keepClear`; otherwise the nearest top left on the screen
// from which it covers none of them, `gap` pixels beside their edges; `wanted` kept on the screen
// when no such place exists.
ImVec2 clearPlace(ImVec2 wanted, ImVec2 size, std::vector<ScreenRect> const& keepClear, ScreenRect const& screen,
                  float gap);

// Places a dialog so that it covers none of what stays on the screen while dialogs come and go
// (UserInterface::lastingRects: the chat window, the player list, the main menu, the heads-up
// lines at the top left), from the frame it comes into view. An auto-sized window learns its size
// only in its first frames, so the place is found again in the frames after it appeared until
// its size is known; later frames leave the window where it is, so the player can move it.
class ClearPlacement {
public:
    // Before the window's Begin, every frame it is drawn. `name` is its Dear ImGui name; it
    // stands at `wanted` with `pivot` (the screen's centre with 0.5, 0.5, say), or, with
    // `ownPlace`, where Dear ImGui last had it (also from the saved settings) and at `wanted` only
    // the first time; `sizeGuess` is its size before Dear ImGui knows one. Without a user
    // interface the window is set where it stands.
    // `alsoClear` are more rectangles the window keeps clear of (what it works with).
    void beforeBegin(UserInterface const* owner, char const* name, ImVec2 wanted, ImVec2 pivot, ImVec2 sizeGuess,
                     bool ownPlace = false, std::vector<ScreenRect> const& alsoClear = {});
    // The next beforeBegin places the window as when it comes into view.
    void placeAgain() { framesLeft = -1; }

private:
    int framesLeft = 0;
};

// Centres a dialog on the screen in its first frames each time it is shown (an auto-sized window
// learns its size only in those) and gives it the focus once.
class CentredPlacement {
public:
    // When the window is shown, also again while it is open.
    void show() {
        framesLeft = 3;
        focus = true;
    }
    // Before the window's Begin, every frame it is drawn.
    void beforeBegin();

private:
    int framesLeft = 0;
    bool focus = false;
};

} // namespace qvl::ui
