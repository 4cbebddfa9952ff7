#pragma once

#include <memory>
#include <string>

union SDL_Event;

namespace qvl::ui {

class InputMap;
class UserInterface;

// How wide a tooltip's text runs before it wraps, in font sizes: a long one stays readable and on
// a small window.
constexpr float tooltipWidth = 30.0f;
// A tooltip with `text` wrapped at that width, for the item just drawn.
void wrappedTooltip(char const* text);

// The base of every window of the user interface: its name, its open flag and the user
// interface that owns it (set when the window is added to it).
//
// Windows are passive: a window's buttons raise request flags; the client takes each request
// once through the window's take functions, which answer false until the request is raised again.
class Window {
public:
    explicit Window(std::string windowName) : name(std::move(windowName)) {}
    virtual ~Window() = default;
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    // Runs once, after every window was added.
    virtual void init() {}
    // Draws the window through Dear ImGui inside the user interface's frame; only called while
    // it is open, or always for a window that is always on.
    virtual void render() {}
    // Runs instead of render in a frame in which the window is closed.
    virtual void renderClosed() {}
    // Sees every event that reaches the user interface, open or not.
    virtual void handleInput(SDL_Event&, std::shared_ptr<InputMap> const&) {}
    // Always-on windows (the chat) are not counted or closed as open windows.
    virtual bool alwaysOn() const { return false; }
    // A window that takes typed characters of its own, outside any text field (the print menu's
    // letters): the game's key commands are held back while it does.
    virtual bool takesCharacters() const { return false; }

    void open() { isOpen = true; }
    void close() { isOpen = false; }
    std::string const& getName() const { return name; }

    bool isOpen = false;
    UserInterface* owner = nullptr;

protected:
    // Gives the flag's value and lowers it: a request is taken once.
    static bool take(bool& request) {
        bool raised = request;
        request = false;
        return raised;
    }
    // Shows `text` as the tooltip of the item just drawn while the pointer is over it, disabled
    // or not: a disabled button says why it is.
    static void hoverTooltip(char const* text);

    std::string name;
};

} // namespace qvl::ui
