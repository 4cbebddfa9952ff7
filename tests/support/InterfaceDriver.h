#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

namespace qvl::test {

// Runs real Dear ImGui frames without a display, for tests of windows and the heads-up display:
// a context of its own (unless one exists: then that one, as in the in-process client) with the
// built-in font's atlas built on the CPU, the display size and frame time the test gives, a
// clock the test controls, and input written into Dear ImGui's IO record as the SDL back end
// writes it. After every frame it reads back from the draw data what was drawn: each text run
// with its position and colour, and the filled shapes and outlines with their bounds and colour.
//
// Controls are named by a path: the window's name, the child regions on the way, the label.
// They are worked through Dear ImGui's own input (the mouse at the control's place, keys and
// characters), never by calling the window's code.
//
// Given an in-process client, the same calls drive the client's own windows: a frame is one of
// the client's frames, and input goes the way a player's does, through SDL. Its Dear ImGui back end
// reads the pointer from SDL's mouse state, which pushed motion events leave alone, so the pointer
// is moved for real in the game window; buttons, keys and text are pushed SDL events; a held key
// goes into the keyboard state the client reads in place of SDL's (which pushed key events do not
// change either), and Ctrl into SDL's modifier state. The real pointer and the keyboard focus are
// the display's, so such a test runs the client on a `PrivateDisplay` of its own.
class InProcessClient;

class InterfaceDriver {
public:
    struct Text {
        std::string list; // the draw list's owner: a window name, "##Background" or "##Foreground"
        std::string text;
        ImVec2 position; // the top left of the first glyph's cell
        ImU32 colour = 0;
    };
    struct Shape {
        std::string list;
        ImVec2 min, max; // the bounds of the shape's edge (half-way through the anti-aliased fringe)
        ImU32 colour = 0;
        int vertices = 0;
        ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
    };

    InterfaceDriver(float width, float height);
    explicit InterfaceDriver(InProcessClient& client);
    ~InterfaceDriver();
    InterfaceDriver(InterfaceDriver const&) = delete;
    InterfaceDriver& operator=(InterfaceDriver const&) = delete;

    // What one frame draws: between the driver's input and its read-back. Required.
    std::function<void()> drawFrame;
    // The test's clock in milliseconds, advanced by each frame's time.
    uint32_t clockMs = 1000;
    std::function<uint32_t()> clock() {
        return [this] { return clockMs; };
    }
    void setSize(float width, float height);

    void frame(float milliseconds = 16.0f);
    void frames(int count, float milliseconds = 16.0f);

    // Read back from the last frame.
    std::vector<Text> texts;
    std::vector<Shape> shapes;
    std::vector<Text> textsIn(std::string const& list) const;
    std::vector<Shape> shapesIn(std::string const& list) const;
    Text const* findText(std::string const& text) const;
    // Whether the text was drawn on one line or wrapped over several (the read-back splits runs
    // at odd gaps, so blanks are left out of the comparison).
    bool drawnText(std::string const& text) const;

    // A shown window's position and size; false when no such window was drawn.
    bool windowRect(std::string const& name, ImVec2& position, ImVec2& size) const;
    // The place of a control, found by keyboard navigation to its id (one frame); false when the
    // control was not drawn.
    bool itemRect(std::vector<std::string> const& path, ImVec2& min, ImVec2& max);

    // The mouse: moved (one frame), clicked (down and up frames) at a control, a point or the
    // close box or collapse arrow of a window's title bar.
    void moveMouse(ImVec2 to);
    bool hover(std::vector<std::string> const& path);
    bool click(std::vector<std::string> const& path);
    void clickAt(ImVec2 at);
    bool clickCloseBox(std::string const& window);
    // A click quicker than a frame: the press and the release arrive in one frame's events.
    void quickClickAt(ImVec2 at);
    // A quick hand: the pointer moved and the button pressed within one frame's events.
    void moveAndClickAt(ImVec2 at);
    bool quickClick(std::vector<std::string> const& path);
    bool clickCollapse(std::string const& window);
    // Keys by their SDL scancode as the SDL back end maps them (held for one frame), and text.
    void key(int scancode);
    void type(std::string const& text);
    // A key held down or let go, seen from the next frame on, and Ctrl held for the keys after it.
    void hold(int scancode, bool held);
    void holdCtrl(bool held);
    // One auto repeat of a key held down: a key-down event with SDL's repeat mark, then a frame.
    void repeatKey(int scancode);
    // Keys pressed and let go in the order given, all within one frame's events, as quick fingers
    // on a slow frame do: {scancode, down}. Each event carries the modifiers held at its moment;
    // by the time the frame reads them, the modifier state is the one after the last event.
    void quickKeys(std::vector<std::pair<int, bool>> const& keys);
    // From resting at `at`: a click there and then a tap of the key, all within one frame's events.
    void clickThenKeyWithinOneFrame(ImVec2 at, int scancode);

private:
    void readBack();
    bool clickTitleButton(std::string const& window, bool rightEnd);
    void placeMouse(ImVec2 at);
    bool atControl(std::vector<std::string> const& path, void (InterfaceDriver::*act)(ImVec2));
    void pressAndRelease(ImVec2 at, bool withinOneFrame);
    void setButton(bool down);
    void setKey(int scancode, bool down, bool repeat = false);

    InProcessClient* client = nullptr;
    ImVec2 pointer{0, 0}; // where the client's pointer was last put

    ImGuiContext* ownContext = nullptr;
    ImGuiContext* previousContext = nullptr;
    float width, height;
};

} // namespace qvl::test
