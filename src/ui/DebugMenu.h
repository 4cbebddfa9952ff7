#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/Logger.h"
#include "ui/Window.h"
#include "ui/WindowPlacement.h"

namespace qvl::ui {

// The connection's figures of one frame, all 0 without a connection: the round trip in
// milliseconds, the incoming and outgoing rates in kB/s as the connection measures them, and
// the server's longest and average frame of its last second as it last reported them.
struct NetInfo {
    float roundTripMs = 0;
    float incoming = 0;
    float outgoing = 0;
    float serverTickMaxMs = 0;
    float serverTickMeanMs = 0;
};

// One row of the pass table: a measured stretch of the frame, nested under the one it lies in.
struct PassTiming {
    std::string name;
    uint32_t depth = 0;
    float gpuMs = 0, cpuMs = 0, gpuWorstMs = 0, cpuWorstMs = 0;
};

// The debug window: the frame's figures and pass timings, the camera, and the admin console
// that reads the server's log and sends it Lua statements once logged in with its password.
class DebugMenu : public Window {
public:
    DebugMenu() : Window("Debug Menu") {}

    void render() override;
    // Notes the character the window's own key types, which the statement field refuses.
    void handleInput(SDL_Event& event, std::shared_ptr<InputMap> const& input) override;

    // A line of the server's log for the admin console, with its error and debug flags. The
    // oldest line goes once the console holds its most.
    void addLogLine(loggerLine const& line);
    static constexpr size_t maxLogLines = 10000;
    // The frame's camera and connection figures; empties the status lines, which the frame then
    // appends.
    void passDetails(glm::vec3 position, glm::vec3 direction, NetInfo const& net);
    // "Authenticate" (or Enter in the password field) was pressed with a password (once).
    bool takeAuthenticateRequest() { return take(authenticateRequested); }
    // A console statement was submitted (once).
    bool takeStatement(std::string& text) {
        text = statement;
        return take(statementRequested);
    }
    // Leaving a server: a new one asks for its password again and starts an empty log. The last
    // statement and the check boxes stay.
    void reset();

    bool adminLoggedIn = false; // logged into the server's admin console with its password
    bool authenticateRequested = false;
    std::string password; // at most 255 bytes
    bool statementRequested = false;
    std::string statement; // the statement waiting for the client to send it
    std::string lastStatement;
    std::string statementText; // the "<- Lua" field, at most 9999 bytes
    std::string passwordStatus;
    bool physicsView = false;
    bool showReflectionProbes = false;
    bool showPassTimings = false;
    bool verbose = false;
    bool scrollLock = true;
    bool enterToSubmit = true;
    std::deque<loggerLine> logLines;
    // The frame's status lines, drawn by the Performance tab; passDetails starts them afresh each
    // frame, so frames with the window closed leave none behind.
    std::vector<std::string> detailLines;
    std::vector<PassTiming> passTimings;
    glm::vec3 cameraPosition{0.0f};
    glm::vec3 cameraDirection{0.0f};
    NetInfo netInfo;
    float incomingMax = 0, outgoingMax = 0;

    static constexpr size_t maxStatementBytes = 9999;
    static constexpr size_t maxPasswordBytes = 255;

private:
    ClearPlacement placement;
    void renderPerformance();
    void renderConsole();
    void renderLog();
    void submit();
    void keepStatementField();

    // The height of each log line wrapped at `cachedWidth` (0 for a line not shown), so a frame
    // draws only the lines inside the region without measuring the rest.
    std::deque<float> lineHeights;
    float cachedWidth = -1;
    bool cachedVerbose = false;
    unsigned ownKeyCharacter = 0x60; // the backtick, until the key is known
};

} // namespace qvl::ui
