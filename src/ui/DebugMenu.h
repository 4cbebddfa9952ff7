#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/Logger.h"
#include "ui/Window.h"

namespace qvl::ui {

// The connection's figures of one frame, all 0 without a connection: the round trip in
// milliseconds, the incoming and outgoing rates as the connection measures them, and the
// server's worst and mean tick time in milliseconds as it last reported them.
struct NetInfo {
    float roundTripMs = 0;
    float incoming = 0;
    float outgoing = 0;
    float serverTickMaxMs = 0;
    float serverTickMeanMs = 0;
};

// The debug window: the console, the admin login, the frame's details and pass timings.
//
// Least form: its flags, texts and lists; it draws the frame's details (the camera, the
// connection's figures and the detail lines) and the pass timings, the console not yet.
class DebugMenu : public Window {
public:
    DebugMenu() : Window("Debug Menu") {}

    void render() override;

    // A line of the server's log for the admin console, with its error and debug flags.
    void addLogLine(loggerLine const& line) {
        if (logLines.size() >= maxLogLines)
            logLines.erase(logLines.begin());
        logLines.push_back(line);
    }
    static constexpr size_t maxLogLines = 500;
    // Starts the frame's detail lines with the camera's place and the connection's figures; the
    // frame appends the rest.
    void passDetails(glm::vec3 position, glm::vec3 direction, NetInfo const& net) {
        cameraPosition = position;
        cameraDirection = direction;
        netInfo = net;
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
    NetInfo netInfo;
};

} // namespace qvl::ui
