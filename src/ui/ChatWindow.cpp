/*
 * Keeps the chat log, draws it with the input box and the command suggestions, and turns key
 * events into a finished message. handleInput takes SDL events between frames and starts typing or
 * notes an Enter; render then does the focus, text and sending work once a frame. Typed characters
 * pass through heldCharacters until the box has the keyboard, and a sent line ends up in
 * outgoingMessage with messageReady set. handleInput has to see an event after Dear ImGui has
 * queued its characters, because it counts that queue to know which ones to skip.
 */
#include "ui/ChatWindow.h"

#include <algorithm>
#include <cstring>

#include <SDL2/SDL.h>
#include <imgui.h>

#include "core/Logger.h"
#include "ui/InputMap.h"

namespace qvl::ui {

namespace {

// Changes only A to Z, so the bytes of UTF-8 characters stay intact. Stored names and typed
// commands both pass through here, which makes their comparison ignore case.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Red for a line whose text (after the first ": ", or the whole line) starts with "<", green
// for ">"; null for a plain line.
ImVec4 const* lineColour(std::string const& line) {
    // Static, because the caller gets a pointer to one of them.
    static ImVec4 const red(1.0f, 0.35f, 0.35f, 1.0f), green(0.45f, 0.9f, 0.3f, 1.0f);
    char first = line.empty() ? '\0' : line[0];
    if (first != '<' && first != '>') {
        // In "Bob: >hi" the colon is at 3, so the character at 5 decides and the line is green.
        // "Bob: " has nothing at 5 and stays plain.
        size_t colon = line.find(": ");
        first = colon == std::string::npos || colon + 2 >= line.size() ? '\0' : line[colon + 2];
    }
    return first == '<' ? &red : first == '>' ? &green : nullptr;
}

} // namespace

void ChatWindow::addMessage(std::string const& line) {
    messages.push_back(line);
    // lineHeights[i] belongs to messages[i], so both lose their front together. It can be the
    // shorter one, even empty, since new lines are measured only in renderLog.
    while (messages.size() > maxLogLines) {
        messages.pop_front();
        if (!lineHeights.empty())
            lineHeights.pop_front();
    }
}

void ChatWindow::addSuggestion(std::string const& command, std::string const& text) {
    // A server may name the command with its slash; the list keeps names without one.
    std::string name = lowerAscii(!command.empty() && command[0] == '/' ? command.substr(1) : command);
    if (name.empty())
        return;
    // Without a text the list shows the command itself: "/Help" is stored as "help" and shown as
    // "/help".
    std::string line = text.empty() ? "/" + name : text;
    auto known = suggestionIndex.find(name);
    // A repeated name replaces its text and keeps its place. This comes before the size check, so
    // a known command can still change when the list is full.
    if (known != suggestionIndex.end()) {
        suggestions[known->second].line = std::move(line);
        return;
    }
    if (suggestions.size() >= maxSuggestions) {
        if (!suggestionsFullLogged)
            error("The server sent more than " + std::to_string(maxSuggestions) +
                  " chat commands; the rest are not suggested");
        // Limits the error to one line until clearSuggestions resets the flag.
        suggestionsFullLogged = true;
        return;
    }
    // The index is the place the next push_back fills, and the name is copied here before that
    // line moves it away.
    suggestionIndex.emplace(name, suggestions.size());
    suggestions.push_back({std::move(name), std::move(line)});
    // Makes render see the typed text as changed, so a command that arrives during typing joins
    // the candidates.
    lastInput.clear();
}

// The candidates are indices into suggestions and must go with them.
void ChatWindow::clearSuggestions() {
    suggestions.clear();
    suggestionIndex.clear();
    suggestionsFullLogged = false;
    candidates.clear();
    selectedCandidate = -1;
    lastInput.clear();
}

void ChatWindow::startTyping() {
    if (!isOpen || typing)
        return;
    releaseFocus = false;
    typing = grabFocus = true;
    // Frames the box may spend without the keyboard before render takes that as the player leaving
    // it.
    focusGrace = 5;
    // What was typed before typing began went to the game.
    charactersToSkip = ImGui::GetCurrentContext() ? ImGui::GetIO().InputQueueCharacters.Size : 0;
    heldCharacters.clear();
}

// Ends typing and drops the characters still held; the draft stays in the box unless clearText is
// set. The text is cleared even when nobody is typing. The focus itself is given up at the start
// of the next render.
void ChatWindow::stopTyping(bool clearText) {
    if (clearText) {
        inputText[0] = '\0';
        // An active box edits its own copy of the text and can write it back over inputText, so
        // render clears again once typing has ended.
        clearPending = true;
    }
    if (!typing)
        return;
    releaseFocus = true;
    typing = grabFocus = false;
    focusGrace = 0;
    charactersToSkip = 0;
    heldCharacters.clear();
    candidates.clear();
    selectedCandidate = -1;
    lastInput.clear();
}

std::string ChatWindow::typedText() const { return std::string(inputText, strnlen(inputText, maxMessageBytes)); }

void ChatWindow::handleInput(SDL_Event& event, std::shared_ptr<InputMap> const& inputMap) {
    // The flag covers just the one event after the chat key, whatever its type.
    if (keyTextPending) {
        keyTextPending = false;
        // A key that types a character sends it in the text event right after its key event,
        // after Dear ImGui has queued it: the key that started typing is not typed.
        if (event.type == SDL_TEXTINPUT && ImGui::GetCurrentContext())
            charactersToSkip = ImGui::GetIO().InputQueueCharacters.Size;
    }
    if (!inputMap)
        return;
    int key = inputMap->getKeyBind(InputCommand::chat);
    // The range check comes first because the key may be unbound or no scancode; the hint then
    // reads "Press the chat key to chat".
    char const* keyName =
        key >= 0 && key < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
    if (!keyName || !*keyName)
        keyName = "the chat key";
    if (chatKeyName != keyName)
        chatKeyName = keyName;
    if (event.type != SDL_KEYDOWN || event.key.repeat)
        return;
    SDL_Scancode pressed = event.key.keysym.scancode;
    // Only noted here: the box may not have the keyboard yet, or characters may still be held, and
    // render sends the line when neither is so.
    if (typing && (pressed == SDL_SCANCODE_RETURN || pressed == SDL_SCANCODE_KP_ENTER))
        submitPending = true;
    // While another text box has the keyboard, the chat key is ordinary typing there.
    bool keyboardTaken = ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureKeyboard;
    if (pressed == key && isOpen && !typing && !keyboardTaken) {
        startTyping();
        keyTextPending = true;
    }
}

// Moves this frame's characters out of Dear ImGui's queue, leaving out the first charactersToSkip:
// with 1 to skip, "the" is held as "he". The skip count then drops to 0, so later frames keep
// everything up to the limit.
void ChatWindow::holdTypedCharacters() {
    ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
    for (int index = std::min(charactersToSkip, queue.Size); index < queue.Size; index++)
        if (heldCharacters.size() < maxMessageBytes)
            heldCharacters.push_back(queue[index]);
    charactersToSkip = 0;
    queue.resize(0);
}

// Puts the held characters in front of this frame's: "he" held and "llo" queued reach the box as
// "hello". It must run before the input box is drawn, which consumes the queue.
void ChatWindow::handOverHeldCharacters() {
    if (heldCharacters.empty())
        return;
    ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
    ImVector<ImWchar> newer = queue;
    queue.resize(0);
    for (uint32_t character : heldCharacters)
        queue.push_back(static_cast<ImWchar>(character));
    for (ImWchar character : newer)
        queue.push_back(character);
    heldCharacters.clear();
}

// Lists the commands that fit the text and drops the selection. Before a blank, the typed part is
// a prefix: "/he" finds "help" and "hello", and "/" alone finds all. After a blank, as in "/help
// me", only the exact name remains.
void ChatWindow::updateCandidates(char const* text) {
    candidates.clear();
    selectedCandidate = -1;
    if (text[0] != '/')
        return;
    char const* end = std::strchr(text + 1, ' ');
    bool blankTyped = end != nullptr;
    std::string command = lowerAscii(end ? std::string(text + 1, end) : std::string(text + 1));
    for (size_t index = 0; index < suggestions.size(); index++) {
        std::string const& name = suggestions[index].name;
        if (blankTyped ? name == command : name.compare(0, command.size(), command) == 0)
            candidates.push_back(static_cast<int>(index));
    }
}

int ChatWindow::messageCallback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackHistory)
        return 0;
    auto* window = static_cast<ChatWindow*>(data->UserData);
    // Up and Down arrive here as history events and walk through the suggestions.
    window->pickCandidate(data, data->EventKey == ImGuiKey_UpArrow ? -1 : 1);
    return 0;
}

void ChatWindow::pickCandidate(ImGuiInputTextCallbackData* data, int direction) {
    int count = static_cast<int>(candidates.size());
    if (count == 0)
        return;
    // Adding count keeps the sum from going negative: Up from 0 of 3 gives (-1 + 0 + 3) % 3 = 2.
    // With nothing selected, Down starts at the first and Up at the last.
    if (selectedCandidate >= 0)
        selectedCandidate = (direction + selectedCandidate + count) % count;
    else
        selectedCandidate = direction > 0 ? 0 : count - 1;
    std::string text =
        "/" + suggestions[static_cast<size_t>(candidates[static_cast<size_t>(selectedCandidate)])].name + " ";
    if (text.size() > maxMessageBytes)
        text.resize(maxMessageBytes);
    // The edit goes through the callback data because the active box works on its own buffer.
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, text.c_str(), text.c_str() + text.size());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    // Keeps render from treating the inserted command as typing. Otherwise its trailing blank
    // would cut the list to that one command and the next arrow press would have nothing to step
    // to.
    lastInput = text;
    scrollToSelected = true;
}

// Draws only the lines in view, using cached heights to place them. The heights depend on the wrap
// width and font size, so a change of either measures the whole log again.
void ChatWindow::renderLog() {
    float width = ImGui::GetContentRegionAvail().x;
    float scale = ImGui::GetFontSize();
    // The client empties the log when a game is left.
    if (width != measuredWidth || scale != measuredScale || lineHeights.size() > messages.size()) {
        measuredWidth = width;
        measuredScale = scale;
        lineHeights.clear();
    }
    // Starts at the first unmeasured line, so a new message costs one measurement rather than the
    // whole log.
    while (lineHeights.size() < messages.size()) {
        std::string const& line = messages[lineHeights.size()];
        lineHeights.push_back(ImGui::CalcTextSize(line.c_str(), line.c_str() + line.size(), false, width).y);
    }
    float spacing = ImGui::GetStyle().ItemSpacing.y;
    float top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
    float startY = ImGui::GetCursorPosY(), y = startY;
    ImGui::PushTextWrapPos(0.0f);
    for (size_t index = 0; index < messages.size(); index++) {
        float height = lineHeights[index] + spacing;
        // Lines out of view only advance y, which is why a drawn line sets its own cursor
        // position.
        if (y + height >= top && y <= bottom) {
            ImGui::SetCursorPosY(y);
            std::string const& line = messages[index];
            ImVec4 const* colour = lineColour(line);
            if (colour)
                ImGui::PushStyleColor(ImGuiCol_Text, *colour);
            ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
            if (colour)
                ImGui::PopStyleColor();
        }
        y += height;
    }
    ImGui::PopTextWrapPos();
    // An empty item at the end of the log gives the scroll its target.
    ImGui::SetCursorPosY(y - spacing);
    ImGui::Dummy(ImVec2(0, 0));
    // When ticked, the log follows its newest line each frame; otherwise it stays where the player
    // scrolled.
    if (scrollLock)
        ImGui::SetScrollHereY(1.0f);
}

void ChatWindow::renderSuggestions(float height) {
    ImGui::BeginChild("chatSuggestions", ImVec2(0, height), true);
    float lineHeight = ImGui::GetTextLineHeightWithSpacing();
    for (size_t index = 0; index < candidates.size(); index++) {
        std::string const& line = suggestions[static_cast<size_t>(candidates[index])].line;
        if (static_cast<int>(index) == selectedCandidate) {
            ImVec2 at = ImGui::GetCursorScreenPos();
            // Drawn before the text so that the line lies on top of the bar.
            ImGui::GetWindowDrawList()->AddRectFilled(
                at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + lineHeight),
                ImGui::GetColorU32(ImGuiCol_Header));
            // Scrolls once per pick, which leaves the player free to scroll the list afterwards.
            if (scrollToSelected) {
                ImGui::SetScrollHereY(0.5f);
                scrollToSelected = false;
            }
        }
        ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
    }
    ImGui::EndChild();
}

void ChatWindow::render() {
    if (!isOpen)
        return;
    if (releaseFocus) {
        ImGui::SetWindowFocus(nullptr);
        releaseFocus = false;
    }
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    // The pivot (1, 0) pins the window's top right corner to that of the work area, so resizing it
    // moves the left and bottom edges.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y), ImGuiCond_Always,
                            ImVec2(1.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(420, 260), ImGuiCond_FirstUseEver);
    if (grabFocus)
        ImGui::SetNextWindowCollapsed(false);
    // The box takes the keyboard only inside the focused window; other windows placed every
    // frame can take the focus back until the box has it, so it is asked for until then.
    if (grabFocus || (typing && !boxActive))
        ImGui::SetNextWindowFocus();
    bool shown = ImGui::Begin(name.c_str(), nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    // A collapsed window has no box to type into, so typing ends and the focus is dropped at once
    // instead of in the next frame. End is still needed after a Begin that returned false.
    if (!shown) { // collapsed
        if (typing) {
            stopTyping(false);
            ImGui::SetWindowFocus(nullptr);
            releaseFocus = false;
        }
        ImGui::End();
        return;
    }

    ImGuiStyle const& style = ImGui::GetStyle();
    float suggestionHeight = 0;
    if (typing && !candidates.empty())
        suggestionHeight =
            static_cast<float>(std::min<size_t>(candidates.size(), 6)) * ImGui::GetTextLineHeightWithSpacing() +
            2 * style.WindowPadding.y;
    // A negative height leaves that much room below the log: two rows for the checkbox and the
    // box, plus the suggestions, at most six lines high.
    ImGui::BeginChild("chatScroll", ImVec2(0, -(2 * ImGui::GetFrameHeightWithSpacing() + suggestionHeight)));
    renderLog();
    ImGui::EndChild();
    if (suggestionHeight != 0)
        renderSuggestions(suggestionHeight);
    ImGui::Checkbox("Scroll Lock", &scrollLock);

    // The box takes the characters only once it has the keyboard, a frame or two after the chat
    // key, and Dear ImGui drops those of a frame that nobody took: a player typing on at once after
    // the key, or a slow frame, would lose the line's start. They are kept until the box has it.
    if (typing && !boxActive)
        holdTypedCharacters();
    else if (typing)
        handOverHeldCharacters();
    // The focus request applies to the next widget, so it has to stay directly before the input
    // box.
    if (grabFocus) {
        ImGui::SetKeyboardFocusHere();
        grabFocus = false;
    } else if (typing && !boxActive) {
        ImGui::SetKeyboardFocusHere();
    }
    if (idleHintKey != chatKeyName || idleHint.empty()) { // built once per key, not per frame
        idleHintKey = chatKeyName;
        idleHint = "Press " + chatKeyName + " to chat";
    }
    char const* hint = typing ? "Enter to send, Escape to cancel, / for commands" : idleHint.c_str();
    ImGui::PushItemWidth(-1);
    // Outside typing the box cannot be clicked into; typing begins only through startTyping.
    ImGui::BeginDisabled(!typing);
    bool entered = ImGui::InputTextWithHint("##Message", hint, inputText, sizeof inputText,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackHistory,
                                            &ChatWindow::messageCallback, this);
    // Refers to the last widget, so it is read right after the box. The next frame uses it to
    // decide whether to hold characters and ask for the focus again.
    bool active = ImGui::IsItemActive();
    boxActive = active;
    ImGui::EndDisabled();
    ImGui::PopItemWidth();
    // Characters still held go to the box in the next frame: the line waits for them.
    if (submitPending && active && heldCharacters.empty())
        entered = true;
    // An Enter noted for a line already sent or given up must not send the next one.
    if (!typing || entered)
        submitPending = false;

    if (typing && !entered && lastInput != inputText) {
        lastInput = inputText;
        updateCandidates(inputText);
    }
    if (clearPending && !typing) {
        inputText[0] = '\0';
        clearPending = false;
    }
    if (entered) {
        std::string text = typedText();
        // Trailing blanks are cut, so "hi  " is sent as "hi". A line of blanks alone becomes
        // empty: it sends nothing but still ends typing.
        size_t end = text.find_last_not_of(' ');
        text.resize(end == std::string::npos ? 0 : end + 1);
        if (!text.empty()) {
            outgoingMessage = std::move(text);
            messageReady = true;
        }
        inputText[0] = '\0';
        if (typing)
            stopTyping(false);
    } else if (typing) {
        // Once the box has had the keyboard, the grace is gone and the first frame without it ends
        // typing, with the draft kept.
        if (active)
            focusGrace = 0;
        else if (focusGrace <= 0)
            stopTyping(false); // the player clicked elsewhere
        else
            focusGrace--;
    }
    ImGui::End();
}

} // namespace qvl::ui
