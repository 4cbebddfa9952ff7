#include "ui/UserInterface.h"

#include <algorithm>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "ui/ChatWindow.h"
#include "ui/InputMap.h"

namespace qvl::ui {

namespace {

bool platformBound() { return ImGui::GetCurrentContext() && ImGui::GetIO().BackendPlatformUserData; }

ImU32 toImColour(float red, float green, float blue) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(red, green, blue, 1.0f));
}

} // namespace

UserInterface::UserInterface() = default;
UserInterface::~UserInterface() = default;

void UserInterface::updateSettings(std::shared_ptr<SettingManager>) {}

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

bool UserInterface::handleInput(SDL_Event& event, std::shared_ptr<InputMap> input) {
    if (swallowNextText && event.type == SDL_TEXTINPUT) {
        swallowNextText = false;
        return false;
    }
    if (event.type == SDL_KEYDOWN && !event.key.repeat && input && !wantsSuppression() &&
        event.key.keysym.scancode == input->getKeyBind(InputCommand::chat)) {
        for (auto& window : windows) {
            if (auto chat = std::dynamic_pointer_cast<ChatWindow>(window); chat && !chat->typing) {
                chat->startTyping();
                swallowNextText = true;
                return false;
            }
        }
    }
    if (event.type == SDL_KEYDOWN)
        swallowNextText = false;
    if (platformBound())
        ImGui_ImplSDL2_ProcessEvent(&event);
    for (auto& window : windows)
        window->handleInput(event);
    return false;
}

void UserInterface::render(float width, float height, bool, std::vector<std::string> const&) {
    if (!ImGui::GetCurrentContext() || width <= 0 || height <= 0)
        return;
    ImGuiIO& io = ImGui::GetIO();
    // The renderer back end needs a current context; it is started by the first frame drawn.
    if (!io.BackendRendererUserData && !ImGui_ImplOpenGL3_Init("#version 330 core")) {
        error("Couldn't start Dear ImGui's OpenGL renderer");
        return;
    }
    ImGui_ImplOpenGL3_NewFrame();
    if (platformBound()) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
    }
    if (mouseCaptured)
        io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
    else
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
    ImGui::NewFrame();

    drawOverlay();
    drawPrints(width, height);
    for (auto& window : windows)
        if (window->isOpen || window->alwaysOn())
            window->render();
    drawPopup(width, height);

    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void UserInterface::drawOverlay() {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (WorldDebugLine const& line : debugLines)
        list->AddLine(ImVec2(line.startX, line.startY), ImVec2(line.endX, line.endY), line.colour, line.thickness);
    for (WorldNameTag const& tag : nameTags) {
        ImVec2 size = ImGui::CalcTextSize(tag.text.c_str());
        list->AddText(ImVec2(tag.x - size.x / 2, tag.y - size.y), tag.colour, tag.text.c_str());
    }
}

void UserInterface::drawPrints(float width, float height) {
    double now = getTicksMS();
    centerPrints.erase(std::remove_if(centerPrints.begin(), centerPrints.end(),
                                      [now](Print const& print) { return print.untilMs <= now; }),
                       centerPrints.end());
    ImDrawList* list = ImGui::GetForegroundDrawList();
    float y = height / 2;
    for (Print const& print : centerPrints) {
        ImVec2 size = ImGui::CalcTextSize(print.text.c_str());
        list->AddText(ImVec2((width - size.x) / 2, y), toImColour(print.red, print.green, print.blue),
                      print.text.c_str());
        y += size.y;
    }
    if (bottomPrint.untilMs > now && !bottomPrint.text.empty()) {
        ImVec2 size = ImGui::CalcTextSize(bottomPrint.text.c_str());
        list->AddText(ImVec2((width - size.x) / 2, height - size.y - 60),
                      toImColour(bottomPrint.red, bottomPrint.green, bottomPrint.blue), bottomPrint.text.c_str());
    }
}

void UserInterface::drawPopup(float width, float height) {
    if (popupMessage.empty())
        return;
    ImGui::SetNextWindowPos(ImVec2(width / 2, height / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Message", nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(popupMessage.c_str());
    if (ImGui::Button("Okay"))
        popupMessage.clear();
    ImGui::End();
}

void UserInterface::addCenterPrint(std::string const& text, unsigned int milliseconds, float red, float green,
                                   float blue) {
    double now = getTicksMS();
    centerPrints.erase(std::remove_if(centerPrints.begin(), centerPrints.end(),
                                      [now](Print const& print) { return print.untilMs <= now; }),
                       centerPrints.end());
    if (centerPrints.size() >= maxCenterPrints)
        centerPrints.erase(centerPrints.begin(), centerPrints.end() - static_cast<long>(maxCenterPrints - 1));
    centerPrints.push_back({text, now + milliseconds, red, green, blue});
}

void UserInterface::setBottomPrint(std::string const& text, unsigned int milliseconds, float red, float green,
                                   float blue) {
    bottomPrint = {text, getTicksMS() + milliseconds, red, green, blue};
}

std::vector<std::string> UserInterface::shownPrints(double nowMs) const {
    std::vector<std::string> shown;
    for (Print const& print : centerPrints)
        if (print.untilMs > nowMs)
            shown.push_back(print.text);
    if (bottomPrint.untilMs > nowMs && !bottomPrint.text.empty())
        shown.push_back(bottomPrint.text);
    return shown;
}

bool UserInterface::centerPrintColor(std::string const& text, float& red, float& green, float& blue) const {
    for (auto print = centerPrints.rbegin(); print != centerPrints.rend(); ++print)
        if (print->text == text) {
            red = print->red;
            green = print->green;
            blue = print->blue;
            return true;
        }
    return false;
}

int UserInterface::getOpenWindowCount() const {
    return static_cast<int>(std::count_if(windows.begin(), windows.end(), [](auto const& window) {
        return window->isOpen && !window->alwaysOn();
    }));
}

void UserInterface::closeOneWindow() {
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        if ((*window)->isOpen && !(*window)->alwaysOn()) {
            (*window)->close();
            return;
        }
    }
}

bool UserInterface::wantsSuppression() const {
    for (auto const& window : windows)
        if (auto chat = std::dynamic_pointer_cast<ChatWindow>(window); chat && chat->typing)
            return true;
    return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureKeyboard;
}

bool UserInterface::shouldUnlockMouse() const {
    return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse;
}

} // namespace qvl::ui
