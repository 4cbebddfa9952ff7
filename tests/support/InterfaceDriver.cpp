/*
 * Works a Dear ImGui interface the way a user does and reads back what it drew, either in a bare
 * context or in a running client. Input goes straight into ImGuiIO in the first case; in the
 * second it travels as SDL events, pointer warps and a replaced keyboard state. placeMouse,
 * setButton and setKey hide that difference from the clicks and key strokes built on them. After
 * each frame the draw data is turned into texts and shapes, so queries describe the last frame
 * only. Controls are found by window path and label, which itself runs frames.
 */
#include "support/InterfaceDriver.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "client/LoopClient.h"
#include "graphics/RenderContext.h"
#include "support/InProcessClient.h"

namespace qvl::test {

namespace {

// The SDL back end's key map of this Dear ImGui: keys are SDL scancodes.
void driverMapKeys(ImGuiIO& io) {
    // With this map KeysDown is indexed by scancode, so setKey takes the same number with and
    // without a client.
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

// path[0] names a top-level window and each further entry, up to `windows` of them, a child inside
// the one before. A child's full name is rebuilt the way Dear ImGui composes it: "List" inside
// "Options" is looked up as "Options/List_" and its id in eight hexadecimal digits. Null as soon
// as one step is not found. The path must not be empty.
ImGuiWindow* driverFindWindow(std::vector<std::string> const& path, size_t windows) {
    ImGuiWindow* window = ImGui::FindWindowByName(path[0].c_str());
    for (size_t index = 1; window && index < windows; index++) {
        char const* child = path[index].c_str();
        ImGuiID id = ImHashStr(child, 0, window->ID);
        char name[512];
        ImFormatString(name, sizeof name, "%s/%s_%08X", window->Name, child, id);
        window = ImGui::FindWindowByName(name);
    }
    return window;
}

// The keys held through the client's keyboard-state seam, which takes a plain function.
std::array<uint8_t, SDL_NUM_SCANCODES>& heldKeys() {
    // Static, because a plain function has no object to reach the keys through; all drivers of the
    // process share it.
    static std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
    return keys;
}

uint8_t const* heldKeyStates(int* count) {
    *count = SDL_NUM_SCANCODES;
    // The pointer leads to the live array, so a later hold() shows through it without another
    // call.
    return heldKeys().data();
}

// SDL returns 1 for a queued event, 0 for a filtered one and a negative number on an error. In
// both other cases the input would be missing, so both fail the test.
void pushEvent(SDL_Event event) {
    if (SDL_PushEvent(&event) != 1)
        ADD_FAILURE() << "SDL_PushEvent: " << SDL_GetError();
}

} // namespace

InterfaceDriver::InterfaceDriver(InProcessClient& game) : client(&game), width(0), height(0) {
    // Held keys and SDL's modifiers both outlive a driver, so each client driver starts by
    // clearing them.
    heldKeys().fill(0);
    game.members().keyboardState = heldKeyStates;
    SDL_SetModState(KMOD_NONE);
}

// A context that is already current is used with its own fonts and key map. Only when there is
// none is one made here, and only that one is destroyed at the end.
InterfaceDriver::InterfaceDriver(float width, float height) : width(width), height(height) {
    previousContext = ImGui::GetCurrentContext();
    if (!previousContext) {
        ownContext = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // No files: window places saved by one run would move the windows of the next.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        // Dear ImGui needs a built font atlas before its first frame. Asking for the pixels builds
        // it; the pixels themselves are not used.
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        driverMapKeys(io);
    }
    ImGui::GetIO().DisplaySize = ImVec2(width, height);
}

InterfaceDriver::~InterfaceDriver() {
    // `client` is a plain pointer, so the InProcessClient must outlive its driver.
    if (client) {
        SDL_SetModState(KMOD_NONE);
        // endClient() may have deleted the loop that members() goes through; started() is false
        // then.
        if (client->started())
            client->members().keyboardState = nullptr;
    }
    if (ownContext)
        ImGui::DestroyContext(ownContext);
}

// Takes effect at the next frame of a bare context. With a client these values are not read.
void InterfaceDriver::setSize(float w, float h) {
    width = w;
    height = h;
}

void InterfaceDriver::frame(float milliseconds) {
    // Only whole milliseconds are counted here: 16.7 adds 16, while the frame itself gets the full
    // value.
    clockMs += static_cast<uint32_t>(milliseconds);
    if (client) {
        // The client's back end sets the display size and frame time itself.
        if (client->runFrames(1, milliseconds) != 1)
            ADD_FAILURE() << "the client ended its loop";
    } else {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        // Dear ImGui counts in seconds: 16 ms become 0.016.
        io.DeltaTime = milliseconds / 1000.0f;
        drawFrame();
    }
    readBack();
}

void InterfaceDriver::frames(int count, float milliseconds) {
    for (int index = 0; index < count; index++)
        frame(milliseconds);
}

// Recovers strings and shapes from vertices and indices, as the draw data keeps no text. Triangles
// are first grouped into ranges of vertices; a range that is a letter's quad then extends or
// starts a text run, and any other range becomes a shape. Without valid draw data both lists stay
// empty.
void InterfaceDriver::readBack() {
    texts.clear();
    shapes.clear();
    ImDrawData const* data = ImGui::GetDrawData();
    if (!data || !data->Valid)
        return;
    // Only the first font is looked up: letters drawn in another one come out as shapes.
    ImFont const* font = ImGui::GetIO().Fonts->Fonts[0];
    ImVec2 const white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::map<std::pair<float, float>, ImFontGlyph const*> glyphs;
    // A letter is recognised by the atlas corner its first vertex carries. Both values come from
    // the same glyph entry, so exact floats serve as the key. Blank glyphs draw no quad and are
    // left out.
    for (ImFontGlyph const& glyph : font->Glyphs)
        if (glyph.Visible)
            glyphs[{glyph.U0, glyph.V0}] = &glyph;
    float const spaceAdvance = font->FindGlyph(' ')->AdvanceX;

    for (int listIndex = 0; listIndex < data->CmdListsCount; listIndex++) {
        ImDrawList const* list = data->CmdLists[listIndex];
        std::string owner = list->_OwnerName ? list->_OwnerName : "";
        // Each shape's vertices are contiguous and its triangles use only them: a triangle whose
        // lowest vertex lies past every vertex seen so far starts the next shape.
        std::vector<std::pair<unsigned, unsigned>> segments;
        for (ImDrawCmd const& cmd : list->CmdBuffer) {
            if (cmd.UserCallback)
                continue;
            // A command can be moved ahead of others (the dimmed background of a modal popup):
            // shapes never span commands, so each starts afresh.
            bool firstOfCommand = true;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                // Indices count from the command's VtxOffset; adding it gives the place in the
                // list's whole vertex buffer.
                unsigned a = cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
                unsigned b = cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + 1)];
                unsigned c = cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + 2)];
                // A quad on vertices 0 to 3 has the triangles 0,1,2 and 0,2,3. The first opens the
                // range 0 to 2, the second overlaps it and stretches it to 3. The next quad's
                // 4,5,6 lies past 3 and opens a new range.
                unsigned lo = std::min({a, b, c}), hi = std::max({a, b, c});
                // A table merges its columns' draw channels, so a later shape can also lie
                // wholly below the one before.
                if (firstOfCommand || segments.empty() || lo > segments.back().second || hi < segments.back().first)
                    segments.push_back({lo, hi});
                else
                    segments.back().second = std::max(segments.back().second, hi);
                firstOfCommand = false;
            }
        }
        // Where the next letter of the current run would start, and the run's line. No letter lies
        // at -1e9, so the first one of each list starts a new run.
        float nextX = -1e9f, runY = -1e9f;
        for (auto [first, last] : segments) {
            ImDrawVert const& v0 = list->VtxBuffer[static_cast<int>(first)];
            auto glyph = glyphs.find({v0.uv.x, v0.uv.y});
            // Four vertices (last - first is 3) with a glyph's atlas corner make a letter. Filled
            // shapes use the white pixel, which is excluded so that a plain rectangle is not read
            // as a character.
            if (last - first == 3 && glyph != glyphs.end() && (v0.uv.x != white.x || v0.uv.y != white.y)) {
                ImFontGlyph const& g = *glyph->second;
                ImDrawVert const& v2 = list->VtxBuffer[static_cast<int>(first + 2)];
                // Drawn width over the glyph's own width: 14 pixels for a glyph 7 wide is scale 2.
                // Taking the scaled offset off the corner gives the pen position, whose height is
                // the same for tall and low letters of a line.
                float scale = g.X1 != g.X0 ? (v2.pos.x - v0.pos.x) / (g.X1 - g.X0) : 1.0f;
                ImVec2 origin(v0.pos.x - g.X0 * scale, v0.pos.y - g.Y0 * scale);
                char utf8[8] = {};
                ImTextCharToUtf8(utf8, g.Codepoint);
                bool sameRun = !texts.empty() && texts.back().list == owner && texts.back().colour == v0.col &&
                               std::fabs(origin.y - runY) < 0.01f && origin.x >= nextX - 0.01f;
                if (sameRun) {
                    // A gap has to be a whole number of spaces, to within 0.05. With a space of 7
                    // pixels at scale 1, a gap of 14 adds two spaces, a gap of 0 none, and a gap
                    // of 10 is 1.43 spaces and starts a new run, as between two columns.
                    float gap = (origin.x - nextX) / (spaceAdvance * scale);
                    if (std::fabs(gap - std::round(gap)) > 0.05f)
                        sameRun = false;
                    else
                        texts.back().text.append(static_cast<size_t>(std::lround(gap)), ' ');
                }
                // A new run starts at this letter's pen position. Spaces before the first or after
                // the last letter of a string draw nothing, so they are missing from its run.
                if (!sameRun)
                    texts.push_back({owner, "", origin, v0.col});
                texts.back().text += utf8;
                nextX = origin.x + g.AdvanceX * scale;
                runY = origin.y;
                continue;
            }
            Shape shape;
            shape.list = owner;
            shape.vertices = static_cast<int>(last - first + 1);
            // Anti-aliased edges add vertices that fade to transparent. The highest alpha marks
            // the solid body, which gives the shape its colour.
            unsigned alpha = 0;
            for (unsigned v = first; v <= last; v++)
                alpha = std::max(alpha, list->VtxBuffer[static_cast<int>(v)].col >> IM_COL32_A_SHIFT);
            ImVec2 innerMin(1e9f, 1e9f), innerMax(-1e9f, -1e9f), allMin = innerMin, allMax = innerMax;
            for (unsigned v = first; v <= last; v++) {
                ImDrawVert const& vert = list->VtxBuffer[static_cast<int>(v)];
                allMin = ImMin(allMin, vert.pos);
                allMax = ImMax(allMax, vert.pos);
                if ((vert.col >> IM_COL32_A_SHIFT) == alpha) {
                    shape.colour = vert.col;
                    innerMin = ImMin(innerMin, vert.pos);
                    innerMax = ImMax(innerMax, vert.pos);
                }
            }
            // The edge is taken midway between the solid body and the outer fringe: 10.5 and 9.5
            // give 10. Without a fringe the two boxes are equal and the value is unchanged. At
            // least one vertex has the highest alpha, so the inner box is always filled.
            shape.min = ImVec2((innerMin.x + allMin.x) / 2, (innerMin.y + allMin.y) / 2);
            shape.max = ImVec2((innerMax.x + allMax.x) / 2, (innerMax.y + allMax.y) / 2);
            shapes.push_back(shape);
        }
    }
}

// In drawing order. A child window draws into a list of its own name, so its texts are not among
// its parent's.
std::vector<InterfaceDriver::Text> InterfaceDriver::textsIn(std::string const& list) const {
    std::vector<Text> found;
    for (Text const& text : texts)
        if (text.list == list)
            found.push_back(text);
    return found;
}

std::vector<InterfaceDriver::Shape> InterfaceDriver::shapesIn(std::string const& list) const {
    std::vector<Shape> found;
    for (Shape const& shape : shapes)
        if (shape.list == list)
            found.push_back(shape);
    return found;
}

// Matches a whole run, not a part of one. The pointer leads into `texts`, which the next frame
// clears, so it must not be kept across frames.
InterfaceDriver::Text const* InterfaceDriver::findText(std::string const& text) const {
    for (Text const& drawn : texts)
        if (drawn.text == text)
            return &drawn;
    return nullptr;
}

// Also finds a text that was broken into several runs, as by wrapping. Spaces are dropped on both
// sides: "Save the game" drawn as "Save the" and "game" is compared as "Savethegame". The match
// has to begin and end at the ends of runs.
bool InterfaceDriver::drawnText(std::string const& text) const {
    if (findText(text))
        return true;
    auto squeezed = [](std::string line) {
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        return line;
    };
    // Whole runs in drawing order that together make the text.
    std::string wanted = squeezed(text);
    for (size_t first = 0; first < texts.size(); first++) {
        std::string joined;
        // Joining stops once the length is reached. If the last run overshoots, the comparison
        // fails and the search goes on from the next run.
        for (size_t next = first; next < texts.size() && joined.size() < wanted.size(); next++)
            joined += squeezed(texts[next].text);
        if (joined == wanted)
            return true;
    }
    return false;
}

bool InterfaceDriver::windowRect(std::string const& name, ImVec2& position, ImVec2& size) const {
    ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    // Dear ImGui keeps a window after it was last drawn, so Active decides whether it is showing.
    // On false the outputs are untouched.
    if (!window || !window->Active)
        return false;
    position = window->Pos;
    size = window->Size;
    return true;
}

// Finds where a control is drawn from its id alone: keyboard navigation is made to focus it, the
// rectangle kept for that focus is read, and the mouse confirms it. In a bare context a search
// with the mouse follows if that fails. It runs frames, so earlier pointers from findText are gone
// afterwards. On false, `min` and `max` may hold a place that was not confirmed.
bool InterfaceDriver::itemRect(std::vector<std::string> const& path, ImVec2& min, ImVec2& max) {
    if (path.size() < 2)
        return false;
    ImGuiWindow* window = driverFindWindow(path, path.size() - 1);
    if (!window)
        return false;
    // The label is hashed with the window's id as seed, so a control drawn inside a PushID has
    // another id and is not found by its label alone.
    ImGuiID id = ImHashStr(path.back().c_str(), 0, window->ID);
    ImGuiContext& g = *GImGui;
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 const kept = io.MousePos;
    // Focusing a window can start its own choice of a first item, which lands a frame later:
    // the id is set again until it holds.
    for (int attempt = 0; attempt < 3; attempt++) {
        // SetFocusID files the id under the window's current layer, so the main layer is chosen
        // first.
        window->DC.NavLayerCurrent = ImGuiNavLayer_Main;
        ImGui::SetFocusID(id, window);
        frame();
        // Alive means that a control with this id was submitted in the frame just drawn. A label
        // that does not exist can be set as the focus but never becomes alive.
        if (g.NavId == id && g.NavIdIsAlive)
            break;
    }
    if (g.NavId == id && g.NavIdIsAlive) {
        // The rectangle is kept relative to where the window's content starts, which moves with
        // scrolling; adding that start gives screen coordinates.
        ImRect const& rel = window->NavRectRel[ImGuiNavLayer_Main];
        ImVec2 off = window->DC.CursorStartPos;
        min = ImVec2(rel.Min.x + off.x, rel.Min.y + off.y);
        max = ImVec2(rel.Max.x + off.x, rel.Max.y + off.y);
        // Confirmed by the mouse: the control must answer at the middle of that place. The
        // keyboard's focus would hide the mouse's hovering, so it goes.
        g.NavDisableHighlight = true;
        g.NavDisableMouseHover = false;
        placeMouse(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2));
        frame();
        // A control covered by another window is not the hovered one and does not count as a hit.
        bool hit = g.HoveredId == id;
        if (client) // the real pointer stays where it went
            return hit;
        // The mouse goes back and one more frame is drawn, so the check leaves no hover behind.
        io.MousePos = kept;
        frame();
        if (hit)
            return true;
    }
    // Each step of the search below is a whole frame of the client: too slow there.
    if (client)
        return false;
    // Otherwise the mouse looks for the control over its window, in steps of 3 pixels.
    g.NavDisableHighlight = true;
    g.NavDisableMouseHover = false;
    // Starts inverted: the first hit sets both corners, and a box still inverted after the search
    // means there was no hit.
    ImRect found(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    ImRect area = window->Rect();
    // A window of 300 x 200 takes 100 x 67 points, 6700 frames. The box spans the points that hit,
    // so it can fall short of the control by just under 3 pixels on a side, and a thinner control
    // can slip between the points.
    for (float y = area.Min.y + 1; y < area.Max.y; y += 3)
        for (float x = area.Min.x + 1; x < area.Max.x; x += 3) {
            io.MousePos = ImVec2(x, y);
            frame();
            if (g.HoveredId == id)
                found.Add(ImVec2(x, y));
        }
    io.MousePos = kept;
    frame();
    if (found.Min.x > found.Max.x)
        return false;
    min = found.Min;
    max = found.Max;
    return true;
}

void InterfaceDriver::placeMouse(ImVec2 at) {
    if (!client) {
        ImGui::GetIO().MousePos = at;
        return;
    }
    // The pointer lands in this window only while it is on top. The display should be the test's
    // own (`PrivateDisplay`): on a shared one another window may still take the pointer or the
    // focus between this and the frame that reads them.
    pointer = at;
    SDL_Window* window = client->programData().renderContext->window;
    SDL_RaiseWindow(window);
    // SDL's warp takes whole pixels, so 10.5 goes to 11.
    SDL_WarpMouseInWindow(window, static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
}

void InterfaceDriver::setButton(bool down) {
    if (!client) {
        ImGui::GetIO().MouseDown[0] = down;
        return;
    }
    // The back end takes a pushed press as the button held for one frame.
    SDL_Event event{};
    // The event waits in SDL's queue until the next frame reads it, so nothing changes before
    // frame() is called.
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(client->programData().renderContext->window);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    // Where the pointer was put: SDL's own state catches up only when the warp's motion arrives.
    event.button.x = static_cast<int>(std::lround(pointer.x));
    event.button.y = static_cast<int>(std::lround(pointer.y));
    pushEvent(event);
}

// `repeat` matters only on the client's path; ImGuiIO's array knows just up and down.
void InterfaceDriver::setKey(int scancode, bool down, bool repeat) {
    if (!client) {
        ImGui::GetIO().KeysDown[scancode] = down;
        return;
    }
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(client->programData().renderContext->window);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    event.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    // The event carries SDL's modifiers of this moment, so a caller has to set them before it
    // calls setKey.
    event.key.keysym.mod = static_cast<Uint16>(SDL_GetModState());
    pushEvent(event);
}

void InterfaceDriver::moveMouse(ImVec2 to) {
    placeMouse(to);
    frame();
}

// Passes the middle of the control to `act`: a control from 100 to 180 is hit at 140. When it is
// not found, false is returned and `act` is not called.
bool InterfaceDriver::atControl(std::vector<std::string> const& path, void (InterfaceDriver::*act)(ImVec2)) {
    ImVec2 min, max;
    if (!itemRect(path, min, max))
        return false;
    (this->*act)(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2));
    return true;
}

bool InterfaceDriver::hover(std::vector<std::string> const& path) {
    return atControl(path, &InterfaceDriver::moveMouse);
}

void InterfaceDriver::clickAt(ImVec2 at) { pressAndRelease(at, false); }

bool InterfaceDriver::click(std::vector<std::string> const& path) { return atControl(path, &InterfaceDriver::clickAt); }

void InterfaceDriver::quickClickAt(ImVec2 at) { pressAndRelease(at, true); }

bool InterfaceDriver::quickClick(std::vector<std::string> const& path) {
    return atControl(path, &InterfaceDriver::quickClickAt);
}

// Unlike pressAndRelease, this draws no frame between the move and the press, so the interface
// learns of both at once.
void InterfaceDriver::moveAndClickAt(ImVec2 at) {
    placeMouse(at);
    setButton(true);
    frame();
    setButton(false);
    frame();
    // The interface takes a press where the pointer has only just arrived a frame later, and
    // the release a frame after that.
    if (client)
        frame();
}

// The frame after the move lets the control become hovered before the button goes down. Normally
// press and release then get a frame each; with `withinOneFrame` both are sent before a single
// frame.
void InterfaceDriver::pressAndRelease(ImVec2 at, bool withinOneFrame) {
    placeMouse(at);
    frame();
    setButton(true);
    if (!withinOneFrame)
        frame();
    setButton(false);
    frame();
    if (withinOneFrame)
        frame(); // the frame that sees the release
}

// Clicks the middle of a square of the font's size, set in from the end of the title bar by the
// frame padding. For a bar from 0 to 300, padding 4 and font size 13, that is 289.5 at the right
// end and 10.5 at the left. True says only that the window was showing, not that it has such a
// button.
bool InterfaceDriver::clickTitleButton(std::string const& name, bool rightEnd) {
    ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    if (!window || !window->Active)
        return false;
    ImGuiStyle const& style = ImGui::GetStyle();
    ImRect bar = window->TitleBarRect();
    float size = ImGui::GetFontSize();
    float x = rightEnd ? bar.Max.x - style.FramePadding.x - size / 2 : bar.Min.x + style.FramePadding.x + size / 2;
    clickAt(ImVec2(x, bar.Min.y + style.FramePadding.y + size / 2));
    return true;
}

bool InterfaceDriver::clickCloseBox(std::string const& window) { return clickTitleButton(window, true); }

bool InterfaceDriver::clickCollapse(std::string const& window) { return clickTitleButton(window, false); }

// Press and release get a frame each, so the interface sees the key go down and then up.
void InterfaceDriver::key(int scancode) {
    setKey(scancode, true);
    frame();
    setKey(scancode, false);
    frame();
}

void InterfaceDriver::type(std::string const& text) {
    if (!client) {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frame();
        return;
    }
    // One text event holds at most 31 bytes; a character is never split between two.
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(client->programData().renderContext->window);
    size_t const most = sizeof event.text.text - 1;
    // `end` steps back while it points at a continuation byte. With 30 plain letters and a
    // two-byte one, 31 bytes would cut the last letter, so `end` drops to 30 and the letter goes
    // into the next event. Stopping at start + 1 keeps the loop advancing even on malformed text.
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.size(), start + most);
        while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            end--;
        // Cleared for each piece, so a short one ends in a zero and keeps nothing of the longer
        // one before it.
        std::memset(event.text.text, 0, sizeof event.text.text);
        std::memcpy(event.text.text, text.data() + start, end - start);
        pushEvent(event);
        start = end;
    }
    frame();
}

void InterfaceDriver::clickThenKeyWithinOneFrame(ImVec2 at, int scancode) {
    placeMouse(at);
    frame();
    // Button and key events are all queued before one frame reads them; the further frames draw
    // the reactions that come later.
    setButton(true);
    setButton(false);
    setKey(scancode, true);
    setKey(scancode, false);
    frames(3);
}

// Sends pairs of scancode and direction, all queued before one frame. Each event carries the
// modifiers of its place in the sequence: for Ctrl down, A down, A up, Ctrl up, both events of A
// carry the left Ctrl, and none is left at the end.
void InterfaceDriver::quickKeys(std::vector<std::pair<int, bool>> const& keys) {
    if (!client) {
        ADD_FAILURE() << "quick keys need the client's event path";
        return;
    }
    SDL_Keymod mods = SDL_GetModState();
    for (auto [scancode, down] : keys) {
        // Only the left Ctrl and left Shift change the modifiers; another key has no flag and
        // leaves them as they are.
        int flag = scancode == SDL_SCANCODE_LCTRL    ? KMOD_LCTRL
                   : scancode == SDL_SCANCODE_LSHIFT ? KMOD_LSHIFT
                                                     : KMOD_NONE;
        mods = static_cast<SDL_Keymod>(down ? (mods | flag) : (mods & ~flag));
        SDL_SetModState(mods);
        setKey(scancode, down);
    }
    frame();
    frame();
}

// Changes both the keyboard state and the events, so the client sees the key whichever of the two
// it reads. The scancode indexes arrays, hence the range check. No frame is run here.
void InterfaceDriver::hold(int scancode, bool held) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) {
        ADD_FAILURE() << "no such key " << scancode;
        return;
    }
    if (client)
        heldKeys()[static_cast<size_t>(scancode)] = held ? 1 : 0;
    setKey(scancode, held);
}

// A press marked as a repeat and with no release, like those a keyboard sends while a key stays
// down.
void InterfaceDriver::repeatKey(int scancode) {
    setKey(scancode, true, true);
    frame();
}

void InterfaceDriver::holdCtrl(bool held) {
    if (!client) {
        ImGui::GetIO().KeyCtrl = held;
        return;
    }
    // The back end reads the modifiers only at a key event: the Ctrl key's own event carries
    // them, as a keyboard's does, or Dear ImGui would go on seeing Ctrl held.
    SDL_SetModState(held ? KMOD_LCTRL : KMOD_NONE);
    // This follows the modifier state because setKey copies that state into the event. The state
    // was replaced as a whole, so a Shift set earlier is dropped too.
    hold(SDL_SCANCODE_LCTRL, held);
}

} // namespace qvl::test
