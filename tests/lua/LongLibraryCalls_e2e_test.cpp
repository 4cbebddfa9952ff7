// Long calls into the standard library and far path searches from a chat listener, on the real
// dedicated server with a bot playing: each ends within the script budget with the script's
// place in the log (or at once, where nothing was to be done), the calls that leave the game are
// refused to an untrusted add-on and given to a trusted one, the bot sees the server tick all
// along, and a stop signal then ends the server in order, far path searches on its path workers
// broken off.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>

#include "server/DedicatedServerTestSupport.h"

namespace qvl::lua {
namespace {

using namespace std::chrono_literals;
using bot::BotEvent;

// The start script's listeners: a chat line "please WORD" makes the call of that word.
constexpr char const* startScript =
    R"(walker = createDynamic(newDynamicType("walker", "Assets/cube/cube.txt", 1, 2, 1), 0, 5, 0)
-- A list of a billion zeros that costs nothing to make: rawlen reads them, rawequal writes.
local function zeros() return setmetatable({}, {__len = function() return 1 << 30 end, __index = rawlen, __newindex = rawequal}) end
local calls = {
    rep = function() info("rep gave " .. #string.rep("", 1e15)) end,
    move = function() table.move({}, 1, math.maxinteger - 1, 1, {}) end,
    insert = function() table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, "x") end,
    remove = function() table.remove(setmetatable({}, {__len = function() return math.maxinteger end}), 1) end,
    sort = function() table.sort(zeros()) end,
    concat = function() return table.concat(zeros()) end,
    near = function() local path, complete = findPath(walker, 20, 5, 12) info("near path " .. tostring(complete)) end,
    far = function() findPath(walker, 5000, 5, 5000) end,
    farther = function() findPath(walker, 15000, 5, 15000, {maxNodes = 1000000}) end,
    sleep = function() os.execute("sleep 4") end,
    popen = function() io.popen("sleep 4"):read("a") end,
    written = function()
        local f = io.popen("cat > written", "w")
        f:write("hi")
        local ok, how, code = f:close()
        info(("written gave %s %s %d %s"):format(tostring(ok), how, code, io.open("written"):read("a")))
    end,
    stdin = function() io.read() end,
    require = function() package.path = "?" info("require gave " .. select(2, pcall(require, "pipe")):gsub("%s+", " ")) end,
    crequire = function()
        package.path, package.cpath = "", "?"
        info("crequire gave " .. select(2, pcall(require, "pipe")):gsub("%s+", " "))
    end,
    fifo = function() info("fifo gave " .. tostring(select(2, io.open("pipe")))) end,
    lines = function() info("lines gave " .. select(2, pcall(io.lines, "pipe"))) end,
    input = function() info("input gave " .. select(2, pcall(io.input, "pipe"))) end,
    output = function() info("output gave " .. select(2, pcall(io.output, "pipe"))) end,
    loadfile = function() info("loadfile gave " .. tostring(select(2, loadfile("pipe")))) end,
    dofile = function() info("dofile gave " .. select(2, pcall(dofile, "pipe"))) end,
    -- Worked out on the path workers, which are still at them when the server is stopped.
    workers = function()
        setBricksLocked(true)
        for i = 1, 4 do requestPath(walker, 15000, 5, 15000 + i, {maxNodes = 1000000}) end
        info("far paths requested")
    end,
}
function longCalls(client, line)
    local call = calls[line:match("please (%a+)$") or ""]
    if call then call() end
    return client, line .. " echoed"
end
registerEventListener("ClientChat", "longCalls")
)";

// An add-on's listener: what the library gives for the word, or its error, in the log. The
// command, and the named pipe (which nobody writes), would hold the tick if they ran.
std::string addOnListener(std::string const& name, std::string const& command, bool pipe) {
    return R"(local calls = {
    execute = function() return os.execute(")" +
           command + R"(") end,
    popen = function() return io.popen(")" +
           command + R"("):read("a") end,
    pipe = )" +
           (pipe ? "function() return io.open('pipe') end" : "nil") + R"(,
}
function )" +
           name + R"((client, line)
    local word = line:match("please (%a+)$") or ""
    if calls[word] then info(")" +
           name + R"( " .. word .. " gave: " .. tostring(select(2, pcall(calls[word])))) end
    return client, line
end
registerEventListener("ClientChat", ")" +
           name + R"(")
)";
}

// The line of the script on which `text` stands, from 1.
int lineOf(std::string const& script, std::string const& text) {
    size_t const at = script.find(text);
    return at == std::string::npos ? 0 : 1 + static_cast<int>(std::count(script.begin(), script.begin() + at, '\n'));
}

std::string stoppedAt(std::string const& word) {
    return "serverstart.lua:" + std::to_string(lineOf(startScript, "    " + word + " = ")) +
           ": stopped, the script ran longer than the 100 ms it may take";
}

// One server with the listeners, a bot joined to it, and the named pipe an add-on tries.
struct Playing {
    Playing() {
        options.startScript = startScript;
        options.files = {{"Add-ons/Sandboxed/server.lua", addOnListener("sandboxed", "sleep 4", true)},
                         {"Add-ons/Trusty/server.lua", addOnListener("trusty", "true", false)}};
        options.settings = {{"hosting/trustedaddons", "Trusty"}, {"hosting/threadedpathfinding", "true"}};
    }
    test::DedicatedServerOptions options;
    std::unique_ptr<test::DedicatedServer> server;
    std::unique_ptr<bot::Bot> player;
};

TEST(LongLibraryCalls, LeaveTheServerTicking) {
    // A listener's faults are logged five to a window of 10 s: the calls that the budget stops
    // are shared between two servers, which run side by side.
    Playing playing[2];
    for (Playing& one : playing) {
        one.server = std::make_unique<test::DedicatedServer>(one.options);
        server::e2e::expectRunning(*one.server, one.server->start());
        ASSERT_EQ(::mkfifo((one.server->folder() / "pipe").c_str(), 0600), 0);
        one.player = server::e2e::joinedBot(*one.server, "Player");
    }
    ASSERT_FALSE(HasFailure());

    std::string const namedPipe = "pipe: is a named pipe, which would hold the server until something writes to it";
    struct Case {
        char const* word;
        int server;
        std::string logged;
    } const cases[] = {
        {"rep", 0, "rep gave 0"},
        {"move", 0, stoppedAt("move")},
        {"insert", 0, stoppedAt("insert")},
        {"remove", 0, stoppedAt("remove")},
        {"sort", 0, stoppedAt("sort")},
        {"concat", 0, stoppedAt("concat")},
        {"near", 1, "near path true"},
        {"far", 1, stoppedAt("far")},
        {"farther", 1, stoppedAt("farther")},
        {"sleep", 1, stoppedAt("sleep")},
        {"popen", 1, stoppedAt("popen")},
        {"written", 0, "written gave true exit 0 hi"},
        {"stdin", 1, stoppedAt("stdin")},
        {"require", 0, "require gave module 'pipe' not found: no field package.preload['pipe'] " + namedPipe},
        {"crequire", 0,
         "crequire gave module 'pipe' not found: no field package.preload['pipe'] no file '' " + namedPipe},
        {"fifo", 0, "fifo gave " + namedPipe},
        {"lines", 0, "lines gave " + namedPipe},
        {"input", 0, "input gave " + namedPipe},
        {"output", 0, "output gave " + namedPipe},
        {"loadfile", 0, "loadfile gave " + namedPipe},
        {"dofile", 0, "dofile gave " + namedPipe},
        {"execute", 1,
         "sandboxed execute gave: Add-ons/Sandboxed/server.lua:2: os.execute is not given to add-ons unless the "
         "host trusts them in hosting/trustedaddons"},
        {"execute", 1, "trusty execute gave: true"},
        {"popen", 1, "sandboxed popen gave: Add-ons/Sandboxed/server.lua:3: io.popen is not given to add-ons"},
        {"pipe", 1,
         "sandboxed pipe gave: Add-ons/Sandboxed/server.lua:4: io.open: add-ons may only open regular files"},
        {"workers", 1, "far paths requested"},
    };
    int pings = 0;
    // A player's chat lines past a burst reach the server at most two a second: the cases talk
    // at that pace, a line at least 500 ms after the same player's last.
    std::map<bot::Bot*, std::chrono::steady_clock::time_point> lastLine;
    auto say = [&](bot::Bot& player, std::string const& line) {
        auto const due = lastLine[&player] + 500ms;
        bot::Bot::waitUntil([&] { return std::chrono::steady_clock::now() >= due; }, 1s);
        lastLine[&player] = std::chrono::steady_clock::now();
        player.chat(line);
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " on server " + std::to_string(c.server));
        test::DedicatedServer& server = *playing[c.server].server;
        bot::Bot& player = *playing[c.server].player;
        // The trusted add-on answers the line that the untrusted one did.
        if (c.logged.rfind("trusty", 0) != 0)
            say(player, std::string("please ") + c.word);
        // Every bot is serviced while the test waits, so the record's times are the arrivals'.
        ASSERT_TRUE(bot::Bot::waitUntil([&] { return server.logHas(c.logged); }, 20s))
            << c.logged << "\n"
            << qvl::test::readFile(server.folder() / "Logs/log.txt");
        std::string const ping = "ping " + std::to_string(++pings);
        player.skipToEnd();
        say(player, ping);
        EXPECT_TRUE(player.waitFor(6, server::e2e::chatContaining(ping + " echoed"), 20s)) << player.dump();
    }
    // Ticks all along: the statistics (13), sent every second, came without a gap until two
    // more after the last call, and no tick they report took long.
    for (Playing& one : playing) {
        one.player->skipToEnd();
        for (int more = 0; more < 2; more++)
            EXPECT_TRUE(one.player->waitFor(13, {}, 10s)) << one.player->dump();
        std::vector<BotEvent> const statistics = one.player->received(13);
        ASSERT_GE(statistics.size(), 2u);
        uint64_t widestGap = 0;
        float longestTick = 0;
        for (size_t i = 1; i < statistics.size(); i++) {
            widestGap = std::max(widestGap, statistics[i].ms - statistics[i - 1].ms);
            longestTick = std::max(longestTick, statistics[i].f32(1));
        }
        std::cout << "widest gap between tick statistics " << widestGap << " ms, longest tick " << longestTick
                  << " ms\n";
        EXPECT_LT(widestGap, 3000u);
        EXPECT_LT(longestTick, 3000.0f);
        EXPECT_FALSE(one.player->disconnectCode());
    }
    for (Playing& one : playing) {
        test::ServerEnd end = one.server->stop(SIGTERM, 5s);
        EXPECT_FALSE(end.process.timedOut) << end.dump();
        EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    }
}

} // namespace
} // namespace qvl::lua
