#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/Window.h"

struct ImGuiInputTextCallbackData;

namespace qvl::ui {

// The always-on chat in the top-right corner during a game: a scrolling log, "Scroll Lock" and
// a one-line typing box that the chat key starts, Enter sends and Escape (through the client)
// cancels. While the text starts with "/" it lists the server's matching chat commands, and Up
// and Down complete one. A sent line waits in `outgoingMessage` with `messageReady` raised until
// the client takes it.
class ChatWindow : public Window {
public:
    static constexpr size_t maxMessageBytes = 255;
    // The log keeps its newest lines; a chatty server cannot grow it without end.
    static constexpr size_t maxLogLines = 2000;
    // A server sends its commands while the player joins: a hostile one could send them without
    // end, so past this many the new ones are dropped (one logged line says so).
    static constexpr size_t maxSuggestions = 4096;

    struct Suggestion {
        std::string name; // lower case, without "/"
        std::string line; // shown in the list
    };

    ChatWindow() : Window("Chat Window") {}

    bool alwaysOn() const override { return true; }
    void render() override;
    void handleInput(SDL_Event& event, std::shared_ptr<InputMap> const& inputMap) override;

    void addMessage(std::string const& line);
    // Adds a command, or replaces the shown line of one already known (it keeps its place).
    void addSuggestion(std::string const& command, std::string const& text);
    void clearSuggestions();
    // Starts typing while the window is open: the box takes the keyboard next frame.
    void startTyping();
    void stopTyping(bool clearText);
    // The text as typed so far.
    std::string typedText() const;
    // The ids of `suggestions` that match what was typed, in list order.
    std::vector<int> const& getCandidates() const { return candidates; }

    std::deque<std::string> messages;
    bool scrollLock = true;
    bool messageReady = false;
    std::string outgoingMessage;
    bool typing = false;
    std::string chatKeyName = "T";
    std::vector<Suggestion> suggestions;

private:
    static int messageCallback(ImGuiInputTextCallbackData* data);
    void updateCandidates(char const* text);
    void pickCandidate(ImGuiInputTextCallbackData* data, int direction);
    void renderLog();
    void renderSuggestions(float height);
    void holdTypedCharacters();
    void handOverHeldCharacters();

    char inputText[maxMessageBytes + 1] = {};
    bool grabFocus = false;
    int focusGrace = 0;
    bool releaseFocus = false;
    bool clearPending = false;
    bool boxActive = false;
    // Characters of this frame's queue that were typed before typing began, the chat key's own
    // last; then what was typed while the box did not have the keyboard yet, for it to take.
    int charactersToSkip = 0;
    bool keyTextPending = false; // the chat key started typing: its text event may come next
    std::vector<uint32_t> heldCharacters;
    std::vector<int> candidates;
    int selectedCandidate = -1;
    bool scrollToSelected = false;
    std::string lastInput;
    // Where each name sits in `suggestions`, so that a name sent again is found at once.
    std::unordered_map<std::string, size_t> suggestionIndex;
    bool suggestionsFullLogged = false;
    // Enter was pressed while typing: the line goes out once the box has taken this frame's
    // characters. A slow frame can see Enter go down and up between two of its frames, which the
    // box itself would miss.
    bool submitPending = false;
    // Wrapped line heights of the log for the width they were measured at, so that only the
    // lines inside the scroll region are drawn.
    // They cover the first lines of `messages`; newer ones are measured when next drawn.
    std::deque<float> lineHeights;
    float measuredWidth = -1;
    float measuredScale = -1;
    std::string idleHint, idleHintKey;
};

} // namespace qvl::ui
