// Hostile scripts on the real dedicated server with a bot playing: a listener or an add-on that
// spins, grows a table without end, or loads a crafted precompiled chunk is stopped with the
// script named in the log, and the server goes on ticking for the bot.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::lua {
namespace {

using namespace std::chrono_literals;
using bot::BotEvent;

// The ClientChat listener of the start script: a chat line holding one of the words makes it
// misbehave; any other line comes back with " echoed" after it.
constexpr char const* hostileListeners = R"(
function hostile(client, line)
    if line:find("hang", 1, true) then while true do end end
    if line:find("spin", 1, true) then return spinning(client, line) end
    if line:find("swallow", 1, true) then while true do pcall(function() while true do end end) end end
    if line:find("grow", 1, true) then local t = {} while true do t[#t + 1] = string.rep("x", 256) .. #t end end
    if line:find("bytes", 1, true) then
        -- A precompiled function whose one instruction now reads an upvalue it does not have.
        local s = string.dump(function() return 1 end)
        local first, last = s:find("\1\0\0\128", 1, true)
        local f = assert(load(s:sub(1, first - 1) .. "\9\0\255\0" .. s:sub(last + 1), "patched", "b"))
        for i = 1, 10 do local v = f() if type(v) == "table" then info(v.x) end end
    end
    if line:find("pattern", 1, true) then return string.find(string.rep("a", 28), string.rep("a*", 28) .. "b") end
    if line:find("path", 1, true) then for i = 1, 50 do findPath(wide, 90000, 1, 90000, {maxNodes = 1000000}) end end
    if line:find("finalizer", 1, true) then setmetatable({}, {__gc = function() while true do end end}) collectgarbage() end
    local filler = {}
    for i = 1, 1000 do filler[i] = string.rep("y", 1000) .. i end
    return client, line .. " echoed"
end
function spinning(client, line) return spinning(client, line) end
-- A bot 32 studs wide, far from the players' spawn.
wide = createDynamic(newDynamicType("wide", "Assets/cube/cube.txt", 32, 1, 32), 300, 2, 300)
registerEventListener("ClientChat", "hostile")
)";

// The resident memory of a process in KiB, 0 when unknown.
long residentKib(int processId) {
    std::ifstream status("/proc/" + std::to_string(processId) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The chat line comes back from the listener, and the next tick statistics (13) arrive: the
// server ticks and its scripts answer. Returns the longest tick that the statistics reported.
// The budget is wall-clock time, and on a busy machine the server may get too little of the CPU
// for even the echo (a megabyte of strings) to finish within it: then that ping is stopped like a
// hostile call, and another one is sent, up to three.
float expectServerAnswers(bot::Bot& player, std::string const& word) {
    static int pings = 0;
    bool echoed = false;
    for (int tries = 0; tries < 3 && !echoed; tries++) {
        std::string const ping = "ping " + std::to_string(++pings);
        player.skipToEnd();
        player.chat(ping);
        echoed = player.waitFor(wireId(ServerPacketId::chatMessage), server::e2e::chatContaining(ping + " echoed"), 10s)
                     .has_value();
    }
    EXPECT_TRUE(echoed) << word << "\n" << player.dump();
    float longest = 0;
    for (int window = 0; window < 2; window++) {
        std::optional<BotEvent> statistics = player.waitFor(wireId(ServerPacketId::serverPerformanceDetails));
        EXPECT_TRUE(statistics) << word << "\n" << player.dump();
        if (statistics)
            longest = std::max(longest, statistics->f32(1));
    }
    EXPECT_FALSE(player.disconnectCode()) << word;
    return longest;
}

struct HostileCase {
    char const* word;
    char const* logged;
    bool listenerFails = true;
};

// Each chat word makes the listener misbehave; the line is logged, and the server answers after.
// A listener's faults are logged five to a window of 10 s: a test sends no more than five.
void expectEachStopped(test::DedicatedServer& server, bot::Bot& player, std::span<HostileCase const> cases) {
    for (HostileCase const& hostile : cases) {
        SCOPED_TRACE(hostile.word);
        long const residentBefore = residentKib(server.console()->processId());
        player.chat(std::string("please ") + hostile.word);
        ASSERT_TRUE(server.waitForLog(hostile.logged)) << qvl::test::readFile(server.folder() / "Logs/log.txt");
        if (hostile.listenerFails) {
            EXPECT_TRUE(server.logHas("Error in lua call to event listener function hostile for event ClientChat"));
        }
        float longest = expectServerAnswers(player, hostile.word);
        long const residentAfter = residentKib(server.console()->processId());
        std::cout << hostile.word << ": longest tick reported " << longest << " ms, server resident "
                  << residentBefore / 1024 << " MiB before, " << residentAfter / 1024 << " MiB after\n";
        if (std::string(hostile.word) == "path") {
            EXPECT_LT(residentAfter, residentBefore + (64 << 10)) << "the searches' memory is given back";
        }
        ASSERT_TRUE(server.running());
    }
}

// Each misbehaving listener, and an eval statement that spins, is stopped with its script and
// line in the log, and the bot keeps getting ticks and answers; a stop signal then ends the
// server in order.
TEST(ScriptLimitsOnTheServer, HostileListenersLeaveItTicking) {
    test::DedicatedServerOptions options;
    options.startScript = hostileListeners;
    options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", "hunter2"}};
    test::DedicatedServer server(options);
    server::e2e::expectRunning(server, server.start());
    auto player = server::e2e::joinedBot(server, "Player");
    ASSERT_FALSE(HasFailure());

    HostileCase const cases[] = {
        {"hang", "serverstart.lua:3: stopped, the script ran longer than the 100 ms it may take"},
        {"spin", "serverstart.lua:21: stopped, the script ran longer than the 100 ms it may take"},
        {"swallow", "serverstart.lua:5: stopped, the script ran longer than the 100 ms it may take"},
        {"grow", "serverstart.lua:6: stopped, the script ran longer than the 100 ms it may take"},
        {"bytes", "attempt to load a binary chunk (mode is 't')"},
    };
    expectEachStopped(server, *player, cases);
    ASSERT_FALSE(HasFailure());

    player->evalLogin("hunter2");
    ASSERT_TRUE(player->waitFor(wireId(ServerPacketId::evalLoginResponse))) << player->dump();
    player->eval("while true do end");
    EXPECT_TRUE(server.waitForLog(
        "[string \"while true do end\"]:1: stopped, the script ran longer than the 100 ms it may take"));
    expectServerAnswers(*player, "eval");

    test::ServerEnd end = server.stop(SIGTERM, 10s);
    EXPECT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Received signal 15, shutting down")) << end.dump();
}

// Long C calls, where the count hook never fires, end within the budget too: a pattern that
// backtracks exponentially, fifty searches of a million nodes for a bot 32 studs wide in one
// listener (their memory given back), and a finalizer that spins, which the tick runs.
TEST(ScriptLimitsOnTheServer, HostileCCallsLeaveItTicking) {
    test::DedicatedServerOptions options;
    options.startScript = hostileListeners;
    test::DedicatedServer server(options);
    server::e2e::expectRunning(server, server.start());
    auto player = server::e2e::joinedBot(server, "Player");
    ASSERT_FALSE(HasFailure());
    HostileCase const cases[] = {
        {"pattern", "serverstart.lua:14: stopped, the script ran longer than the 100 ms it may take"},
        {"path", "serverstart.lua:15: stopped, the script ran longer than the 100 ms it may take"},
        {"finalizer",
         "Error in the finalizer (__gc) of a script's table: serverstart.lua:16: stopped, the script ran longer "
         "than the 100 ms it may take",
         false},
    };
    expectEachStopped(server, *player, cases);
}

// An add-on that spins at load is named in the log while it still runs, and is stopped at the
// load budget; one that grows a table without end gets "not enough memory" at the cap and its
// memory back; the add-on after them loads, and a player gets ticks and answers.
TEST(ScriptLimitsOnTheServer, HostileAddOnsAtLoad) {
    test::DedicatedServerOptions options;
    options.startScript = hostileListeners;
    options.files = {
        // Grows by the longest string a step: past the cap in some dozens (the unit tests fill the
        // cap piece by piece).
        {"Add-ons/Grower/server.lua", "local t = {}\nwhile true do t[#t + 1] = string.rep('x', 8 << 20) end\n"},
        {"Add-ons/Spinner/server.lua", "info('Spinner starts')\nwhile true do end\n"},
        {"Add-ons/Zeta/server.lua", "info('Zeta ran')\n"},
    };
    test::DedicatedServer* running = nullptr;
    bool visibleWhileSpinning = false;
    options.atStart = [&](qvl::test::ChildProcess&) {
        visibleWhileSpinning = running->waitForLog("Loading add-on Spinner") &&
                               !running->logHas("Error loading Add-ons/Spinner/server.lua");
    };
    test::DedicatedServer server(options);
    running = &server;
    server::e2e::expectRunning(server, server.start());
    EXPECT_TRUE(visibleWhileSpinning) << "the log did not show the add-on that spins while it did";
    EXPECT_TRUE(server.logHas("Error loading Add-ons/Spinner/server.lua: Add-ons/Spinner/server.lua:2: stopped, "
                              "the script ran longer than the 5000 ms it may take to load"));
    EXPECT_TRUE(server.logHas("Error loading Add-ons/Grower/server.lua: not enough memory"))
        << qvl::test::readFile(server.folder() / "Logs/log.txt");
    EXPECT_TRUE(server.logHas("Scripts reached their memory cap of 512 MiB"));
    EXPECT_TRUE(server.logHas("Zeta ran"));
    std::cout << "after the add-ons: server resident " << residentKib(server.console()->processId()) / 1024 << " MiB\n";

    auto player = server::e2e::joinedBot(server, "Player");
    ASSERT_FALSE(HasFailure());
    expectServerAnswers(*player, "loading");
    test::ServerEnd end = server.stop(SIGTERM, 10s);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

// A stop signal while an add-on spins at load, in Lua or inside one C call (a pattern match that
// would take hours), stops that script at once, not at its budget, and the server then shuts
// down in order.
TEST(ScriptLimitsOnTheServer, StopSignalWhileAnAddOnSpins) {
    struct Case {
        char const* name;
        char const* spin;
    } const cases[] = {
        {"Lua loop", "while true do end"},
        {"pattern match", "return string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')"},
    };
    for (Case const& spinner : cases) {
        SCOPED_TRACE(spinner.name);
        test::DedicatedServerOptions options;
        // The file says the script runs: a log line would only be written out after it.
        options.files = {{"Add-ons/Spinner/server.lua",
                          std::string("io.open('Add-ons/Spinner/spinning', 'w'):close()\n") + spinner.spin + "\n"}};
        test::DedicatedServer* running = nullptr;
        options.atStart = [&](qvl::test::ChildProcess& process) {
            EXPECT_TRUE(bot::Bot::waitUntil(
                [&] { return std::filesystem::exists(running->folder() / "Add-ons/Spinner/spinning"); }, 60s));
            process.signal(SIGTERM);
        };
        test::DedicatedServer server(options);
        running = &server;
        server.start();
        test::ServerEnd end = server.waitForEnd(30s);
        EXPECT_FALSE(end.process.timedOut) << end.dump();
        EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
        EXPECT_TRUE(end.logHas("Add-ons/Spinner/server.lua:2: stopped, the server is shutting down")) << end.dump();
        EXPECT_TRUE(end.logHas("Received signal 15, shutting down")) << end.dump();
    }
}

} // namespace
} // namespace qvl::lua
