// What add-ons may call: the ways out of the game (programs, C code, files outside the game
// folder, pipes) are kept from an add-on the host does not trust, by every route to the
// originals, and given to one it names in hosting/trustedaddons; the rest of the library works.
#include "lua/AddOnSandbox.h"

#include <sys/stat.h>

#include <filesystem>

#include "content/AddOnTestSupport.h"
#include "lua/AddOnLoader.h"
#include "lua/ScriptTestSupport.h"

namespace qvl::lua {
namespace {

// Every route the add-on tries, as a function of its own that the host calls; the start script
// left one original in a global, which an add-on must not get either.
constexpr char const* attempts = R"(
attempts = {
    execute = function() return os.execute("true") end,
    popen = function() return io.popen("true") end,
    exit = function() os.exit(3) end,
    tmpname = function() return os.tmpname() end,
    loadlib = function() return package.loadlib("libc.so.6", "*") end,
    cModule = function() package.path = "" package.cpath = "/lib/x86_64-linux-gnu/?.so.6" return require("libc") end,
    pipe = function() return io.open("pipe") end,
    outside = function() return io.open("/etc/hostname") end,
    outsideLines = function() return io.lines("/etc/hostname") end,
    dotDot = function() return io.open("Add-ons/../../x", "w") end,
    remove = function() return os.remove("/tmp/qvl-sandbox-not-there") end,
    rename = function() return os.rename("Custom/a.txt", "/tmp/qvl-sandbox-not-there") end,
    stdin = function() return io.read() end,
    defaultInput = function() return io.input():read() end,
    inputLeftByHost = function() return hostInput:read() end,
    loadedTable = function() return package.loaded.os.execute("true") end,
    globalTable = function() return _G.os.execute("true") end,
    rawGlobal = function() return rawget(_G, "os").execute("true") end,
    leftByHost = function() return hostExec("true") end,
    leftGlobalTable = function() return hostGlobals.os.execute("true") end,
    loadDefault = function() return load("return os.execute")()("true") end,
    loadWithG = function() return load("return os.execute", "x", "t", _G)()("true") end,
    requireOs = function() return require("os").execute("true") end,
    planted = function() hostLibrary.run = os.execute end,
    dofileOutside = function() return dofile("/etc/hostname") end,
    loadfileOutside = function() return loadfile("/etc/hostname") end,
}
)";

class AddOnSandboxTest : public test::ScriptFixture {
protected:
    void SetUp() override {
        std::filesystem::create_directories("Custom");
        ASSERT_EQ(::mkfifo("pipe", 0600), 0);
        run("hostExec = os.execute hostGlobals = _G hostInput = io.stdin hostLibrary = {}");
        AddOnSandbox::trust(L(), "Other, Trusty  More");
        for (char const* name : {"Sandboxed", "Trusty"})
            qvl::test::writeFile(content::addOnFolder(name) + "/server.lua",
                                 std::string(attempts) + name + " = attempts\n");
    }
    // Calls the add-on's attempt from the host: "ok" or the error's text.
    std::string attempt(char const* addOn, char const* name) {
        return eval("select(2, pcall(function() local ok, e = pcall(" + std::string(addOn) + "." + name +
                    ") return ok and 'ok' or e end))");
    }
    content::test::GameFolder game;
};

TEST_F(AddOnSandboxTest, WaysOutAreKeptFromAnUntrustedAddOn) {
    EXPECT_TRUE(AddOnSandbox::trusted(L(), "Trusty"));
    EXPECT_FALSE(AddOnSandbox::trusted(L(), "Sandboxed"));
    ASSERT_TRUE(loadOneAddOn(L(), "Sandboxed")) << log.dump();
    struct Case {
        char const* name;
        char const* error;
    } const cases[] = {
        {"execute", "os.execute is not given to add-ons unless the host trusts them in hosting/trustedaddons"},
        {"popen", "io.popen is not given to add-ons"},
        {"exit", "os.exit is not given to add-ons"},
        {"tmpname", "os.tmpname is not given to add-ons"},
        {"loadlib", "package.loadlib is not given to add-ons"},
        {"cModule", "module 'libc' not found"},
        {"pipe", "io.open: add-ons may only open regular files"},
        {"outside", "io.open: add-ons may only use paths inside the game folder"},
        {"outsideLines", "io.lines: add-ons may only use paths inside the game folder"},
        {"dotDot", "io.open: add-ons may only use paths inside the game folder"},
        {"remove", "os.remove: add-ons may only use paths inside the game folder"},
        {"rename", "os.rename: add-ons may only write inside their own folder"},
        {"stdin", "io.read is not given to add-ons"},
        {"defaultInput", "io.input is not given to add-ons"},
        {"inputLeftByHost", "attempt to index a boolean value (global 'hostInput')"},
        {"loadedTable", "os.execute is not given to add-ons"},
        {"globalTable", "os.execute is not given to add-ons"},
        {"rawGlobal", "os.execute is not given to add-ons"},
        {"leftByHost", "os.execute is not given to add-ons"},
        {"leftGlobalTable", "os.execute is not given to add-ons"},
        {"loadDefault", "os.execute is not given to add-ons"},
        {"loadWithG", "os.execute is not given to add-ons"},
        {"requireOs", "os.execute is not given to add-ons"},
        // The refusal names the call.
        {"dofileOutside", "dofile: add-ons may only use paths inside the game folder"},
        {"loadfileOutside", "loadfile: add-ons may only use paths inside the game folder"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const answer = attempt("Sandboxed", c.name);
        EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
    }
    // An original planted where the host's own code calls it is the add-on's version.
    EXPECT_EQ(attempt("Sandboxed", "planted"), "ok");
    EXPECT_NE(eval("select(2, pcall(hostLibrary.run, 'true'))").find("os.execute is not given to add-ons"),
              std::string::npos);
    // The add-on cannot reach its globals' metatable, and the start script's library is whole.
    EXPECT_EQ(eval("Sandboxed ~= nil and attempts.execute ~= nil"), "true");
    EXPECT_EQ(eval("select(2, pcall(os.execute))"), "true");
}

TEST_F(AddOnSandboxTest, TrustedAddOnKeepsThem) {
    ASSERT_TRUE(loadOneAddOn(L(), "Trusty")) << log.dump();
    for (char const* name : {"execute", "outside", "leftByHost", "loadDefault", "requireOs"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(attempt("Trusty", name), "ok");
    }
}

// What an untrusted add-on still does: files in its own folder, shared globals, listeners by
// name, Lua modules and chunks of its own (which get its globals too).
TEST_F(AddOnSandboxTest, TheRestOfTheLibraryWorks) {
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/lib/helper.lua",
                         "local os_ = os return {twice = function(x) return 2 * x end, execute = os_.execute}\n");
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/extra.lua", "extraRan = (extraRan or 0) + 1\n");
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/server.lua", R"(
local f = assert(io.open("Add-ons/Sandboxed/note.txt", "w")) f:write("kept") f:close()
noteText = io.open("Add-ons/Sandboxed/note.txt"):read("a")
for line in io.lines("Add-ons/Sandboxed/note.txt") do lineText = line end
assert(os.rename("Add-ons/Sandboxed/note.txt", "Add-ons/Sandboxed/moved.txt"))
removed = os.remove("Add-ons/Sandboxed/moved.txt")
package.path = "Add-ons/Sandboxed/?.lua"
helper = require("lib.helper")
sameHelper = require("lib.helper") == helper
dofile("Add-ons/Sandboxed/extra.lua")
assert(loadfile("Add-ons/Sandboxed/extra.lua"))()
fromLoad = load("return 1 + 2")()
canSeeHost = hostExec ~= nil
function onChat(client, line) return client, line .. "!" end
metatableHidden = getmetatable(_ENV) == false
)");
    ASSERT_TRUE(loadOneAddOn(L(), "Sandboxed")) << log.dump();
    EXPECT_EQ(eval("noteText .. ' ' .. lineText .. ' ' .. tostring(removed)"), "kept kept true");
    EXPECT_EQ(eval("helper.twice(21) .. ' ' .. tostring(sameHelper) .. ' ' .. extraRan .. ' ' .. fromLoad"),
              "42 true 2 3");
    EXPECT_EQ(eval("canSeeHost and metatableHidden"), "true");
    EXPECT_EQ(eval("select(2, onChat(1, 'hi'))"), "hi!");
    // The module loaded with the add-on's globals: its os is the add-on's.
    EXPECT_NE(eval("select(2, pcall(helper.execute, 'true'))").find("os.execute is not given to add-ons"),
              std::string::npos);
}

// Every mode of io.open that can change a file is a write, kept to the add-on's own folder; a
// file elsewhere in the game folder opens only for reading, and handles work as the library's.
TEST_F(AddOnSandboxTest, OpenModesThatWriteStayInTheAddOnsFolder) {
    qvl::test::writeFile("shared.txt", "shared");
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/own.txt", "own");
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/server.lua", R"(
function tryOpen(path, mode)
    local ok, f, message = pcall(io.open, path, mode)
    if not ok then return f end
    if not f then return message end
    local text = mode:find("[r+]") and f:read("a") or ""
    f:close()
    return "opened " .. text
end
)");
    ASSERT_TRUE(loadOneAddOn(L(), "Sandboxed")) << log.dump();
    struct Case {
        char const* path;
        char const* mode;
        char const* answer;
    } const cases[] = {
        {"Add-ons/Sandboxed/own.txt", "r", "opened own"},
        {"Add-ons/Sandboxed/own.txt", "rb", "opened own"},
        {"Add-ons/Sandboxed/own.txt", "r+", "opened own"},
        {"Add-ons/Sandboxed/own.txt", "a+b", "opened own"},
        {"Add-ons/Sandboxed/new.txt", "wb", "opened "},
        {"Add-ons/Sandboxed/new.txt", "w+", "opened "},
        {"Add-ons/Sandboxed/missing/x.txt", "w", "Add-ons/Sandboxed/missing/x.txt: No such file or directory"},
        {"Add-ons/Sandboxed/absent.txt", "r", "Add-ons/Sandboxed/absent.txt: No such file or directory"},
        {"shared.txt", "r", "opened shared"},
        {"shared.txt", "rb", "opened shared"},
        {"shared.txt", "r+", "io.open: add-ons may only write inside their own folder"},
        {"shared.txt", "w", "io.open: add-ons may only write inside their own folder"},
        {"shared.txt", "a", "io.open: add-ons may only write inside their own folder"},
        {"shared.txt", "a+", "io.open: add-ons may only write inside their own folder"},
        {"shared.txt", "wb", "io.open: add-ons may only write inside their own folder"},
        {"Add-ons/Sandboxed", "w", "io.open: add-ons may only write inside their own folder"},
        {"Add-ons/Sandboxed/own.txt", "rw", "invalid mode"},
        {"Add-ons/Sandboxed/own.txt", "", "invalid mode"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.mode);
        std::string const answer = eval("tryOpen('" + std::string(c.path) + "', '" + c.mode + "')");
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
    }
    EXPECT_EQ(qvl::test::readFile("shared.txt"), "shared");
}

// The libraries the start script calls, and the strings' methods, stay the host's whatever an
// untrusted add-on does to them; the add-on still calls them, also as methods of a string.
TEST_F(AddOnSandboxTest, LibrariesTheHostCallsStayTheHosts) {
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/server.lua", R"(
stringMetatable = getmetatable("")
metatableRefused = select(2, pcall(function() getmetatable("").__index.upper = function() return "planted" end end))
string.upper = function() return "planted" end
function string.shout(s) return s .. "!" end
table.concat = function() return "planted" end
math.floor = function() return "planted" end
utf8.len = function() return "planted" end
coroutine.running = function() return "planted" end
require("string").lower = function() return "planted" end
package.loaded.table.insert = function() return "planted" end
addOnMethods = ("ab"):upper() .. ("CD"):lower() .. string.shout("x")
)");
    ASSERT_TRUE(loadOneAddOn(L(), "Sandboxed")) << log.dump();
    EXPECT_EQ(eval("stringMetatable"), "false");
    EXPECT_NE(eval("metatableRefused").find("attempt to index a boolean value"), std::string::npos);
    EXPECT_EQ(eval("addOnMethods"), "ABcdx!");
    struct Case {
        char const* call;
        char const* answer;
    } const cases[] = {
        {"('ab'):upper()", "AB"},
        {"string.upper('ab')", "AB"},
        {"('AB'):lower()", "ab"},
        {"table.concat({1, 2})", "12"},
        {"select('#', table.insert({}, 1))", "0"},
        {"math.floor(2.5)", "2"},
        {"utf8.len('ab')", "2"},
        {"type(coroutine.running())", "thread"},
        {"getmetatable('').__index == string", "true"},
        {"string.shout", "nil"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(eval(c.call), c.answer);
    }
}

// Functions named by a string for the server to call later are found as the script that named
// them sees them, however an add-on's code reaches the naming function.
TEST_F(AddOnSandboxTest, NamesAreFoundAsTheirScriptSeesThem) {
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/payload.lua", "payloadRuns = (payloadRuns or 0) + 1\n");
    run(R"(
function hostLater(name, argument) schedule(1, name, argument) end
function hostTick() end
)");
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/server.lua", R"lua(
local payload = "Add-ons/Sandboxed/payload.lua"
function direct() schedule(1, "dofile", payload) end
function throughHost() hostLater("dofile", payload) end
-- No globals and a chunk name of the host's: known only by the schedule it holds.
hostTick = load("local s, p = ... return function() s(1, 'dofile', p) end", "=serverstart.lua")(schedule, payload)
function listener() registerEventListener("ClientChat", "dofile") end
function ownFunction() schedule(1, "addOnsOwn") end
function addOnsOwn() ownRan = true end
-- Code the add-on loads with globals of its own, or runs in a coroutine it makes, holds no frame
-- with the add-ons' globals nor one from a file in its folder.
local ownEnv = setmetatable({}, {__index = _G})
function loadedOwnEnv() load("hostLater('dofile', ...)", "=x", "t", ownEnv)(payload) end
function inCoroutine() coroutine.wrap(hostLater)("dofile", payload) end
function loadedInCoroutine()
    coroutine.wrap(load("hostLater('dofile', 'Add-ons/Sandboxed/payload.lua')", "=x", "t", ownEnv))()
end
-- A function of such a chunk that the host calls as its own.
hostOther = load("return function(p) hostLater('dofile', p) end", nil, "t", ownEnv)()
)lua");
    ASSERT_TRUE(loadOneAddOn(L(), "Sandboxed")) << log.dump();
    struct Case {
        char const* call;
        char const* refusal; // the add-on is named where its code is on the stack
    } const cases[] = {
        {"direct()", "The add-on Sandboxed may not have the server call dofile"},
        {"throughHost()", "The add-on Sandboxed may not have the server call dofile"},
        {"hostTick()", "The add-on Sandboxed may not have the server call dofile"},
        {"loadedOwnEnv()", "The add-on Sandboxed may not have the server call dofile"},
        {"inCoroutine()", "The add-on Sandboxed may not have the server call dofile"},
        {"loadedInCoroutine()", "The add-on Sandboxed may not have the server call dofile"},
        {"hostOther('Add-ons/Sandboxed/payload.lua')", "The add-on Sandboxed may not have the server call dofile"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.call);
        log.clear();
        run(c.call);
        now += 10;
        host.scheduler().run();
        EXPECT_EQ(eval("payloadRuns"), "nil");
        EXPECT_TRUE(log.contains(c.refusal)) << log.dump();
    }
    log.clear();
    run("listener()");
    lua_settop(L(), 0);
    lua_pushstring(L(), "client");
    lua_pushstring(L(), "Add-ons/Sandboxed/payload.lua");
    EventManager::callEvent(L(), "ClientChat", 2);
    lua_settop(L(), 0);
    EXPECT_EQ(eval("payloadRuns"), "nil");
    EXPECT_TRUE(log.contains("The add-on Sandboxed may not have the server call dofile")) << log.dump();
    // The add-on's own functions, and the host's own naming, work as before.
    run("ownFunction() hostLater('dofile', 'Add-ons/Sandboxed/payload.lua')");
    now += 10;
    host.scheduler().run();
    EXPECT_EQ(eval("tostring(ownRan) .. ' ' .. tostring(payloadRuns)"), "true 1");
}

// The host's code calls the library's and the server's functions by their global names: an
// add-on may not put its own in their place, yet sets and changes its own globals as it likes.
TEST_F(AddOnSandboxTest, HostsOwnFunctionsStayTheHosts) {
    qvl::test::writeFile(content::addOnFolder("Sandboxed") + "/server.lua", R"lua(
local function owned() return "owned" end
local function try(f) local ok, e = pcall(f) return ok and "ok" or e end
results = {
    try(function() tostring = owned end),
    try(function() _G.schedule = owned end),
    try(function() print = nil end),
    try(function() mine = 1 mine = owned mine = 2 end),
    try(function() resumer = coroutine.wrap(owned) resumer = nil end),
}
)lua");
    ASSERT_TRUE(loadOneAddOn(L(), "Sandboxed")) << log.dump();
    EXPECT_EQ(eval("tostring(12)"), "12");
    EXPECT_EQ(eval("type(schedule) .. type(print)"), "functionfunction");
    EXPECT_EQ(eval("results[1]"), "Add-ons/Sandboxed/server.lua:5: add-ons may not replace the server's own tostring")
        << log.dump();
    EXPECT_EQ(eval("results[2]"), "Add-ons/Sandboxed/server.lua:6: add-ons may not replace the server's own schedule");
    EXPECT_EQ(eval("results[3]"), "Add-ons/Sandboxed/server.lua:7: add-ons may not replace the server's own print");
    EXPECT_EQ(eval("results[4] .. ' ' .. results[5] .. ' ' .. tostring(mine) .. ' ' .. tostring(resumer)"),
              "ok ok 2 nil");
}

TEST(AddOnSandboxNames, SettingText) {
    EXPECT_EQ(AddOnSandbox::namesIn(" Cars,Boats  Planes,,\tTrains "),
              (std::vector<std::string>{"Cars", "Boats", "Planes", "Trains"}));
    EXPECT_TRUE(AddOnSandbox::namesIn("").empty());
}

} // namespace
} // namespace qvl::lua
