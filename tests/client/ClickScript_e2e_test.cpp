// The real client in single player: a click and a key reach the hosted game's start script as
// its "ClientClick" and "ClientKey" events.
#include <csignal>

#include <gtest/gtest.h>

#include "support/ClientProcess.h"

namespace qvl {
namespace {

// Logs each click with the number of values the event carries, and each key command.
char const* const startScript = R"(
playerType = newDynamicType("player", "Assets/vazovevuv/vazovevuv.txt", 0.02, 0.02, 0.02)
function onClick(...)
    local values = {...}
    info("Script saw ClientClick with " .. select("#", ...) .. " values, button " .. tostring(values[8]))
    return ...
end
function onKey(client, command)
    info("Script saw ClientKey " .. tostring(command))
    return client, command
end
registerEventListener("ClientClick", "onClick")
registerEventListener("ClientKey", "onKey")
)";

TEST(ClickScript, AClickAndReloadReachTheStartScriptAndSigtermEndsWithZero) {
    test::ClientOptions options;
    options.arguments = {"singleplayer"};
    options.files = {{"serverstart.lua", startScript}};
    options.allowedErrors = {"SDL_GL_SetSwapInterval failed"};
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog(" finished loading phase 1")) << client.stop().dump();

    ASSERT_TRUE(client.focus());
    // The game locks the mouse once it has loaded; a click may need the window to take the
    // pointer first, so click (away from any window) until the script answers.
    bool clicked = false;
    for (int attempt = 0; attempt < 10 && !clicked; attempt++) {
        ASSERT_TRUE(client.click(attempt % 2 ? 620 : 20, 340, 1));
        clicked = client.waitForLog("Script saw ClientClick with 8 values, button", std::chrono::seconds(15));
    }
    EXPECT_TRUE(clicked);
    ASSERT_TRUE(client.key("r"));
    EXPECT_TRUE(client.waitForLog("Script saw ClientKey reload", std::chrono::seconds(120)));

    test::ClientEnd end = client.stop(SIGTERM);
    ASSERT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
