/*
 * Draws the debug window: the frame's figures, the camera, and an admin console that shows a
 * password field until `adminLoggedIn` is set. Figures and log lines come in through passDetails()
 * and addLogLine(); requests go out as flags, raised by renderConsole() and submit() and lowered
 * by the take functions. `logLines` and `lineHeights` must stay in step: the heights belong to the
 * first lines of the log, so a line dropped from the front takes its height along, and renderLog()
 * measures those still without one.
 */
#include "ui/DebugMenu.h"

#include <algorithm>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/GlobalStartup.h"
#include "ui/InputMap.h"
#include "ui/TextField.h"

namespace qvl::ui {

namespace {

ImVec4 const errorColour(1, 0, 0, 1);
ImVec4 const debugColour(1, 1, 1, 0.5f);
ImVec4 const inputColour(0, 1, 0, 1);
ImVec4 const slowColour(1.0f, 0.5f, 0.3f, 1.0f);

// More than 6 characters, so that something is left once the prefix is cut: "INPUT x" is drawn as
// "x", while a bare "INPUT " counts as an ordinary line.
bool isInputLine(std::string const& text) { return text.size() > 6 && text.compare(0, 6, "INPUT ") == 0; }

// Belongs to the item drawn just before the call. The wrap width is in font sizes: 24 at a font
// size of 16 wraps at 384 pixels.
void hoverText(char const* text, float wrapFontSizes) {
    if (!ImGui::IsItemHovered())
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * wrapFontSizes);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

} // namespace

void DebugMenu::addLogLine(loggerLine const& line) {
    while (logLines.size() >= maxLogLines) {
        logLines.pop_front();
        // Otherwise each remaining line would be drawn with the height of the one before it. There
        // may be no height to drop, as lines are measured only when the console is drawn.
        if (!lineHeights.empty())
            lineHeights.pop_front();
    }
    logLines.push_back(line);
}

void DebugMenu::passDetails(glm::vec3 position, glm::vec3 direction, NetInfo const& net) {
    cameraPosition = position;
    cameraDirection = direction;
    netInfo = net;
    // The peaks only grow until reset() sets them back to 0.
    incomingMax = std::max(incomingMax, net.incoming);
    outgoingMax = std::max(outgoingMax, net.outgoing);
    detailLines.clear();
}

void DebugMenu::reset() {
    logLines.clear();
    lineHeights.clear();
    adminLoggedIn = false;
    passwordStatus.clear();
    statementText.clear();
    password.clear();
    // A request not taken yet was meant for the server being left and must not reach the next one.
    authenticateRequested = statementRequested = false;
    incomingMax = outgoingMax = 0;
    netInfo.serverTickMaxMs = netInfo.serverTickMeanMs = 0;
}

// Any key press reads the binding afresh, whichever key it was, so a changed binding is noticed at
// the next press.
void DebugMenu::handleInput(SDL_Event& event, std::shared_ptr<InputMap> const& input) {
    if (event.type != SDL_KEYDOWN || !input)
        return;
    // The binding names a place on the keyboard; the key code says what the player's layout has
    // there. A backtick gives 0x60 and is kept, while F1 lies far above 0x7f and gives 0, as does
    // the space bar at 0x20.
    SDL_Keycode const key =
        SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(input->getKeyBind(InputCommand::openDebugWindow)));
    // A key without a printable character of its own types nothing to refuse.
    ownKeyCharacter = key > 0x20 && key < 0x7f ? static_cast<unsigned>(key) : 0;
}

void DebugMenu::render() {
    // Below the top-left corner, as high as a screen of 720 pixels leaves room for.
    ImVec2 const screen = ImGui::GetMainViewport()->Size;
    // A screen 720 high gives a top of 190 and a height of 520. At 1080 the top stops at 200; at
    // 400 it stops at 10 and the height shrinks to 380.
    float const top = std::clamp(screen.y - 530.0f, 10.0f, 200.0f);
    ImVec2 const firstSize(520, std::clamp(screen.y - top - 10.0f, 200.0f, 520.0f));
    ImGui::SetNextWindowSize(firstSize, ImGuiCond_FirstUseEver);
    // Where the player left it, or moved aside as it opens
    // when that covers the main menu or the chat.
    placement.beforeBegin(owner, name.c_str(), ImVec2(10, top), ImVec2(0, 0), firstSize, true);
    if (!ImGui::Begin(name.c_str(), &isOpen)) {
        ImGui::End();
        return;
    }
    if (ImGui::BeginTabBar("debugTabs")) {
        if (ImGui::BeginTabItem("Performance")) {
            renderPerformance();
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Camera")) {
            ImGui::Text("Camera position: %f,%f,%f", cameraPosition.x, cameraPosition.y, cameraPosition.z);
            ImGui::Text("Camera direction: %f,%f,%f", cameraDirection.x, cameraDirection.y, cameraDirection.z);
            ImGui::EndTabItem();
        }
        // The body runs only while its tab is selected. Lines that arrive meanwhile wait
        // unmeasured until renderLog() next runs.
        if (ImGui::BeginTabItem("Console")) {
            renderConsole();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
}

void DebugMenu::renderPerformance() {
    ImGui::Text("FPS: %f", ImGui::GetIO().Framerate);
    ImGui::Text("Ping: %f", netInfo.roundTripMs);
    ImGui::NewLine();
    ImGui::Text("Incoming Data: %f kB/sec", netInfo.incoming);
    ImGui::Text("Outgoing Data: %f kB/sec", netInfo.outgoing);
    ImGui::NewLine();
    ImGui::Text("Server 1000ms longest frame: %f ms", netInfo.serverTickMaxMs);
    ImGui::Text("Server 1000ms average frame: %f ms", netInfo.serverTickMeanMs);
    ImGui::NewLine();
    ImGui::Text("Incoming Data Max: %f kB/sec", incomingMax);
    ImGui::Text("Outgoing Data Max: %f kB/sec", outgoingMax);
    ImGui::NewLine();
    ImGui::Text("Run time: %f seconds", getTicksMS() / 1000.0);
    ImGui::NewLine();
    ImGui::Checkbox("Show reflection probes", &showReflectionProbes);
    hoverText("Where each probe captures from (the cross), the shiny bricks it's on (solid box), and the box its "
              "reflections are projected onto (faint box), with how much it counts and how far its capture has got. "
              "Needs graphics/reflectionprobes on",
              24);
    ImGui::Checkbox("Show pass timings", &showPassTimings);
    if (showPassTimings) {
        if (passTimings.empty()) {
            ImGui::TextUnformatted("Measuring...");
        } else if (ImGui::BeginTable("passTimings", 5, ImGuiTableFlags_SizingStretchProp)) {
            for (char const* heading : {"Pass", "GPU ms", "GPU worst", "CPU ms", "CPU worst"})
                ImGui::TableSetupColumn(heading);
            ImGui::TableHeadersRow();
            // Marks a worst time that is more than twice its average plus 1 ms: an average of 4
            // marks from above 9, one of 0.2 only from above 1.4, so very short passes are not
            // marked for tiny jumps. A negative average turns the check off, which is how the
            // average columns use it.
            auto time = [](float value, float average) {
                ImGui::TableNextColumn();
                bool slow = average >= 0 && value > 2 * average + 1;
                if (slow)
                    ImGui::PushStyleColor(ImGuiCol_Text, slowColour);
                ImGui::Text("%.2f", value);
                if (slow)
                    ImGui::PopStyleColor();
            };
            for (PassTiming const& pass : passTimings) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // Two spaces a level, so depth 3 is indented by six; levels past 64 add no more.
                // The temporary string lives until the call returns.
                ImGui::TextUnformatted(
                    std::string(std::min<size_t>(pass.depth, 64) * 2, ' ').append(pass.name).c_str());
                time(pass.gpuMs, -1);
                time(pass.gpuWorstMs, pass.gpuMs);
                time(pass.cpuMs, -1);
                time(pass.cpuWorstMs, pass.cpuMs);
            }
            ImGui::EndTable();
        }
    }
    ImGui::NewLine();
    for (std::string const& line : detailLines)
        ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
}

void DebugMenu::renderConsole() {
    if (!adminLoggedIn) {
        ImGui::TextUnformatted("You need to log into the server as admin to use this feature.");
        bool pressed = inputTextField("Password", password, maxPasswordBytes,
                                      ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
        // `|=` draws the button even in the frame where Enter was pressed; a short-circuiting `||`
        // would leave it out of that frame.
        pressed |= ImGui::Button("Authenticate");
        if (pressed) {
            if (password.empty())
                passwordStatus = "Please enter a password";
            else
                authenticateRequested = true;
        }
        if (!passwordStatus.empty())
            ImGui::TextUnformatted(passwordStatus.c_str(), passwordStatus.c_str() + passwordStatus.size());
        return;
    }
    ImGuiStyle const& style = ImGui::GetStyle();
    // Keeps room for the two rows of controls and the statement field, 200 pixels high, under the
    // log.
    float const below = 2 * ImGui::GetFrameHeightWithSpacing() + 200 + style.ItemSpacing.y;
    // ImGui reads a child height of 0 or less as measured from the space left, so a small window
    // must not pass one on: 150 left with 260 needed below would be -110, and becomes 1.
    ImGui::BeginChild("debugScroll", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - below, 1.0f)));
    renderLog();
    ImGui::EndChild();

    ImGui::Checkbox("Verbose", &verbose);
    ImGui::SameLine();
    ImGui::Checkbox("Scroll lock", &scrollLock);
    ImGui::SameLine();
    ImGui::Checkbox("Enter to submit", &enterToSubmit);
    if (ImGui::Button("Repeat"))
        statementText = lastStatement;
    ImGui::SameLine();
    // Held until the field below has run, so that submit() takes the text as the field leaves it
    // in this frame.
    bool submitted = ImGui::Button("Submit");
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    hoverText("If enter to submit is checked, you can hit CTRL+Enter for a new line. Normal enter will submit the "
              "command. Hit the Repeat button to put the last command in the text box.",
              35);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_EnterReturnsTrue;
    // ImGui's multi-line field by default starts a new line on Enter and reports Ctrl+Enter; this
    // flag swaps the two.
    if (enterToSubmit)
        flags |= ImGuiInputTextFlags_CtrlEnterForNewLine;
    // The key that opens this window never types into the statement: Lua has no use for it.
    bool entered = inputStringMultiline("<- Lua", statementText, maxStatementBytes,
                                        ImVec2(ImGui::GetContentRegionAvail().x * 0.9f, 200), flags,
                                        static_cast<ImWchar>(ownKeyCharacter));
    // Must follow the field directly, since it finds the field as the last item drawn.
    // `statementText` still holds the statement for submit() below.
    if (entered)
        keepStatementField();
    if (submitted || entered)
        submit();
}

void DebugMenu::keepStatementField() {
    // The submit key lets go of the field, and taking it back through the focus would need two
    // more frames, whose keys would reach the game and whose characters the field drops. The
    // admin types the next statement at once: the field stays active, emptied, with the keys it
    // takes when it is clicked.
    ImGuiContext& g = *GImGui;
    ImGuiID const field = ImGui::GetItemID();
    if (field == 0)
        return;
    // An active field works on ImGui's own copy of the text. Left filled, that copy would bring
    // the sent statement back.
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(field))
        state->ClearText();
    ImGui::SetActiveID(field, ImGui::GetCurrentWindow());
    ImGui::SetFocusID(field, ImGui::GetCurrentWindow());
    // Claimed after SetActiveID(), which clears such claims. Without them keyboard navigation
    // could act on the arrows, Escape or Tab while the admin types.
    g.ActiveIdUsingNavDirMask |=
        (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right) | (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    g.ActiveIdUsingNavInputMask |= (1 << ImGuiNavInput_Cancel);
    g.ActiveIdUsingKeyInputMask |= (ImU64(1) << ImGuiKey_Home) | (ImU64(1) << ImGuiKey_End) |
                                   (ImU64(1) << ImGuiKey_PageUp) | (ImU64(1) << ImGuiKey_PageDown) |
                                   (ImU64(1) << ImGuiKey_Tab);
}

void DebugMenu::submit() {
    // An empty submit leaves `lastStatement` alone, so "Repeat" still has something to bring back.
    if (statementText.empty())
        return;
    // One statement waits at a time: another submitted before takeStatement() takes its place.
    statement = statementText;
    lastStatement = statementText;
    statementRequested = true;
    statementText.clear();
}

void DebugMenu::renderLog() {
    float const width = ImGui::GetContentRegionAvail().x;
    float const spacing = ImGui::GetStyle().ItemSpacing.y;
    // Both the width and the choice of shown lines go into the heights, so a change of either
    // makes them all stale.
    if (width != cachedWidth || verbose != cachedVerbose) {
        lineHeights.clear();
        cachedWidth = width;
        cachedVerbose = verbose;
    }
    // Measures the lines that came since the last frame (all of them after a change of width).
    while (lineHeights.size() < logLines.size()) {
        loggerLine const& line = logLines[lineHeights.size()];
        float height = 0;
        if (verbose || !line.isDebug) {
            char const* text = line.text.c_str();
            // The prefix is cut under the same conditions as in the drawing loop, so that the
            // measured text is the drawn text. An error or debug line keeps its prefix in both.
            if (!line.isError && !line.isDebug && isInputLine(line.text))
                text += 6;
            height = ImGui::CalcTextSize(text, line.text.c_str() + line.text.size(), false, width).y + spacing;
        }
        // A hidden debug line gets a 0 rather than no entry, which keeps the indexes of both lists
        // equal.
        lineHeights.push_back(height);
    }
    float const top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
    float y = 0;
    // 0 wraps at the right edge of the region, the width the heights were measured for.
    ImGui::PushTextWrapPos(0.0f);
    for (size_t index = 0; index < logLines.size(); index++) {
        float const height = lineHeights[index];
        if (height <= 0)
            continue;
        // Lines partly in view count as well. Scrolled to 500 in a region 300 high, a line at 480
        // with a height of 34 ends at 514 and is drawn; one starting at 801 is not.
        if (y + height >= top && y <= bottom) {
            loggerLine const& line = logLines[index];
            char const* text = line.text.c_str();
            char const* end = text + line.text.size();
            // Skipped lines do not move the cursor, so each drawn line is put at its own height.
            ImGui::SetCursorPosY(y);
            bool coloured = true;
            if (line.isError) {
                ImGui::PushStyleColor(ImGuiCol_Text, errorColour);
            } else if (line.isDebug) {
                ImGui::PushStyleColor(ImGuiCol_Text, debugColour);
            } else if (isInputLine(line.text)) {
                ImGui::PushStyleColor(ImGuiCol_Text, inputColour);
                text += 6;
            } else {
                coloured = false;
            }
            ImGui::TextUnformatted(text, end);
            if (coloured)
                ImGui::PopStyleColor();
        }
        y += height;
    }
    ImGui::PopTextWrapPos();
    // Ends the content at the full height of the log, skipped lines included; the scroll range
    // would otherwise cover only what was drawn.
    ImGui::SetCursorPosY(y);
    ImGui::Dummy(ImVec2(0, 0));
    // Runs in each frame while ticked, so the newest line stays at the bottom edge.
    if (scrollLock)
        ImGui::SetScrollHereY(1.0f);
}

} // namespace qvl::ui
