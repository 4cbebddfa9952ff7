#pragma once

#include <cstdint>
#include <string>

#include "ui/Window.h"

namespace qvl::ui {

// The player's notice that the joined server has gone quiet: a dark red banner across the top
// of the screen, over every window, once nothing has come from the server for `noticeAfterMs`.
// A server that was killed or lost its network otherwise showed nothing until ENet gave the
// connection up. Always on; it draws nothing while the server answers.
class ServerSilenceNotice : public Window {
public:
    static constexpr double noticeAfterMs = 3000.0;
    // The banner's colour (opaque), for the tests that look for it on the screen.
    static constexpr uint8_t red = 150, green = 20, blue = 20;

    ServerSilenceNotice() : Window("Server Silence") {}
    bool alwaysOn() const override { return true; }
    void render() override;

    // How long the server has said nothing, in milliseconds; 0 when no server is joined. True
    // when this turns the notice on or off.
    bool setSilence(double milliseconds);
    bool shown() const { return silentMs >= noticeAfterMs; }
    // "The server is not answering (5 s)" for a silence of 5 to 6 seconds.
    static std::string text(double milliseconds);

private:
    double silentMs = 0;
};

} // namespace qvl::ui
