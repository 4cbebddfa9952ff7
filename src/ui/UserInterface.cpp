#include "ui/UserInterface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/DefaultPreferences.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "ui/ChatWindow.h"
#include "ui/InputMap.h"

namespace qvl::ui {

namespace {

// More than quick hands send in one frame: past it, the waiting events are taken at once in
// passes of their own, so a flood costs bounded memory and still reaches the windows in order.
constexpr size_t maxWaitingEvents = 1024;

// What an event changes in the state Dear ImGui reads once a frame: a key (its scancode) or a
// mouse button (above the scancodes); -1 when it changes neither (text, motion, a key's repeat).
// A press where Dear ImGui has not seen the pointer yet: it reads the pointer once a frame, and
// a widget that allows overlap (a tab, a header) counts as hovered only a frame after that.
bool pressAwayFromPointer(SDL_Event const& event) {
    if (event.type != SDL_MOUSEBUTTONDOWN)
        return false;
    ImVec2 const seen = ImGui::GetIO().MousePos;
    return std::fabs(static_cast<float>(event.button.x) - seen.x) > 0.5f ||
           std::fabs(static_cast<float>(event.button.y) - seen.y) > 0.5f;
}

// Dear ImGui's index of an SDL mouse button; -1 for buttons it does not know.
int imguiButton(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_X1:
        return 3;
    case SDL_BUTTON_X2:
        return 4;
    default:
        return -1;
    }
}

int changedInput(SDL_Event const& event) {
    if ((event.type == SDL_KEYDOWN && !event.key.repeat) || event.type == SDL_KEYUP)
        return event.key.keysym.scancode;
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP)
        return SDL_NUM_SCANCODES + event.button.button;
    return -1;
}

bool isModifierKey(SDL_Scancode key) { return key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI; }

// A key press that Dear ImGui acts on itself (editing, moving, confirming): those in its key map.
// Within one frame it takes the characters first and then such keys in an order of its own, and
// reads the modifiers once.
bool isActingKeyDown(SDL_Event const& event) {
    if (event.type != SDL_KEYDOWN || event.key.repeat)
        return false;
    ImGuiIO const& io = ImGui::GetIO();
    for (int key : io.KeyMap)
        if (key == event.key.keysym.scancode)
            return true;
    return false;
}

// After an acting key in a frame, whatever Dear ImGui would take before it or together with it.
bool mergesWithActingKey(SDL_Event const& event) {
    if (event.type == SDL_TEXTINPUT || isActingKeyDown(event))
        return true;
    return (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && !event.key.repeat &&
           isModifierKey(event.key.keysym.scancode);
}

// The back end reads the modifiers from SDL's state when it handles a key, which by then is the
// state after every event of the frame: a quick Ctrl+A would lose its Ctrl. The event's own
// modifiers are the ones held when it happened.
void passToDearImGui(SDL_Event const& event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
        return;
    ImGuiIO& io = ImGui::GetIO();
    Uint16 const mods = event.key.keysym.mod;
    io.KeyShift = (mods & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mods & KMOD_CTRL) != 0;
    io.KeyAlt = (mods & KMOD_ALT) != 0;
    io.KeySuper = (mods & KMOD_GUI) != 0;
}

bool platformBound() { return ImGui::GetCurrentContext() && ImGui::GetIO().BackendPlatformUserData; }

// Where each colour setting of the theme lands in this Dear ImGui's style.
struct ThemeSlot {
    char const* setting;
    std::vector<ImGuiCol> colours;
};

std::vector<ThemeSlot> const& themeSlots() {
    static std::vector<ThemeSlot> const slots{
        {"gui/textcolor", {ImGuiCol_Text}},
        {"gui/windowcolor", {ImGuiCol_WindowBg}},
        {"gui/framecolor", {ImGuiCol_FrameBg, ImGuiCol_Button, ImGuiCol_Tab, ImGuiCol_Header}},
        {"gui/framehovercolor",
         {ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered, ImGuiCol_TabHovered, ImGuiCol_ResizeGripHovered,
          ImGuiCol_HeaderHovered}},
        {"gui/highlight", {ImGuiCol_CheckMark, ImGuiCol_ResizeGrip, ImGuiCol_SliderGrab}},
        {"gui/frameclickcolor",
         {ImGuiCol_FrameBgActive, ImGuiCol_ButtonActive, ImGuiCol_TabActive, ImGuiCol_ResizeGripActive,
          ImGuiCol_HeaderActive, ImGuiCol_SliderGrabActive}},
        {"gui/titlecolor", {ImGuiCol_TitleBgActive}},
        {"gui/selectedtextcolor", {ImGuiCol_TextSelectedBg}},
        {"gui/navigationcolor", {ImGuiCol_NavHighlight}},
        {"gui/resizehovercolor", {ImGuiCol_SeparatorHovered}},
        {"gui/resizeclickcolor", {ImGuiCol_SeparatorActive}},
        {"gui/backgroundtabcolor", {ImGuiCol_TabUnfocused}},
        {"gui/backgroundopentabcolor", {ImGuiCol_TabUnfocusedActive}},
        {"gui/linkcolor", {}}, // kept as the user interface's link colour
        {"gui/progresscolor", {ImGuiCol_PlotHistogram}},
    };
    return slots;
}

bool startRendererBackEnd() {
    if (!ImGui_ImplOpenGL3_Init("#version 330")) {
        error("Couldn't start Dear ImGui's OpenGL renderer");
        return false;
    }
    return true;
}

// A modal shown for as long as it is submitted each frame, centred when it appears; false while
// Dear ImGui does not show it.
bool beginCentredModal(char const* id) {
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

} // namespace

UserInterface::UserInterface(bool startRenderer) : clock([] { return static_cast<uint32_t>(SDL_GetTicks()); }) {
    if (!ImGui::GetCurrentContext())
        return;
    ImGuiIO& io = ImGui::GetIO();
    // Keyboard navigation, but a window that merely has focus (the chat, after a game starts)
    // does not take the keyboard from the game: only a text field or a modal popup does.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavNoCaptureKeyboard;
    ImGui::StyleColorsDark();
    wantRenderer = startRenderer;
    // The back end needs a current OpenGL context; without one it starts with the first frame.
    if (startRenderer && !io.BackendRendererUserData && SDL_GL_GetCurrentContext())
        startRendererBackEnd();
}

UserInterface::~UserInterface() = default;

uint32_t UserInterface::now() const { return clock ? clock() : static_cast<uint32_t>(SDL_GetTicks()); }

void UserInterface::updateSettings(std::shared_ptr<SettingManager> settings) {
    if (!settings || !ImGui::GetCurrentContext())
        return;
    SettingManager const& s = *settings;
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    float hue = s.getClampedFloat("gui/hue");
    for (int index = 0; index < ImGuiCol_COUNT; index++) {
        ImVec4& colour = style.Colors[index];
        glm::vec4 turned = withHue(glm::vec4(colour.x, colour.y, colour.z, colour.w), hue);
        colour = ImVec4(turned.r, turned.g, turned.b, turned.a);
    }
    glm::vec4 link = withHue(glm::vec4(0.26f, 0.59f, 0.98f, 1.0f), hue);
    for (ThemeSlot const& slot : themeSlots()) {
        if (!s.getPreference(slot.setting))
            continue;
        glm::vec4 value = s.getColor(slot.setting);
        for (int c = 0; c < 4; c++) // a hand-edited NaN never reaches the style
            value[c] = std::isfinite(value[c]) ? std::clamp(value[c], 0.0f, 1.0f) : 0.0f;
        if (slot.colours.empty())
            link = value;
        for (ImGuiCol colour : slot.colours)
            style.Colors[colour] = ImVec4(value.r, value.g, value.b, value.a);
    }
    linkColour[0] = link.r, linkColour[1] = link.g, linkColour[2] = link.b, linkColour[3] = link.a;

    float rounding = s.getClampedFloat("gui/rounding");
    style.WindowRounding = style.ChildRounding = style.FrameRounding = style.PopupRounding = style.GrabRounding =
        rounding;
    windowOpacity = s.getClampedFloat("gui/opacity");
    hud.showFps = s.getBool("gui/showfps");
    switch (s.getInt("gui/scaling")) {
    case 0:
        fontScale = 0.5f;
        break;
    case 1:
        fontScale = 1.0f;
        break;
    case 2:
        fontScale = 1.5f;
        break;
    case 3:
        fontScale = 2.0f;
        break;
    default:
        break;
    }
}

void UserInterface::addWindow(std::shared_ptr<Window> window) {
    window->owner = this;
    windows.push_back(std::move(window));
}

void UserInterface::initAll() {
    if (initDone)
        return;
    initDone = true;
    for (auto& window : windows)
        window->init();
}

std::shared_ptr<Window> UserInterface::getWindowByName(std::string const& name) const {
    for (auto const& window : windows)
        if (window->getName() == name)
            return window;
    return nullptr;
}

bool UserInterface::handleInput(SDL_Event& event, std::shared_ptr<InputMap> input) {
    if (platformBound()) {
        // A dropped file's name is freed once the client has handled the event: it cannot wait.
        bool const waits = !waitingEvents.empty() || splitsFrame(event) || pressAwayFromPointer(event);
        if (waits && event.type != SDL_DROPFILE) {
            waitingEvents.push_back({event, input});
            if (waitingEvents.size() >= maxWaitingEvents)
                subStepSeconds += takeWaitingEvents();
        } else {
            noteFrameChange(event);
            passToInterface(event, input);
        }
    } else {
        passToInterface(event, input);
    }
    // Keys typed into a chat line whose box has not taken the keyboard yet are its text too.
    if (!input || event.type != SDL_KEYDOWN || wantsSuppression())
        return false;
    int key = event.key.keysym.scancode;
    char const* menu = nullptr;
    if (key == input->getKeyBind(InputCommand::openDebugWindow))
        menu = "Debug Menu";
    else if (key == input->getKeyBind(InputCommand::openSettings))
        menu = "Settings Menu";
    else
        return false;
    // Opened, never toggled: the key of an open menu leaves it open.
    if (auto window = getWindowByName(menu))
        window->open();
    return true;
}

void UserInterface::render(float width, float height, bool showAimMark, std::vector<std::string> const& statusLines) {
    if (!ImGui::GetCurrentContext() || !(width > 0) || !(height > 0))
        return;
    ImGuiIO& io = ImGui::GetIO();
    if (wantRenderer && !io.BackendRendererUserData && !startRendererBackEnd())
        wantRenderer = false;
    if (io.BackendRendererUserData)
        ImGui_ImplOpenGL3_NewFrame();
    float frameSeconds = std::exchange(subStepSeconds, 0.0f);
    if (platformBound()) {
        passWaitingEvents();
        frameSeconds += takeWaitingEvents();
        ImGui_ImplSDL2_NewFrame();
        feedPointer();
        keepTimeMoving();
    } else {
        io.DisplaySize = ImVec2(width, height);
        if (!(io.DeltaTime > 0))
            io.DeltaTime = 1.0f / 60.0f;
    }
    frameSeconds += io.DeltaTime;
    passWindows();
    io.FontGlobalScale = fontScale;

    HudInputs in;
    in.width = width;
    in.height = height;
    in.now = now();
    in.frameSeconds = frameSeconds;
    in.showAimMark = showAimMark;
    in.statusLines = &statusLines;
    float chatTop, chatRight, chatBottom;
    chatRect(in.statusRight, chatTop, chatRight, chatBottom);
    in.overlayLines = &overlayLines;
    in.nameTags = &nameTags;
    in.voiceState = voiceState;
    in.superShiftState = superShiftState;
    in.resizeState = resizeState;
    in.voiceLevel = voiceLevel;
    in.voiceClipped = voiceClipped;
    in.speakingNames = &speakingNames;
    ImFont* font = ImGui::GetFont();
    hud.render(*ImGui::GetBackgroundDrawList(), font, font->FontSize * fontScale, in);

    ImGui::Render();
    if (io.BackendRendererUserData)
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void UserInterface::passWindows() {
    ImGuiIO& io = ImGui::GetIO();
    if (mouseCaptured)
        io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
    else
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
    // Dear ImGui hands the focus of a window that went away (the main menu at a join, a closed
    // dialog) to the window below it. The chat window takes the focus only when the player types
    // or clicks into it, so it is not left showing as the focused window.
    ImGuiWindow* focusedBefore = GImGui->NavWindow;
    bool focusLeft = focusedBefore && !focusedBefore->Active;
    ImGui::NewFrame();
    // This pass has seen its changes: events from here on count for the next one.
    changedThisFrame.clear();
    actingKeyThisFrame = false;
    if (focusLeft && GImGui->NavWindow && GImGui->NavWindow != focusedBefore)
        for (auto const& window : windows)
            if (auto chat = std::dynamic_pointer_cast<ChatWindow>(window);
                chat && !chat->typing && GImGui->NavWindow->RootWindow->Name == chat->getName())
                ImGui::FocusWindow(nullptr);

    for (auto& window : windows) {
        ImGui::SetNextWindowBgAlpha(windowOpacity);
        if (window->isOpen || window->alwaysOn())
            window->render();
        else
            window->renderClosed();
    }
    // After the windows: Dear ImGui 1.86 fails an assertion (and would dereference null without
    // assertions) when a window comes into view after a modal that opened in the same frame, as at
    // a start-up that reports a failure while the main menu appears.
    // One modal at a time: two at the root would take each other's place every frame.
    if (!popupText.empty())
        showPopup();
    else if (!questionText.empty())
        showQuestion();
    keepWindowsOnScreen();
}

void UserInterface::keepTimeMoving() {
    // Passes close together may read the same instant; Dear ImGui needs time to move forward.
    ImGuiIO& io = ImGui::GetIO();
    if (frameTimeLeft >= 0)
        io.DeltaTime = std::exchange(frameTimeLeft, 0.0f);
    if (!(io.DeltaTime > 0))
        io.DeltaTime = 1.0e-4f;
}

float UserInterface::takeWaitingEvents() {
    // Before the first frame the font is not built yet, and no pass can run.
    if (!platformBound() || !ImGui::GetIO().Fonts->IsBuilt())
        return 0.0f;
    float seconds = 0.0f;
    // Each pass takes at least one event: a press away from the pointer waits for one pass only,
    // and nothing splits a pass before its first event.
    while (!waitingEvents.empty()) {
        ImGui_ImplSDL2_NewFrame();
        feedPointer();
        keepTimeMoving();
        seconds += ImGui::GetIO().DeltaTime;
        passDrawn = false;
        passWindows();
        passDrawn = true;
        ImGui::EndFrame();
        passWaitingEvents();
    }
    return seconds;
}

bool UserInterface::splitsFrame(SDL_Event const& event) const {
    int const changed = changedInput(event);
    if (changed >= 0 && std::find(changedThisFrame.begin(), changedThisFrame.end(), changed) != changedThisFrame.end())
        return true;
    return escapeAfterClick(event) || movesAfterButton(event) || (actingKeyThisFrame && mergesWithActingKey(event));
}

bool UserInterface::movesAfterButton(SDL_Event const& event) const {
    // While the game has the mouse, Dear ImGui takes no pointer: no pass is worth splitting.
    if (event.type != SDL_MOUSEMOTION || mouseCaptured)
        return false;
    if (static_cast<float>(event.motion.x) == pointer.x && static_cast<float>(event.motion.y) == pointer.y)
        return false;
    return std::any_of(changedThisFrame.begin(), changedThisFrame.end(),
                       [](int changed) { return changed >= SDL_NUM_SCANCODES; });
}

void UserInterface::notePointer(SDL_Event const& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        pointer.x = static_cast<float>(event.motion.x);
        pointer.y = static_cast<float>(event.motion.y);
        pointer.known = pointer.inside = true;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        pointer.x = static_cast<float>(event.button.x);
        pointer.y = static_cast<float>(event.button.y);
        pointer.known = pointer.inside = true;
        int const button = imguiButton(event.button.button);
        if (button < 0)
            break;
        unsigned const bit = 1u << button;
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            pointer.down |= bit;
            pointer.pressed |= bit;
        } else {
            pointer.down &= ~bit;
        }
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE)
            pointer.inside = false;
        else if (event.window.event == SDL_WINDOWEVENT_ENTER)
            pointer.inside = true;
        break;
    default:
        break;
    }
}

void UserInterface::feedPointer() {
    if (!pointer.known)
        return;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer.inside ? ImVec2(pointer.x, pointer.y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int button = 0; button < 5; button++)
        io.MouseDown[button] = ((pointer.down | pointer.pressed) >> button & 1u) != 0;
    pointer.pressed = 0;
}

void UserInterface::noteFrameChange(SDL_Event const& event) {
    int const changed = changedInput(event);
    if (changed >= 0)
        changedThisFrame.push_back(changed);
    if (isActingKeyDown(event))
        actingKeyThisFrame = true;
}

std::vector<ScreenRect> UserInterface::lastingRects(char const* self) const {
    std::vector<ScreenRect> rects;
    if (!ImGui::GetCurrentContext())
        return rects;
    ImGuiID const selfId = ImHashStr(self);
    // By the part of the name that keeps a window's identity ("###" and what follows, when the
    // title changes), as Dear ImGui finds it.
    for (char const* lasting : {"Chat Window", "###Player List", "Main Menu", "Main Menu Tip", "Main Menu Mute"})
        if (ImGuiWindow const* shown = ImGui::FindWindowByID(ImHashStr(lasting));
            shown && shown->ID != selfId && (shown->Active || shown->WasActive))
            rects.push_back({shown->Pos, ImVec2(shown->Pos.x + shown->Size.x, shown->Pos.y + shown->Size.y)});
    if (hud.statusArea.max.y > hud.statusArea.min.y)
        rects.push_back(hud.statusArea);
    return rects;
}

bool UserInterface::chatRect(float& left, float& top, float& right, float& bottom) const {
    if (!ImGui::GetCurrentContext())
        return false;
    for (auto const& window : windows)
        if (auto chat = std::dynamic_pointer_cast<ChatWindow>(window); chat && chat->isOpen)
            if (ImGuiWindow const* shown = ImGui::FindWindowByName(chat->getName().c_str());
                shown && (shown->Active || shown->WasActive) && !shown->Collapsed) {
                left = shown->Pos.x;
                top = shown->Pos.y;
                right = shown->Pos.x + shown->Size.x;
                bottom = shown->Pos.y + shown->Size.y;
                return true;
            }
    return false;
}

bool UserInterface::escapeAfterClick(SDL_Event const& event) const {
    // Dear ImGui takes Escape as cancelling the item held by the mouse, so in the frame of a
    // click's release it would undo the click.
    if (event.type != SDL_KEYDOWN || event.key.keysym.sym != SDLK_ESCAPE)
        return false;
    return std::any_of(changedThisFrame.begin(), changedThisFrame.end(),
                       [](int changed) { return changed >= SDL_NUM_SCANCODES; });
}

bool UserInterface::clickWaiting() const {
    return std::any_of(waitingEvents.begin(), waitingEvents.end(), [](WaitingEvent const& waiting) {
        return waiting.event.type == SDL_MOUSEBUTTONDOWN || waiting.event.type == SDL_MOUSEBUTTONUP;
    });
}

void UserInterface::passWaitingEvents() {
    // Before a pass starts (Dear ImGui checks that the modifiers stay as the pass began), up to
    // the first event that Dear ImGui would merge with or take before one already passed.
    size_t passed = 0;
    for (; passed < waitingEvents.size(); passed++) {
        SDL_Event& event = waitingEvents[passed].event;
        if (!pressHeld && pressAwayFromPointer(event)) {
            pressHeld = true; // once: a pointer that goes on moving does not hold it back again
            // The pass before the press shows the pointer where it is pressed, also when the
            // motion there comes behind the press (a warp's does, after events pushed meanwhile).
            pointer.x = static_cast<float>(event.button.x);
            pointer.y = static_cast<float>(event.button.y);
            pointer.known = pointer.inside = true;
            break;
        }
        if (splitsFrame(event))
            break;
        noteFrameChange(event);
        if (event.type == SDL_MOUSEBUTTONDOWN)
            pressHeld = false;
        passToInterface(event, waitingEvents[passed].input);
    }
    waitingEvents.erase(waitingEvents.begin(), waitingEvents.begin() + static_cast<std::ptrdiff_t>(passed));
}

void UserInterface::passToInterface(SDL_Event& event, std::shared_ptr<InputMap> const& input) {
    if (platformBound()) {
        passToDearImGui(event);
        notePointer(event);
    }
    for (auto& window : windows)
        window->handleInput(event, input);
}

void UserInterface::keepWindowsOnScreen() {
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    ImVec2 const v = viewport->Pos, size = viewport->Size;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (!window->Active || (window->Flags & ImGuiWindowFlags_ChildWindow))
            continue;
        ImVec2 const p = window->Pos, s = window->Size;
        ImVec2 moved(p.x < v.x ? v.x : std::min(p.x, v.x + std::max(0.0f, size.x - s.x)),
                     p.y < v.y ? v.y : std::min(p.y, v.y + std::max(0.0f, size.y - s.y)));
        if (moved.x != p.x || moved.y != p.y)
            ImGui::SetWindowPos(window, moved, ImGuiCond_Always);
    }
}

void UserInterface::showPopup() {
    if (!beginCentredModal("MessagePopup"))
        return;
    ImGui::TextUnformatted(popupText.c_str(), popupText.c_str() + popupText.size());
    if (ImGui::Button("Okay")) {
        popupText.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void UserInterface::ask(std::string const& title, std::string const& question) {
    questionTitle = title;
    questionText = question;
    answer = Answer::none;
    questionDeclined = false;
}

bool UserInterface::takeAnswer(bool& yes) {
    if (answer == Answer::none)
        return false;
    yes = answer == Answer::yes;
    answer = Answer::none;
    return true;
}

bool UserInterface::declineQuestion() {
    // Under a message popup the question is not shown yet: Escape is not its answer then.
    if (questionText.empty() || questionDeclined || !popupText.empty())
        return false;
    answer = Answer::no;
    // The popup closes itself in the next pass.
    questionDeclined = true;
    return true;
}

void UserInterface::showQuestion() {
    // Only a click answers: no keyboard navigation reaches its buttons, so neither a game key
    // (the jump key is Dear ImGui's key for pressing the focused button) nor the arrows do, and
    // no button shows as chosen when it opens.
    std::string const id = questionTitle + "###QuestionPopup";
    if (!ImGui::IsPopupOpen(id.c_str()))
        ImGui::OpenPopup(id.c_str());
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav)) {
        if (questionDeclined)
            questionText.clear(), questionDeclined = false;
        return;
    }
    ImGui::TextUnformatted(questionText.c_str(), questionText.c_str() + questionText.size());
    bool const yes = ImGui::Button("Yes");
    ImGui::SameLine();
    bool const no = ImGui::Button("No");
    if (yes || no || questionDeclined) {
        if (!questionDeclined)
            answer = yes ? Answer::yes : Answer::no;
        questionText.clear();
        questionDeclined = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void UserInterface::addCenterPrint(std::string const& text, unsigned int milliseconds, float red, float green,
                                   float blue) {
    hud.addCenterPrint(text, milliseconds, red, green, blue, now());
}

void UserInterface::setBottomPrint(std::string const& text, unsigned int milliseconds, float red, float green,
                                   float blue) {
    hud.setBottomPrint(text, milliseconds, red, green, blue, now());
}

std::vector<std::string> UserInterface::shownPrints(uint32_t at) const {
    std::vector<std::string> shown;
    for (CenterPrintMessage const& print : hud.centerPrints())
        if (!HeadsUpDisplay::expired(print.expiry, at))
            shown.push_back(print.text);
    CenterPrintMessage const& bottom = hud.bottomPrint();
    if (!bottom.text.empty() && !HeadsUpDisplay::expired(bottom.expiry, at))
        shown.push_back(bottom.text);
    return shown;
}

bool UserInterface::centerPrintColor(std::string const& text, float& red, float& green, float& blue) const {
    auto const& prints = hud.centerPrints();
    for (auto print = prints.rbegin(); print != prints.rend(); ++print)
        if (print->text == text) {
            red = static_cast<float>(print->colour & 0xffu) / 255.0f;
            green = static_cast<float>(print->colour >> 8 & 0xffu) / 255.0f;
            blue = static_cast<float>(print->colour >> 16 & 0xffu) / 255.0f;
            return true;
        }
    return false;
}

int UserInterface::getOpenWindowCount() const {
    return static_cast<int>(std::count_if(windows.begin(), windows.end(),
                                          [](auto const& window) { return window->isOpen && !window->alwaysOn(); }));
}

void UserInterface::closeOneWindow(Window const* kept) {
    for (auto& window : windows) {
        if (window->isOpen && !window->alwaysOn() && window.get() != kept) {
            window->close();
            return;
        }
    }
}

bool UserInterface::wantsSuppression() const {
    // A chat line started in this batch of events types its keys before Dear ImGui's next frame
    // has seen the box take the keyboard.
    for (auto const& window : windows)
        if (auto chat = std::dynamic_pointer_cast<ChatWindow>(window);
            (chat && chat->typing) || window->takesCharacters())
            return true;
    return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureKeyboard;
}

bool UserInterface::shouldUnlockMouse() const { return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse; }

} // namespace qvl::ui
