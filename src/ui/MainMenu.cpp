/*
 * Draws the main menu: a column of buttons at the left, two icon buttons in the bottom right
 * corner, a tip box and the notice of why a game ended. A pressed column or icon button just
 * leaves its number in lastButton, and a hover note likewise waits until takeHoverNote collects
 * it. render passes the column's position and width on to the tip box and leaves the modal notice
 * until last. The tip box is placed and sized by the height measured in the previous frame.
 * renderClosed resets the hovered button and the tip for the next showing.
 */
#include "ui/MainMenu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>

#include <SDL2/SDL.h>
#include <imgui.h>

#include "core/Logger.h"
#include "ui/InputMap.h"

namespace qvl::ui {

namespace {

// The column's notes rise a major scale from the top button down.
constexpr int semitones[] = {0, 2, 4, 5, 7, 9, 11};

// Shared by the menu's three undecorated windows. NoBringToFrontOnFocus keeps a click on the menu
// from raising it over other windows, and NoSavedSettings keeps their places out of ImGui's
// settings file.
constexpr ImGuiWindowFlags menuFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// Raises a translucent theme colour to a minimum opacity and leaves a denser one alone: with a
// minimum of 0.85, 0.4 becomes 0.85 and 0.95 stays.
ImVec4 atLeastAlpha(ImVec4 colour, float alpha) {
    colour.w = std::max(colour.w, alpha);
    return colour;
}

// A square button drawn by hand: its background in the button colours, its icon left to the
// caller at `topLeft`.
bool cornerButton(char const* id, float size, ImVec2& topLeft, bool& hovered) {
    topLeft = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
    hovered = ImGui::IsItemHovered();
    ImGuiCol slot = ImGui::IsItemActive() ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button;
    ImVec4 colour = atLeastAlpha(ImGui::GetStyle().Colors[slot], hovered ? 0.85f : 0.6f);
    ImGui::GetWindowDrawList()->AddRectFilled(topLeft, ImVec2(topLeft.x + size, topLeft.y + size),
                                              ImGui::GetColorU32(colour), ImGui::GetStyle().FrameRounding);
    return clicked;
}

} // namespace

MainMenu::MainMenu(std::string const& tipsPath) : Window("Main Menu"), tipRandom(std::random_device{}()) {
    std::ifstream file(tipsPath);
    std::string line;
    // A tip is one line: a file of any length costs one pass, and a tip is at most a screen long.
    while (tips.size() < 4096 && std::getline(file, line)) {
        // getline leaves the carriage return of a Windows line ending in place. It is removed
        // before the emptiness test, so a blank line from such a file is dropped too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 4096)
            line.resize(4096);
        if (!line.empty())
            tips.push_back(line);
    }
    // A file that cannot be opened also ends here, with no tips; the menu still works and render
    // leaves the tip box out.
    if (tips.empty())
        error("No tips for the main menu in " + tipsPath);
}

char const* MainMenu::disconnectText(int reason) {
    switch (reason) {
    case 1000:
        return "Disconnected for an unknown reason, the server may have been forcibly stopped.";
    case 1001:
        return "The server has shut down.";
    case 1003:
        return "You were kicked by someone using an add-on.";
    case 1004:
        return "Your account joined that server from somewhere else.";
    case 1005:
        return "The server is full.";
    default:
        return nullptr;
    }
}

bool MainMenu::takeHoverNote(float& pitch) {
    if (!hoverNotePending)
        return false;
    hoverNotePending = false;
    pitch = hoverPitch;
    return true;
}

float MainMenu::getLoadProgress() const {
    // A total of zero means nothing is loading. The negative result marks that and avoids a
    // division by zero; otherwise 3 of 4 gives 0.75.
    if (loadTotal == 0)
        return -1.0f;
    return static_cast<float>(loadDone) / static_cast<float>(loadTotal);
}

// Replaces a command name in square brackets with the name of its bound key. In "Press [Jump]" the
// brackets are at 6 and 11, so "Press " is copied, "Jump" is looked up and, with the default
// binding, the result is "Press Space".
std::string MainMenu::fillInKeys(std::string const& text) const {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find('[', at);
        size_t close = open == std::string::npos ? std::string::npos : text.find(']', open + 1);
        if (close == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, open - at);
        std::string name = text.substr(open + 1, close - open - 1);
        char const* keyName = nullptr;
        // Names must match GetInputCommandString exactly, including case. 53 is the last command
        // in InputCommand, so the limit has to grow with the enum. Without an input map no name is
        // replaced.
        if (menuInputMap)
            for (int command = 1; command <= 53; command++) {
                if (GetInputCommandString(static_cast<InputCommand>(command)) != name)
                    continue;
                int key = menuInputMap->getKeyBind(static_cast<InputCommand>(command));
                if (key >= 0 && key < SDL_NUM_SCANCODES)
                    keyName = SDL_GetScancodeName(static_cast<SDL_Scancode>(key));
                break;
            }
        // An unknown command, an out-of-range binding or a key SDL has no name for leaves the
        // bracketed text as written, brackets included.
        if (keyName && *keyName)
            out += keyName;
        else
            out.append(text, open, close - open + 1);
        at = close + 1;
    }
    return out;
}

void MainMenu::nextTip() {
    int count = static_cast<int>(tips.size());
    if (count == 0) {
        currentTip = -1;
        return;
    }
    if (count == 1) {
        currentTip = 0;
        return;
    }
    bool shown = currentTip >= 0 && currentTip < count;
    // With a tip on show the draw covers one value fewer, and results from the current index up
    // move by one. Of 5 tips with index 2 showing, 0 to 3 is drawn: 0 and 1 stand, 2 becomes 3 and
    // 3 becomes 4, so the others are equally likely.
    std::uniform_int_distribution<int> pick(0, shown ? count - 2 : count - 1);
    int drawn = pick(tipRandom);
    // Never the tip just shown.
    if (shown && drawn >= currentTip)
        drawn++;
    currentTip = drawn;
}

void MainMenu::renderClosed() {
    hoveredButton = -1;
    currentTip = -1;
}

void MainMenu::renderDisconnectPopup() {
    if (disconnectReason == 1002) { // another window explains a refused join
        disconnectReason = 0;
        return;
    }
    if (disconnectReason == 0)
        return;
    // This runs each frame while a reason is set, so the popup is opened only if it is not open
    // yet.
    if (!ImGui::IsPopupOpen("Disconnected"))
        ImGui::OpenPopup("Disconnected");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Sized to its content, a box with little in it would cut its own title short.
    ImGuiStyle const& style = ImGui::GetStyle();
    float const titleWidth = ImGui::CalcTextSize("Disconnected").x + 2 * (style.FramePadding.x + style.WindowPadding.x);
    ImGui::SetNextWindowSizeConstraints(ImVec2(titleWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopupModal("Disconnected", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    if (char const* text = disconnectText(disconnectReason))
        ImGui::TextUnformatted(text);
    // The game is over: the player can only take note of it.
    if (ImGui::Button("OK")) {
        // Closing the popup alone would not do: with a reason still set, the next frame would open
        // it again.
        disconnectReason = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void MainMenu::render() {
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    renderMuteButton(viewport);

    float fontSize = ImGui::GetFontSize();
    ImFont* font = ImGui::GetFont();
    char const* title = "QUORVALE";
    ImVec2 titleSize = font->CalcTextSizeA(fontSize * 2, FLT_MAX, 0.0f, title);
    // The widest of three wins: with a font size of 16 and a viewport 1920 wide, a fifth of the
    // screen gives 384 against 160, unless the title is wider still.
    float menuWidth = std::max(titleSize.x, std::max(10 * fontSize, 0.2f * viewport->Size.x));

    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + 0.06f * viewport->Size.x, viewport->Pos.y + viewport->Size.y / 2),
                            ImGuiCond_Always, ImVec2(0.0f, 0.5f));
    ImGui::Begin(name.c_str(), nullptr, menuFlags);
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 at = ImGui::GetCursorScreenPos();
    list->AddText(font, fontSize * 2, ImVec2(at.x + 2, at.y + 2), IM_COL32(0, 0, 0, 180), title);
    list->AddText(font, fontSize * 2, at, IM_COL32(255, 255, 255, 255), title);
    ImGui::Dummy(ImVec2(titleSize.x, 2 * fontSize));

    if (!welcomeName.empty()) {
        std::string welcome = "Welcome, " + welcomeName;
        ImVec2 line = ImGui::GetCursorScreenPos();
        ImVec2 size = ImGui::CalcTextSize(welcome.c_str(), welcome.c_str() + welcome.size());
        list->AddText(ImVec2(line.x + 1, line.y + 1), IM_COL32(0, 0, 0, 180), welcome.c_str(),
                      welcome.c_str() + welcome.size());
        list->AddText(line, IM_COL32(255, 255, 255, 255), welcome.c_str(), welcome.c_str() + welcome.size());
        ImGui::Dummy(size);
        ImGui::SameLine();
        ImGui::BeginDisabled(busy);
        if (ImGui::SmallButton("Log Out"))
            lastButton = 2;
        ImGui::EndDisabled();
    }

    ImGui::Dummy(ImVec2(0, 0.5f * fontSize));
    ImGuiStyle const& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Button, atLeastAlpha(style.Colors[ImGuiCol_Button], 0.85f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, atLeastAlpha(style.Colors[ImGuiCol_ButtonHovered], 0.85f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, atLeastAlpha(style.Colors[ImGuiCol_ButtonActive], 0.9f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0.35f * fontSize));
    struct Entry {
        char const* label;
        int code;
    };
    // These numbers are what lastButton reports. 2, 9, 10 and 11 are missing here because Log Out,
    // mute, forum and the "Show tips" box use them.
    static Entry const column[] = {{"Log In", 1},   {"Join Game", 3},  {"Start Game", 4}, {"Add-ons", 5},
                                   {"Settings", 6}, {"Appearance", 7}, {"Exit", 8}};
    int shown = 0, hovered = -1;
    for (Entry const& entry : column) {
        // Skipped before shown is counted, so positions follow the buttons actually drawn: Join
        // Game is 1 with Log In above it and 0 without.
        if (entry.code == 1 && !welcomeName.empty())
            continue;
        // Exit stays usable while busy. ImGui reports disabled buttons as not hovered, so they
        // sound no note either.
        ImGui::BeginDisabled(busy && entry.code != 8);
        if (ImGui::Button(entry.label, ImVec2(menuWidth, 2.2f * fontSize)))
            lastButton = entry.code;
        if (ImGui::IsItemHovered())
            hovered = shown;
        ImGui::EndDisabled();
        shown++;
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    // A note is due when the pointer reaches a different button, not for as long as it rests
    // there. The pitch factor is 2^(n/12): position 4 has 7 semitones, about 1.5 times the base
    // pitch. semitones has seven entries for the seven buttons, so another button needs another
    // entry.
    if (hovered != hoveredButton && hovered != -1) {
        hoverNotePending = true;
        hoverPitch = std::pow(2.0f, static_cast<float>(semitones[hovered]) / 12.0f);
    }
    hoveredButton = hovered;

    if (!connectionNote.empty()) {
        ImGui::Dummy(ImVec2(0, 0.25f * fontSize));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + menuWidth);
        ImGui::TextUnformatted(connectionNote.c_str(), connectionNote.c_str() + connectionNote.size());
        ImGui::PopTextWrapPos();
    }
    if (loadTotal != 0 && getLoadProgress() >= 0)
        ImGui::ProgressBar(getLoadProgress(), ImVec2(menuWidth, 0));
    ImVec2 last = ImGui::GetCursorScreenPos();
    float menuRight = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x;
    ImGui::End();
    if (showTipBox && !tips.empty())
        renderTip(ImVec2(last.x, last.y + 5 * fontSize), menuWidth, menuRight);
    // Last: the menu comes back in the very frame a game ends, and a window that appears after a
    // modal opened in its frame may not take the focus (Dear ImGui asserts, it cannot yet place
    // the window behind a modal that was not drawn before).
    renderDisconnectPopup();
}

void MainMenu::renderTip(ImVec2 position, float width, float menuRight) {
    if (currentTip < 0 || currentTip >= static_cast<int>(tips.size()))
        nextTip();
    float fontSize = ImGui::GetFontSize();
    ImGuiStyle const& style = ImGui::GetStyle();
    // Placed every frame, so it keeps itself on a short screen (its child region would not
    // follow a window moved afterwards).
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    float bottom = viewport->Pos.y + viewport->Size.y;
    if (position.y + tipBoxHeight > bottom) {
        // No room under the column: beside it at the foot of the screen, not over its buttons.
        position.x = menuRight + style.ItemSpacing.x;
        position.y = bottom - tipBoxHeight - style.ItemSpacing.y;
    }
    // The screen's top edge is applied last, so a box taller than the screen keeps its top in view
    // and loses its foot.
    position.y = std::max(viewport->Pos.y, std::min(position.y, bottom - tipBoxHeight));
    ImGui::SetNextWindowPos(position, ImGuiCond_Always, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("Main Menu Tip", nullptr, menuFlags | ImGuiWindowFlags_NoFocusOnAppearing);
    // Begin has taken the zero padding by now; popping it keeps it from reaching the child region,
    // which gets its own below.
    ImGui::PopStyleVar();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.6f * fontSize, 0.5f * fontSize));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, atLeastAlpha(style.Colors[ImGuiCol_WindowBg], 0.85f));
    // The child region takes the height its content measured in the previous frame.
    ImGui::BeginChild("Tip", ImVec2(width, tipBoxHeight > 0 ? tipBoxHeight : 1), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_AlwaysUseWindowPadding);
    float top = ImGui::GetCursorPosY();
    ImGui::TextColored(style.Colors[ImGuiCol_CheckMark], "Tip");
    char const* nextLabel = "Next Tip";
    float buttonWidth = ImGui::CalcTextSize(nextLabel).x + 2 * style.FramePadding.x;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - buttonWidth);
    if (ImGui::Button(nextLabel))
        nextTip();

    // The box keeps a steady height: the 80th percentile of all tips' heights is reserved.
    float wrapWidth = ImGui::GetContentRegionAvail().x;
    // Measuring wraps the text of every tip, so it is redone only when the wrap width or the
    // number of tips changes.
    if (wrapWidth != tipHeightsWidth || tipHeights.size() != tips.size()) {
        tipHeightsWidth = wrapWidth;
        tipHeights.clear();
        for (std::string const& tip : tips) {
            std::string filled = fillInKeys(tip);
            tipHeights.push_back(
                ImGui::CalcTextSize(filled.c_str(), filled.c_str() + filled.size(), false, wrapWidth).y);
        }
        std::sort(tipHeights.begin(), tipHeights.end());
    }
    // With 10 tips the index is 8, the ninth smallest height, so one unusually long tip does not
    // stretch the box for the rest. Four fifths of the size is below the size, so the index stays
    // in range.
    float reserved = tipHeights.empty() ? 0 : tipHeights[tipHeights.size() * 4 / 5];
    if (currentTip >= 0) {
        std::string filled = fillInKeys(tips[static_cast<size_t>(currentTip)]);
        float before = ImGui::GetCursorPosY();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(filled.c_str(), filled.c_str() + filled.size());
        ImGui::PopTextWrapPos();
        float drawn = ImGui::GetCursorPosY() - before - style.ItemSpacing.y;
        // Dummy adds a spacing after itself, so its height is cut by one. With 48 reserved, 16
        // drawn and a spacing of 4, it is 28 high and the next item starts where it would after a
        // text of 48. A taller tip gets no filler and the box grows.
        if (drawn < reserved)
            ImGui::Dummy(ImVec2(0, reserved - drawn - style.ItemSpacing.y));
    }
    bool ticked = showTipsTicked;
    if (ImGui::Checkbox("Show tips", &ticked))
        lastButton = 11; // the client stores the choice and sets the field
    // Content height plus the top and bottom padding, less the spacing after the last item. A
    // cursor that moved 124 at font size 16 and spacing 4 gives 124 + 16 - 4 = 136, which sizes
    // the box next frame.
    tipBoxHeight = ImGui::GetCursorPosY() - top + 2 * 0.5f * fontSize - style.ItemSpacing.y;
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::End();
}

// Draws the forum button as well as the mute button, in a window pinned by its own bottom right
// corner. Icon coordinates are fractions of the button size, so the drawings scale with the font.
void MainMenu::renderMuteButton(ImGuiViewport const* viewport) {
    float fontSize = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x - 0.6f * fontSize,
                                   viewport->Pos.y + viewport->Size.y - 0.6f * fontSize),
                            ImGuiCond_Always, ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("Main Menu Mute", nullptr, menuFlags | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleVar();
    float size = 1.9f * fontSize;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 at;
    bool hovered = false;

    if (cornerButton("forum", size, at, hovered))
        lastButton = 10;
    ImU32 const white = IM_COL32(255, 255, 255, 255);
    list->AddRectFilled(ImVec2(at.x + 0.2f * size, at.y + 0.24f * size),
                        ImVec2(at.x + 0.8f * size, at.y + 0.64f * size), white, 0.08f * size);
    list->AddTriangleFilled(ImVec2(at.x + 0.3f * size, at.y + 0.62f * size),
                            ImVec2(at.x + 0.46f * size, at.y + 0.62f * size),
                            ImVec2(at.x + 0.28f * size, at.y + 0.78f * size), white);
    float lineWidth = std::max(1.0f, std::round(0.06f * size));
    for (float y : {0.37f, 0.5f})
        list->AddLine(ImVec2(at.x + 0.3f * size, at.y + y * size), ImVec2(at.x + 0.7f * size, at.y + y * size),
                      IM_COL32(40, 40, 40, 255), lineWidth);
    if (hovered)
        ImGui::SetTooltip("Forum");

    ImGui::SameLine(0, 0.3f * fontSize);
    if (cornerButton("mute", size, at, hovered))
        lastButton = 9;
    ImU32 icon = menuMuted ? IM_COL32(220, 220, 220, 200) : white;
    float midY = at.y + 0.5f * size;
    list->AddRectFilled(ImVec2(at.x + 0.2f * size, midY - 0.1f * size), ImVec2(at.x + 0.32f * size, midY + 0.1f * size),
                        icon);
    list->AddQuadFilled(
        ImVec2(at.x + 0.32f * size, midY - 0.1f * size), ImVec2(at.x + 0.5f * size, midY - 0.26f * size),
        ImVec2(at.x + 0.5f * size, midY + 0.26f * size), ImVec2(at.x + 0.32f * size, midY + 0.1f * size), icon);
    if (menuMuted) {
        float width = std::max(1.5f, 0.07f * size);
        list->AddLine(ImVec2(at.x + 0.58f * size, midY - 0.12f * size),
                      ImVec2(at.x + 0.82f * size, midY + 0.12f * size), icon, width);
        list->AddLine(ImVec2(at.x + 0.58f * size, midY + 0.12f * size),
                      ImVec2(at.x + 0.82f * size, midY - 0.12f * size), icon, width);
    } else {
        // Two arcs around the speaker's mouth, spanning 0.94 radians, or 54 degrees, to either
        // side of straight right.
        for (float radius : {0.14f, 0.28f}) {
            list->PathArcTo(ImVec2(at.x + 0.5f * size, midY), radius * size, -0.9424779f, 0.9424779f, 12);
            list->PathStroke(icon, 0, std::max(1.5f, 0.06f * size));
        }
    }
    if (hovered)
        ImGui::SetTooltip(menuMuted ? "The menu is silent, click for sound" : "Silence the menu");
    ImGui::End();
}

} // namespace qvl::ui
