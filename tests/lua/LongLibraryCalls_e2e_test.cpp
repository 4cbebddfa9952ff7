// Long calls into the standard library and far path searches from a chat listener, on the real
// dedicated server with a bot playing: each ends within the script budget with the script's
// place in the log (or at once, where nothing was to be done), the calls that leave the game are
// refused to an untrusted add-on and given to a trusted one, the bot sees the server tick all
// along, and a stop signal then ends the server in order, far path searches on its path workers
// broken off.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::lua {
namespace {

using namespace std::chrono_literals;
using bot::BotEvent;

// The start script's listeners: a chat line "please WORD" makes the call of that word.
constexpr char const* startScript =
    R"(walker = createDynamic(newDynamicType("walker", "Assets/cube/cube.txt", 1, 2, 1), 0, 5, 0)
-- A list of a billion zeros that costs nothing to make: rawlen reads them, rawequal writes.
local function tried(f) return tostring(select(2, pcall(f))) end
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
    -- Past the longest string a script may make: refused at once.
    date = function() info("date gave " .. tried(function() return os.date(string.rep("%c", 1e7)) end)) end,
    packsize = function() info("packsize gave " .. tried(function() return string.packsize(string.rep("i", 1.6e8)) end)) end,
    pack = function() info("pack gave " .. tried(function() return string.pack("c200000000", "") end)) end,
    load = function() info("load gave " .. tried(function() return load("--" .. string.rep("x", 1.6e8)) end)) end,
    utf = function() info("utf gave " .. tried(function() return utf8.len(string.rep("x", 3.2e8)) end)) end,
    upper = function() info("upper gave " .. tried(function() return string.upper(string.rep("x", 1.6e8)) end)) end,
    quote = function() info("quote gave " .. tried(function() return string.format("%q", string.rep("\0", 1.2e8)) end)) end,
    growth = function() info("growth gave " .. tried(function() return ("x"):rep(1e6):gsub("x", ("y"):rep(100)) end)) end,
    -- Under it: stopped at the budget, in one call or in many.
    percent = function() os.date(string.rep("%%", 4e6)) end,
    packsizes = function() local f = string.rep("i", 65536) for i = 1, 1e9 do string.packsize(f) end end,
    reader = function() local s = ("-- a comment\n"):rep(3e5) load(function() return s end) end,
    utfs = function() local s = ("x"):rep(8 << 20) for i = 1, 1e9 do utf8.len(s) end end,
    uppers = function() local s = ("x"):rep(8 << 20) for i = 1, 1e9 do s:upper() end end,
    quotes = function() local s = ("\0"):rep(2e6) for i = 1, 1e9 do string.format("%q", s) end end,
    bytes = function() local s = ("x"):rep(9e5) for i = 1, 1e9 do s:byte(1, -1) end end,
    numbers = function() local s = ("1"):rep(8 << 20) for i = 1, 1e9 do tonumber(s) end end,
    writes = function() local f, s = io.open("sink", "w"), ("x"):rep(8 << 20) for i = 1, 1e9 do f:seek("set") f:write(s) end end,
    coroutine = function() coroutine.wrap(function() local s = ("x"):rep(8 << 20) for i = 1, 1e9 do local t = s .. "x" end end)() end,
    codes = function() local s = ("\x80"):rep(8 << 20) local f = utf8.codes(s) for i = 1, 1e9 do f(s, 0) end end,
    arithmetic = function() local s = ("1"):rep(8 << 20) for i = 1, 1e9 do local x = s + 0 end end,
    -- A collector set to collect everything at every allocation, with much to look through. The
    -- heap is built a tick at a time, each a small part of the budget, so that a loaded machine
    -- cannot stop its building.
    heap = function() held = {} schedule(1, "growHeap") end,
    collector = function() collectgarbage("incremental", 1, 1000, 40) local t = {} for i = 1, 1e9 do t[i % 200000 + 1] = {} end end,
    -- Worked out on the path workers, which are still at them when the server is stopped.
    workers = function()
        setBricksLocked(true)
        for i = 1, 4 do requestPath(walker, 15000, 5, 15000 + i, {maxNodes = 1000000}) end
        info("far paths requested")
    end,
}
function growHeap()
    for i = #held + 1, math.min(#held + 20000, 4e5) do held[i] = {} end
    if #held < 4e5 then schedule(1, "growHeap") else info("heap built") end
end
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

// Milliseconds since the bot connected, as its record counts them.
uint64_t sinceConnected(bot::Bot const& player) {
    auto const now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return static_cast<uint64_t>(now) - player.connectedUnixMs();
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

// How much longer than its own processor time a little work takes on this machine while the
// test runs: 1 on an idle machine, more while other programs take the cores. A server's call
// of 100 ms of work is stretched as much, so the ticks are held to the budget of the stretched
// call and 150 ms, which on a quiet machine is the budget and 150 ms itself.
class Stretch {
public:
    Stretch()
        : sampler([this] {
              while (!done) {
                  double const wall = nowMs(CLOCK_MONOTONIC), own = nowMs(CLOCK_THREAD_CPUTIME_ID);
                  while (nowMs(CLOCK_THREAD_CPUTIME_ID) - own < 5.0) {
                  }
                  double const sample = (nowMs(CLOCK_MONOTONIC) - wall) / (nowMs(CLOCK_THREAD_CPUTIME_ID) - own);
                  sum.store(sum.load() + sample);
                  worst.store(std::max(worst.load(), sample));
                  samples.store(samples.load() + 1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }
          }) {}
    ~Stretch() {
        done = true;
        sampler.join();
    }
    // The mean stretch of the samples so far, at least 1.
    double mean() const { return samples.load() ? std::max(1.0, sum.load() / samples.load()) : 1.0; }
    // The largest stretch a sample saw, at least 1: a tick stands in the busiest moment too.
    double most() const { return std::max(1.0, worst.load()); }

private:
    static double nowMs(clockid_t clock) {
        timespec at{};
        ::clock_gettime(clock, &at);
        return at.tv_sec * 1000.0 + at.tv_nsec / 1e6;
    }
    std::atomic<bool> done{false};
    std::atomic<double> sum{0};
    std::atomic<double> worst{1};
    std::atomic<int> samples{0};
    std::thread sampler;
};

TEST(LongLibraryCalls, LeaveTheServerTicking) {
    Stretch const stretch;
    // A listener's faults are logged five to a window of 10 s: the calls that the budget stops
    // are shared between servers, which run side by side.
    Playing playing[5];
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
        {"date", 2, "date gave not enough memory"},
        {"packsize", 2, "packsize gave not enough memory"},
        {"pack", 2, "pack gave not enough memory"},
        {"load", 2, "load gave not enough memory"},
        {"utf", 3, "utf gave not enough memory"},
        {"upper", 3, "upper gave not enough memory"},
        {"quote", 3, "quote gave not enough memory"},
        {"growth", 3, "growth gave not enough memory"},
        {"percent", 2, stoppedAt("percent")},
        {"packsizes", 2, stoppedAt("packsizes")},
        {"reader", 2, stoppedAt("reader")},
        {"utfs", 2, stoppedAt("utfs")},
        {"uppers", 2, stoppedAt("uppers")},
        {"quotes", 3, stoppedAt("quotes")},
        {"bytes", 3, stoppedAt("bytes")},
        {"numbers", 3, stoppedAt("numbers")},
        {"writes", 3, stoppedAt("writes")},
        {"arithmetic", 4, stoppedAt("arithmetic")},
        {"coroutine", 4, stoppedAt("coroutine")},
        {"codes", 4, stoppedAt("codes")},
        {"heap", 3, "heap built"},
        {"collector", 3, stoppedAt("collector")},
        {"workers", 1, "far paths requested"},
    };
    // When each call was made, by the bot's clock, to name the calls of a long tick.
    struct Made {
        char const* word;
        uint64_t from, to;
    };
    std::vector<Made> made[5];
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
        uint64_t const from = sinceConnected(player);
        if (c.logged.rfind("trusty", 0) != 0)
            say(player, std::string("please ") + c.word);
        // Every bot is serviced while the test waits, so the record's times are the arrivals'.
        if (!bot::Bot::waitUntil([&] { return server.logHas(c.logged); }, 20s)) {
            std::string const log = qvl::test::readFile(server.folder() / "Logs/log.txt");
            ADD_FAILURE() << c.logged << "\n" << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
            made[c.server].push_back({c.word, from, sinceConnected(player)});
            continue;
        }
        std::string const ping = "ping " + std::to_string(++pings);
        player.skipToEnd();
        say(player, ping);
        EXPECT_TRUE(
            player.waitFor(wireId(ServerPacketId::chatMessage), server::e2e::chatContaining(ping + " echoed"), 20s))
            << player.dump();
        made[c.server].push_back({c.word, from, sinceConnected(player)});
    }
    // Ticks all along: the statistics (13), sent every second, came without a gap until two
    // more after the last call, and no tick took longer than a call's budget (as this machine's
    // load stretches it) and 150 ms. A packet tells the longest tick of the second before the
    // one that just ended.
    float const longestAllowedMs = static_cast<float>(100 * stretch.most() + 150);
    std::cout << "work took " << stretch.mean() << " times its processor time, at most " << stretch.most()
              << " times: ticks of up to " << longestAllowedMs << " ms allowed\n";
    for (int s = 0; s < 5; s++) {
        Playing& one = playing[s];
        one.player->skipToEnd();
        for (int more = 0; more < 2; more++)
            EXPECT_TRUE(one.player->waitFor(wireId(ServerPacketId::serverPerformanceDetails), {}, 10s))
                << one.player->dump();
        std::vector<BotEvent> const statistics = one.player->received(wireId(ServerPacketId::serverPerformanceDetails));
        ASSERT_GE(statistics.size(), 2u);
        uint64_t widestGap = 0;
        float longestTick = 0;
        for (size_t i = 1; i < statistics.size(); i++) {
            widestGap = std::max(widestGap, statistics[i].ms - statistics[i - 1].ms);
            float const tick = statistics[i].f32(1);
            longestTick = std::max(longestTick, tick);
            if (tick <= longestAllowedMs)
                continue;
            std::string calls;
            uint64_t const windowStart = i >= 2 ? statistics[i - 2].ms : 0;
            for (Made const& call : made[s])
                if (call.to + 100 >= windowStart && call.from <= statistics[i - 1].ms + 100)
                    calls += std::string(" ") + call.word;
            ADD_FAILURE() << "server " << s << ": a tick of " << tick << " ms, in the second before "
                          << statistics[i].ms << " ms, during the calls" << calls;
        }
        std::cout << "server " << s << ": widest gap between tick statistics " << widestGap << " ms, longest tick "
                  << longestTick << " ms\n";
        EXPECT_LT(widestGap, 3000u);
        EXPECT_FALSE(one.player->disconnectCode());
    }
    // The stop signal comes while a long call may still run.
    for (Playing& one : playing) {
        one.player->chat("please quotes");
        test::ServerEnd end = one.server->stop(SIGTERM, 5s);
        EXPECT_FALSE(end.process.timedOut) << end.dump();
        EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    }
}

} // namespace
} // namespace qvl::lua
