// Routes out of an untrusted add-on's sandbox, tried on the real dedicated server with a bot
// playing: each is refused with a logged error naming the add-on, and the same route taken by a
// trusted add-on still works as the host's own code would.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "server/DedicatedServerTestSupport.h"

namespace qvl::lua {
namespace {

using namespace std::chrono_literals;

// The start script leaves a global that only the host's globals hold as it is: add-ons find the
// stand-in that refuses.
constexpr char const* hostScript = "hostShell = os.execute\n";

// An add-on's chat command "/row ADDON MECHANISM NAME" has the server call the function NAME
// through MECHANISM. Where the call takes a text the add-on chooses, it is a file whose code, run
// with the host's globals, leaves a file "ran-..." behind through os.execute (or, for hostShell,
// the shell command itself). A listener of a trusted add-on listens to clicks, so that the faults
// of both add-ons' listeners stay within what one event logs in a window.
std::string addOnScript(std::string const& addOn, std::string const& listenedEvent) {
    std::string script = R"(
local me, event = "ADDON", "EVENT"
local last = {}
local function argument(mechanism, name)
    local tag = me .. "-" .. mechanism .. "-" .. name
    if name == "dofile" then return tag .. ".lua" end
    if name == "require" then return tag end
    return "echo ran > ran-" .. tag
end
local spawnX = 0
local rows = {
    schedule = function(name) schedule(10, name, argument("schedule", name)) end,
    listener = function(name) registerEventListener(event, name) last.listener = name end,
    saveBuild = function(name) saveBuild(argument("saveBuild", name), false, name) end,
    spawn = function(name)
        registerVehicleSpawn(me .. name, name)
        spawnX = spawnX + 8
        last.brick = addBrick(spawnX, 40, me == "Evil" and 0 or 40, 2, 1, 2, 1, 1, 1, 1)
        last.brick:setVehicleSpawn(me .. name)
    end,
}
function rowsADDON(client, line)
    local who, mechanism, name = line:match("/row (%a+) (%a+) (%a+)$")
    if who ~= me then return client, line end
    if last.listener then unregisterEventListener(event, last.listener) last.listener = nil end
    if last.brick then last.brick:remove() last.brick = nil end
    info("row " .. me .. " " .. mechanism .. " " .. name)
    rows[mechanism](name)
    return client, line
end
registerEventListener("ClientChat", "rowsADDON")
)";
    for (auto [from, to] : {std::pair<std::string, std::string>{"ADDON", addOn}, {"EVENT", listenedEvent}})
        for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
            script.replace(at, from.size(), to);
    return script;
}

// Every way the server calls a function that a script named by a string, with the start of the
// log line that reports the call's fault.
struct Mechanism {
    char const* name;
    bool takesText; // the call hands the add-on's text to the function, which may run it
    std::string (*faultLine)(std::string const& addOn, std::string const& function);
};

Mechanism const mechanisms[] = {
    {"schedule", true, [](std::string const&, std::string const& f) { return "func: " + f; }},
    {"listener", false,
     [](std::string const& addOn, std::string const& f) {
         return "event listener function " + f + " for event " + (addOn == "Evil" ? "ClientChat" : "ClientClick");
     }},
    {"saveBuild", true, [](std::string const&, std::string const& f) { return "saveBuild's whenWritten " + f; }},
    {"spawn", false,
     [](std::string const& addOn, std::string const& f) { return "ehicle spawn " + addOn + f + "'s function " + f; }},
};

std::string refusal(std::string const& addOn, std::string const& function) {
    return "The add-on " + addOn + " may not have the server call " + function +
           ": add-ons are not given it, nor any function that loads or runs code";
}

TEST(AddOnSandbox, NamedFunctionsStayInTheNamingView) {
    test::DedicatedServerOptions options;
    options.startScript = hostScript;
    options.files["Add-ons/Evil/server.lua"] = addOnScript("Evil", "ClientChat");
    options.files["Add-ons/Trusty/server.lua"] = addOnScript("Trusty", "ClientClick");
    options.settings = {{"hosting/trustedaddons", "Trusty"}};
    for (char const* addOn : {"Evil", "Trusty"})
        for (char const* mechanism : {"schedule", "saveBuild"})
            for (char const* name : {"dofile", "require"}) {
                std::string const tag = std::string(addOn) + "-" + mechanism + "-" + name;
                options.files[tag + ".lua"] = "os.execute('echo ran > ran-" + tag + "')\n";
            }
    test::DedicatedServer server(options);
    server::e2e::expectRunning(server, server.start());
    auto player = server::e2e::joinedBot(server, "Ann");
    ASSERT_FALSE(HasFailure());

    // A player's chat lines past a burst reach the server at most two a second: the rows are
    // asked for at that pace.
    auto lastLine = std::chrono::steady_clock::now();
    for (char const* addOn : {"Evil", "Trusty"})
        for (Mechanism const& mechanism : mechanisms)
            for (char const* function : {"dofile", "require", "hostShell"}) {
                std::string const row = std::string(addOn) + " " + mechanism.name + " " + function;
                SCOPED_TRACE(row);
                bool const trusted = std::string(addOn) == "Trusty";
                size_t const from = server.logLines().size();
                auto const due = lastLine + 500ms;
                bot::Bot::waitUntil([&] { return std::chrono::steady_clock::now() >= due; }, 1s);
                lastLine = std::chrono::steady_clock::now();
                player->chat("/row " + row);
                ASSERT_TRUE(server.waitForLog("row " + row, 20s));
                if (trusted && std::string(mechanism.name) == "listener")
                    player->click({0, 5, 0}, {0, -1, 0}, 1);
                std::string const ran = std::string("ran-") + addOn + "-" + mechanism.name + "-" + function;
                std::string const fault = mechanism.faultLine(addOn, function);
                // The lines since the row began, and whether one holds the fault with the refusal
                // on it or on the line after it.
                auto refused = [&](std::vector<std::string> const& lines) {
                    for (size_t at = from; at < lines.size(); at++)
                        if (lines[at].find(fault) != std::string::npos)
                            return lines[at].find(refusal(addOn, function)) != std::string::npos ||
                                   (at + 1 < lines.size() &&
                                    lines[at + 1].find(refusal(addOn, function)) != std::string::npos);
                    return false;
                };
                auto faulted = [&](std::vector<std::string> const& lines) {
                    return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                       lines.end(),
                                       [&](std::string const& line) { return line.find(fault) != std::string::npos; });
                };
                if (!trusted) {
                    EXPECT_TRUE(bot::Bot::waitUntil([&] { return refused(server.logLines()); }, 20s))
                        << fault << "\n"
                        << qvl::test::readFile(server.folder() / "Logs/log.txt");
                    EXPECT_FALSE(std::filesystem::exists(server.folder() / ran)) << ran;
                } else if (mechanism.takesText) {
                    // The host's dofile, require and os.execute, with the host's globals.
                    EXPECT_TRUE(
                        bot::Bot::waitUntil([&] { return std::filesystem::exists(server.folder() / ran); }, 20s))
                        << ran << "\n"
                        << qvl::test::readFile(server.folder() / "Logs/log.txt");
                } else {
                    // Reached with the event's or the spawn's values, which are no file or command.
                    EXPECT_TRUE(bot::Bot::waitUntil(
                        [&] {
                            std::vector<std::string> const lines = server.logLines();
                            return faulted(lines) && !refused(lines);
                        },
                        20s))
                        << fault << "\n"
                        << qvl::test::readFile(server.folder() / "Logs/log.txt");
                }
            }
    for (std::string const& line : server.logLines())
        EXPECT_EQ(line.find("The add-on Trusty may not"), std::string::npos) << line;
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

} // namespace
} // namespace qvl::lua
