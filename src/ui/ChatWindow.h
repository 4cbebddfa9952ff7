#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/Window.h"

namespace qvl::ui {

// The chat: its log and a one-line typing box that the chat key starts and Enter sends. It is
// drawn while open (a game opens it, leaving closes it) or while a line is being typed.
// A sent line waits in `outgoingMessage` with `messageReady` raised until the client takes it.
class ChatWindow : public Window {
public:
    static constexpr size_t maxMessageBytes = 255;

    ChatWindow() : Window("Chat Window") {}

    bool alwaysOn() const override { return true; }
    void render() override;
    void handleInput(SDL_Event const& event) override;

    void addMessage(std::string const& line);
    void addSuggestion(std::string const& command, std::string const& description);
    void clearSuggestions() { suggestions.clear(); }
    // Starts typing: the box takes the keyboard.
    void startTyping();
    void stopTyping(bool clearText);
    // The line typed so far becomes the waiting message (cut to 255 bytes); an empty one is not
    // sent.
    void submit();

    bool messageReady = false;
    std::string outgoingMessage;
    bool typing = false;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> suggestions;

private:
    char typed[maxMessageBytes + 1] = {};
    bool focusBox = false;
    // Enter was pressed while typing: the line goes out once the box has taken this frame's
    // characters. A slow frame can see Enter go down and up between two of its frames, which the
    // box itself would miss.
    bool submitPending = false;
};

} // namespace qvl::ui
