#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/Logger.h"
#include "ui/Window.h"

namespace qvl::ui {

// The debug window: the console, the admin login, the frame's details and pass timings.
//
// Least form: its flags, texts and lists; it draws nothing yet.
class DebugMenu : public Window {
public:
    DebugMenu() : Window("Debug Menu") {}

    // A line of the server's log for the admin console, with its error and debug flags.
    void addLogLine(loggerLine const& line) {
        if (logLines.size() >= maxLogLines)
            logLines.erase(logLines.begin());
        logLines.push_back(line);
    }
    static constexpr size_t maxLogLines = 500;
    // Starts the frame's detail lines with the camera's place; the frame appends the rest.
    void passDetails(glm::vec3 position, glm::vec3 direction) {
        cameraPosition = position;
        cameraDirection = direction;
        detailLines.clear();
    }
    // The "Authenticate" button was pressed (once).
    bool takeAuthenticateRequest() { return take(authenticateRequested); }
    // A console statement was entered (once).
    bool takeStatement(std::string& text) {
        text = statement;
        return take(statementRequested);
    }
    void reset() {
        admin = false;
        password.clear();
        passwordStatus.clear();
        authenticateRequested = statementRequested = false;
    }

    bool admin = false;
    bool authenticateRequested = false;
    std::string password;
    bool statementRequested = false;
    std::string statement;
    std::string passwordStatus;
    bool physicsView = false;
    bool showReflectionProbes = false;
    bool showPassTimings = false;
    std::vector<loggerLine> logLines;
    std::vector<std::string> detailLines;
    std::vector<std::string> passTimings;
    glm::vec3 cameraPosition{0.0f};
    glm::vec3 cameraDirection{0.0f};
};

} // namespace qvl::ui
