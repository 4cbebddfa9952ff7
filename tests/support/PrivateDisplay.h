#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/ClientProcess.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"

namespace qvl::test {

// An X server of the test's own, made the process's DISPLAY until this goes. For in-process
// client tests that move the real pointer or need the game window to keep the keyboard focus:
// on the display that the suite's other client tests share, their windows take both away. Made
// before the client starts SDL's video and kept until the client has shut it down.
class PrivateDisplay {
public:
    explicit PrivateDisplay(int width = 640, int height = 360);
    ~PrivateDisplay();
    PrivateDisplay(PrivateDisplay const&) = delete;
    PrivateDisplay& operator=(PrivateDisplay const&) = delete;

    bool ready() const { return server && server->ready(); }
    std::string const& display() const { return server->display(); }
    // What the screen shows now; empty with `problem` set when it cannot be read.
    std::optional<Screenshot> screenshot(std::string& problem) const;

private:
    TempDir root;
    std::unique_ptr<XvfbDisplay> server;
    std::optional<std::string> previous;
    bool replaced = false;
};

} // namespace qvl::test
