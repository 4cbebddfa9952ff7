#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL_events.h>

#include "ui/HeadsUpDisplay.h"
#include "ui/Window.h"

namespace qvl {
class SettingManager;
}

namespace qvl::ui {

class InputMap;

// The user interface: owns every window, routes SDL events to them, draws them once a frame
// through Dear ImGui, keeps them on the screen, applies the theme of the "gui/" settings, shows
// the message popup and draws the heads-up display over everything else.
class UserInterface {
public:
    // The client starts Dear ImGui's OpenGL 3 renderer here (or, without a current OpenGL
    // context, in the first frame); tests that run frames without a display pass false.
    explicit UserInterface(bool startRenderer = true);
    ~UserInterface();
    UserInterface(UserInterface const&) = delete;
    UserInterface& operator=(UserInterface const&) = delete;

    // Applies the theme, window opacity, frame counter and font scale of the "gui/" settings.
    // Values edited by hand out of range are clamped; an unknown scaling keeps the current one.
    void updateSettings(std::shared_ptr<SettingManager> settings);
    // Makes the user interface the window's owner and appends it to the window list.
    void addWindow(std::shared_ptr<Window> window);
    // Runs every window's init once.
    void initAll();
    // The first window with exactly this name; empty when none has it.
    std::shared_ptr<Window> getWindowByName(std::string const& name) const;

    // Passes the event to Dear ImGui and to every window. A key-down of the debug-menu or
    // settings key, while no text field has the keyboard, opens that menu and is consumed (true).
    bool handleInput(SDL_Event& event, std::shared_ptr<InputMap> input);
    // One Dear ImGui frame of the window size given, drawn into the bound frame buffer.
    void render(float width, float height, bool showAimMark, std::vector<std::string> const& statusLines = {});
    // The milliseconds of the frame about to run, as the client's frame clock counts them. Dear
    // ImGui's passes in it take that time (the first all of it) in place of the wall clock's, so
    // its animations and the frame-rate counter show the same for frames given the same time.
    void passFrameTime(float milliseconds) { frameTimeLeft = milliseconds / 1000.0f; }

    // Shows `text` in the middle of the screen for `milliseconds`, in the colour given, below
    // those already showing; 0 milliseconds removes every centre print.
    void addCenterPrint(std::string const& text, unsigned int milliseconds, float red, float green, float blue);
    // Replaces the bottom print; 0 milliseconds removes it.
    void setBottomPrint(std::string const& text, unsigned int milliseconds, float red, float green, float blue);
    // The centre prints and the bottom print still shown at `now`.
    std::vector<std::string> shownPrints(uint32_t now) const;
    // The colour of the newest centre print with this text; false when there is none.
    bool centerPrintColor(std::string const& text, float& red, float& green, float& blue) const;

    // Where the chat window lies while it is shown expanded in this or the last frame, so what is
    // drawn behind the windows can keep clear of it; false when it is closed or collapsed.
    bool chatRect(float& left, float& top, float& right, float& bottom) const;

    // What a dialog that comes into view keeps clear of (ClearPlacement): the shown windows that
    // stay while dialogs come and go (the chat window, the player list, the main menu with its tip
    // box and corner buttons) other than the one named `self`, and the heads-up lines at the top
    // left, as the last frame drew them.
    std::vector<ScreenRect> lastingRects(char const* self) const;

    // Open windows, the always-on ones left out.
    int getOpenWindowCount() const;
    // Closes the first open window of the list other than `kept` (none when nothing else is open).
    void closeOneWindow(Window const* kept = nullptr);

    // A mouse button's press or release waits for a later pass (see waitingEvents), so the
    // windows have not acted on that click yet.
    bool clickWaiting() const;

    // Dear ImGui or a window wants the keyboard (key bindings are then held back), or the mouse.
    bool wantsSuppression() const;
    bool shouldUnlockMouse() const;
    void setMouseCaptured(bool captured) { mouseCaptured = captured; }

    // The windows' pass being run ends in a drawn frame (the others take events that came
    // within one frame, each ended without drawing).
    bool drawingPass() const { return passDrawn; }

    // SDL milliseconds; tests set their own clock.
    std::function<uint32_t()> clock;
    uint32_t now() const;

    std::vector<std::shared_ptr<Window>> windows;
    float fontScale = 1.0f;
    float windowOpacity = 1.0f;
    // The link colour of rich text: this Dear ImGui has no style slot for it.
    float linkColour[4] = {0.26f, 0.59f, 0.98f, 1.0f};
    // Shown with an "Okay" button while it is not empty.
    std::string popupText;
    // A yes-or-no question to the player under `title`, shown with "Yes" and "No" buttons once
    // no message popup is up. Only a click on them answers; asking again replaces a question not
    // yet answered.
    void ask(std::string const& title, std::string const& question);
    std::string const& question() const { return questionText; }
    // True once the player answered (the question is then gone), with the answer in `yes`.
    bool takeAnswer(bool& yes);
    // Answers the question shown with no (Escape does); false when none is shown.
    bool declineQuestion();
    // Set while the menu demo or the appearance editor fills the screen: the hot bars hide.
    bool hideOverlays = false;
    int superShiftState = -1; // -1 hidden, 0 off, 1 on
    int resizeState = -1;
    std::vector<WorldNameTag> nameTags;    // refilled by the client every frame
    std::vector<OverlayLine> overlayLines; // emptied by the client every frame
    int voiceState = -1;                   // -1 hidden, 1 talking, other values "Voice Muted"
    std::vector<std::string> speakingNames;
    float voiceLevel = 0;
    bool voiceClipped = false;
    HeadsUpDisplay hud;

private:
    void showPopup();
    void showQuestion();
    void keepWindowsOnScreen();
    // Dear ImGui's new frame and every window, up to the point where a frame is drawn or ended.
    void passWindows();
    void keepTimeMoving();
    void passWaitingEvents();
    // Runs passes of the windows, each ended without drawing, until every waiting event has
    // reached them; the seconds those passes took.
    float takeWaitingEvents();
    // The event cannot go into the pass being filled: Dear ImGui would lose it or take it out of
    // order with an event already passed.
    bool splitsFrame(SDL_Event const& event) const;
    void noteFrameChange(SDL_Event const& event);
    // An Escape key-down in a frame that has seen a mouse button change: it waits a frame.
    bool escapeAfterClick(SDL_Event const& event) const;
    // Dear ImGui and then every window take the event: the windows read what Dear ImGui made of
    // the events before it (the chat box's text when Return sends it), so both take it together.
    void passToInterface(SDL_Event& event, std::shared_ptr<InputMap> const& input);

    std::string questionTitle;
    std::string questionText;
    bool questionDeclined = false;
    enum class Answer { none, yes, no } answer = Answer::none;
    bool mouseCaptured = false;
    bool initDone = false;
    bool wantRenderer = false;
    // Dear ImGui reads each key's and button's state once a frame, the modifiers once, and takes
    // the characters typed before the keys that edit: an event that it would lose or reorder in
    // the pass being filled waits, with every event after it, and before the frame is drawn the
    // windows run extra passes (ended, not drawn) until all have been taken. So every key,
    // character and click of a slow frame reaches the windows whole and in order within it.
    struct WaitingEvent {
        SDL_Event event;
        std::shared_ptr<InputMap> input;
    };
    std::vector<int> changedThisFrame;
    bool actingKeyThisFrame = false;
    std::vector<WaitingEvent> waitingEvents;
    // The time of passes run while events were handled, counted into the next drawn frame.
    float subStepSeconds = 0.0f;
    // Seconds of the frame clock's frame not yet given to a pass; negative while none was handed
    // (the back end's wall clock then counts).
    float frameTimeLeft = -1.0f;
    // A press away from where Dear ImGui last saw the pointer (moved there within one frame)
    // waits one frame: tabs and headers take a press only over the item hovered the frame before.
    bool pressHeld = false;
    bool passDrawn = true;
    // The pointer as the events passed so far leave it, which each pass hands to Dear ImGui in
    // place of what the SDL back end reads: SDL's state then, which is already that of every event
    // polled (a press still waiting shows as held in the pass meant to show the pointer over the
    // control first), and the pointer's place when the pass starts, maybe far from where the press
    // was after a slow frame. Until the first pointer event, the back end's reading stands.
    struct Pointer {
        float x = 0.0f, y = 0.0f;
        bool known = false;
        bool inside = true;   // no leave event since the last motion or enter
        unsigned down = 0;    // Dear ImGui's buttons (bit 0 left, 1 right, 2 middle, 3 and 4 extra)
        unsigned pressed = 0; // pressed since the last pass: seen as held in it, whatever came after
    } pointer;
    void notePointer(SDL_Event const& event);
    // After the back end's new frame: the pointer and buttons Dear ImGui reads in the pass.
    void feedPointer();
    // A motion that would move the pointer of the pass being filled away from where a button
    // changed in it.
    bool movesAfterButton(SDL_Event const& event) const;
};

} // namespace qvl::ui
